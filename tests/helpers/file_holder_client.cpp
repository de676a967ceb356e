/*
 * Starts file_holder.exe and steers it through two named events, one by which it reports the file
 * open and one that tells it to close.
 */
#include "file_holder.h"

#include <vector>

#include "test_process.h"

FileHolder::FileHolder(const std::wstring& path, DWORD access, DWORD shareMode) {
    const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount());
    const std::wstring readyName = L"quellis-held-" + tag;
    const std::wstring releaseName = L"quellis-release-" + tag;
    // Both events exist before the process starts, because the holder only opens them by name.
    ready_ = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
    release_ = CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str());

    std::wstring commandLine = L"\"" + BesideThisProgram(L"file_holder.exe").wstring() + L"\" \"" + path + L"\" " +
                               std::to_wstring(access) + L" " + std::to_wstring(shareMode) + L" " + readyName + L" " +
                               releaseName;
    // CreateProcessW may write to its command line, so it gets a modifiable copy.
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_))
        return;
    // Waiting on the process too ends the wait early when the holder exits without opening the
    // file; held_ then stays false.
    const HANDLE waitFor[] = {ready_, process_.hProcess};
    held_ = WaitForMultipleObjects(2, waitFor, FALSE, kDeadlineMs) == WAIT_OBJECT_0;
}

FileHolder::~FileHolder() {
    SetEvent(release_);
    if (process_.hProcess) {
        WaitForSingleObject(process_.hProcess, kDeadlineMs);
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
    }
    CloseHandle(ready_);
    CloseHandle(release_);
}
