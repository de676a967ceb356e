// Runs Quellis.exe as a debugger runs it, to see what it says to one
// (OutputDebugStringA/W): the place where a developer looks for what a
// program says of a failure it cannot show.
#pragma once

#include <windows.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_process.h"

class DebuggedProgram {
public:
    // Starts exe with currentDirectory as its current directory under a
    // debugger of this program's, which takes the debug events on a thread
    // of its own (a debuggee stands still at each one until the debugger
    // goes on), so that the test can work the program's windows meanwhile.
    // Exceptions go to the program's own handlers, as without a debugger.
    DebuggedProgram(const std::filesystem::path& exe, const std::filesystem::path& currentDirectory);
    ~DebuggedProgram();  // ends the program if it still runs
    DebuggedProgram(const DebuggedProgram&) = delete;
    DebuggedProgram& operator=(const DebuggedProgram&) = delete;

    // 0 when the program could not be started.
    DWORD processId() const;
    // True when the program ended within the deadline; exit code in *code.
    bool WaitForExit(DWORD* code, int timeoutMs = kDeadlineMs);
    // What it has said to the debugger so far, one text per call, in UTF-8.
    std::vector<std::string> Output() const;
    // Why it could not be started or debugged; empty if it could.
    std::string Failure() const;

private:
    void Debug(std::filesystem::path exe, std::filesystem::path currentDirectory);

    mutable std::mutex mutex_;
    DWORD processId_ = 0;
    HANDLE process_ = nullptr;
    HANDLE ended_ = nullptr;  // set once the debugger has seen the end
    DWORD exitCode_ = 0;
    std::vector<std::string> output_;
    std::string failure_;
    std::thread debugger_;
};
