#include "system_library.h"

#include <iterator>
#include <string>

HMODULE SystemLibrary(const wchar_t* fileName) {
    wchar_t folder[MAX_PATH * 4];
    const UINT length = GetSystemDirectoryW(folder, static_cast<UINT>(std::size(folder)));
    if (length == 0 || length >= std::size(folder)) return nullptr;
    const std::wstring path = std::wstring(folder, length) + L"\\" + fileName;
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
