// Test-side control of file_holder.exe: another process that holds a file
// open with share mode 0 for as long as the FileHolder object lives.
#pragma once

#include <windows.h>

#include <string>

class FileHolder {
public:
    // Starts the holder on path and waits until it has the file open.
    // held() tells whether that happened.
    explicit FileHolder(const std::wstring& path);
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
