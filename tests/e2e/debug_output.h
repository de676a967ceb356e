// What programs say to a debugger (OutputDebugStringA/W) while no debugger
// is attached, read as a debug-output viewer reads it (DebugView, for one):
// through the system's DBWIN_BUFFER, which OutputDebugString fills for
// whoever listens. Unlike a debugger, a listener changes nothing in how the
// program runs, and it works on the emulated 32-bit Wine, where a debugged
// process does not start.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DebugOutput {
public:
    // Listens while it lives. Only one listener can exist at a time (the
    // buffer has one name): anotherListens() says when one was there first.
    DebugOutput();
    ~DebugOutput();
    DebugOutput(const DebugOutput&) = delete;
    DebugOutput& operator=(const DebugOutput&) = delete;

    bool listening() const { return thread_.joinable(); }
    bool anotherListens() const { return another_; }
    // What the process has said so far, one text per call.
    std::vector<std::string> Of(DWORD processId) const;

private:
    void Listen();

    HANDLE buffer_ = nullptr;       // DBWIN_BUFFER: the writer's process ID, then its text
    HANDLE bufferReady_ = nullptr;  // DBWIN_BUFFER_READY: set by the listener, the buffer is free
    HANDLE dataReady_ = nullptr;    // DBWIN_DATA_READY: set by the writer, the buffer holds a text
    const void* view_ = nullptr;
    bool another_ = false;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::pair<DWORD, std::string>> texts_;
    std::thread thread_;
};
