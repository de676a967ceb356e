/*
 * Runs the program as a process of its own and works its dialog from outside through window
 * messages. Construction ends only when the dialog is visible; otherwise the process is ended and
 * an exception tells why. Texts and list contents are read with sent messages that wait for an
 * answer up to a deadline. Clicks and keys are posted, so they return before the program has
 * acted, and a caller has to wait for their effect.
 */
#include "quellis_window.h"

#include <cstdio>
#include <stdexcept>

std::string DescribeWindow(HWND window) {
    wchar_t className[64] = L"", title[128] = L"";
    GetClassNameW(window, className, 64);
    // Reads the title without sending the window a message, so that a hung program can be
    // described too.
    InternalGetWindowText(window, title, 128);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    char handle[24];
    // Window handles have only 32 significant bits, so the cast loses nothing in a 64-bit build.
    std::snprintf(handle, sizeof(handle), "0x%lx", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(window)));
    return "window " + std::string(handle) + " (" + Narrow(className) + " \"" + Narrow(title) + "\") of process " +
           std::to_string(processId);
}

namespace {

// What FindDialogOfProcess looks for and where it leaves its find; passed through the LPARAM of
// EnumWindows.
struct FindContext {
    DWORD processId;
    HWND owner;     // for message boxes: the window that owns them
    bool anyOwner;  // or whatever owns it
    HWND found;
};

// #32770 is the system's window class for dialogs, message boxes included, so the owner has to
// tell the two apart.
bool IsDialogClass(HWND window) {
    wchar_t className[16] = L"";
    GetClassNameW(window, className, 16);
    return std::wstring(className) == L"#32770";
}

// TRUE goes on to the next top-level window, FALSE stops at the first match. Invisible dialogs are
// passed over, so one still being set up is not found early.
BOOL CALLBACK FindDialogOfProcess(HWND window, LPARAM param) {
    auto* context = reinterpret_cast<FindContext*>(param);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId != context->processId || !IsDialogClass(window) || !IsWindowVisible(window)) return TRUE;
    if (!context->anyOwner && GetWindow(window, GW_OWNER) != context->owner) return TRUE;
    context->found = window;
    return FALSE;
}

// A null owner means a dialog that nothing owns, not any dialog: that finds the main dialog, and
// passing the main dialog finds its message box.
HWND FindTopLevelDialog(DWORD processId, HWND owner) {
    FindContext context{processId, owner, false, nullptr};
    EnumWindows(&FindDialogOfProcess, reinterpret_cast<LPARAM>(&context));
    return context.found;
}

}  // namespace

HWND VisibleDialogOf(DWORD processId) {
    FindContext context{processId, nullptr, true, nullptr};
    EnumWindows(&FindDialogOfProcess, reinterpret_cast<LPARAM>(&context));
    return context.found;
}

LRESULT SendToProgram(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    // Waits out the deadline even for a program the system calls hung: one
    // that has not read its queue for five seconds is only busy on a loaded
    // machine, above all under emulation.
    if (SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, kDeadlineMs, &result))
        return static_cast<LRESULT>(result);
    // A window destroyed in the meantime counts as the answer 0, which the caller cannot tell from
    // a real 0.
    if (!IsWindow(window)) return 0;
    char text[64];
    std::snprintf(text, sizeof(text), "message 0x%04x went unanswered: ", message);
    throw std::runtime_error(text + DescribeWindow(window) + " is hung or too busy to answer within the deadline");
}

QuellisProcess::QuellisProcess(const std::filesystem::path& exe, const std::filesystem::path& currentDirectory,
                               const std::wstring& commandTail) {
    std::wstring commandLine = L"\"" + exe.wstring() + L"\"";
    if (!commandTail.empty()) commandLine += L" " + commandTail;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    const std::string program = "\"" + Narrow(exe.wstring()) + "\"";
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessW(exe.wstring().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        currentDirectory.wstring().c_str(), &startup, &process_))
        throw std::runtime_error(program + " could not be started, error " + std::to_string(GetLastError()));
    const std::string process = program + " (process " + std::to_string(process_.dwProcessId) + ")";
    // Only a timeout fails here. If the process has already ended, the wait below notices it and
    // the exit code is reported.
    if (WaitForInputIdle(process_.hProcess, kDeadlineMs) == WAIT_TIMEOUT)
        Fail(process + " was not idle for input within the deadline: hung or busy");
    // Stops as soon as the process ends, so an early exit does not cost the whole deadline.
    WaitUntil([&] { return (dialog_ = FindTopLevelDialog(process_.dwProcessId, nullptr)) != nullptr || !Running(); },
              kDeadlineMs);
    if (dialog_) return;
    DWORD code = 0;
    if (!Running() && GetExitCodeProcess(process_.hProcess, &code)) {
        char exitCode[16];
        std::snprintf(exitCode, sizeof(exitCode), "0x%lx", static_cast<unsigned long>(code));
        std::string said;
        WaitUntil([&] { return !debugOutput_.Of(process_.dwProcessId).empty(); }, 1000);  // may be on its way
        for (std::string text : debugOutput_.Of(process_.dwProcessId)) {
            if (!text.empty() && text.back() == '\n') text.pop_back();
            said += " \"" + text + "\"";
        }
        if (!debugOutput_.listening()) said = " (not heard: another listener of debug output runs)";
        Fail(process + " ended with exit code " + exitCode +
             " before it showed its dialog; it told a debugger:" + (said.empty() ? std::string(" nothing") : said));
    }
    Fail(process + " showed no dialog within the deadline: hung or busy");
}

// Ends the process before throwing, because the destructor does not run for an object whose
// constructor throws.
void QuellisProcess::Fail(const std::string& message) {
    End();
    throw std::runtime_error(message);
}

QuellisProcess::~QuellisProcess() { End(); }

// Clearing process_ makes a second call do nothing, so the handles are closed once.
void QuellisProcess::End() {
    if (!process_.hProcess) return;
    if (Running()) {
        TerminateProcess(process_.hProcess, 99);
        // TerminateProcess only starts the ending; the wait lets the process be gone before its
        // handle is closed.
        WaitForSingleObject(process_.hProcess, kDeadlineMs);
    }
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
    process_ = {};
}

std::wstring QuellisProcess::TextOf(HWND window) {
    const auto length = static_cast<int>(SendToProgram(window, WM_GETTEXTLENGTH, 0, 0));
    // One character more than the length, for the terminating null that WM_GETTEXT writes.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const auto copied = static_cast<int>(
        SendToProgram(window, WM_GETTEXT, static_cast<WPARAM>(length + 1), reinterpret_cast<LPARAM>(text.data())));
    // Cut to the count really copied, as the reported length may be larger than the text. A window
    // that is gone gives an empty string.
    text.resize(static_cast<std::size_t>(copied < 0 ? 0 : copied));
    return text;
}

std::vector<std::wstring> QuellisProcess::Items(int comboId) const {
    HWND combo = Item(comboId);
    std::vector<std::wstring> items;
    const auto count = static_cast<int>(SendToProgram(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        const auto length = static_cast<int>(SendToProgram(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0));
        // An error length (negative) becomes an empty item, so that positions in the result still
        // match the list's indexes.
        std::wstring item(static_cast<std::size_t>(length < 0 ? 0 : length) + 1, L'\0');
        SendToProgram(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item.data()));
        item.resize(static_cast<std::size_t>(length < 0 ? 0 : length));
        items.push_back(item);
    }
    return items;
}

// CB_ERR, which is -1, when nothing is selected.
int QuellisProcess::Selection(int comboId) const {
    return static_cast<int>(SendToProgram(Item(comboId), CB_GETCURSEL, 0, 0));
}

// Asks about the program's first thread, since GetFocus sees only the caller's own. Null when no
// window of that thread has the focus or the query fails.
HWND QuellisProcess::Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(process_.dwThreadId, &info)) return nullptr;
    return info.hwndFocus;
}

// Posted, not sent: a click that opens a message box would not return until the box is closed.
void QuellisProcess::Click(int buttonId) const { PostMessageW(Item(buttonId), BM_CLICK, 0, 0); }

void QuellisProcess::Key(HWND window, UINT virtualKey) const {
    const UINT scanCode = MapVirtualKeyW(virtualKey, 0);
    // The low word is the repeat count, the scan code starts at bit 16, and bits 30 and 31 mark a
    // release. Tab, scan code 0x0F, gives 0x000F0001 down and 0xC00F0001 up.
    PostMessageW(window, WM_KEYDOWN, virtualKey, 1 | (static_cast<LPARAM>(scanCode) << 16));
    PostMessageW(window, WM_KEYUP, virtualKey, 1 | (static_cast<LPARAM>(scanCode) << 16) | (3u << 30));
}

HWND WaitForDroppedList(DWORD processId, int timeoutMs) {
    HWND list = nullptr;
    WaitUntil(
        [&] {
            // A combo box's list is a top-level window while its combo is not. Other combos have
            // hidden ones and other programs their own, so the walk goes on until both process and
            // visibility match.
            for (HWND w = FindWindowExW(nullptr, nullptr, L"ComboLBox", nullptr); w;
                 w = FindWindowExW(nullptr, w, L"ComboLBox", nullptr)) {
                DWORD owner = 0;
                GetWindowThreadProcessId(w, &owner);
                if (owner == processId && IsWindowVisible(w)) return (list = w) != nullptr;
            }
            return false;
        },
        timeoutMs);
    return list;
}

// F4 toggles the list, so it must be closed when this is called. Null if no list shows up in time.
HWND QuellisProcess::DropDown(int comboId) const {
    Key(Item(comboId), VK_F4);
    return WaitForDroppedList(process_.dwProcessId, kDeadlineMs);
}

void QuellisProcess::ClickListItem(HWND list, int index) const {
    const auto height = static_cast<int>(SendToProgram(list, LB_GETITEMHEIGHT, 0, 0));
    // The middle of the row, in the list's client coordinates: index 2 at height 16 gives 2 * 16 +
    // 8 = 40. This holds only for a list that is not scrolled and a row within its visible part.
    const LPARAM point = MAKELPARAM(4, height * index + height / 2);
    PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, point);
    PostMessageW(list, WM_LBUTTONUP, 0, point);
}

void QuellisProcess::Tab(int count) const {
    for (int i = 0; i < count; ++i) {
        const HWND before = Focus();
        Key(before ? before : dialog_, VK_TAB);
        // Each Tab waits for the focus to move, or the next one would go to the old control. If it
        // never moves, the loop goes on after the deadline without an error.
        WaitUntil([&] { return Focus() != before; }, kDeadlineMs);
    }
}

// Finds only a box owned by the main dialog; null on timeout or when the program ends first.
HWND QuellisProcess::WaitForMessageBox(int timeoutMs) const {
    HWND box = nullptr;
    WaitUntil([&] { return (box = FindTopLevelDialog(process_.dwProcessId, dialog_)) != nullptr || !Running(); },
              timeoutMs);
    return box;
}

// The box needs a button with the id IDOK. False if it is still there at the deadline.
bool QuellisProcess::CloseMessageBox(HWND box) const {
    PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    return WaitUntil([&] { return !IsWindow(box); }, kDeadlineMs);
}

// The code is written only when the process has ended; on false it is left untouched.
bool QuellisProcess::WaitForExit(DWORD* code, int timeoutMs) const {
    if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) return false;
    GetExitCodeProcess(process_.hProcess, code);
    return true;
}

// A wait of zero only asks for the state. The exit code would not do, since STILL_ACTIVE is also a
// value a process can end with.
bool QuellisProcess::Running() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
