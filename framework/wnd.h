// Windows and controls: thin wrappers over a window handle.
//
// A CWnd does not own its window; controls are attached to the handles that
// the dialog template created (see DDX_Control in dialog.h) and are never
// subclassed. Text is always wide (UTF-16).
#pragma once

#include <windows.h>

#include "message_map.h"

class CWnd : public CCmdTarget {
public:
    HWND m_hWnd = nullptr;
    UINT m_nIDHelp = 0;  // help context offset of this window (a dialog's template ID)

    HWND GetSafeHwnd() const { return m_hWnd; }
    void Attach(HWND hWnd) { m_hWnd = hWnd; }
    HWND Detach();

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    void SetWindowText(LPCWSTR text);
    BOOL IsIconic() const;
    void GetClientRect(LPRECT rect) const;
    HICON SetIcon(HICON icon, BOOL bigIcon);

    // A box owned by this window; a null caption gives the application's name.
    int MessageBox(LPCWSTR text, LPCWSTR caption = nullptr, UINT type = MB_OK) const;

protected:
    // Leaves the message being handled to the window's default processing.
    void Default() {
        if (m_pbDefault) *m_pbDefault = true;
    }
    void OnPaint() { Default(); }
    // The mark of the message being handled. Each message routed has its
    // own, so that one handled inside a handler leaves the outer one's alone.
    bool* m_pbDefault = nullptr;
};

// The work area of the primary monitor, and that of the monitor that holds
// the larger part of a window (or is nearest to it).
RECT PrimaryWorkArea();
RECT WorkAreaOf(HWND window);

// The top-left corner of a window of this size centred on a work area, or
// kept inside it, as far as it fits.
POINT CentredIn(const RECT& workArea, int width, int height);
POINT KeptIn(const RECT& workArea, POINT topLeft, int width, int height);

class CComboBox : public CWnd {
public:
    int AddString(LPCWSTR item) {
        return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item)));
    }
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
    int SetCurSel(int index) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
    int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
};

class CStatic : public CWnd {};

class CButton : public CWnd {};

// The device context of one WM_PAINT: BeginPaint on construction, EndPaint
// on destruction.
class CPaintDC {
public:
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }

    PAINTSTRUCT m_ps;
    HDC m_hDC;

private:
    HWND m_hWnd;
};
