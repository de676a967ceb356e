#include "system_library.h"

#include <iterator>
#include <string>

#include "kernel_function.h"

namespace {

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

// LOAD_LIBRARY_SEARCH_SYSTEM32 where the system knows the flag: the DLLs the
// loaded one needs come from the system folder alone. Windows has the flag
// wherever it has SetDefaultDllDirectories, which came with it (Windows 8
// and later, Vista and 7 with update KB2533623); elsewhere LoadLibraryExW
// would refuse it, and LOAD_WITH_ALTERED_SEARCH_PATH has them looked for
// beside the loaded DLL, in the system folder, first.
DWORD SearchFlags() {
    return KernelFunction<SetDefaultDllDirectoriesFn>("SetDefaultDllDirectories") ? LOAD_LIBRARY_SEARCH_SYSTEM32
                                                                                  : LOAD_WITH_ALTERED_SEARCH_PATH;
}

}  // namespace

HMODULE SystemLibrary(const wchar_t* fileName) {
    wchar_t folder[MAX_PATH * 4];
    const UINT length = GetSystemDirectoryW(folder, static_cast<UINT>(std::size(folder)));
    if (length == 0 || length >= std::size(folder)) return nullptr;
    const std::wstring path = std::wstring(folder, length) + L"\\" + fileName;
    return LoadLibraryExW(path.c_str(), nullptr, SearchFlags());
}
