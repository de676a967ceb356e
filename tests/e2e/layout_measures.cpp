/*
 * Measures what the dialog's texts need and where its controls lie, as plain numbers for the tests
 * to compare. The texts come from the running program, while their extents come from the template
 * dialog's control of the same id. Statics are measured wrapped within a width, buttons and lists
 * on one line plus what the control draws around it. The rectangle functions further down keep no
 * state.
 */
#include "layout_measures.h"

#include <algorithm>

UINT StaticFormat(HWND control) {
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    UINT format = DT_WORDBREAK | DT_EXPANDTABS | DT_LEFT;
    // Without this flag an ampersand would be measured as a mnemonic mark, not as a character with
    // a width of its own.
    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    if (style & SS_EDITCONTROL) format |= DT_EDITCONTROL;
    return format;
}

SIZE StaticExtent(const QuellisProcess& quellis, const TemplateDialog& templ, int id, int width) {
    return templ.Extent(id, quellis.Text(id), StaticFormat(quellis.Item(id)), width);
}

std::vector<std::wstring> SingleLineTexts(const QuellisProcess& quellis, const Control& c) {
    return c.kind == Kind::Button ? std::vector<std::wstring>{quellis.Text(c.id)} : quellis.Items(c.id);
}

int WholeWidth(const TemplateDialog& templ, const Control& c, const std::wstring& text) {
    if (c.kind == Kind::Button)
        return templ.Extent(c.id, text, DT_SINGLELINE).cx + ButtonFrame() + templ.ButtonChrome(c.id);
    // List items show an ampersand as it is, hence DT_NOPREFIX here and not for a button's
    // caption.
    return templ.Extent(c.id, text, DT_SINGLELINE | DT_NOPREFIX).cx + templ.ComboChrome(c.id) + kItemInset;
}

int WholeWidth(const QuellisProcess& quellis, const TemplateDialog& templ, const Control& c) {
    // Stays 0 for a list without items.
    int width = 0;
    for (const std::wstring& text : SingleLineTexts(quellis, c)) width = std::max(width, WholeWidth(templ, c, text));
    return width;
}

std::vector<std::string> CutInTheTemplate(const QuellisProcess& quellis, const TemplateDialog& templ) {
    std::vector<std::string> cut;
    for (const Control& c : kControls) {
        const RECT t = templ.Rect(c.id);
        if (c.kind == Kind::Static) {
            // Wrapping bounds only the height's growth: a single word longer than the width can
            // still stick out, so both sides are compared.
            const SIZE needed = StaticExtent(quellis, templ, c.id, Width(t));
            if (needed.cx > Width(t) || needed.cy > Height(t))
                cut.push_back(std::string(c.name) + " \"" + Narrow(quellis.Text(c.id).substr(0, 24)) + "\" needs " +
                              std::to_string(needed.cx) + "x" + std::to_string(needed.cy) + " px, its template " +
                              std::to_string(Width(t)) + "x" + std::to_string(Height(t)));
            continue;
        }
        for (const std::wstring& text : SingleLineTexts(quellis, c))
            if (WholeWidth(templ, c, text) > Width(t))
                cut.push_back(std::string(c.name) + " \"" + Narrow(text) + "\" needs " +
                              std::to_string(WholeWidth(templ, c, text)) + " px wide, its template " +
                              std::to_string(Width(t)));
    }
    return cut;
}

Layout LayoutOf(HWND dialog) {
    Layout layout;
    for (const auto& c : kControls) layout.controls[c.id] = RectInDialog(GetDlgItem(dialog, c.id), dialog);
    GetClientRect(dialog, &layout.client);
    GetWindowRect(dialog, &layout.dialog);
    return layout;
}

MONITORINFO InfoOf(HMONITOR monitor) {
    MONITORINFO info{};
    // GetMonitorInfoW fails unless the size is set first; the rectangles would then stay zero.
    info.cbSize = sizeof(info);
    GetMonitorInfoW(monitor, &info);
    return info;
}

RECT PrimaryWorkArea() {
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

RECT KeptIn(RECT window, const RECT& area) {
    LONG dx = 0, dy = 0;
    if (window.right > area.right) dx = area.right - window.right;
    // The left edge is tested after the shift and wins. In an area 0..1000, a window 900..1100
    // moves by -100 to 800..1000; one at 900..2100 would land at -200, so it moves by -900 to
    // 0..1200.
    if (window.left + dx < area.left) dx = area.left - window.left;
    if (window.bottom > area.bottom) dy = area.bottom - window.bottom;
    if (window.top + dy < area.top) dy = area.top - window.top;
    OffsetRect(&window, dx, dy);
    return window;
}

RECT Centred(const RECT& window, const RECT& area) {
    RECT centred = window;
    // Half the difference of the edge sums moves one middle onto the other. A window 100..301 in
    // an area 0..1000 moves by 599 / 2 = 299 to 399..600, the odd pixel going to the right.
    OffsetRect(&centred, (area.left + area.right - window.left - window.right) / 2,
               (area.top + area.bottom - window.top - window.bottom) / 2);
    return KeptIn(centred, area);
}
