// Functions of kernel32 that older Windows lacks, looked up when the program
// runs, so that it still starts where they are missing (Windows XP lacks
// RegisterApplicationRestart and SetDefaultDllDirectories, for a start).
#pragma once

#include <windows.h>

// The kernel32 function of that name as a Function pointer, or null where
// this Windows does not have it.
template <class Function>
Function KernelFunction(const char* name) {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel, name))) : nullptr;
}
