// What the Windows test programs share: where their sibling programs are,
// and waiting for a condition with a deadline instead of sleeping.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

// A program in the same folder as the running one.
std::filesystem::path BesideThisProgram(const wchar_t* fileName);

// A file of the program under test, Quellis.exe or fault-injection\Quellis.exe:
// beside this program, or in the build that made the shipped exe.
std::filesystem::path ProgramUnderTest(const wchar_t* relativePath);

// A text in UTF-8, as failure messages, scripts and the call record take it.
std::string Narrow(const std::wstring& text);

// How long a test waits for something that has to happen. Only a failure
// uses it up, so it is generous: the 32-bit runs are emulated, and the
// machine may be loaded.
constexpr int kDeadlineMs = 60000;

// Polls condition every 20 ms until it holds or timeoutMs has passed.
template <class Condition>
bool WaitUntil(Condition condition, int timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        if (GetTickCount() - start >= static_cast<DWORD>(timeoutMs)) return false;
        Sleep(20);
    }
}
