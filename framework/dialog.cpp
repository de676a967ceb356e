#include "dialog.h"

#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "app.h"
#include "decimal_text.h"

namespace {

constexpr WORD RT_DLGINIT_ID = 240;
// Dialog initialisation records written for 16-bit Windows use these values.
constexpr WORD WIN16_LB_ADDSTRING = 0x0401;
constexpr WORD WIN16_CB_ADDSTRING = 0x0403;

// Shows what escaped a handler; the dialog lives on. Allocates nothing: the
// text is the caller's and the caption the application's own.
void ShowReport(HWND owner, const wchar_t* text) { ::MessageBoxW(owner, text, AfxGetAppName(), MB_OK | MB_ICONSTOP); }

// In a fixed text: while memory is short, nothing on the way may need any.
void ReportShortage(HWND owner) { ShowReport(owner, CMemoryException::kMessage); }

// The exception's text is built here; without memory for it, the user hears
// of the shortage instead.
void ReportException(HWND owner, const CException& e) {
    std::wstring text;
    try {
        text = e.GetErrorMessage();
    } catch (const std::bad_alloc&) {
        ReportShortage(owner);
        return;
    }
    ShowReport(owner, text.c_str());
}

// Says to a debugger why a dialog did not run: "Quellis: dialog 102 could
// not be created: DialogBoxParamW failed with error 1407", or that it ended
// as it was initialised, after its box. Where the text cannot be built for
// want of memory, a fixed one says that much.
void ReportNoDialog(UINT templateId, bool endedAtInit, DWORD error) {
    std::wstring report;
    try {
        report = std::wstring(AfxGetAppName()) + L": dialog " + DecimalText(templateId);
        report += endedAtInit ? std::wstring(L" ended as it was initialised (its box said why)")
                              : L" could not be created: DialogBoxParamW failed with error " + DecimalText(error);
        report += L"\n";
    } catch (const std::bad_alloc&) {
        report.clear();
    }
    ::OutputDebugStringW(report.empty() ? L"A dialog could not be created or initialised.\n" : report.c_str());
}

BOOL CALLBACK TakeFirstLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD found, LONG_PTR param) {
    *reinterpret_cast<WORD*>(param) = found;
    return FALSE;  // the first language is enough
}

// The ANSI code page of a resource's language: dialog initialisation data
// holds its texts in it.
UINT CodePageOfResource(HINSTANCE instance, LPCWSTR type, LPCWSTR name, WORD* language) {
    *language = 0;
    EnumResourceLanguagesW(instance, type, name, &TakeFirstLanguage, reinterpret_cast<LONG_PTR>(language));
    DWORD codePage = 0;
    if (*language == 0 ||
        !GetLocaleInfoW(MAKELCID(*language, SORT_DEFAULT), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                        reinterpret_cast<LPWSTR>(&codePage), sizeof(codePage) / sizeof(wchar_t)))
        return CP_ACP;
    return codePage;
}

// Adds one 8-bit item through the Unicode message, decoded in codePage, so
// that it reads the same whatever the system's ANSI code page. Falls back to
// the 8-bit message if the code page is not installed.
void AddItem(HWND control, UINT wideMessage, UINT codePage, const char* text, int length) {
    const int wideLength = MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
    if (wideLength <= 0) {
        const std::string item(text, static_cast<std::size_t>(length));
        ::SendMessageA(control, wideMessage, 0, reinterpret_cast<LPARAM>(item.c_str()));
        return;
    }
    std::vector<wchar_t> wide(static_cast<std::size_t>(wideLength) + 1, L'\0');
    MultiByteToWideChar(codePage, 0, text, length, wide.data(), wideLength);
    ::SendMessageW(control, wideMessage, 0, reinterpret_cast<LPARAM>(wide.data()));
}

// Points a window at the default mark of the message being routed for as
// long as it is routed, also when a handler throws.
class RoutedMessageMark {
public:
    RoutedMessageMark(bool*& current, bool* mark) : m_current(current), m_outer(current) { m_current = mark; }
    ~RoutedMessageMark() { m_current = m_outer; }
    RoutedMessageMark(const RoutedMessageMark&) = delete;
    RoutedMessageMark& operator=(const RoutedMessageMark&) = delete;

private:
    bool*& m_current;
    bool* m_outer;
};

}  // namespace

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& control) {
    if (control.m_hWnd) return;
    HWND child = ::GetDlgItem(pDX->m_pDlgWnd->GetSafeHwnd(), nIDC);
    if (!child)
        throw CResourceException(L"对话框模板中缺少控件 " + DecimalText(nIDC) +
                                 L"。\nThe dialog template lacks control " + DecimalText(nIDC) + L".");
    control.Attach(child);
}

const MessageMapEntry CDialog::messageEntries[] = {
    OnCommand<&CDialog::OnOK>(BN_CLICKED, IDOK),
    OnCommand<&CDialog::OnCancel>(BN_CLICKED, IDCANCEL),
    OnMessage<&CDialog::OnHelpInfo>(WM_HELP),
};
const MessageMap CDialog::messageMap = {nullptr, messageEntries, std::size(messageEntries)};

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {
    m_nIDHelp = nIDTemplate;
}

INT_PTR CDialog::DoModal() {
    m_bEndedAtInit = false;
    const INT_PTR result = ::DialogBoxParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_nIDTemplate),
                                             m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr, &CDialog::DialogProc,
                                             reinterpret_cast<LPARAM>(this));
    if (result != -1) return result;
    const DWORD error = ::GetLastError();
    ReportNoDialog(m_nIDTemplate, m_bEndedAtInit, error);
    return result;
}

void CDialog::EndDialog(int result) { ::EndDialog(m_hWnd, result); }

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::OnInitDialog() {
    ExecuteDlgInit();
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::OnHelpInfo() { SendMessage(WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0); }

// Records: WORD control ID, WORD message, DWORD length, the data; a zero
// control ID ends the list. List and combo additions carry 8-bit text.
void CDialog::ExecuteDlgInit() {
    HINSTANCE instance = AfxGetResourceHandle();
    const LPCWSTR type = MAKEINTRESOURCEW(RT_DLGINIT_ID);
    const LPCWSTR name = MAKEINTRESOURCEW(m_nIDTemplate);
    WORD language = 0;
    const UINT codePage = CodePageOfResource(instance, type, name, &language);
    HRSRC info = ::FindResourceExW(instance, type, name, language);
    if (!info) return;  // the template has no initialisation data
    const auto* data = static_cast<const BYTE*>(::LockResource(::LoadResource(instance, info)));
    const DWORD size = ::SizeofResource(instance, info);
    if (!data) return;

    DWORD at = 0;
    while (at + 8 <= size) {
        WORD id, message;
        DWORD length;
        std::memcpy(&id, data + at, 2);
        std::memcpy(&message, data + at + 2, 2);
        std::memcpy(&length, data + at + 4, 4);
        if (id == 0) break;
        at += 8;
        if (length > size - at) break;
        const auto* text = reinterpret_cast<const char*>(data + at);
        const int textLength = static_cast<int>(strnlen(text, length));
        HWND control = ::GetDlgItem(m_hWnd, id);
        if (message == WIN16_CB_ADDSTRING || message == CB_ADDSTRING)
            AddItem(control, CB_ADDSTRING, codePage, text, textLength);
        else if (message == WIN16_LB_ADDSTRING || message == LB_ADDSTRING)
            AddItem(control, LB_ADDSTRING, codePage, text, textLength);
        else
            ::SendMessageW(control, message, 0, reinterpret_cast<LPARAM>(text));
        at += length;
    }
}

// Centring applies when the template asks for no position of its own.
bool CDialog::CheckAutoCenter() const {
    if (m_pParentWnd || ::GetWindow(m_hWnd, GW_OWNER)) return false;
    const LONG style = ::GetWindowLongW(m_hWnd, GWL_STYLE);
    if (style & (DS_CENTER | DS_CENTERMOUSE | DS_ABSALIGN)) return false;
    HINSTANCE instance = AfxGetResourceHandle();
    HRSRC info = ::FindResourceW(instance, MAKEINTRESOURCEW(m_nIDTemplate), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    const auto* words = info ? static_cast<const WORD*>(::LockResource(::LoadResource(instance, info))) : nullptr;
    if (!words) return false;
    // DLGTEMPLATEEX starts with version 1 and signature 0xFFFF; x and y
    // follow its help ID, extended style, style and item count.
    const bool extended = words[0] == 1 && words[1] == 0xFFFF;
    const BYTE* base = reinterpret_cast<const BYTE*>(words);
    const size_t positionAt = extended ? 4 + 4 + 4 + 4 + 2 : 4 + 4 + 2;
    short x, y;
    std::memcpy(&x, base + positionAt, 2);
    std::memcpy(&y, base + positionAt + 2, 2);
    return x == 0 && y == 0;
}

void CDialog::CenterWindow() {
    RECT dialog;
    ::GetWindowRect(m_hWnd, &dialog);
    const POINT at = CentredIn(PrimaryWorkArea(), dialog.right - dialog.left, dialog.bottom - dialog.top);
    ::SetWindowPos(m_hWnd, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CDialog::HandleInitDialog() {
    const BOOL result = OnInitDialog();
    if (CheckAutoCenter()) CenterWindow();
    return result;
}

INT_PTR CDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return HandleInitDialog();

    const UINT code = message == WM_COMMAND ? HIWORD(wParam) : 0;
    const UINT id = message == WM_COMMAND ? LOWORD(wParam) : 0;
    LRESULT result = 0;
    bool leaveToDefault = false;
    const RoutedMessageMark mark(m_pbDefault, &leaveToDefault);
    bool handled = RouteMessage(message, code, id, &result);
    if (!handled && message == WM_COMMAND && lParam == 0 && AfxGetApp())
        handled = AfxGetApp()->RouteMessage(message, code, id, &result);  // menu or accelerator commands
    if (!handled || leaveToDefault) return FALSE;

    // These messages return their result directly; all others through
    // DWLP_MSGRESULT.
    switch (message) {
        case WM_QUERYDRAGICON:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM: return static_cast<INT_PTR>(result);
    }
    ::SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
    return TRUE;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<CDialog*>(lParam);
        ::SetWindowLongPtrW(hWnd, DWLP_USER, lParam);
        dialog->m_hWnd = hWnd;
    }
    auto* dialog = reinterpret_cast<CDialog*>(::GetWindowLongPtrW(hWnd, DWLP_USER));
    if (!dialog) return FALSE;  // messages before WM_INITDIALOG

    try {
        return dialog->HandleMessage(message, wParam, lParam);
    } catch (const CMemoryException&) {
        ReportShortage(hWnd);
    } catch (const std::bad_alloc&) {
        ReportShortage(hWnd);
    } catch (const CException& e) {
        ReportException(hWnd, e);
    }
    if (message == WM_INITDIALOG) {
        dialog->m_bEndedAtInit = true;
        ::EndDialog(hWnd, -1);
    }
    return TRUE;
}
