/*
 * Checks the machine against QUELLIS_* environment variables once per run, in the SetUp of a
 * global environment that registers itself during static initialisation. SetUp gathers the
 * mismatches as texts, prints what it measured, then passes, fails or skips the whole run. The
 * font check goes through a real dialog: the system makes a font from the template, and its face
 * is compared with a given name or with a font built from the registry's substitute. The Given
 * functions keep no state and read the environment at each call, so cases see the same values as
 * SetUp as long as nobody changes the variables.
 */
#include "premises.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "dialog_template.h"

namespace premises {
namespace {

// The length -1 makes the size count the terminator: "ab" gives 3, so the string holds 2 and the
// second call's last byte falls on the string's own terminator. An empty text (size 1) or a failed
// conversion (size 0) gives an empty string.
std::string Narrow(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

// As UTF-8, whatever the code page: a face may be named in Chinese.
std::string Variable(const std::string& name) {
    // Widens the name char by char, which is right for ASCII names only.
    const wchar_t* value = _wgetenv(std::wstring(name.begin(), name.end()).c_str());
    return value ? Narrow(value) : "";
}

// Takes unset for a missing or empty variable only; a text that does not start with a number gives
// 0 through atoi.
int Number(const char* name, int unset) {
    const std::string value = Variable(name);
    return value.empty() ? unset : std::atoi(value.c_str());
}

// SetUp compares this as text, so QUELLIS_SCREEN must be written the same way, 1024x768 for
// instance: a small x and no spaces.
std::string Screen() {
    return std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" + std::to_string(GetSystemMetrics(SM_CYSCREEN));
}

INT_PTR CALLBACK IgnoreEveryMessage(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// A hidden dialog of the template's style and font with one static: the
// font the system makes from the template's, as a control draws with it.
class FontDialog {
public:
    // Without WS_VISIBLE in the style the dialog stays hidden. The template need only live through
    // the create call, so a local one will do.
    FontDialog() {
        DialogTemplate bytes(0, kDialogFontStyle | WS_POPUP | WS_CAPTION, 1, 100, 40, L"", kDialogFontPoints,
                             kDialogFontFace);
        bytes.Control(SS_LEFT, 0, 0, 90, 10, 1, kStaticClass);
        dialog_ = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), bytes.Bytes(), nullptr, &IgnoreEveryMessage, 0);
    }
    // The dialog's font goes with its window, so a handle from font() must not be used after this
    // object ends.
    ~FontDialog() {
        if (dialog_) DestroyWindow(dialog_);
    }
    FontDialog(const FontDialog&) = delete;
    FontDialog& operator=(const FontDialog&) = delete;

    HFONT font() const {
        return dialog_ ? reinterpret_cast<HFONT>(SendDlgItemMessageW(dialog_, 1, WM_GETFONT, 0, 0)) : nullptr;
    }

private:
    HWND dialog_ = nullptr;
};

// The family of the font the system gives for a logical font, as the font
// file names it (GetTextFace may answer the name asked for where the system
// substituted another), or as GetTextFace does for a font without one.
std::string FaceOf(HFONT font) {
    HDC dc = GetDC(nullptr);
    const HGDIOBJ old = SelectObject(dc, font);
    std::string face;
    // The first call asks for the size, as the names follow the structure in the same buffer; it
    // gives 0 for a font without outline metrics, which leaves the face to GetTextFaceW below.
    if (const UINT size = GetOutlineTextMetricsW(dc, 0, nullptr)) {
        std::vector<char> metrics(size);
        auto* outline = reinterpret_cast<OUTLINETEXTMETRICW*>(metrics.data());
        if (GetOutlineTextMetricsW(dc, size, outline))
            face = Narrow(
                reinterpret_cast<const wchar_t*>(metrics.data() + reinterpret_cast<UINT_PTR>(outline->otmpFamilyName)));
    }
    if (face.empty()) {
        wchar_t name[LF_FACESIZE] = L"";
        GetTextFaceW(dc, LF_FACESIZE, name);
        face = Narrow(name);
    }
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return face;
}

// On a PC, the face its own font substitutes give the dialog font's name
// (MS Shell Dlg), in a font of the test's own making.
std::string FaceThePcGives(HFONT dialogFont) {
    // Copies the dialog font's height, weight and character set, so that only the face name can
    // differ. Where the registry has no substitute, or one too long for the buffer, the name stays
    // as it was.
    LOGFONTW logical{};
    GetObjectW(dialogFont, sizeof(logical), &logical);
    wchar_t substitute[LF_FACESIZE] = L"";
    DWORD size = sizeof(substitute);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes",
                     logical.lfFaceName, RRF_RT_REG_SZ, nullptr, substitute, &size) == ERROR_SUCCESS) {
        if (wchar_t* charset = std::wcschr(substitute, L',')) *charset = L'\0';  // "Face,charset"
        lstrcpynW(logical.lfFaceName, substitute, LF_FACESIZE);
    }
    const HFONT own = CreateFontIndirectW(&logical);
    const std::string face = own ? FaceOf(own) : "(none)";
    if (own) DeleteObject(own);
    return face;
}

class Premises : public testing::Environment {
public:
    void SetUp() override {
        const std::string machine = Variable("QUELLIS_MACHINE");
        if (machine != "rig" && machine != "pc")
            GTEST_FAIL() << "QUELLIS_MACHINE is \"" << machine
                         << "\", not rig or pc: run this program from ctest (the rig) or the test bundle's runner, "
                            "which say what machine it is given";
        // Collected rather than reported one by one, so that a single run names every premise that
        // does not hold.
        std::vector<std::string> wrong;
        const auto expect = [&](const std::string& premise, const std::string& is, const std::string& given) {
            if (is != given) wrong.push_back(premise + " is " + is + ", and the entry is given " + given);
        };
        // An unset code page also fails the comparison below, where it counts as 0, so the reasons
        // then hold two entries about it.
        if (Variable("QUELLIS_CODE_PAGE").empty()) wrong.push_back("no ANSI code page given (QUELLIS_CODE_PAGE)");
        expect("the ANSI code page", std::to_string(GetACP()), std::to_string(GivenCodePage()));
        expect("the screen's DPI", std::to_string(ScreenDpi()), std::to_string(GivenDpi()));
        expect("the number of monitors", std::to_string(GetSystemMetrics(SM_CMONITORS)),
               std::to_string(GivenMonitors()));
        if (!Variable("QUELLIS_SCREEN").empty()) expect("the screen", Screen(), Variable("QUELLIS_SCREEN"));
        // Has to outlive both FaceOf and FaceThePcGives, which use its font.
        const FontDialog dialog;
        const HFONT font = dialog.font();
        const std::string face = font ? FaceOf(font) : "(no font: the dialog was not made)";
        const std::string fontName = Narrow(kDialogFontFace) + ", " + std::to_string(kDialogFontPoints) + " pt";
        if (machine == "rig") {
            const std::string wine = Variable("QUELLIS_WINE");
            // With QUELLIS_WINE at 8, this reads QUELLIS_DIALOG_FONT_WINE8.
            const std::string given = Variable("QUELLIS_DIALOG_FONT_WINE" + wine);
            if (given.empty())
                wrong.push_back("no face of the dialog font given for Wine \"" + wine + "\" (QUELLIS_DIALOG_FONT_WINE" +
                                wine + ")");
            else
                expect("the face of the dialog font (" + fontName + ")", face, given);
        } else {
            // Without a font the two placeholder texts differ, so a dialog that could not be made
            // counts as a mismatch.
            expect("the face of the dialog font (" + fontName + ")", face,
                   font ? FaceThePcGives(font) : "the PC's own");
        }
        // Printed before the verdict, so the output shows the measured machine even when the run
        // is stopped.
        std::cout << "[premises] " << machine << ": ANSI code page " << GetACP() << ", " << ScreenDpi() << " DPI, "
                  << GetSystemMetrics(SM_CMONITORS) << " monitor(s), screen " << Screen() << ", dialog font " << face
                  << (GivenThePlayersPc() ? "; the players' PC" : "") << std::endl;
        if (wrong.empty()) return;
        std::string reasons;
        for (const std::string& w : wrong) reasons += (reasons.empty() ? "" : "; ") + w;
        // GTEST_FAIL returns from SetUp, so only a PC reaches the skip.
        if (machine == "rig") GTEST_FAIL() << "the rig did not make the machine this entry is given: " << reasons;
        GTEST_SKIP() << kNotGiven << reasons;
    }
};

// Registered as the program starts, before its main runs the cases.
testing::Environment* const g_premises = testing::AddGlobalTestEnvironment(new Premises);

}  // namespace

bool OnTheRig() { return Variable("QUELLIS_MACHINE") == "rig"; }
int GivenCodePage() { return Number("QUELLIS_CODE_PAGE", 0); }
int GivenDpi() { return Number("QUELLIS_DPI", 96); }
int GivenMonitors() { return Number("QUELLIS_MONITORS", 1); }
// Judges by the given values, not the measured ones; an unset DPI counts as 96, an unset code page
// never as 936.
bool GivenThePlayersPc() { return GivenCodePage() == 936 && GivenDpi() == 96; }

int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

}  // namespace premises
