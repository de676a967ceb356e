// System DLLs that the program loads when it first needs them, not at its
// start, where each would add to the time until the dialog shows (shell32,
// for one, brings shlwapi and shcore). Each is loaded from the system folder
// by its full path, so it is never found by name in the program's folder or
// the current folder, where a planted DLL would run with the player's rights:
// on every Windows from XP on, which lacks LOAD_LIBRARY_SEARCH_SYSTEM32
// without an update. LOAD_WITH_ALTERED_SEARCH_PATH has the DLLs that one
// needs in turn looked for beside it, in the system folder, first. A DLL once
// loaded stays loaded.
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
