// System DLLs that the program loads when it first needs them, not at its
// start, where each would add to the time until the dialog shows (shell32,
// for one, brings shlwapi and shcore). Each is loaded from the system folder
// by its full path, so it is never found by name in the program's folder or
// the current folder, where a planted DLL would run with the player's
// rights; and the DLLs that one needs in turn come from the system folder
// too: LOAD_LIBRARY_SEARCH_SYSTEM32 where kernel32 has
// SetDefaultDllDirectories (Windows 8 and later, Vista and 7 with update
// KB2533623), which came with the flag; elsewhere (Windows XP, for one),
// LOAD_WITH_ALTERED_SEARCH_PATH, which has them looked for beside it, in the
// system folder, first. A DLL once loaded stays loaded.
#pragma once

#include <windows.h>

// The system folder's DLL of that file name, or null where it cannot be loaded.
HMODULE SystemLibrary(const wchar_t* fileName);

// The function of that name in the system folder's DLL, as a Function
// pointer, or null where the DLL or the function is missing.
template <class Function>
Function SystemFunction(const wchar_t* dll, const char* name) {
    const HMODULE library = SystemLibrary(dll);
    return library ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name))) : nullptr;
}
