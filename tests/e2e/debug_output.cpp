/*
 * Collects the debug strings of running programs through the shared DBWIN objects. The constructor
 * starts a thread in which Listen copies each text, with its writer's process ID, into texts_; Of
 * picks out those of one process, and mutex_ guards the list between the threads.
 */
#include "debug_output.h"

#include <cstring>

namespace {

constexpr DWORD kBufferSize = 4096;

}  // namespace

DebugOutput::DebugOutput() {
    buffer_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize, L"DBWIN_BUFFER");
    // Read at once, before the next call can overwrite the last error.
    another_ = GetLastError() == ERROR_ALREADY_EXISTS;
    bufferReady_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
    dataReady_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
    if (buffer_) view_ = MapViewOfFile(buffer_, FILE_MAP_READ, 0, 0, kBufferSize);
    if (another_ || !view_ || !bufferReady_ || !dataReady_) return;
    thread_ = std::thread([this] { Listen(); });
}

DebugOutput::~DebugOutput() {
    stop_ = true;
    // Joined before the view is unmapped, since Listen reads from it; the 50 ms wait there lets it
    // notice stop_.
    if (thread_.joinable()) thread_.join();
    if (view_) UnmapViewOfFile(view_);
    for (HANDLE handle : {buffer_, bufferReady_, dataReady_}) {
        if (handle) CloseHandle(handle);
    }
}

void DebugOutput::Listen() {
    SetEvent(bufferReady_);
    while (!stop_) {
        if (WaitForSingleObject(dataReady_, 50) != WAIT_OBJECT_0) continue;
        const auto* bytes = static_cast<const char*>(view_);
        DWORD processId = 0;
        std::memcpy(&processId, bytes, sizeof(processId));
        const char* text = bytes + sizeof(processId);
        // The bound matters when a text fills all 4092 bytes after the ID and has no terminator.
        const std::string said(text, strnlen(text, kBufferSize - sizeof(processId)));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            texts_.emplace_back(processId, said);
        }
        // Signalled after the copy, as a writer may now overwrite the buffer.
        SetEvent(bufferReady_);
    }
}

std::vector<std::string> DebugOutput::Of(DWORD processId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& [from, text] : texts_) {
        if (from == processId) texts.push_back(text);
    }
    return texts;
}
