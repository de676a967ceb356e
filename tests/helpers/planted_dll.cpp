// A DLL to plant beside the program under a system DLL's name. When it is
// loaded it leaves a file named after itself plus ".ran" beside itself, and
// it exports nothing: a program that loads it shows that it searched its own
// folder. It calls nothing but kernel32, so that loading it loads nothing
// else (the stack protector's runtime would open the crypto provider).
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t path[MAX_PATH * 4 + 5];
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH * 4);
    if (length == 0 || length >= MAX_PATH * 4) return TRUE;
    lstrcpyW(path + length, L".ran");
    const HANDLE ran = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ran != INVALID_HANDLE_VALUE) CloseHandle(ran);
    return TRUE;
}
