// A test program of every outcome for the runner's own test
// (runner_test.py): cases that pass, skip, and fail printing text in the
// machine's ANSI code page with bytes that are no text at all; one that
// runs on until it is ended; ones that end with 0 after a failed or an
// unreadable case line; ones that crash the runner that started them, or
// end it as a crash ends it; and, with --crash-at-start, a program that
// crashes before its first line.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

// Before main, so that nothing of GoogleTest's is printed.
const bool kCrashed = [] {
    if (std::wcsstr(GetCommandLineW(), L"--crash-at-start")) *static_cast<volatile int*>(nullptr) = 1;
    return false;
}();

TEST(Probe, Passes) { SUCCEED() << kCrashed; }

TEST(Probe, Skips) {
    std::puts("the probe's last words before its skip");
    std::fflush(stdout);
    GTEST_SKIP() << "a need of the probe's";
}

TEST(Probe, MaySkip) { GTEST_SKIP() << "what the table of expected skips allows"; }

// "错误" in GBK (code page 936) as a Chinese system message is; a lead byte
// without its trail; a control character; what ends an XML comment or
// section.
const char kAnsiText[] = "\xb4\xed\xce\xf3: the system's message\n\x81 \x01 -- ]]> & <end>\n";

TEST(Probe, FailsPrintingAnsiText) {
    std::fputs(kAnsiText, stdout);
    std::fflush(stdout);
    ADD_FAILURE() << kAnsiText;
}

// Says it runs, in the file --running-mark= names, for the one who stops the
// runner (as Ctrl-C does), and runs on, deaf to Ctrl-C: only the runner can
// end it before its deadline.
TEST(Probe, RunsOnUntilEnded) {
    SetConsoleCtrlHandler(nullptr, TRUE);
    const wchar_t* mark = std::wcsstr(GetCommandLineW(), L"--running-mark=");
    ASSERT_TRUE(mark) << "no --running-mark=";
    const std::wstring path(mark + std::wcslen(L"--running-mark="));
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(file);
    Sleep(INFINITE);
}

// A program whose case lines (QUELLIS_CASE_LINES) say what its exit code
// does not: it writes them, as a main other than the suite's might, and ends
// with 0 at once.
void EndWith0AfterCaseLines(const char* lines) {
    const char* path = std::getenv("QUELLIS_CASE_LINES");
    ASSERT_TRUE(path) << "no QUELLIS_CASE_LINES";
    FILE* file = std::fopen(path, "wb");
    ASSERT_TRUE(file) << path;
    std::fputs(lines, file);
    std::fclose(file);
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), 0);
}

TEST(Probe, EndsWith0AfterAFailedCase) {
    EndWith0AfterCaseLines("passed\t0.001\tProbe.Passes\t\nfailed\t0.001\tProbe.Fails\tprobe.cpp:1: it failed\n");
}

TEST(Probe, EndsWith0AfterAnUnreadableCaseLine) {
    EndWith0AfterCaseLines("passed\t0.001\tProbe.Passes\t\nno case's line\n");
}

// The runner that started this probe.
HANDLE Runner(DWORD access) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    return parent ? OpenProcess(access, FALSE, parent) : nullptr;
}

// Ends the runner with the code of a crash, before it can write its code
// anywhere: only the one who started it can tell that code. This probe ends
// with the runner's job.
TEST(Probe, EndsTheRunnerAsACrash) {
    const HANDLE runner = Runner(PROCESS_TERMINATE);
    ASSERT_TRUE(runner) << GetLastError();
    ASSERT_TRUE(TerminateProcess(runner, 0xC0000005)) << GetLastError();
    Sleep(INFINITE);
}

// Crashes the runner itself: a thread of its own that starts where nothing
// is mapped (the first page), so that its crash handler must tell.
TEST(Probe, CrashesTheRunner) {
    const HANDLE runner = Runner(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                 PROCESS_VM_WRITE | PROCESS_VM_READ);
    ASSERT_TRUE(runner) << GetLastError();
    ASSERT_TRUE(
        CreateRemoteThread(runner, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(16), nullptr, 0, nullptr))
        << GetLastError();
    Sleep(INFINITE);
}

}  // namespace
