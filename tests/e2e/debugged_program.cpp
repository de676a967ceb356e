/*
 * Runs a program under a debugger of its own and records its debug strings and exit code. The
 * constructor starts a thread for Debug, which creates the process and handles its events until it
 * exits, then sets ended_. Callers read the process ID, output, failure and exit code from other
 * threads, so mutex_ guards these fields.
 */
#include "debugged_program.h"

namespace {

// The text a debug-string event carries, read from the debuggee.
std::string DebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
    const std::size_t units = info.nDebugStringLength;
    const std::size_t unitSize = info.fUnicode ? sizeof(wchar_t) : 1;
    // The extra zeroed wchar_t ends the string even if the read fails or the text has no
    // terminator: 5 wide units take 12 bytes, the last 2 left zero.
    std::vector<char> bytes(units * unitSize + sizeof(wchar_t), '\0');
    SIZE_T read = 0;
    ReadProcessMemory(process, info.lpDebugStringData, bytes.data(), units * unitSize, &read);
    if (!info.fUnicode) return std::string(bytes.data());  // the program's texts are ASCII
    return Narrow(reinterpret_cast<const wchar_t*>(bytes.data()));
}

}  // namespace

DebuggedProgram::DebuggedProgram(const std::filesystem::path& exe, const std::filesystem::path& currentDirectory)
    : ended_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // Creating the process and waiting for its events must happen on one thread, because Windows
    // delivers debug events to the thread that started the debuggee.
    debugger_ = std::thread([this, exe, currentDirectory] { Debug(exe, currentDirectory); });
    WaitUntil([&] { return processId() != 0 || !Failure().empty(); }, kDeadlineMs);
}

DebuggedProgram::~DebuggedProgram() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A wait of 0 just asks whether Debug has finished; if not, ending the process brings the
        // exit event that lets its loop end.
        if (process_ && WaitForSingleObject(ended_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
    }
    // Joined with mutex_ released, since Debug takes it to record the exit, and before process_ is
    // closed, since Debug still uses that handle.
    if (debugger_.joinable()) debugger_.join();
    if (process_) CloseHandle(process_);
    CloseHandle(ended_);
}

void DebuggedProgram::Debug(std::filesystem::path exe, std::filesystem::path currentDirectory) {
    // Quoted because the path may hold spaces, and kept in a string of its own because
    // CreateProcessW may write to the command line.
    std::wstring commandLine = L"\"" + exe.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(exe.wstring().c_str(), commandLine.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                        nullptr, currentDirectory.wstring().c_str(), &startup, &process)) {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = "\"" + Narrow(exe.wstring()) + "\" could not be started, error " + std::to_string(GetLastError());
        // Set on failure too, so that a caller in WaitForExit does not wait out its timeout.
        SetEvent(ended_);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        processId_ = process.dwProcessId;
        process_ = process.hProcess;
    }
    for (;;) {
        DEBUG_EVENT event{};
        if (!WaitForDebugEvent(&event, INFINITE)) {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = "WaitForDebugEvent failed, error " + std::to_string(GetLastError());
            TerminateProcess(process.hProcess, 99);
            break;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT:
                // The debugger owns the file handle that comes with this event and with each DLL
                // load; left open, it would leak.
                if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
                break;
            case LOAD_DLL_DEBUG_EVENT:
                if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
                break;
            case OUTPUT_DEBUG_STRING_EVENT: {
                const std::string text = DebugString(process.hProcess, event.u.DebugString);
                std::lock_guard<std::mutex> lock(mutex_);
                output_.push_back(text);
                break;
            }
            case EXCEPTION_DEBUG_EVENT:
                // The system's breakpoint at the start goes on; every other
                // exception is the program's to handle.
                if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                    status = DBG_EXCEPTION_NOT_HANDLED;
                break;
            case EXIT_PROCESS_DEBUG_EVENT: {
                std::lock_guard<std::mutex> lock(mutex_);
                // Stored before ended_ is set, so that WaitForExit finds the code once its wait
                // succeeds.
                exitCode_ = event.u.ExitProcess.dwExitCode;
                break;
            }
        }
        // The debuggee stands still from the event until this call. The exit event needs it as
        // well, so the loop is left afterwards.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
        if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) break;
    }
    SetEvent(ended_);
    CloseHandle(process.hThread);
}

DWORD DebuggedProgram::processId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return processId_;
}

bool DebuggedProgram::WaitForExit(DWORD* code, int timeoutMs) {
    // On a timeout *code is left untouched. ended_ is a manual-reset event, so later calls succeed
    // as well once it is set.
    if (WaitForSingleObject(ended_, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    *code = exitCode_;
    return true;
}

std::vector<std::string> DebuggedProgram::Output() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so it can be called while the program still runs and
    // Debug adds texts.
    return output_;
}

std::string DebuggedProgram::Failure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}
