// Test-side control of file_holder.exe: another process that holds a file
// open, as the running game or its launcher holds the archive, for as long
// as the FileHolder object lives.
#pragma once

#include <windows.h>

#include <string>

class FileHolder {
public:
    // Starts the holder on path with the given CreateFileW access and share
    // mode (by default reading, sharing nothing) and waits until it has the
    // file open. held() tells whether that happened.
    explicit FileHolder(const std::wstring& path, DWORD access = GENERIC_READ, DWORD shareMode = 0);
    ~FileHolder();  // lets the holder close the file and waits for its end
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    bool held() const { return held_; }

private:
    HANDLE ready_ = nullptr;
    HANDLE release_ = nullptr;
    PROCESS_INFORMATION process_{};
    bool held_ = false;
};
