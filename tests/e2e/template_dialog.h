// The dialog template the program must have, written out here rather than
// read from the program, and that template made into a hidden dialog of the
// driver's own: the measures of the text-fit tests start from it.
#pragma once

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>

#include "premises.h"
#include "resources/resource.h"

enum class Kind { Static, Button, Combo };

// The dialog template the program must have, written out here: its size in
// dialog units and its font, and each control's kind, style and rectangle,
// in template order.
constexpr short kTemplateWidth = 171, kTemplateHeight = 213;
constexpr DWORD kTemplateStyle = DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION;
constexpr DWORD kTemplateExStyle = WS_EX_APPWINDOW;
constexpr WORD kTemplateFontPoints = premises::kDialogFontPoints;
constexpr const wchar_t* kTemplateFont = premises::kDialogFontFace;

struct Control {
    int id;
    const char* name;
    Kind kind;
    DWORD style;
    short x, y, cx, cy;
};
inline constexpr Control kControls[] = {
    {IDCANCEL, "Cancel", Kind::Button, BS_PUSHBUTTON | WS_TABSTOP, 114, 187, 50, 14},
    {IDC_BUTTON_INSTALL, "Install", Kind::Button, BS_PUSHBUTTON | WS_TABSTOP, 54, 187, 50, 14},
    {IDC_STATIC_INFO, "information text", Kind::Static, SS_LEFT | WS_GROUP, 14, 58, 143, 122},
    {IDC_COMBO_LANGUAGE, "language list", Kind::Combo, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 72, 13, 85, 111},
    {IDC_COMBO_VOICE, "voice list", Kind::Combo, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 72, 37, 85, 118},
    {IDC_STATIC_LANGUAGE, "language label", Kind::Static, SS_LEFT | WS_GROUP, 14, 14, 31, 8},
    {IDC_STATIC_VOICE, "voice label", Kind::Static, SS_LEFT | WS_GROUP, 14, 38, 56, 8},
};

inline const Control& ControlOf(int id) {
    return *std::find_if(std::begin(kControls), std::end(kControls), [&](const Control& c) { return c.id == id; });
}

inline int Width(const RECT& r) { return r.right - r.left; }
inline int Height(const RECT& r) { return r.bottom - r.top; }

inline std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(Width(r)) + "x" +
           std::to_string(Height(r));
}

inline RECT RectInDialog(HWND control, HWND dialog) {
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// The template above made into a dialog by the system, hidden, in this
// process and under the program's manifest (so with the same control
// classes): its rectangles are the template's in pixels at this DPI, and
// its controls have the font the system makes from the template's, the one
// the program's controls draw with. A font cannot be read from another
// process.
class TemplateDialog {
public:
    explicit TemplateDialog(const std::filesystem::path& exe);
    ~TemplateDialog() {
        if (dialog_) DestroyWindow(dialog_);
        if (actCtx_ != INVALID_HANDLE_VALUE) ReleaseActCtx(actCtx_);
    }
    TemplateDialog(const TemplateDialog&) = delete;
    TemplateDialog& operator=(const TemplateDialog&) = delete;

    HWND dialog() const { return dialog_; }
    HWND Item(int id) const { return GetDlgItem(dialog_, id); }
    RECT Rect(int id) const { return RectInDialog(Item(id), dialog_); }

    // The rectangle DrawTextW needs in the font of the control id.
    SIZE Extent(int id, const std::wstring& text, UINT format, int width = 0) const {
        HDC dc = GetDC(Item(id));
        const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(Item(id), WM_GETFONT, 0, 0)));
        RECT rect{0, 0, width, 0};
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format | DT_CALCRECT);
        SelectObject(dc, old);
        ReleaseDC(Item(id), dc);
        return {rect.right, rect.bottom};
    }

    int AverageCharWidth(int id) const {
        HDC dc = GetDC(Item(id));
        const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(Item(id), WM_GETFONT, 0, 0)));
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(Item(id), dc);
        return metrics.tmAveCharWidth;
    }

    // A push button's frame: its window less its client area.
    int ButtonChrome(int id) const {
        RECT window, client;
        GetWindowRect(Item(id), &window);
        GetClientRect(Item(id), &client);
        return Width(window) - Width(client);
    }

    // A combo box's window less its item area: the arrow and the frame.
    int ComboChrome(int id) const {
        COMBOBOXINFO info{};
        info.cbSize = sizeof(info);
        RECT window;
        GetWindowRect(Item(id), &window);
        return GetComboBoxInfo(Item(id), &info) ? Width(window) - Width(info.rcItem) : -1;
    }

private:
    HANDLE actCtx_ = INVALID_HANDLE_VALUE;
    HWND dialog_ = nullptr;
};
