/*
 * Forwards window calls to the Win32 API on the stored handle, and computes window positions
 * within a monitor's work area.
 */
#include "wnd.h"

#include "app.h"

// The window itself lives on; only the link to it is cleared.
HWND CWnd::Detach() {
    HWND hWnd = m_hWnd;
    m_hWnd = nullptr;
    return hWnd;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

void CWnd::SetWindowText(LPCWSTR text) { ::SetWindowTextW(m_hWnd, text); }

BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }

void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

int CWnd::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type) const {
    return ::MessageBoxW(m_hWnd, text, caption ? caption : AfxGetAppName(), type);
}

RECT PrimaryWorkArea() {
    RECT work;
    // The fallback is the whole primary screen, taskbar included.
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
        work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return work;
}

RECT WorkAreaOf(HWND window) {
    MONITORINFO info{};
    // GetMonitorInfoW fails unless cbSize is set beforehand.
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info)) return PrimaryWorkArea();
    return info.rcWork;
}

POINT KeptIn(const RECT& work, POINT topLeft, int width, int height) {
    // The left and top edges win when the window is larger than the area.
    if (topLeft.x + width > work.right) topLeft.x = work.right - width;
    // This must follow the right-edge test: in an area from 0 to 1000, a window 1200 wide at x =
    // 50 first moves to -200, then back to 0.
    if (topLeft.x < work.left) topLeft.x = work.left;
    if (topLeft.y + height > work.bottom) topLeft.y = work.bottom - height;
    if (topLeft.y < work.top) topLeft.y = work.top;
    return topLeft;
}

POINT CentredIn(const RECT& work, int width, int height) {
    // With an area from 1920 to 3840 and a width of 800, x is 2880 - 400 = 2480.
    return KeptIn(work, {(work.left + work.right) / 2 - width / 2, (work.top + work.bottom) / 2 - height / 2}, width,
                  height);
}

// The handle is copied so that EndPaint gets the same one even if wnd is detached meanwhile.
CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd->GetSafeHwnd()) { m_hDC = ::BeginPaint(m_hWnd, &m_ps); }

CPaintDC::~CPaintDC() { ::EndPaint(m_hWnd, &m_ps); }
