/*
 * Runs one test program from start to finish and measures it. RunInJob builds the command line
 * with Quoted and the environment with EnvironmentBlock, starts the program suspended, puts it
 * into a job object and only then lets it run. It then waits for whichever comes first: the
 * program's end, the stop event or the deadline. On each of these three the whole job is ended
 * before the result goes back. ListenForStop has to come before the first run that a stop should
 * end; until then g_stop is null and the wait leaves it out.
 */
#include "launch.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "files.h"

namespace {

// Set by a stop, never reset: the running program's wait sees it at once,
// and so does every test after it. The handler touches nothing else, so that
// it cannot meet a job object while the run closes it.
HANDLE g_stop = nullptr;

// The system calls this on a thread of its own. For Ctrl-C, TRUE means handled, so the default
// handler, which would end the runner on the spot, is not reached.
BOOL WINAPI OnConsoleStop(DWORD) {
    SetEvent(g_stop);
    return TRUE;
}

// A command line that CommandLineToArgvW and the C runtime split back into
// these arguments.
std::wstring Quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < argument.size() && argument[i] == L'\\') ++i, ++backslashes;
        if (i == argument.size()) {
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        if (argument[i] == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        quoted += argument[i];
    }
    return quoted + L"\"";
}

bool HasPrefix(const std::wstring& text, const wchar_t* prefix) {
    return _wcsnicmp(text.c_str(), prefix, std::wcslen(prefix)) == 0;
}

// Sorted, as Windows keeps an environment block.
std::vector<wchar_t> EnvironmentBlock(const std::vector<std::pair<std::wstring, std::wstring>>& settings) {
    std::vector<std::wstring> variables;
    wchar_t* own = GetEnvironmentStringsW();
    for (const wchar_t* v = own; *v; v += std::wcslen(v) + 1) {
        const std::wstring variable = v;
        // The search for the equals sign starts at 1 because Windows keeps variables whose names
        // begin with one, such as =C:, the current directory of a drive. From 0 their name would
        // come out empty.
        const std::wstring name = variable.substr(0, variable.find(L'=', 1));
        if (HasPrefix(name, L"QUELLIS_") || HasPrefix(name, L"GTEST_")) continue;
        bool replaced = false;
        // Names compare without case, as Windows compares them, so that a setting takes the place
        // of an inherited variable instead of standing beside it.
        for (const auto& s : settings) replaced = replaced || _wcsicmp(s.first.c_str(), name.c_str()) == 0;
        if (!replaced) variables.push_back(variable);
    }
    FreeEnvironmentStringsW(own);
    for (const auto& s : settings) variables.push_back(s.first + L"=" + s.second);
    std::sort(variables.begin(), variables.end(),
              [](const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
    std::vector<wchar_t> block;
    // The + 1 copies each string's own terminator; the further null after the loop marks the end
    // of the block.
    for (const std::wstring& v : variables) block.insert(block.end(), v.c_str(), v.c_str() + v.size() + 1);
    block.push_back(L'\0');
    return block;
}

std::string WithError(const std::string& what, DWORD error) { return what + " (error " + std::to_string(error) + ")"; }

}  // namespace

void ListenForStop() {
    // Manual reset, so that neither StopAsked nor a wait uses the signal up. The event must exist
    // before the handler is registered, since the handler sets it.
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(&OnConsoleStop, TRUE);
}

bool StopAsked() { return g_stop && WaitForSingleObject(g_stop, 0) == WAIT_OBJECT_0; }

Launch RunInJob(const std::wstring& program, const std::vector<std::wstring>& arguments,
                const std::vector<std::pair<std::wstring, std::wstring>>& settings, const std::wstring& folder,
                const std::wstring& outputFile, int deadlineSeconds) {
    Launch launch;
    std::wstring commandLine = Quoted(program);
    for (const std::wstring& argument : arguments) commandLine += L" " + Quoted(argument);
    // CreateProcessW may write into its command line, so it gets a buffer of its own, with the
    // terminator added.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    std::vector<wchar_t> environment = EnvironmentBlock(settings);

    // Without a job, what a test starts would outlive it and run on into the
    // next test.
    const auto jobless = [&](const char* what) {
        // The error code is read in here, so this has to run before CloseHandle or another call
        // can replace it.
        launch.outcome = Launch::NoJob;
        launch.reason = WithError(what, GetLastError()) +
                        ", so what a test starts cannot be ended with it; a runner started inside a job of "
                        "another program's may need Windows 8 or later";
    };
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) {
        jobless("no job object could be made");
        return launch;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Closing the last handle to the job ends what is in it, so the programs end even if the
    // runner itself dies. The handle is not inheritable, so no test program holds a second one.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        jobless("the job object's limits could not be set");
        CloseHandle(job);
        return launch;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    const HANDLE output = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    // A test that reads its input finds the end of it at once instead of waiting for a keyboard
    // until its deadline.
    const HANDLE input = CreateFileW(L"NUL", GENERIC_READ, 0, &inheritable, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = startup.hStdError = output;
    PROCESS_INFORMATION process{};
    const DWORD start = GetTickCount();
    // Suspended, so that it cannot start another process before it is in the job; such a process
    // would stay outside.
    const bool started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, environment.data(),
                                        folder.c_str(), &startup, &process) != FALSE;
    // Kept now, because closing the handles below may change the last error.
    const DWORD startError = GetLastError();
    CloseHandle(output);
    CloseHandle(input);
    if (!started) {
        CloseHandle(job);
        launch.reason = WithError("could not be started", startError) +
                        (Exists(program) ? "; a virus scanner may have stopped it"
                                         : ": it is not there (a virus scanner may have removed it)");
        return launch;
    }
    if (!AssignProcessToJobObject(job, process.hProcess)) {
        jobless("the test program could not be put into a job object");
        // It has not run a single instruction of its own: it is still suspended.
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 10000);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        CloseHandle(job);
        return launch;
    }
    ResumeThread(process.hThread);
    // A stop that came before this wait, even before the program started,
    // ends the wait at once: the event stays set.
    const HANDLE waitFor[] = {process.hProcess, g_stop};
    // The process comes first in the array, and the lowest signalled index is reported: a program
    // that ended just as the stop came still counts as Ended, with its own exit code.
    const DWORD waited =
        WaitForMultipleObjects(g_stop ? 2 : 1, waitFor, FALSE, static_cast<DWORD>(deadlineSeconds) * 1000);
    if (waited == WAIT_OBJECT_0) {
        launch.outcome = Launch::Ended;
        GetExitCodeProcess(process.hProcess, &launch.exitCode);
    } else {
        launch.outcome = waited == WAIT_OBJECT_0 + 1 ? Launch::Stopped : Launch::PastDeadline;
    }
    // Whatever it left running (a program under test, a helper) ends too.
    TerminateJobObject(job, 1);
    // Ending a process is not instant. The wait, ten seconds at most, gives it time to be gone
    // before its folder is removed.
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(job);
    // Unsigned subtraction stays right when the tick count wraps after about 49.7 days: from
    // 0xFFFFFF00 to 0x00000100 gives 0x200, or 0.512 seconds.
    launch.seconds = (GetTickCount() - start) / 1000.0;
    return launch;
}

const char* ExitCodeName(unsigned long code) {
    return code == 0xC0000005   ? " (access violation)"
           : code == 0xC00000FD ? " (stack overflow)"
           : code == 0xC0000409 ? " (stack buffer overrun)"
           : code == 0xC0000135 ? " (a DLL it needs was not found)"
           : code == 0xC000001D ? " (illegal instruction)"
           : code == 0xC000013A ? " (stopped by Ctrl-C)"
                                : "";
}

std::string ExitCodeText(unsigned long code) {
    // Codes with the top bit set are written in hex, the others in decimal: 3 gives "3",
    // 0xC0000005 gives "0xC0000005 (access violation)".
    if (code < 0x80000000) return std::to_string(code);
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", code);
    return text + std::string(ExitCodeName(code));
}
