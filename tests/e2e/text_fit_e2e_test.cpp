// Every text of the real dialog readable in full, in both languages, at the
// DPI of the Wine prefix the driver runs in (QUELLIS_DPI, 96 when unset), on
// as many monitors as it has (QUELLIS_MONITORS, 1 when unset); see
// CMakeLists.txt for the other DPIs and the two monitors. The template and
// its hidden dialog are in template_dialog.h, what a text needs by the
// tests' own measure in layout_measures.h, and what the layout must be in
// layout_expectations.h.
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
#include "layout_expectations.h"
#include "layout_measures.h"
#include "premises.h"
#include "quellis_window.h"
#include "resources/resource.h"
#include "screen_picture.h"
#include "template_dialog.h"
#include "text_expectations.h"

namespace fs = std::filesystem;

namespace {

int ExpectedDpi() { return premises::GivenDpi(); }
int ExpectedMonitors() { return premises::GivenMonitors(); }

using premises::ScreenDpi;

// The players' PC (a Simplified Chinese Windows at 96 DPI), where the
// entry is given it: there the dialog is the template, pixel for pixel.
bool OnThePlayersPc() { return premises::GivenThePlayersPc(); }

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

// Chooses the language with key; once the program has handled that, the
// Cancel caption, which a switch sets last, reads the language's. A premise
// of every row that switches: where it fails, the row's case ends there.
void Switch(const QuellisProcess& quellis, UINT key, int language, const wchar_t* cancelCaption) {
    ASSERT_TRUE(StepsTo(quellis, IDC_COMBO_LANGUAGE, key, language));
    ASSERT_TEXT(quellis.Text(IDCANCEL), cancelCaption) << "the switch to language " << language << " has run";
}

// Picks a voice item with the arrow keys, as a user does.
void ChooseVoice(const QuellisProcess& quellis, int item) {
    for (int from = quellis.Selection(IDC_COMBO_VOICE); from != item; from += item < from ? -1 : 1)
        ASSERT_TRUE(StepsTo(quellis, IDC_COMBO_VOICE, item < from ? VK_UP : VK_DOWN, from + (item < from ? -1 : 1)));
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
         ASSERT_NO_FATAL_FAILURE(Switch(q, VK_UP, kEnglishItem, kEnglishTexts.cancel));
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
            ASSERT_NO_FATAL_FAILURE(ChooseVoice(quellis, voice));
            ASSERT_NO_FATAL_FAILURE(c.switches(quellis));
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

// Captions wider than the template's buttons, given through the fault
// build: no text set of the program has one, but a translation may, and the
// buttons' half of the layout runs only for them.
const struct {
    const char* name;
    int id;
    const wchar_t* caption;
} kLongCaptions[] = {
    {"Install, beside Cancel", IDC_BUTTON_INSTALL, L"Install and verify the game files"},
    {"Cancel, at the dialog's right edge", IDCANCEL, L"Cancel and leave the game as it is"},
};

// Catches a button that cuts a caption too long for its template width, or
// grows wider than the caption needs, or grows without moving its neighbour
// or the dialog's edge along: the same bounds as for the lists, after a
// switch to English with one caption made long.
TEST_F(TextFit, AButtonGrowsForItsCaptionAndNoFurther) {
    ASSERT_EQ(ScreenDpi(), ExpectedDpi()) << "the prefix's LogPixels did not take";
    const TemplateDialog templ(QuellisWithFaults());
    ASSERT_TRUE(templ.dialog());
    for (const auto& c : kLongCaptions) {
        SCOPED_TRACE(c.name);
        const ScopedEnvironment caption(L"QUELLIS_CAPTION", std::to_wstring(c.id) + L":" + c.caption);
        QuellisProcess quellis(QuellisWithFaults(), game_.path());
        ASSERT_TRUE(quellis.dialog());
        ASSERT_NO_FATAL_FAILURE(
            Switch(quellis, VK_UP, kEnglishItem, c.id == IDCANCEL ? c.caption : kEnglishTexts.cancel));
        ASSERT_TEXT(quellis.Text(c.id), c.caption) << "the fault build did not set the caption";
        const int needs = WholeWidth(templ, ControlOf(c.id), c.caption);
        ASSERT_GT(needs, Width(templ.Rect(c.id))) << "the caption fits the template's button: nothing to grow";
        const Layout now = LayoutOf(quellis.dialog());
        PrintGrowth(std::string("English, ") + c.name + " " + Narrow(c.caption), now, templ);

        ExpectEveryTextWhole(quellis, templ);
        ExpectLaidOutInside(quellis);
        ExpectCentredOn(now.dialog, PrimaryWorkArea(), "primary work area");
        ExpectTemplateSpacing(now, LayoutOf(templ.dialog()));
        ExpectNoLargerThanItsTextsNeed(quellis, templ, now);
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
        ASSERT_NO_FATAL_FAILURE(Switch(quellis, VK_UP, kEnglishItem, kEnglishTexts.cancel));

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
        ASSERT_NO_FATAL_FAILURE(c.switches(quellis));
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
