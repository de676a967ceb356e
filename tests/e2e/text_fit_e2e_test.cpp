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
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "framework/grow_to_fit.h"
#include "game_folder.h"
#include "quellis_window.h"
#include "resources/resource.h"
#include "screen_picture.h"

namespace fs = std::filesystem;

namespace {

int Setting(const char* name, int unset) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : unset;
}
int ExpectedDpi() { return Setting("QUELLIS_DPI", 96); }
int ExpectedMonitors() { return Setting("QUELLIS_MONITORS", 1); }

enum class Kind { Static, Button, Combo };

const struct {
    int id;
    const char* name;
    Kind kind;
} kControls[] = {
    {IDCANCEL, "Cancel", Kind::Button},
    {IDC_BUTTON_INSTALL, "Install", Kind::Button},
    {IDC_STATIC_INFO, "information text", Kind::Static},
    {IDC_COMBO_LANGUAGE, "language list", Kind::Combo},
    {IDC_COMBO_VOICE, "voice list", Kind::Combo},
    {IDC_STATIC_LANGUAGE, "language label", Kind::Static},
    {IDC_STATIC_VOICE, "voice label", Kind::Static},
};

int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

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

// The program's own dialog template, built hidden in this process with the
// program's manifest (the same control classes). A font cannot be read from
// another process; this twin's controls have the very font that the system
// makes from that template at this DPI, the one the real controls draw
// with, and its rectangles are the template's.
class TemplateTwin {
public:
    explicit TemplateTwin(const fs::path& exe) {
        ACTCTXW context{};
        context.cbSize = sizeof(context);
        context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        const std::wstring source = exe.wstring();
        context.lpSource = source.c_str();
        context.lpResourceName = MAKEINTRESOURCEW(1);
        actCtx_ = CreateActCtxW(&context);
        ULONG_PTR cookie = 0;
        if (actCtx_ != INVALID_HANDLE_VALUE) ActivateActCtx(actCtx_, &cookie);

        module_ = LoadLibraryExW(source.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        HRSRC info = FindResourceW(module_, MAKEINTRESOURCEW(IDD_MAIN_DIALOG), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
        if (info) {
            const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module_, info)));
            std::vector<BYTE> copy(bytes, bytes + SizeofResource(module_, info));
            // DLGTEMPLATEEX: version, signature, help ID, extended style, style.
            DWORD style;
            std::memcpy(&style, copy.data() + 12, 4);
            style &= ~static_cast<DWORD>(WS_VISIBLE);
            std::memcpy(copy.data() + 12, &style, 4);
            dialog_ =
                CreateDialogIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(copy.data()),
                                           nullptr, &IgnoreEveryMessage, 0);
        }
        if (cookie) DeactivateActCtx(0, cookie);
    }
    ~TemplateTwin() {
        if (dialog_) DestroyWindow(dialog_);
        if (module_) FreeLibrary(module_);
        if (actCtx_ != INVALID_HANDLE_VALUE) ReleaseActCtx(actCtx_);
    }
    TemplateTwin(const TemplateTwin&) = delete;
    TemplateTwin& operator=(const TemplateTwin&) = delete;

    HWND dialog() const { return dialog_; }
    HWND Item(int id) const { return GetDlgItem(dialog_, id); }
    RECT Rect(int id) const { return RectInDialog(Item(id), dialog_); }

    // The rectangle DrawTextW needs in the font of the control id.
    SIZE Extent(int id, const std::wstring& text, UINT format, int width = 0) const {
        HDC dc = GetDC(Item(id));
        const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendToProgram(Item(id), WM_GETFONT)));
        RECT rect{0, 0, width, 0};
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format | DT_CALCRECT);
        SelectObject(dc, old);
        ReleaseDC(Item(id), dc);
        return {rect.right, rect.bottom};
    }

    TEXTMETRICW Metrics(int id) const {
        HDC dc = GetDC(Item(id));
        const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendToProgram(Item(id), WM_GETFONT)));
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(Item(id), dc);
        return metrics;
    }

    // A push button's frame: its window less its client area.
    int ButtonChrome(int id) const {
        RECT window, client;
        GetWindowRect(Item(id), &window);
        GetClientRect(Item(id), &client);
        return Width(window) - Width(client);
    }

    // Width of a combo box's item area: its window less the arrow and frame.
    int ComboChrome(int id) const {
        COMBOBOXINFO info{};
        info.cbSize = sizeof(info);
        RECT window;
        GetWindowRect(Item(id), &window);
        return GetComboBoxInfo(Item(id), &info) ? Width(window) - Width(info.rcItem) : -1;
    }

private:
    HANDLE actCtx_ = INVALID_HANDLE_VALUE;
    HMODULE module_ = nullptr;
    HWND dialog_ = nullptr;
};

// The dropped list of a combo box, shown by the program for a moment.
HWND ShowDroppedList(HWND combo) {
    DWORD processId = 0;
    GetWindowThreadProcessId(combo, &processId);
    SendToProgram(combo, CB_SHOWDROPDOWN, TRUE);
    return WaitForDroppedList(processId, kDeadlineMs);
}

// Room a control's own drawing takes beside a single-line text: a push
// button's frame and focus rectangle, the inset of a list's item text.
int ButtonFrame() { return 4 * GetSystemMetrics(SM_CXEDGE); }
constexpr int kItemInset = 2;

// The DrawTextW flags a left-aligned static draws its text with.
UINT StaticFormat(HWND control) {
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    UINT format = DT_WORDBREAK | DT_EXPANDTABS | DT_LEFT;
    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    if (style & SS_EDITCONTROL) format |= DT_EDITCONTROL;
    return format;
}

void ExpectEveryTextWhole(const QuellisProcess& quellis, const TemplateTwin& twin) {
    for (const auto& c : kControls) {
        SCOPED_TRACE(c.name);
        const HWND control = quellis.Item(c.id);
        RECT client;
        GetClientRect(control, &client);
        if (c.kind == Kind::Static) {
            const std::wstring text = quellis.Text(c.id);
            const SIZE needed = twin.Extent(c.id, text, StaticFormat(control), Width(client));
            EXPECT_LE(needed.cx, Width(client)) << "a word is cut: " << Narrow(text);
            EXPECT_LE(needed.cy, Height(client)) << "lines are hidden: " << Narrow(text);
        } else if (c.kind == Kind::Button) {
            const std::wstring text = quellis.Text(c.id);
            EXPECT_LE(twin.Extent(c.id, text, DT_SINGLELINE).cx, Width(client) - ButtonFrame()) << Narrow(text);
        } else {
            const std::vector<std::wstring> items = quellis.Items(c.id);
            ASSERT_GE(quellis.Selection(c.id), 0);
            RECT window;
            GetWindowRect(control, &window);
            const int itemArea = Width(window) - twin.ComboChrome(c.id) - kItemInset;
            // Not only the selected item: the user may pick any other one
            // afterwards, and picking an item lays nothing out again.
            for (const std::wstring& item : items)
                EXPECT_LE(twin.Extent(c.id, item, DT_SINGLELINE | DT_NOPREFIX).cx, itemArea)
                    << "the closed box cuts " << Narrow(item);

            const HWND list = ShowDroppedList(control);
            ASSERT_TRUE(list);
            RECT listClient;
            GetClientRect(list, &listClient);
            for (const std::wstring& item : items)
                EXPECT_LE(twin.Extent(c.id, item, DT_SINGLELINE | DT_NOPREFIX).cx, Width(listClient) - kItemInset)
                    << "the dropped list cuts " << Narrow(item);
            SendToProgram(control, CB_SHOWDROPDOWN, FALSE);
            EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(list); }, kDeadlineMs));
        }
    }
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
// top edge lies on the area's.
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
void ExpectTemplateSpacing(const Layout& got, const TemplateTwin& twin) {
    const Layout templ = LayoutOf(twin.dialog());
    ExpectColumnsKept(got, templ);
    ExpectGapsKept(got, templ);
    ExpectMarginsKept(got, templ);
}

// ---- What the texts need, as the layout measures them ----------------------
//
// In the font each control draws with (the template twin's, the very font
// of the program's control on this machine), measured as the layout code
// measures (framework/grow_to_fit.h): a wrapping static needs the rectangle
// DrawTextW lays its text out in at its width; a push button or a list's
// closed box needs its text (a list: its widest item) plus the layout's
// padding and its own frame.

bool ColumnsOverlap(const RECT& a, const RECT& b) { return a.left < b.right && b.left < a.right; }

// The least window width at which a push button or a list's closed box
// shows what the program now has in it.
int SingleLineNeed(const QuellisProcess& quellis, const TemplateTwin& twin, int id, Kind kind) {
    const int average = twin.Metrics(id).tmAveCharWidth;
    if (kind == Kind::Button)
        return twin.Extent(id, quellis.Text(id), DT_SINGLELINE).cx + CGrowToFitLayout::kButtonPadding * average +
               twin.ButtonChrome(id);
    int widest = 0;
    for (const std::wstring& item : quellis.Items(id))
        widest = std::max(widest, static_cast<int>(twin.Extent(id, item, DT_SINGLELINE | DT_NOPREFIX).cx));
    return widest + CGrowToFitLayout::kComboPadding * average + twin.ComboChrome(id);
}

// The rectangle a static's text takes when laid out within width.
SIZE StaticNeed(const QuellisProcess& quellis, const TemplateTwin& twin, int id, int width) {
    return twin.Extent(id, quellis.Text(id), StaticFormat(quellis.Item(id)), width);
}

// The controls whose present text does not fit their rectangle of the
// template on this machine, each with what it needs there.
std::vector<std::string> CutInTheTemplate(const QuellisProcess& quellis, const TemplateTwin& twin) {
    std::vector<std::string> cut;
    for (const auto& c : kControls) {
        const RECT t = twin.Rect(c.id);
        if (c.kind == Kind::Static) {
            const SIZE needed = StaticNeed(quellis, twin, c.id, Width(t));
            if (needed.cx > Width(t) || needed.cy > Height(t))
                cut.push_back(std::string(c.name) + " " + Narrow(quellis.Text(c.id).substr(0, 20)) + " needs " +
                              std::to_string(needed.cx) + "x" + std::to_string(needed.cy) + " in its " + Describe(t));
        } else {
            const int needed = SingleLineNeed(quellis, twin, c.id, c.kind);
            if (needed > Width(t))
                cut.push_back(std::string(c.name) + " needs " + std::to_string(needed) + " px in its " + Describe(t));
        }
    }
    return cut;
}

// Catches a layout larger than its texts need: every control edge, control
// height and dialog edge that lies beyond the template's is held there by a
// rule of the layout at its limit, so that one pixel less would cut a text
// or break the rule.
// - A control's left edge: the template's gap to the right edge of a
//   control before it in its row.
// - A right edge (shared by the controls on it in the template): a control
//   on it that has its template width (pushed by its left edge), or exactly
//   the width its text needs (a single-line control), or whose text's
//   longest line reaches it (a static).
// - A static's height: exactly the height its text needs at its width; every
//   control moves down by exactly what the controls above it grew.
// - The dialog's client area: the template's, or exactly as wide and tall as
//   its controls with the template's margins (a control with nothing beyond
//   it its own distance to that edge, the others the smallest one).
void ExpectNoRoomToSpare(const QuellisProcess& quellis, const TemplateTwin& twin, const Layout& got) {
    const Layout templ = LayoutOf(twin.dialog());
    for (const auto& a : kControls) {
        const RECT ta = templ.controls.at(a.id), ga = got.controls.at(a.id);
        // Each left edge once: the controls on it move as one.
        bool firstOnLeft = true;
        for (const auto& b : kControls)
            firstOnLeft = firstOnLeft && (&b >= &a || templ.controls.at(b.id).left != ta.left);
        if (firstOnLeft && ga.left != ta.left) {
            bool held = false;
            for (const auto& on : kControls) {
                const RECT tOn = templ.controls.at(on.id), gOn = got.controls.at(on.id);
                if (tOn.left != ta.left) continue;
                for (const auto& b : kControls) {
                    const RECT tb = templ.controls.at(b.id), gb = got.controls.at(b.id);
                    held = held || (&on != &b && RowsOverlap(tOn, tb) && tb.right <= tOn.left &&
                                    gOn.left - gb.right == tOn.left - tb.right);
                }
            }
            EXPECT_TRUE(held) << "the left edge at " << ga.left << " (template " << ta.left
                              << ") stands further right than the template's gap to a control before it needs";
        }

        // Each right edge once, with every control on it.
        bool firstOnRight = true;
        for (const auto& b : kControls)
            firstOnRight = firstOnRight && (&b >= &a || templ.controls.at(b.id).right != ta.right);
        if (firstOnRight && ga.right != ta.right) {
            bool held = false;
            std::string needs;
            for (const auto& b : kControls) {
                const RECT tb = templ.controls.at(b.id), gb = got.controls.at(b.id);
                if (tb.right != ta.right) continue;
                const int need = b.kind == Kind::Static
                                     ? static_cast<int>(StaticNeed(quellis, twin, b.id, Width(gb)).cx)
                                     : SingleLineNeed(quellis, twin, b.id, b.kind);
                needs += std::string(" ") + b.name + " " + Describe(gb) + " needs " + std::to_string(need) + ";";
                held = held || Width(gb) == Width(tb) || Width(gb) == need;
            }
            EXPECT_TRUE(held) << "the right edge at " << ga.right << " (template " << ta.right
                              << ") is wider than any text on it needs:" << needs;
        }

        if (Height(ga) != Height(ta)) {
            EXPECT_EQ(a.kind, Kind::Static) << a.name << " " << Describe(ga) << " changed its height";
            EXPECT_EQ(Height(ga), StaticNeed(quellis, twin, a.id, Width(ga)).cy)
                << a.name << " " << Describe(ga) << " is not as tall as its text needs";
        }
        int grownAbove = 0;
        for (const auto& b : kControls) {
            const RECT tb = templ.controls.at(b.id), gb = got.controls.at(b.id);
            if (tb.bottom <= ta.top) grownAbove += Height(gb) - Height(tb);
        }
        EXPECT_EQ(ga.top - ta.top, grownAbove)
            << a.name << " " << Describe(ga) << " moved down by other than what the controls above it grew";
    }

    LONG smallestRight = LONG_MAX, smallestBottom = LONG_MAX;
    for (const auto& c : kControls) {
        smallestRight = std::min(smallestRight, templ.client.right - templ.controls.at(c.id).right);
        smallestBottom = std::min(smallestBottom, templ.client.bottom - templ.controls.at(c.id).bottom);
    }
    LONG width = Width(templ.client), height = Height(templ.client);
    for (const auto& a : kControls) {
        const RECT ta = templ.controls.at(a.id), ga = got.controls.at(a.id);
        bool besideIt = false, belowIt = false;
        for (const auto& b : kControls) {
            const RECT tb = templ.controls.at(b.id);
            besideIt = besideIt || (&a != &b && RowsOverlap(ta, tb) && tb.left >= ta.right);
            belowIt = belowIt || (&a != &b && ColumnsOverlap(ta, tb) && tb.top >= ta.bottom);
        }
        width = std::max(width, ga.right + (besideIt ? smallestRight : templ.client.right - ta.right));
        height = std::max(height, ga.bottom + (belowIt ? smallestBottom : templ.client.bottom - ta.bottom));
    }
    EXPECT_EQ(Width(got.client), width) << "the dialog's client area " << Describe(got.client)
                                        << " is not as wide as its controls with the template's margins";
    EXPECT_EQ(Height(got.client), height) << "the dialog's client area " << Describe(got.client)
                                          << " is not as tall as its controls with the template's margins";
    EXPECT_EQ(Width(got.dialog) - Width(got.client), Width(templ.dialog) - Width(templ.client)) << "frame width";
    EXPECT_EQ(Height(got.dialog) - Height(got.client), Height(templ.dialog) - Height(templ.client)) << "frame height";
}

// What grew against the template, for the record (pixels at this DPI).
void PrintGrowth(const std::string& state, const Layout& layout, const TemplateTwin& twin) {
    RECT templateWindow, window = layout.dialog;
    GetWindowRect(twin.dialog(), &templateWindow);
    std::cout << "[layout] " << ExpectedDpi() << " dpi, " << state << ": dialog " << Width(templateWindow) << "x"
              << Height(templateWindow) << " -> " << Width(window) << "x" << Height(window) << "\n";
    for (const auto& c : kControls) {
        const RECT before = twin.Rect(c.id), after = layout.controls.at(c.id);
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
    if (!wineVersion) GTEST_SKIP() << "not on Wine: this checks which Wine the suite runs on";
    const char* expected = std::getenv("QUELLIS_WINE");
    if (!expected) GTEST_SKIP() << "no Wine named: not started by the project's scripts";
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
// centred again, and a switch back to Chinese that does not give the start
// layout back.
TEST_F(TextFit, EveryTextIsWholeInBothLanguages) {
    ASSERT_EQ(ScreenDpi(), ExpectedDpi()) << "the prefix's LogPixels did not take";
    const TemplateTwin twin(QuellisExe());
    ASSERT_TRUE(twin.dialog());
    ASSERT_GT(twin.ComboChrome(IDC_COMBO_VOICE), 0);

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
            PrintGrowth(name, now, twin);

            ExpectEveryTextWhole(quellis, twin);
            ExpectLaidOutInside(quellis);
            ExpectCentredOn(now.dialog, PrimaryWorkArea(), "primary work area");
            ExpectTemplateSpacing(now, twin);
            ExpectNoRoomToSpare(quellis, twin, now);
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
// for English.
TEST_F(TextFit, GrowsInsideTheWorkAreaOfItsMonitor) {
    ExpectMonitorsAgree();
    if (HasFailure()) return;  // the rest would measure a rig that is not the one set up
    const TemplateTwin twin(QuellisExe());
    ASSERT_TRUE(twin.dialog());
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
        // system the project knows; on one where they fit, nothing grows.
        if (CutInTheTemplate(quellis, twin).empty())
            GTEST_SKIP() << "the English texts fit the template's rectangles here: the dialog does not grow";
        RECT grown;
        GetWindowRect(quellis.dialog(), &grown);
        EXPECT_TRUE(Width(grown) > Width(placed) || Height(grown) > Height(placed))
            << "English did not grow the dialog at " << ExpectedDpi() << " dpi";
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

// Catches a start that is not exactly the template where every text fits
// its template rectangle with this machine's fonts (a control moved, or the
// dialog grown, for nothing), and, where one does not fit (a label on an
// English system, a text at a larger DPI), a start that leaves it cut, grows
// more than it needs, or breaks the template's columns, gaps and margins.
TEST_F(TextFit, ChineseStartIsTheTemplateWhereItsTextsFit) {
    const TemplateTwin twin(QuellisExe());
    ASSERT_TRUE(twin.dialog());
    QuellisProcess quellis(QuellisExe(), game_.path());
    ASSERT_TRUE(quellis.dialog());

    const Layout start = LayoutOf(quellis.dialog()), templ = LayoutOf(twin.dialog());
    const std::vector<std::string> cut = CutInTheTemplate(quellis, twin);
    std::cout << "[layout] " << ScreenDpi() << " dpi, ANSI code page " << GetACP() << ": "
              << (cut.empty() ? "every start text fits the template" : "cut in the template:") << "\n";
    for (const std::string& c : cut) std::cout << "[layout]   " << c << "\n";
    PrintGrowth("start", start, twin);
    if (cut.empty()) {
        ExpectSameLayout(start, templ);
        EXPECT_EQ(Width(start.dialog), Width(templ.dialog)) << "dialog";
        EXPECT_EQ(Height(start.dialog), Height(templ.dialog)) << "dialog";
    } else {
        ExpectEveryTextWhole(quellis, twin);
        ExpectTemplateSpacing(start, twin);
        ExpectNoRoomToSpare(quellis, twin, start);
    }
    ExpectLaidOutInside(quellis);
    ExpectCentredOn(start.dialog, PrimaryWorkArea(), "primary work area");
}

}  // namespace
