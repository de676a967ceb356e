// Drives a running Quellis.exe as another process would: finds its dialog,
// reads it with sent messages (WM_GETTEXT, CB_GETCOUNT, CB_GETLBTEXT), and
// acts with posted messages and keyboard input, so that the driver is never
// blocked by a message box that an action opens. Every wait has a deadline,
// and a program that does not answer within it ends the test at once:
// SendToProgram and the start throw std::runtime_error, which the test
// reports with the program's window named.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "debug_output.h"
#include "test_process.h"

// The shipped program under test, or the build of it that QUELLIS_EXE names
// (the signed release's exe).
inline std::filesystem::path QuellisExe() {
    if (const wchar_t* other = _wgetenv(L"QUELLIS_EXE")) return other;
    return ProgramUnderTest(L"Quellis.exe");
}

// The fault-injection build: the identical program, with a write or an
// allocation made to fail, or a caption made longer (see tests/faults).
inline std::filesystem::path QuellisWithFaults() { return ProgramUnderTest(L"fault-injection\\Quellis.exe"); }

// Sets an environment variable for the programs started while it lives (the
// fault build's settings).
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name) {
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedEnvironment() { SetEnvironmentVariableW(name_, nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const wchar_t* name_;
};

// SendMessageW that gives up when the window's thread does not answer
// within the deadline, and then throws. Where the window no longer
// exists it returns 0, as SendMessageW does.
LRESULT SendToProgram(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// A window as a failure message names it: handle, class, title and
// process, read without sending it anything.
std::string DescribeWindow(HWND window);

// A visible window of the dialog class (#32770) of the process, a dialog or
// a message box, whatever owns it; null where there is none.
HWND VisibleDialogOf(DWORD processId);

// The visible dropped list of a combo box of the process, once it is shown;
// null after timeoutMs.
HWND WaitForDroppedList(DWORD processId, int timeoutMs);

class QuellisProcess {
public:
    // Starts exe with currentDirectory as its current directory and the
    // given command tail, and waits for its dialog. Throws, naming the
    // program, when it cannot be started, ends first (with its exit code and
    // what it told a debugger meanwhile), or is hung or busy: not idle for
    // input, or without its dialog, within the deadline.
    QuellisProcess(const std::filesystem::path& exe, const std::filesystem::path& currentDirectory,
                   const std::wstring& commandTail = L"");
    ~QuellisProcess();  // ends the process if it is still running
    QuellisProcess(const QuellisProcess&) = delete;
    QuellisProcess& operator=(const QuellisProcess&) = delete;

    HWND dialog() const { return dialog_; }
    HWND Item(int id) const { return GetDlgItem(dialog_, id); }
    std::wstring Text(int id) const { return TextOf(Item(id)); }
    std::vector<std::wstring> Items(int comboId) const;
    int Selection(int comboId) const;
    HWND Focus() const;

    // Returns once the program is back in its message loop, where alone it
    // answers a sent message: whatever it was handling has ended.
    void WaitUntilHandled() const { SendToProgram(dialog_, WM_NULL); }

    void Click(int buttonId) const;
    // A key pressed while the window has the keyboard focus.
    void Key(HWND window, UINT virtualKey) const;
    // Opens a combo box's list with F4; returns the dropped list, or null.
    HWND DropDown(int comboId) const;
    // A mouse click on the item at index of a dropped list.
    void ClickListItem(HWND list, int index) const;
    // Moves the focus as Tab does, count times.
    void Tab(int count) const;

    // The message box the dialog owns, once it is shown; null after timeout
    // or, at once, when the program has ended.
    HWND WaitForMessageBox(int timeoutMs = kDeadlineMs) const;
    // Waits until the box is gone after pressing its OK button.
    bool CloseMessageBox(HWND box) const;

    // True when the process ended within the deadline; exit code in *code.
    bool WaitForExit(DWORD* code, int timeoutMs = kDeadlineMs) const;
    bool Running() const;

    static std::wstring TextOf(HWND window);

private:
    void End();                                          // ends the process if it is still running, and lets go of it
    [[noreturn]] void Fail(const std::string& message);  // End(), then throws

    PROCESS_INFORMATION process_{};
    HWND dialog_ = nullptr;
    DebugOutput debugOutput_;  // what it tells a debugger, for the failure of a start that ends first
};
