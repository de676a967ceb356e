// A test program of every outcome for the runner's own test
// (runner_test.py): cases that pass, skip, and fail printing text in the
// machine's ANSI code page with bytes that are no text at all; and, with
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

TEST(Probe, Skips) { GTEST_SKIP() << "a need of the probe's"; }

// "错误" in GBK (code page 936) as a Chinese system message is; a lead byte
// without its trail; a control character; what ends an XML comment or
// section.
const char kAnsiText[] = "\xb4\xed\xce\xf3: the system's message\n\x81 \x01 -- ]]> & <end>\n";

TEST(Probe, FailsPrintingAnsiText) {
    std::fputs(kAnsiText, stdout);
    std::fflush(stdout);
    ADD_FAILURE() << kAnsiText;
}

}  // namespace
