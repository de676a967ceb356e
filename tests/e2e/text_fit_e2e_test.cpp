// Every text of the real dialog readable in full, in both languages, at the
// DPI of the Wine prefix the driver runs in (QUELLIS_DPI, 96 when unset), on
// as many monitors as it has (QUELLIS_MONITORS, 1 when unset); see
// CMakeLists.txt for the other DPIs and the two monitors.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "game_folder.h"
#include "premises.h"
#include "quellis_window.h"
#include "resources/resource.h"
#include "screen_picture.h"

namespace fs = std::filesystem;

namespace {

int ExpectedDpi() { return premises::GivenDpi(); }
int ExpectedMonitors() { return premises::GivenMonitors(); }

enum class Kind { Static, Button, Combo };

// The dialog template the program must have, written out here: its size in
// dialog units and its font, and each control's kind, style and rectangle,
// in template order.
constexpr short kTemplateWidth = 171, kTemplateHeight = 213;
constexpr DWORD kTemplateStyle = DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION;
constexpr DWORD kTemplateExStyle = WS_EX_APPWINDOW;
constexpr WORD kTemplateFontPoints = premises::kDialogFontPoints;
constexpr const wchar_t* kTemplateFont = premises::kDialogFontFace;

const struct Control {
    int id;
    const char* name;
    Kind kind;
    DWORD style;
    short x, y, cx, cy;
} kControls[] = {
    {IDCANCEL, "Cancel", Kind::Button, BS_PUSHBUTTON | WS_TABSTOP, 114, 187, 50, 14},
    {IDC_BUTTON_INSTALL, "Install", Kind::Button, BS_PUSHBUTTON | WS_TABSTOP, 54, 187, 50, 14},
    {IDC_STATIC_INFO, "information text", Kind::Static, SS_LEFT | WS_GROUP, 14, 58, 143, 122},
    {IDC_COMBO_LANGUAGE, "language list", Kind::Combo, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 72, 13, 85, 111},
    {IDC_COMBO_VOICE, "voice list", Kind::Combo, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 72, 37, 85, 118},
    {IDC_STATIC_LANGUAGE, "language label", Kind::Static, SS_LEFT | WS_GROUP, 14, 14, 31, 8},
    {IDC_STATIC_VOICE, "voice label", Kind::Static, SS_LEFT | WS_GROUP, 14, 38, 56, 8},
};

int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

// The players' PC (a Simplified Chinese Windows at 96 DPI), where the
// entry is given it: there the dialog is the template, pixel for pixel.
bool OnThePlayersPc() { return premises::GivenThePlayersPc(); }

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(Width(r)) + "x" +
           std::to_string(Height(r));
}

RECT RectInDialog(HWND control, HWND dialog) {
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

INT_PTR CALLBACK IgnoreEveryMessage(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// kControls as a DLGTEMPLATEEX in memory, hidden, its controls without texts.
std::vector<WORD> TemplateBytes() {
    std::vector<WORD> bytes;
    const auto word = [&](unsigned value) { bytes.push_back(static_cast<WORD>(value)); };
    const auto dword = [&](DWORD value) {
        word(LOWORD(value));
        word(HIWORD(value));
    };
    const auto text = [&](const wchar_t* value) {
        while (*value) word(*value++);
        word(0);
    };
    word(1);       // version
    word(0xFFFF);  // signature
    dword(0);      // help ID
    dword(kTemplateExStyle);
    dword(kTemplateStyle);
    word(std::size(kControls));
    for (const int v : {0, 0, int{kTemplateWidth}, int{kTemplateHeight}}) word(static_cast<unsigned>(v));
    word(0);  // no menu
    word(0);  // the dialog class
    text(L"Quellis");
    word(kTemplateFontPoints);
    word(0);       // weight
    word(0x0100);  // not italic; character set 1, DEFAULT_CHARSET
    text(kTemplateFont);
    for (const Control& c : kControls) {
        if (bytes.size() % 2) word(0);  // each item on a DWORD boundary
        dword(0);                       // help ID
        dword(0);                       // extended style
        dword(c.style | WS_CHILD | WS_VISIBLE);
        for (const short v : {c.x, c.y, c.cx, c.cy}) word(static_cast<unsigned>(v));
        dword(static_cast<DWORD>(c.id));
        word(0xFFFF);  // a system class by its atom
        word(c.kind == Kind::Button ? 0x0080 : c.kind == Kind::Static ? 0x0082 : 0x0085);
        text(L"");
        word(0);  // no creation data
    }
    return bytes;
}

// The template above made into a dialog by the system, hidden, in this
// process and under the program's manifest (so with the same control
// classes): its rectangles are the template's in pixels at this DPI, and
// its controls have the font the system makes from the template's, the one
// the program's controls draw with. A font cannot be read from another
// process.
class TemplateDialog {
public:
    explicit TemplateDialog(const fs::path& exe) {
        ACTCTXW context{};
        context.cbSize = sizeof(context);
        context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        const std::wstring source = exe.wstring();
        context.lpSource = source.c_str();
        context.lpResourceName = MAKEINTRESOURCEW(1);
        actCtx_ = CreateActCtxW(&context);
        ULONG_PTR cookie = 0;
        if (actCtx_ != INVALID_HANDLE_VALUE) ActivateActCtx(actCtx_, &cookie);
        const std::vector<WORD> bytes = TemplateBytes();
        dialog_ = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()),
                                             nullptr, &IgnoreEveryMessage, 0);
        if (cookie) DeactivateActCtx(0, cookie);
    }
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

// The dropped list of a combo box, shown by the program for a moment.
HWND ShowDroppedList(HWND combo) {
    DWORD processId = 0;
    GetWindowThreadProcessId(combo, &processId);
    SendToProgram(combo, CB_SHOWDROPDOWN, TRUE);
    return WaitForDroppedList(processId, kDeadlineMs);
}

// ---- What a text needs, by this test's own measure ---------------------------
//
// In the font each control draws with (the template dialog's), with the
// test's own allowances for what a control draws beside its text.

// Room a control's own drawing takes beside a single-line text: a push
// button's frame and focus rectangle, the inset of a list's item text.
int ButtonFrame() { return 4 * GetSystemMetrics(SM_CXEDGE); }
constexpr int kItemInset = 2;
// Room a control that grew may have beyond what it needs to show its text
// whole: two average characters of its font, for the padding a control may
// want beside its text. More is room for nothing.
constexpr int kSpareCharacters = 2;

// The DrawTextW flags a left-aligned static draws its text with. The layout
// has its own copy; this one is the test's, so that a wrong flag there is
// measured against the system's drawing rule, not agreed with.
UINT StaticFormat(HWND control) {
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    UINT format = DT_WORDBREAK | DT_EXPANDTABS | DT_LEFT;
    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    if (style & SS_EDITCONTROL) format |= DT_EDITCONTROL;
    return format;
}

// The rectangle the program's static id needs for its present text laid out
// within width.
SIZE StaticExtent(const QuellisProcess& quellis, const TemplateDialog& templ, int id, int width) {
    return templ.Extent(id, quellis.Text(id), StaticFormat(quellis.Item(id)), width);
}

// The texts of a single-line control: a button's caption, or every item of a
// list (not only the selected one: the user may pick any other afterwards,
// and picking an item lays nothing out again).
std::vector<std::wstring> SingleLineTexts(const QuellisProcess& quellis, const Control& c) {
    return c.kind == Kind::Button ? std::vector<std::wstring>{quellis.Text(c.id)} : quellis.Items(c.id);
}

// The window width at which a single-line control shows text whole.
int WholeWidth(const TemplateDialog& templ, const Control& c, const std::wstring& text) {
    if (c.kind == Kind::Button)
        return templ.Extent(c.id, text, DT_SINGLELINE).cx + ButtonFrame() + templ.ButtonChrome(c.id);
    return templ.Extent(c.id, text, DT_SINGLELINE | DT_NOPREFIX).cx + templ.ComboChrome(c.id) + kItemInset;
}

// The least window width at which a single-line control shows all its texts.
int WholeWidth(const QuellisProcess& quellis, const TemplateDialog& templ, const Control& c) {
    int width = 0;
    for (const std::wstring& text : SingleLineTexts(quellis, c)) width = std::max(width, WholeWidth(templ, c, text));
    return width;
}

void ExpectEveryTextWhole(const QuellisProcess& quellis, const TemplateDialog& templ) {
    for (const Control& c : kControls) {
        SCOPED_TRACE(c.name);
        const HWND control = quellis.Item(c.id);
        RECT client, window;
        GetClientRect(control, &client);
        GetWindowRect(control, &window);
        if (c.kind == Kind::Static) {
            const SIZE needed = StaticExtent(quellis, templ, c.id, Width(client));
            EXPECT_LE(needed.cx, Width(client)) << "a word is cut: " << Narrow(quellis.Text(c.id));
            EXPECT_LE(needed.cy, Height(client)) << "lines are hidden: " << Narrow(quellis.Text(c.id));
            continue;
        }
        if (c.kind == Kind::Combo) {
            ASSERT_GE(quellis.Selection(c.id), 0);
        }
        const std::vector<std::wstring> texts = SingleLineTexts(quellis, c);
        for (const std::wstring& text : texts)
            EXPECT_LE(WholeWidth(templ, c, text), Width(window)) << "the closed control cuts " << Narrow(text);
        if (c.kind == Kind::Button) continue;

        const HWND list = ShowDroppedList(control);
        ASSERT_TRUE(list);
        RECT listClient;
        GetClientRect(list, &listClient);
        for (const std::wstring& item : texts)
            EXPECT_LE(templ.Extent(c.id, item, DT_SINGLELINE | DT_NOPREFIX).cx, Width(listClient) - kItemInset)
                << "the dropped list cuts " << Narrow(item);
        SendToProgram(control, CB_SHOWDROPDOWN, FALSE);
        EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(list); }, kDeadlineMs));
    }
}

// The controls whose present text this test finds cut in their template
// rectangle, each with what it needs there.
std::vector<std::string> CutInTheTemplate(const QuellisProcess& quellis, const TemplateDialog& templ) {
    std::vector<std::string> cut;
    for (const Control& c : kControls) {
        const RECT t = templ.Rect(c.id);
        if (c.kind == Kind::Static) {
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

MONITORINFO InfoOf(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(monitor, &info);
    return info;
}

RECT MonitorWorkArea(HMONITOR monitor) { return InfoOf(monitor).rcWork; }
RECT MonitorRect(HMONITOR monitor) { return InfoOf(monitor).rcMonitor; }

RECT PrimaryWorkArea() {
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

bool Inside(const RECT& inner, const RECT& outer) {
    RECT common;
    IntersectRect(&common, &inner, &outer);
    return EqualRect(&common, &inner);
}

// The window moved inside the area as far as it fits there; where it is
// wider or taller than the area (a small screen at a large DPI), its left or
// top edge lies on the area's. framework/wnd.cpp has its own copy; this one is
// the test's, so that a fault in the program's placement is not repeated here.
RECT KeptIn(RECT window, const RECT& area) {
    LONG dx = 0, dy = 0;
    if (window.right > area.right) dx = area.right - window.right;
    if (window.left + dx < area.left) dx = area.left - window.left;
    if (window.bottom > area.bottom) dy = area.bottom - window.bottom;
    if (window.top + dy < area.top) dy = area.top - window.top;
    OffsetRect(&window, dx, dy);
    return window;
}

RECT Centred(const RECT& window, const RECT& area) {
    RECT centred = window;
    OffsetRect(&centred, (area.left + area.right - window.left - window.right) / 2,
               (area.top + area.bottom - window.top - window.bottom) / 2);
    return KeptIn(centred, area);
}

// The dialog inside the work area, as far as it fits there.
void ExpectKeptIn(const RECT& window, const RECT& work) {
    EXPECT_EQ(Describe(window), Describe(KeptIn(window, work))) << "the dialog leaves the work area " << Describe(work);
}

void ExpectCentredOn(const RECT& window, const RECT& area, const char* areaName) {
    const RECT centred = Centred(window, area);
    EXPECT_NEAR(window.left, centred.left, 1)
        << "dialog " << Describe(window) << " " << areaName << " " << Describe(area);
    EXPECT_NEAR(window.top, centred.top, 1)
        << "dialog " << Describe(window) << " " << areaName << " " << Describe(area);
}

// No two controls overlap, each lies inside the dialog's client area, and
// the dialog lies inside the work area of the monitor that holds it, as far
// as it fits there.
void ExpectLaidOutInside(const QuellisProcess& quellis) {
    const HWND dialog = quellis.dialog();
    RECT client;
    GetClientRect(dialog, &client);
    for (const auto& a : kControls) {
        const RECT ra = RectInDialog(quellis.Item(a.id), dialog);
        EXPECT_TRUE(Inside(ra, client)) << a.name << " at " << Describe(ra) << " leaves the client area "
                                        << Describe(client);
        for (const auto& b : kControls) {
            if (&b <= &a) continue;
            const RECT rb = RectInDialog(quellis.Item(b.id), dialog);
            RECT common;
            EXPECT_FALSE(IntersectRect(&common, &ra, &rb))
                << a.name << " " << Describe(ra) << " overlaps " << b.name << " " << Describe(rb);
        }
    }
    RECT window;
    GetWindowRect(dialog, &window);
    const RECT work = MonitorWorkArea(MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST));
    ExpectKeptIn(window, work);
}

struct Layout {
    std::map<int, RECT> controls;
    RECT client;
    RECT dialog;
};

Layout LayoutOf(HWND dialog) {
    Layout layout;
    for (const auto& c : kControls) layout.controls[c.id] = RectInDialog(GetDlgItem(dialog, c.id), dialog);
    GetClientRect(dialog, &layout.client);
    GetWindowRect(dialog, &layout.dialog);
    return layout;
}

void ExpectSameLayout(const Layout& got, const Layout& expected) {
    for (const auto& c : kControls)
        EXPECT_EQ(Describe(got.controls.at(c.id)), Describe(expected.controls.at(c.id))) << c.name;
}

// Controls that share a left or a right edge in the template share it still.
void ExpectColumnsKept(const Layout& got, const Layout& templ) {
    for (const auto& a : kControls)
        for (const auto& b : kControls) {
            if (&b <= &a) continue;
            const RECT ta = templ.controls.at(a.id), tb = templ.controls.at(b.id);
            const RECT ga = got.controls.at(a.id), gb = got.controls.at(b.id);
            const std::string pair = std::string(a.name) + " " + Describe(ga) + ", " + b.name + " " + Describe(gb);
            if (ta.left == tb.left) {
                EXPECT_EQ(ga.left, gb.left) << "left edges of " << pair;
            }
            if (ta.right == tb.right) {
                EXPECT_EQ(ga.right, gb.right) << "right edges of " << pair;
            }
        }
}

bool RowsOverlap(const RECT& a, const RECT& b) { return a.top < b.bottom && b.top < a.bottom; }

// A control to the right of another in the same row of the template is at
// least the template's gap from it.
void ExpectGapsKept(const Layout& got, const Layout& templ) {
    for (const auto& a : kControls)
        for (const auto& b : kControls) {
            const RECT ta = templ.controls.at(a.id), tb = templ.controls.at(b.id);
            if (&a == &b || !RowsOverlap(ta, tb) || tb.left < ta.right) continue;
            const RECT ga = got.controls.at(a.id), gb = got.controls.at(b.id);
            EXPECT_GE(gb.left - ga.right, tb.left - ta.right)
                << "gap from " << a.name << " " << Describe(ga) << " to " << b.name << " " << Describe(gb);
        }
}

// No control is closer to an edge of the dialog's client area than the
// template's margin on that side, the least distance any control has there.
void ExpectMarginsKept(const Layout& got, const Layout& templ) {
    const auto distances = [](const RECT& r, const RECT& client) {
        return std::array<LONG, 4>{r.left, r.top, client.right - r.right, client.bottom - r.bottom};
    };
    std::array<LONG, 4> margins{LONG_MAX, LONG_MAX, LONG_MAX, LONG_MAX};
    for (const auto& c : kControls) {
        const auto d = distances(templ.controls.at(c.id), templ.client);
        for (std::size_t side = 0; side < d.size(); ++side) margins[side] = std::min(margins[side], d[side]);
    }
    const char* const sideNames[] = {"left", "top", "right", "bottom"};
    for (const auto& c : kControls) {
        const auto d = distances(got.controls.at(c.id), got.client);
        for (std::size_t side = 0; side < d.size(); ++side)
            EXPECT_GE(d[side], margins[side]) << c.name << " " << Describe(got.controls.at(c.id)) << " to the "
                                              << sideNames[side] << " edge of " << Describe(got.client);
    }
}

// The template's alignments and spacing, kept however much the dialog grew.
void ExpectTemplateSpacing(const Layout& got, const Layout& templ) {
    ExpectColumnsKept(got, templ);
    ExpectGapsKept(got, templ);
    ExpectMarginsKept(got, templ);
}

// b stands to the right of a in a row of the template.
bool Beside(const RECT& a, const RECT& b) { return RowsOverlap(a, b) && b.left >= a.right; }

// Catches a layout larger than its texts need, by bounds of this test's own
// against the template:
// - every right edge further right than the template's is held there by a
//   control on it: a single-line control that needs that width to show its
//   texts whole (with kSpareCharacters to spare), or a static whose text has
//   a word that does not fit on a line of its template width (DrawTextW then
//   reports a line wider than that width), or a static that takes only room
//   already there: it moves no neighbour and widens no dialog;
// - every left edge further right than the template's by the template's gap
//   to a control before it in its row;
// - a control moves down no further than the controls above it grew, keeps
//   its height if it is a single-line one, and a static is no taller than its
//   text needs at its width;
// - the dialog's client area is no larger than its controls, each with its
//   distance to the edges in the template; its frame is the template's.
void ExpectNoLargerThanItsTextsNeed(const QuellisProcess& quellis, const TemplateDialog& templateDialog,
                                    const Layout& got) {
    const Layout templ = LayoutOf(templateDialog.dialog());
    const auto t = [&](const Control& c) { return templ.controls.at(c.id); };
    const auto g = [&](const Control& c) { return got.controls.at(c.id); };
    const auto spare = [&](const Control& c) { return kSpareCharacters * templateDialog.AverageCharWidth(c.id); };
    const auto lineAtTemplateWidth = [&](const Control& c) {
        return static_cast<LONG>(StaticExtent(quellis, templateDialog, c.id, Width(t(c))).cx);
    };

    constexpr LONG kNoEdge = LONG_MIN;
    // The dialog's right edge as the controls make it that do not stand on
    // the template's right edge at leftOut.
    const auto dialogRightWithout = [&](LONG leftOut) {
        LONG right = templ.client.right;
        for (const Control& c : kControls)
            if (t(c).right != leftOut) right = std::max(right, g(c).right + templ.client.right - t(c).right);
        return right;
    };
    // Control n's left edge is where the template has it, or where the gap
    // to a control before it puts it, one not on the right edge at leftOut.
    const auto leftHeld = [&](const Control& n, LONG leftOut) {
        if (g(n).left == t(n).left) return true;
        for (const Control& on : kControls)
            for (const Control& b : kControls)
                if (t(on).left == t(n).left && t(b).right != leftOut && Beside(t(b), t(on)) &&
                    g(on).left - g(b).right == t(on).left - t(b).right)
                    return true;
        return false;
    };
    // Control m, on a right edge, holds that edge at x.
    const auto holds = [&](const Control& m, LONG x) {
        if (m.kind != Kind::Static)
            return g(m).left + std::max<LONG>(Width(t(m)), WholeWidth(quellis, templateDialog, m) + spare(m)) >= x;
        if (g(m).left + std::max(static_cast<LONG>(Width(t(m))), lineAtTemplateWidth(m)) >= x) return true;
        bool besideAny = false, pushesNone = true;
        for (const Control& n : kControls)
            if (Beside(t(m), t(n))) {
                besideAny = true;
                pushesNone = pushesNone && leftHeld(n, t(m).right);
            }
        return besideAny ? pushesNone : x + templ.client.right - t(m).right <= dialogRightWithout(t(m).right);
    };

    std::vector<LONG> rightEdges, leftEdges;
    for (const Control& a : kControls) {
        if (g(a).right != t(a).right && std::count(rightEdges.begin(), rightEdges.end(), t(a).right) == 0) {
            rightEdges.push_back(t(a).right);
            bool held = false;
            std::string needs;
            for (const Control& m : kControls) {
                if (t(m).right != t(a).right) continue;
                held = held || holds(m, g(a).right);
                needs += std::string(" ") + m.name + " " + Describe(g(m)) + " (template " + Describe(t(m)) + ") " +
                         (m.kind == Kind::Static
                              ? "its longest line at its template width " + std::to_string(lineAtTemplateWidth(m))
                              : "needs " + std::to_string(WholeWidth(quellis, templateDialog, m)) + " + " +
                                    std::to_string(spare(m)) + " to spare") +
                         ";";
            }
            EXPECT_TRUE(held) << "the right edge at " << g(a).right << " (template " << t(a).right
                              << ") stands further right than any text on it needs:" << needs;
        }
        if (g(a).left != t(a).left && std::count(leftEdges.begin(), leftEdges.end(), t(a).left) == 0) {
            leftEdges.push_back(t(a).left);
            EXPECT_TRUE(leftHeld(a, kNoEdge)) << a.name << " " << Describe(g(a)) << " (template " << Describe(t(a))
                                              << ") stands further right than the gap to a control before it needs";
        }

        if (a.kind == Kind::Static)
            EXPECT_LE(Height(g(a)),
                      std::max<LONG>(Height(t(a)), StaticExtent(quellis, templateDialog, a.id, Width(g(a))).cy))
                << a.name << " " << Describe(g(a)) << " is taller than its text needs";
        else
            EXPECT_EQ(Height(g(a)), Height(t(a))) << a.name << " " << Describe(g(a)) << " changed its height";
        int grownAbove = 0;
        for (const Control& b : kControls)
            if (t(b).bottom <= t(a).top) grownAbove += std::max(0, Height(g(b)) - Height(t(b)));
        EXPECT_LE(g(a).top - t(a).top, grownAbove) << a.name << " " << Describe(g(a)) << " (template " << Describe(t(a))
                                                   << ") moved down further than the controls above it grew";
    }

    LONG width = Width(templ.client), height = Height(templ.client);
    for (const Control& c : kControls) {
        width = std::max(width, g(c).right + templ.client.right - t(c).right);
        height = std::max(height, g(c).bottom + templ.client.bottom - t(c).bottom);
    }
    EXPECT_LE(Width(got.client), width) << "the dialog's client area " << Describe(got.client)
                                        << " is wider than its controls with their template margins";
    EXPECT_LE(Height(got.client), height) << "the dialog's client area " << Describe(got.client)
                                          << " is taller than its controls with their template margins";
    EXPECT_EQ(Width(got.dialog) - Width(got.client), Width(templ.dialog) - Width(templ.client)) << "frame width";
    EXPECT_EQ(Height(got.dialog) - Height(got.client), Height(templ.dialog) - Height(templ.client)) << "frame height";
}

// Catches a players' PC whose start is not the template: every control's
// rectangle, the client area and the window as the system makes them from
// the template, the texts that do not fit there named with what they need.
void ExpectTheTemplateExactly(const QuellisProcess& quellis, const TemplateDialog& templateDialog, const Layout& got) {
    const Layout templ = LayoutOf(templateDialog.dialog());
    std::string why = "; by this test's measure every start text fits its template rectangle here";
    const std::vector<std::string> cut = CutInTheTemplate(quellis, templateDialog);
    if (!cut.empty()) why = "; the template cuts here:";
    for (const std::string& c : cut) why += " " + c + ";";
    for (const Control& c : kControls)
        EXPECT_EQ(Describe(got.controls.at(c.id)), Describe(templ.controls.at(c.id))) << c.name << why;
    EXPECT_EQ(Width(got.client), Width(templ.client)) << "the dialog's client width" << why;
    EXPECT_EQ(Height(got.client), Height(templ.client)) << "the dialog's client height" << why;
    EXPECT_EQ(Width(got.dialog), Width(templ.dialog)) << "the dialog's width" << why;
    EXPECT_EQ(Height(got.dialog), Height(templ.dialog)) << "the dialog's height" << why;
}

// What grew against the template, for the record (pixels at this DPI).
void PrintGrowth(const std::string& state, const Layout& layout, const TemplateDialog& templ) {
    RECT templateWindow, window = layout.dialog;
    GetWindowRect(templ.dialog(), &templateWindow);
    std::cout << "[layout] " << ExpectedDpi() << " dpi, " << state << ": dialog " << Width(templateWindow) << "x"
              << Height(templateWindow) << " -> " << Width(window) << "x" << Height(window) << "\n";
    for (const auto& c : kControls) {
        const RECT before = templ.Rect(c.id), after = layout.controls.at(c.id);
        if (EqualRect(&before, &after)) continue;
        std::cout << "[layout]   " << c.name << " " << Describe(before) << " -> " << Describe(after) << "\n";
    }
}

// Indices in the language list.
constexpr int kEnglishItem = 0;
constexpr int kChineseItem = 1;

// Waits until the dialog has applied the language chosen with key.
void Switch(const QuellisProcess& quellis, UINT key, int language, const wchar_t* cancelCaption) {
    quellis.Key(quellis.Item(IDC_COMBO_LANGUAGE), key);
    ASSERT_TRUE(WaitUntil([&] { return quellis.Selection(IDC_COMBO_LANGUAGE) == language; }, kDeadlineMs));
    ASSERT_TRUE(WaitUntil([&] { return quellis.Text(IDCANCEL) == cancelCaption; }, kDeadlineMs));
}

// Picks a voice item with the arrow keys, as a user does.
void ChooseVoice(const QuellisProcess& quellis, int item) {
    while (quellis.Selection(IDC_COMBO_VOICE) != item) {
        const int from = quellis.Selection(IDC_COMBO_VOICE);
        quellis.Key(quellis.Item(IDC_COMBO_VOICE), item < from ? VK_UP : VK_DOWN);
        ASSERT_TRUE(WaitUntil([&] { return quellis.Selection(IDC_COMBO_VOICE) != from; }, kDeadlineMs));
    }
}

struct LanguageCase {
    const char* name;
    std::function<void(const QuellisProcess&)> switches;
    bool backToStart;  // the layout must be the start state's again
};

const LanguageCase kLanguageCases[] = {
    {"Chinese", [](const QuellisProcess&) {}, false},
    {"English", [](const QuellisProcess& q) { Switch(q, VK_UP, kEnglishItem, kEnglishTexts.cancel); }, false},
    {"ChineseAfterEnglish",
     [](const QuellisProcess& q) {
         Switch(q, VK_UP, kEnglishItem, kEnglishTexts.cancel);
         Switch(q, VK_DOWN, kChineseItem, kChineseTexts.cancel);
     },
     true},
};

// The voice item chosen before the language changes; the switch keeps it.
constexpr int kVoiceItems[] = {0, 1, 2};

class TextFit : public testing::Test {
protected:
    TextFit() : game_(L"quellis-e2e-fit", kArchiveBefore) {}
    GameFolder game_;
};

template <class Function>
Function SystemFunction(const wchar_t* dll, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(dll), name)));
}

// The dpiAware setting of this program's manifest, as the system reads it.
std::wstring DeclaredDpiAwareness() {
    using QueryActCtxSettings = BOOL(WINAPI*)(DWORD, HANDLE, PCWSTR, PCWSTR, PWSTR, SIZE_T, SIZE_T*);
    const auto query = SystemFunction<QueryActCtxSettings>(L"kernel32.dll", "QueryActCtxSettingsW");
    wchar_t value[32] = L"";
    SIZE_T written = 0;
    if (!query ||
        !query(0, nullptr, L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware", value, 32, &written))
        return L"(none)";
    return value;
}

// Catches a driver that is not DPI aware (tests/helpers/dpi_aware.manifest
// left out): Windows since Vista, and Wine 10, hand such a program the screen
// at 96 DPI and every rectangle scaled to it, so the tests below would
// measure a scaled picture of the dialog, not the dialog. Wine 8 treats
// every program as aware; there the missing declaration shows.
TEST(Driver, IsDpiAwareAndReadsTheScreensDpi) {
    EXPECT_EQ(Narrow(DeclaredDpiAwareness()), "true") << "the driver's manifest declares no DPI awareness";
    using IsProcessDpiAware = BOOL(WINAPI*)();
    const auto isAware = SystemFunction<IsProcessDpiAware>(L"user32.dll", "IsProcessDPIAware");
    ASSERT_TRUE(isAware) << "no IsProcessDPIAware in user32";
    EXPECT_TRUE(isAware()) << "the driver is not DPI aware";
    EXPECT_EQ(ScreenDpi(), ExpectedDpi());
}

// Catches a run on another Wine than the one its stage names (QUELLIS_WINE,
// which scripts/wine-rig/with-wine and scripts/wine-rig/with-wine32 set, and the test bundle's
// runner with --wine): the suite's second Wine would otherwise pass unseen on
// the first. A check of the suite's rig, so on Windows there is nothing to check.
TEST(Driver, RunsOnTheWineItWasStartedFor) {
    using WineGetVersion = const char*(CDECL*)();
    const auto wineVersion = SystemFunction<WineGetVersion>(L"ntdll.dll", "wine_get_version");
    if (!wineVersion) QUELLIS_SKIP_ON_A_PC_ONLY("not on Wine: this checks which Wine the suite runs on");
    const char* expected = std::getenv("QUELLIS_WINE");
    if (!expected) QUELLIS_SKIP_ON_A_PC_ONLY("no Wine named: not started by the project's scripts");
    const std::string version = wineVersion();
    std::cout << "[wine] " << version << "\n";
    EXPECT_EQ(version.substr(0, version.find('.')), expected);
}

// Catches a text cut in either language with any voice item at this DPI (a
// label that wraps onto a line it does not have, a list item or caption too
// wide for its box, an information text running on under the buttons),
// controls that overlap or leave the dialog, columns of the template that
// no longer line up, a control closer to its neighbour or to the dialog's
// edge than in the template, a dialog that leaves the work area or is not
// centred again, a layout larger than its texts need (a control wider than
// its text, a static that takes room it needs only for a word it cannot
// break, a dialog larger than its controls), and a switch back to Chinese
// that does not give the start layout back.
TEST_F(TextFit, EveryTextIsWholeInBothLanguages) {
    ASSERT_EQ(ScreenDpi(), ExpectedDpi()) << "the prefix's LogPixels did not take";
    const TemplateDialog templ(QuellisExe());
    ASSERT_TRUE(templ.dialog());
    ASSERT_GT(templ.ComboChrome(IDC_COMBO_VOICE), 0);

    for (const LanguageCase& c : kLanguageCases)
        for (const int voice : kVoiceItems) {
            const std::string name = std::string(c.name) + ", voice item " + std::to_string(voice);
            SCOPED_TRACE(name);
            QuellisProcess quellis(QuellisExe(), game_.path());
            ASSERT_TRUE(quellis.dialog());
            const Layout start = LayoutOf(quellis.dialog());
            ChooseVoice(quellis, voice);
            c.switches(quellis);
            ASSERT_EQ(quellis.Selection(IDC_COMBO_VOICE), voice);
            const Layout now = LayoutOf(quellis.dialog());
            PrintGrowth(name, now, templ);

            ExpectEveryTextWhole(quellis, templ);
            ExpectLaidOutInside(quellis);
            ExpectCentredOn(now.dialog, PrimaryWorkArea(), "primary work area");
            ExpectTemplateSpacing(now, LayoutOf(templ.dialog()));
            ExpectNoLargerThanItsTextsNeed(quellis, templ, now);
            if (c.backToStart) {
                ExpectSameLayout(now, start);
                EXPECT_EQ(Describe(now.dialog), Describe(start.dialog)) << "dialog";
            }
        }
}

BOOL CALLBACK CollectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM param) {
    reinterpret_cast<std::vector<HMONITOR>*>(param)->push_back(monitor);
    return TRUE;
}

std::vector<HMONITOR> Monitors() {
    std::vector<HMONITOR> monitors;
    EnumDisplayMonitors(nullptr, nullptr, &CollectMonitor, reinterpret_cast<LPARAM>(&monitors));
    return monitors;
}

// The premise of the monitor test: the display has the monitors it was set
// up with, none overlapping another, and every way of asking which monitor
// holds a place names the one that EnumDisplayMonitors gives there:
// MonitorFromPoint, MonitorFromRect and MonitorFromWindow (for a window of
// the driver's own there). Two Xinerama screens gave Wine 10 two monitors
// both at 0,0, the second with the work area at 1280,0.
void ExpectMonitorsAgree() {
    const std::vector<HMONITOR> monitors = Monitors();
    ASSERT_EQ(static_cast<int>(monitors.size()), ExpectedMonitors()) << "the display's monitors did not take";
    ASSERT_EQ(GetSystemMetrics(SM_CMONITORS), ExpectedMonitors());
    for (HMONITOR monitor : monitors) {
        const RECT rect = MonitorRect(monitor);
        std::cout << "[monitor] " << Describe(rect) << ", work area " << Describe(MonitorWorkArea(monitor)) << "\n";
        SCOPED_TRACE("monitor " + Describe(rect));
        for (HMONITOR other : monitors) {
            if (other == monitor) continue;
            const RECT otherRect = MonitorRect(other);
            RECT common;
            EXPECT_FALSE(IntersectRect(&common, &rect, &otherRect)) << "overlaps monitor " << Describe(otherRect);
        }
        const POINT centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
        EXPECT_EQ(MonitorFromPoint(centre, MONITOR_DEFAULTTONULL), monitor) << "MonitorFromPoint";
        EXPECT_EQ(MonitorFromRect(&rect, MONITOR_DEFAULTTONULL), monitor) << "MonitorFromRect";
        const HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, centre.x - 50, centre.y - 50,
                                            100, 100, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(window);
        EXPECT_EQ(MonitorFromWindow(window, MONITOR_DEFAULTTONULL), monitor) << "MonitorFromWindow";
        DestroyWindow(window);
    }
}

// The monitor a player would move the dialog to: one other than the primary
// monitor where there is one.
HMONITOR OtherMonitor() {
    for (HMONITOR monitor : Monitors())
        if (!(InfoOf(monitor).dwFlags & MONITORINFOF_PRIMARY)) return monitor;
    return MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
}

// Where the player puts the dialog before switching to English, and where
// the grown dialog must then be, within the work area of that monitor.
const struct {
    const char* name;
    RECT (*placed)(const RECT& dialog, const RECT& work);
    RECT (*grown)(const RECT& dialog, const RECT& work);
} kPlacements[] = {
    {"centred",  // centred there again
     [](const RECT& dialog, const RECT& work) { return Centred(dialog, work); },
     [](const RECT& dialog, const RECT& work) { return Centred(dialog, work); }},
    {"in the bottom right corner",  // kept inside it: growing pulls it left and up
     [](const RECT& dialog, const RECT& work) {
         return KeptIn(RECT{work.right - Width(dialog), work.bottom - Height(dialog), work.right, work.bottom}, work);
     },
     [](const RECT& dialog, const RECT& work) {
         return KeptIn(RECT{work.right - Width(dialog), work.bottom - Height(dialog), work.right, work.bottom}, work);
     }},
    {"in the top left corner",  // where it is: it grows right and down
     [](const RECT& dialog, const RECT& work) {
         return RECT{work.left, work.top, work.left + Width(dialog), work.top + Height(dialog)};
     },
     [](const RECT& dialog, const RECT& work) {
         return RECT{work.left, work.top, work.left + Width(dialog), work.top + Height(dialog)};
     }},
};

// Catches a dialog that starts anywhere but centred on the primary monitor,
// and one that, moved by the player (to another monitor where there is one),
// is pulled away from that monitor's work area, or out of it (as far as it
// fits there), or re-centred or moved when it was not centred, as it grows
// for English; and English that does not grow the dialog where this test
// finds an English text cut in the template.
TEST_F(TextFit, GrowsInsideTheWorkAreaOfItsMonitor) {
    ExpectMonitorsAgree();
    if (HasFailure()) return;  // the rest would measure a rig that is not the one set up
    const TemplateDialog templ(QuellisExe());
    ASSERT_TRUE(templ.dialog());
    const HMONITOR monitor = OtherMonitor();
    const RECT work = MonitorWorkArea(monitor);
    std::cout << "[monitor] work area " << Describe(work) << " of " << GetSystemMetrics(SM_CMONITORS)
              << " monitor(s); primary " << Describe(PrimaryWorkArea()) << "\n";
    for (const auto& p : kPlacements) {
        SCOPED_TRACE(p.name);
        QuellisProcess quellis(QuellisExe(), game_.path());
        ASSERT_TRUE(quellis.dialog());
        RECT started;
        GetWindowRect(quellis.dialog(), &started);
        ExpectCentredOn(started, PrimaryWorkArea(), "primary work area");

        const RECT placed = p.placed(started, work);
        SetWindowPos(quellis.dialog(), nullptr, placed.left, placed.top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT at;
        ASSERT_TRUE(
            WaitUntil([&] { return GetWindowRect(quellis.dialog(), &at) && EqualRect(&at, &placed); }, kDeadlineMs))
            << "placed at " << Describe(placed) << ", is at " << Describe(at);
        Switch(quellis, VK_UP, kEnglishItem, kEnglishTexts.cancel);

        // The English texts need more room than the template's on every
        // system the project knows. Where this test finds that they fit, the
        // dialog may keep its size, and stays where it is all the same.
        const std::vector<std::string> cut = CutInTheTemplate(quellis, templ);
        std::string cutTexts;
        for (const std::string& c : cut) cutTexts += " " + c + ";";
        RECT grown;
        GetWindowRect(quellis.dialog(), &grown);
        if (!cut.empty()) {
            EXPECT_TRUE(Width(grown) > Width(placed) || Height(grown) > Height(placed))
                << "English did not grow the dialog at " << ExpectedDpi() << " dpi, the template cuts:" << cutTexts;
        }
        EXPECT_EQ(MonitorFromWindow(quellis.dialog(), MONITOR_DEFAULTTONULL), monitor) << Describe(grown);
        ExpectKeptIn(grown, work);
        EXPECT_EQ(Describe(grown), Describe(p.grown(grown, work)));
    }
}

// Catches a grown dialog that leaves pieces of its former picture on the
// screen (a text, or a control's frame, where it used to be): once the
// program is idle, the screen shows exactly what a full repaint of the
// dialog and its controls draws, after the start at this DPI and after each
// switch. The repaint is the test's own and comes after the first picture.
TEST_F(TextFit, ScreenShowsWhatAFullRepaintDraws) {
    for (const LanguageCase& c : kLanguageCases) {
        SCOPED_TRACE(c.name);
        QuellisProcess quellis(QuellisExe(), game_.path());
        ASSERT_TRUE(quellis.dialog());
        c.switches(quellis);
        const ScreenPicture shown = SettledPicture(quellis.dialog());
        RedrawWindow(quellis.dialog(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
        EXPECT_EQ(Difference(shown, SettledPicture(quellis.dialog())), "");
    }
}

// Catches, on the players' PC (Chinese, 96 DPI), a start that is not the
// template pixel for pixel (a control moved or grown by one pixel, the
// dialog grown for nothing), naming the texts that need more room if that is
// why; and on any other PC (an English system, a larger DPI, where a text
// may not fit), a start that leaves a text cut, grows more than its texts
// need, or breaks the template's columns, gaps and margins.
TEST_F(TextFit, ChineseStartIsTheTemplateOrGrowsOnlyForItsTexts) {
    const TemplateDialog templ(QuellisExe());
    ASSERT_TRUE(templ.dialog());
    QuellisProcess quellis(QuellisExe(), game_.path());
    ASSERT_TRUE(quellis.dialog());

    const Layout start = LayoutOf(quellis.dialog());
    const std::vector<std::string> cut = CutInTheTemplate(quellis, templ);
    std::cout << "[layout] " << ScreenDpi() << " dpi, ANSI code page " << GetACP()
              << (OnThePlayersPc() ? ", the players' PC: " : ": ")
              << (cut.empty() ? "every start text fits the template" : "cut in the template:") << "\n";
    for (const std::string& c : cut) std::cout << "[layout]   " << c << "\n";
    PrintGrowth("start", start, templ);
    if (OnThePlayersPc()) {
        EXPECT_EQ(GetACP(), 936u) << "the entry is given the players' PC, and this is not at its code page";
        EXPECT_EQ(ScreenDpi(), 96) << "the entry is given the players' PC, and this is not at its DPI";
        ExpectTheTemplateExactly(quellis, templ, start);
    }
    ExpectEveryTextWhole(quellis, templ);
    ExpectTemplateSpacing(start, LayoutOf(templ.dialog()));
    ExpectNoLargerThanItsTextsNeed(quellis, templ, start);
    ExpectLaidOutInside(quellis);
    ExpectCentredOn(start.dialog, PrimaryWorkArea(), "primary work area");
}

}  // namespace
