// A test program of every outcome for the runner's own test
// (runner_test.py): cases that pass, skip, and fail printing text in the
// machine's ANSI code page with bytes that are no text at all; one that
// runs on until it is ended; and, with
// --crash-at-start, a program that crashes before its first line.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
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

}  // namespace
