// Every text of the real dialog readable in full, in both languages, at the
// DPI of the Wine prefix the driver runs in (QUELLIS_DPI, 96 when unset; see
// CMakeLists.txt for the other DPIs).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "game_folder.h"
#include "quellis_window.h"
#include "resources/resource.h"

namespace fs = std::filesystem;

namespace {

int ExpectedDpi() {
    const char* dpi = std::getenv("QUELLIS_DPI");
    return dpi && *dpi ? std::atoi(dpi) : 96;
}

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

std::string Narrow(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    return out;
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
        const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(Item(id), WM_GETFONT, 0, 0)));
        RECT rect{0, 0, width, 0};
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format | DT_CALCRECT);
        SelectObject(dc, old);
        ReleaseDC(Item(id), dc);
        return {rect.right, rect.bottom};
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
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    return WaitForDroppedList(processId, kDeadlineMs);
}

// Room a control's own drawing takes beside a single-line text: a push
// button's frame and focus rectangle, the inset of a list's item text.
int ButtonFrame() { return 4 * GetSystemMetrics(SM_CXEDGE); }
constexpr int kItemInset = 2;

void ExpectEveryTextWhole(const QuellisProcess& quellis, const TemplateTwin& twin) {
    for (const auto& c : kControls) {
        SCOPED_TRACE(c.name);
        const HWND control = quellis.Item(c.id);
        RECT client;
        GetClientRect(control, &client);
        if (c.kind == Kind::Static) {
            const std::wstring text = quellis.Text(c.id);
            UINT format = DT_WORDBREAK | DT_EXPANDTABS | DT_LEFT;
            if (GetWindowLongW(control, GWL_STYLE) & SS_NOPREFIX) format |= DT_NOPREFIX;
            const SIZE needed = twin.Extent(c.id, text, format, Width(client));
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
            SendMessageW(control, CB_SHOWDROPDOWN, FALSE, 0);
            EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(list); }, kDeadlineMs));
        }
    }
}

// No two controls overlap, each lies inside the dialog's client area, and
// the dialog lies inside the work area, centred as it started.
void ExpectLaidOutInside(const QuellisProcess& quellis) {
    const HWND dialog = quellis.dialog();
    RECT client;
    GetClientRect(dialog, &client);
    for (const auto& a : kControls) {
        const RECT ra = RectInDialog(quellis.Item(a.id), dialog);
        RECT inside;
        IntersectRect(&inside, &ra, &client);
        EXPECT_TRUE(EqualRect(&inside, &ra))
            << a.name << " at " << Describe(ra) << " leaves the client area " << Describe(client);
        for (const auto& b : kControls) {
            if (&b <= &a) continue;
            const RECT rb = RectInDialog(quellis.Item(b.id), dialog);
            RECT common;
            EXPECT_FALSE(IntersectRect(&common, &ra, &rb))
                << a.name << " " << Describe(ra) << " overlaps " << b.name << " " << Describe(rb);
        }
    }
    RECT work, window;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(dialog, &window);
    RECT inside;
    IntersectRect(&inside, &window, &work);
    EXPECT_TRUE(EqualRect(&inside, &window)) << "dialog " << Describe(window) << " work area " << Describe(work);
    EXPECT_NEAR((window.left + window.right) / 2, (work.left + work.right) / 2, 1);
    EXPECT_NEAR((window.top + window.bottom) / 2, (work.top + work.bottom) / 2, 1);
}

struct Layout {
    std::map<int, RECT> controls;
    RECT dialog;
};

Layout LayoutOf(HWND dialog) {
    Layout layout;
    for (const auto& c : kControls) layout.controls[c.id] = RectInDialog(GetDlgItem(dialog, c.id), dialog);
    GetWindowRect(dialog, &layout.dialog);
    return layout;
}

void ExpectSameLayout(const Layout& got, const Layout& expected) {
    for (const auto& c : kControls)
        EXPECT_EQ(Describe(got.controls.at(c.id)), Describe(expected.controls.at(c.id))) << c.name;
}

// What grew against the template, for the record (pixels at this DPI).
void PrintGrowth(const char* state, const Layout& layout, const TemplateTwin& twin) {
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

struct FitCase {
    const char* name;
    std::function<void(const QuellisProcess&)> steps;
    bool backToStart;  // the layout must be the start state's again
};

const FitCase kFitCases[] = {
    {"ChineseStart", [](const QuellisProcess&) {}, false},
    {"English", [](const QuellisProcess& q) { Switch(q, VK_UP, kEnglishItem, kEnglishTexts.cancel); }, false},
    {"EnglishWithThirdVoiceItem",
     [](const QuellisProcess& q) {
         q.Key(q.Item(IDC_COMBO_VOICE), VK_DOWN);
         ASSERT_TRUE(WaitUntil([&] { return q.Selection(IDC_COMBO_VOICE) == 2; }, kDeadlineMs));
         Switch(q, VK_UP, kEnglishItem, kEnglishTexts.cancel);
     },
     false},
    {"ChineseAfterEnglish",
     [](const QuellisProcess& q) {
         Switch(q, VK_UP, kEnglishItem, kEnglishTexts.cancel);
         Switch(q, VK_DOWN, kChineseItem, kChineseTexts.cancel);
     },
     true},
};

class TextFit : public testing::Test {
protected:
    TextFit() : game_(L"quellis-e2e-fit") {
        game_.WriteArchive(kArchiveBefore);
        game_.WriteRecordingScript();
    }
    GameFolder game_;
};

// Catches a text cut in either language at this DPI (a label that wraps
// onto a line it does not have, a list item or caption too wide for its
// box, an information text running on under the buttons), controls that
// overlap or leave the dialog, a dialog that leaves the work area or is not
// centred again, and a switch back to Chinese that does not give the start
// layout back.
TEST_F(TextFit, EveryTextIsWholeInBothLanguages) {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    ASSERT_EQ(dpi, ExpectedDpi()) << "the prefix's LogPixels did not take";
    const TemplateTwin twin(QuellisExe());
    ASSERT_TRUE(twin.dialog());
    ASSERT_GT(twin.ComboChrome(IDC_COMBO_VOICE), 0);

    for (const FitCase& c : kFitCases) {
        SCOPED_TRACE(c.name);
        QuellisProcess quellis(QuellisExe(), game_.path());
        ASSERT_TRUE(quellis.dialog());
        const Layout start = LayoutOf(quellis.dialog());
        c.steps(quellis);
        const Layout now = LayoutOf(quellis.dialog());
        PrintGrowth(c.name, now, twin);

        ExpectEveryTextWhole(quellis, twin);
        ExpectLaidOutInside(quellis);
        if (c.backToStart) {
            ExpectSameLayout(now, start);
            EXPECT_EQ(Describe(now.dialog), Describe(start.dialog)) << "dialog";
        }
    }
}

// Catches a start state that differs from the template where every Chinese
// text fits (at 96 DPI with the project's fonts).
TEST_F(TextFit, ChineseStartIsTheTemplateAt96Dpi) {
    if (ExpectedDpi() != 96) GTEST_SKIP() << "at other DPIs a template text may not fit and grow";
    const TemplateTwin twin(QuellisExe());
    ASSERT_TRUE(twin.dialog());
    QuellisProcess quellis(QuellisExe(), game_.path());
    ASSERT_TRUE(quellis.dialog());

    Layout expected = LayoutOf(twin.dialog());
    ExpectSameLayout(LayoutOf(quellis.dialog()), expected);
    RECT got, want;
    GetWindowRect(quellis.dialog(), &got);
    GetWindowRect(twin.dialog(), &want);
    EXPECT_EQ(Width(got), Width(want));
    EXPECT_EQ(Height(got), Height(want));
}

}  // namespace
