// Holds a file open, as the running game holds its archive.
//
//   file_holder <path> <access> <share mode> <ready event> <release event>
//
// Opens <path> with CreateFileW's <access> and <share mode> (decimal),
// signals <ready event>, then waits (at most two minutes) for <release
// event> before closing it.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 6) return 2;
    const DWORD access = std::wcstoul(argv[2], nullptr, 10);
    const DWORD shareMode = std::wcstoul(argv[3], nullptr, 10);
    HANDLE file = CreateFileW(argv[1], access, shareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[4]);
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[5]);
    if (!ready || !release) return 4;
    SetEvent(ready);
    WaitForSingleObject(release, 120000);
    CloseHandle(file);
    return 0;
}
