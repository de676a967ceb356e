// Puts a running Quellis dialog into a state for a screenshot.
//
//   demo_driver chinese   waits until the dialog is up and has painted
//   demo_driver english   also switches the language list to English with
//                         the keyboard, as a user would, and waits until the
//                         dialog shows the English texts
//
// Exits 0 when done, 1 when no dialog appeared or it did not switch.
#include <windows.h>

#include <string>

#include "resources/resource.h"
#include "test_process.h"

namespace {

bool WaitFor(HWND* dialog) {
    if (!WaitUntil([&] { return (*dialog = FindWindowW(L"#32770", L"Quellis")) && IsWindowVisible(*dialog); }, 30000))
        return false;
    // A reply to a sent message means the dialog's loop is running, so its
    // first paint has been handled.
    DWORD_PTR ignored;
    return SendMessageTimeoutW(*dialog, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &ignored) != 0;
}

std::wstring TextOf(HWND window) {
    wchar_t text[64] = L"";
    SendMessageW(window, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text));
    return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    HWND dialog = nullptr;
    if (argc != 2 || !WaitFor(&dialog)) return 1;
    if (std::wstring(argv[1]) == L"chinese") return 0;
    if (std::wstring(argv[1]) != L"english") return 1;
    PostMessageW(GetDlgItem(dialog, IDC_COMBO_LANGUAGE), WM_KEYDOWN, VK_UP, 1);
    return WaitUntil([&] { return TextOf(GetDlgItem(dialog, IDCANCEL)) == L"Cancel"; }, 10000) ? 0 : 1;
}
