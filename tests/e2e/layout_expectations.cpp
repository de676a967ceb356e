#include "layout_expectations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <string>
#include <vector>

#include "test_process.h"

namespace {

// The dropped list of a combo box, shown by the program for a moment.
HWND ShowDroppedList(HWND combo) {
    DWORD processId = 0;
    GetWindowThreadProcessId(combo, &processId);
    SendToProgram(combo, CB_SHOWDROPDOWN, TRUE);
    return WaitForDroppedList(processId, kDeadlineMs);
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

// A control below another in its columns of the template is at least the
// template's gap below it: it moves down at least as far as that control's
// bottom edge did, by what that control and the controls above it grew.
void ExpectGapsBelowKept(const Layout& got, const Layout& templ) {
    for (const auto& a : kControls)
        for (const auto& b : kControls) {
            const RECT ta = templ.controls.at(a.id), tb = templ.controls.at(b.id);
            if (&a == &b || !ColumnsOverlap(ta, tb) || tb.top < ta.bottom) continue;
            const RECT ga = got.controls.at(a.id), gb = got.controls.at(b.id);
            EXPECT_GE(gb.top - ga.bottom, tb.top - ta.bottom)
                << "gap from " << a.name << " " << Describe(ga) << " (template " << Describe(ta) << ") down to "
                << b.name << " " << Describe(gb) << " (template " << Describe(tb) << ")";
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

}  // namespace

// Every text whole in the control that shows it: a static's lines and
// words, a button's caption, and each item of a list, in its closed box and
// in its dropped list.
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
        ASSERT_TRUE(list) << "no dropped list shown";
        RECT listClient;
        GetClientRect(list, &listClient);
        for (const std::wstring& item : texts)
            EXPECT_LE(templ.Extent(c.id, item, DT_SINGLELINE | DT_NOPREFIX).cx, Width(listClient) - kItemInset)
                << "the dropped list cuts " << Narrow(item);
        SendToProgram(control, CB_SHOWDROPDOWN, FALSE);
        EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(list); }, kDeadlineMs))
            << "the dropped list, " << DescribeWindow(list) << ", is still shown";
    }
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

void ExpectSameLayout(const Layout& got, const Layout& expected) {
    for (const auto& c : kControls)
        EXPECT_EQ(Describe(got.controls.at(c.id)), Describe(expected.controls.at(c.id))) << c.name;
}

// The template's alignments and spacing, kept however much the dialog grew.
void ExpectTemplateSpacing(const Layout& got, const Layout& templ) {
    ExpectColumnsKept(got, templ);
    ExpectGapsKept(got, templ);
    ExpectGapsBelowKept(got, templ);
    ExpectMarginsKept(got, templ);
}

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
