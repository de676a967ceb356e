// Quellis.exe end to end: the real program in a prepared game folder, driven
// through its real window.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "debug_output.h"
#include "engine/archive_patch.h"
#include "expected_texts.h"
#include "file_bytes.h"
#include "file_holder.h"
#include "game_folder.h"
#include "premises.h"
#include "quellis_window.h"
#include "recorded_calls.h"
#include "resources/resource.h"
#include "text_expectations.h"

namespace fs = std::filesystem;

namespace {

// The icon control of the system's message box.
constexpr int kMessageBoxIconId = 0x0440;

bool ProfileKeyExists() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\应用程序向导生成的本地应用程序", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Presses Install and expects the whole install: the program ends with 0,
// the script got arguments, the archive reads as patched (by default the
// fixture's patched bytes).
void ExpectInstallWorks(const QuellisProcess& quellis, const GameFolder& game, const char* arguments = "[cn snd1]",
                        const std::string& archiveAfter = kArchiveAfter) {
    quellis.Click(IDC_BUTTON_INSTALL);
    DWORD code = 1;
    ASSERT_TRUE(quellis.WaitForExit(&code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(game.WaitForScriptArguments(), arguments);
    EXPECT_EQ(game.ReadArchive(), archiveAfter);
}

// A game folder holding the archive fixture and the recording script.
class Game : public testing::Test {
protected:
    Game() : game_(L"quellis-e2e", kArchiveBefore) {}
    GameFolder game_;
};

// Catches wrong template texts, a missing or wrong list item or selection,
// a system menu, focus elsewhere than Cancel, a dialog off centre. (The icon
// cannot be read from here: Wine answers WM_GETICON from another process with
// 0; the artifact checks cover the icon resource.)
// Also run under an English locale (ANSI code page 1252), where the 8-bit
// "简体中文" item must still read right.
TEST_F(Game, StartStateShowsTheTemplateInChinese) {
    QuellisProcess quellis(QuellisExe(), game_.path());
    ASSERT_TRUE(quellis.dialog());
    const HWND dialog = quellis.dialog();

    EXPECT_TEXT(QuellisProcess::TextOf(dialog), L"Quellis");
    EXPECT_FALSE(GetWindowLongW(dialog, GWL_STYLE) & WS_SYSMENU);
    EXPECT_TRUE(GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW);
    EXPECT_EQ(GetDlgItem(dialog, IDOK), nullptr);

    const struct {
        int id;
        const wchar_t* text;
    } texts[] = {
        {IDCANCEL, L"取消"},
        {IDC_BUTTON_INSTALL, L"安装"},
        {IDC_STATIC_INFO, kTemplateInfoText},
        {IDC_STATIC_LANGUAGE, L"Language"},
        {IDC_STATIC_VOICE, L"修改语音"},
    };
    for (const auto& t : texts) EXPECT_TEXT(quellis.Text(t.id), t.text) << "control " << t.id;

    EXPECT_TEXTS(quellis.Items(IDC_COMBO_LANGUAGE), (std::vector<std::wstring>{L"English", L"简体中文"}));
    EXPECT_EQ(quellis.Selection(IDC_COMBO_LANGUAGE), 1);
    EXPECT_TEXTS(quellis.Items(IDC_COMBO_VOICE),
                 (std::vector<std::wstring>{L"否", L"是（推荐）", L"是，并且增大音量"}));
    EXPECT_EQ(quellis.Selection(IDC_COMBO_VOICE), 1);

    EXPECT_EQ(quellis.Focus(), quellis.Item(IDCANCEL));

    RECT work, window;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(dialog, &window);
    EXPECT_NEAR((window.left + window.right) / 2, (work.left + work.right) / 2, 1);
    EXPECT_NEAR((window.top + window.bottom) / 2, (work.top + work.bottom) / 2, 1);
}

// Catches wrong arguments, a wrong patch, or an exit code other than 0.
TEST_F(Game, InstallInStartStatePatchesAndHandsOverCnSnd1) {
    QuellisProcess quellis(QuellisExe(), game_.path());
    ASSERT_TRUE(quellis.dialog());
    ExpectInstallWorks(quellis, game_);
}

struct CloseCase {
    const char* name;
    std::function<void(const QuellisProcess&)> close;
};

const CloseCase kCloseCases[] = {
    {"CancelButton", [](const QuellisProcess& q) { q.Click(IDCANCEL); }},
    {"Escape", [](const QuellisProcess& q) { q.Key(q.Focus(), VK_ESCAPE); }},
    {"EnterRightAfterStart", [](const QuellisProcess& q) { q.Key(q.Focus(), VK_RETURN); }},
    {"EnterInLanguageList",
     [](const QuellisProcess& q) {
         q.Tab(2);  // Cancel -> Install -> language list
         ASSERT_EQ(q.Focus(), q.Item(IDC_COMBO_LANGUAGE));
         q.Key(q.Focus(), VK_RETURN);
     }},
    {"CloseCommand", [](const QuellisProcess& q) { PostMessageW(q.dialog(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
};

// Catches any way of closing that installs, writes, or leaves the program
// running, and a registry key written on the way.
TEST_F(Game, ClosingWithoutInstallTouchesNothing) {
    for (const CloseCase& c : kCloseCases) {
        SCOPED_TRACE(c.name);
        QuellisProcess quellis(QuellisExe(), game_.path());
        ASSERT_TRUE(quellis.dialog());
        c.close(quellis);
        DWORD code = 0;
        EXPECT_TRUE(quellis.WaitForExit(&code));
        EXPECT_EQ(game_.ReadArchive(), kArchiveBefore);
        EXPECT_FALSE(game_.ScriptRan());
        EXPECT_FALSE(ProfileKeyExists());
    }
}

// A tavik_install.bat that records its arguments and then runs on until it
// is let go: it waits inside file_holder (tests/helpers), which holds a file
// of the folder until its release event is set. The script names
// file_holder through an environment variable that Quellis, and the script's
// cmd, inherit: cmd reads a script's bytes in the console's code page, so a
// path written into it would not survive a folder named outside ASCII (a PC
// whose user name is Chinese, a bundle unpacked to such a folder). A copy of
// file_holder in such a folder keeps that so wherever the tests run.
class LingeringScript {
public:
    explicit LingeringScript(const GameFolder& game) : game_(game) {
        const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount());
        const std::wstring waitingName = L"quellis-script-waits-" + tag, releaseName = L"quellis-script-ends-" + tag;
        waiting_ = CreateEventW(nullptr, TRUE, FALSE, waitingName.c_str());
        release_ = CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str());
        const fs::path holder = game.path() / L"助手 程序" / L"file_holder.exe";
        fs::create_directories(holder.parent_path());
        fs::copy_file(BesideThisProgram(L"file_holder.exe"), holder);
        SetEnvironmentVariableW(kHolderVariable, holder.wstring().c_str());
        WriteFileBytes(game.path() / L"held.txt", "");
        WriteFileBytes(game.path() / L"tavik_install.bat", "@echo [%*]>args.txt\r\n@\"%" + Narrow(kHolderVariable) +
                                                               "%\" held.txt " + std::to_string(GENERIC_READ) + " 0 " +
                                                               Narrow(waitingName) + " " + Narrow(releaseName) +
                                                               "\r\n@echo ended>ended.txt\r\n");
    }
    ~LingeringScript() {
        End();
        SetEnvironmentVariableW(kHolderVariable, nullptr);
        CloseHandle(waiting_);
        CloseHandle(release_);
    }
    LingeringScript(const LingeringScript&) = delete;
    LingeringScript& operator=(const LingeringScript&) = delete;

    // True once the script has recorded its arguments and waits.
    bool WaitUntilWaiting() const { return WaitForSingleObject(waiting_, kDeadlineMs) == WAIT_OBJECT_0; }
    bool Ended() const { return fs::exists(game_.path() / L"ended.txt"); }

    // Keeps hold of the process that runs the script, the one that started
    // file_holder, so that End() can wait for it; false when there is none.
    bool HoldScriptProcess() {
        const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof(entry);
        for (BOOL more = Process32FirstW(snapshot, &entry); more && !script_; more = Process32NextW(snapshot, &entry)) {
            if (_wcsicmp(entry.szExeFile, L"file_holder.exe") == 0)
                script_ = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ParentProcessID);
        }
        CloseHandle(snapshot);
        return script_ != nullptr;
    }

    // Lets the script go on to its end; true once it has run to its end and
    // its process has ended (which keeps the folder in use until then).
    bool End() {
        SetEvent(release_);
        bool ended = WaitUntil([&] { return Ended(); }, kDeadlineMs);
        if (script_) {
            ended = WaitForSingleObject(script_, kDeadlineMs) == WAIT_OBJECT_0 && ended;
            CloseHandle(script_);
            script_ = nullptr;
        }
        return ended;
    }

private:
    static constexpr const wchar_t* kHolderVariable = L"QUELLIS_TEST_FILE_HOLDER";
    const GameFolder& game_;
    HANDLE waiting_;
    HANDLE release_;
    HANDLE script_ = nullptr;
};

// Catches a program that waits for the script: it has ended with 0 while
// the script still runs.
TEST_F(Game, ProgramEndsWhileTheScriptRunsOn) {
    LingeringScript script(game_);
    QuellisProcess quellis(QuellisExe(), game_.path());
    ASSERT_TRUE(quellis.dialog());
    quellis.Click(IDC_BUTTON_INSTALL);
    ASSERT_TRUE(script.WaitUntilWaiting());
    ASSERT_TRUE(script.HoldScriptProcess());
    DWORD code = 1;
    EXPECT_TRUE(quellis.WaitForExit(&code));
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(script.Ended());
    EXPECT_EQ(game_.WaitForScriptArguments(), "[cn snd1]");
    EXPECT_TRUE(script.End());
}

// Presses Install, expects the error box with text, closes it and checks that
// the script did not run and the dialog is still there and usable.
void ExpectErrorBox(QuellisProcess& quellis, const GameFolder& game, const wchar_t* text) {
    quellis.Click(IDC_BUTTON_INSTALL);
    const HWND box = quellis.WaitForMessageBox();
    DWORD code = 0;
    ASSERT_TRUE(box) << (quellis.WaitForExit(&code, 0) ? "no box: the program ended with " + std::to_string(code)
                                                       : std::string("no box"));
    EXPECT_TEXT(QuellisProcess::TextOf(box), kErrorCaption);
    EXPECT_TEXT(QuellisProcess::TextOf(GetDlgItem(box, 0xFFFF)), text);
    EXPECT_TRUE(GetDlgItem(box, IDOK));
    EXPECT_FALSE(GetDlgItem(box, IDCANCEL));
    EXPECT_EQ(SendToProgram(GetDlgItem(box, kMessageBoxIconId), STM_GETICON), 0) << "no icon";
    ASSERT_TRUE(quellis.CloseMessageBox(box));
    EXPECT_TRUE(quellis.Running());
    EXPECT_TRUE(IsWindowEnabled(quellis.dialog()));
    EXPECT_FALSE(game.ScriptRan());
}

// Catches a missing archive not reported, or reported with a wrong box, and
// a dialog that is unusable afterwards.
TEST_F(Game, MissingArchiveShowsTheErrorBoxThenInstallsOnceItIsThere) {
    fs::remove(game_.archive());
    QuellisProcess quellis(QuellisExe(), game_.path());
    ASSERT_TRUE(quellis.dialog());
    ExpectErrorBox(quellis, game_, kArchiveErrorText);
    EXPECT_FALSE(fs::exists(game_.archive()));

    game_.WriteArchive(kArchiveBefore);
    ExpectInstallWorks(quellis, game_);
}

// Catches a directory of the archive's name being taken for it.
TEST_F(Game, DirectoryNamedLikeTheArchiveShowsTheErrorBox) {
    fs::remove(game_.archive());
    fs::create_directory(game_.archive());
    QuellisProcess quellis(QuellisExe(), game_.path());
    ASSERT_TRUE(quellis.dialog());
    ExpectErrorBox(quellis, game_, kArchiveErrorText);
    EXPECT_TRUE(fs::is_directory(game_.archive()));

    fs::remove(game_.archive());
    game_.WriteArchive(kArchiveBefore);
    ExpectInstallWorks(quellis, game_);
}

struct HolderCase {
    const char* name;
    DWORD access;
    DWORD shareMode;
};

// How the game, its launcher or anything else may hold the archive open.
const HolderCase kHolders[] = {
    {"SharingNothing", GENERIC_READ | GENERIC_WRITE, 0},
    {"SharingReading", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ},
    {"SharingReadingAndWriting", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
    {"SharingEverything", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
    {"ReadingOnlySharingEverything", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
};

// Catches a patch while anything holds the archive, whatever it lets others
// do (the program must open it sharing nothing), and a second Install that
// does not work once the holder has let go.
TEST(HeldArchive, ShowsTheErrorBoxWhateverTheHolderSharesThenInstallsWhenReleased) {
    for (const HolderCase& c : kHolders) {
        SCOPED_TRACE(c.name);
        GameFolder game(L"quellis-e2e-held", kArchiveBefore);
        QuellisProcess quellis(QuellisExe(), game.path());
        ASSERT_TRUE(quellis.dialog());
        {
            FileHolder holder(game.archive().wstring(), c.access, c.shareMode);
            ASSERT_TRUE(holder.held());
            ExpectErrorBox(quellis, game, kArchiveErrorText);
        }
        EXPECT_EQ(game.ReadArchive(), kArchiveBefore);
        ExpectInstallWorks(quellis, game);
    }
}

// Catches a lookup beside the program instead of in the current directory
// (a shortcut whose working folder is elsewhere).
TEST_F(Game, CurrentDirectoryElsewhereShowsTheErrorBoxEvenBesideTheArchive) {
    fs::copy_file(QuellisExe(), game_.path() / L"Quellis.exe");
    GameFolder elsewhere(L"quellis-e2e-elsewhere");
    QuellisProcess quellis(game_.path() / L"Quellis.exe", elsewhere.path());
    ASSERT_TRUE(quellis.dialog());
    ExpectErrorBox(quellis, game_, kArchiveErrorText);
    EXPECT_EQ(game_.ReadArchive(), kArchiveBefore);

    elsewhere.WriteArchive(kArchiveBefore);
    elsewhere.WriteRecordingScript();
    ExpectInstallWorks(quellis, elsewhere);
    EXPECT_EQ(game_.ReadArchive(), kArchiveBefore);
}

struct UnusableScriptCase {
    const char* name;
    void (*prepare)(const fs::path& script);
};

const UnusableScriptCase kUnusableScripts[] = {
    {"Missing", [](const fs::path& script) { fs::remove_all(script); }},
    {"DirectoryOfThatName",
     [](const fs::path& script) {
         fs::remove_all(script);
         fs::create_directory(script);
     }},
};

// Catches a patch that goes ahead with no script to install the rest, or
// with a directory of the script's name, which the shell would open instead.
TEST_F(Game, UnusableScriptShowsItsBoxAndWritesNothing) {
    for (const UnusableScriptCase& c : kUnusableScripts) {
        SCOPED_TRACE(c.name);
        c.prepare(game_.path() / L"tavik_install.bat");
        QuellisProcess quellis(QuellisExe(), game_.path());
        ASSERT_TRUE(quellis.dialog());
        ExpectErrorBox(quellis, game_, kScriptMissingText);
        EXPECT_EQ(game_.ReadArchive(), kArchiveBefore);
    }
}

// Catches narrow-character handling of the folder or the script's path.
TEST(GameInChineseFolder, InstallWorksInAPathWithChineseAndSpaces) {
    GameFolder game(L"游戏 目录\\dota 2 beta\\game", kArchiveBefore);
    QuellisProcess quellis(QuellisExe(), game.path());
    ASSERT_TRUE(quellis.dialog());
    ExpectInstallWorks(quellis, game);
}

// Catches a text of a set missing or wrong, and the parts that must never
// change (caption, language label and items) changing.
void ExpectTextSet(const QuellisProcess& quellis, const ExpectedTexts& expected) {
    EXPECT_TEXT(quellis.Text(IDC_STATIC_VOICE), expected.voiceLabel);
    EXPECT_TEXTS(quellis.Items(IDC_COMBO_VOICE),
                 (std::vector<std::wstring>{expected.voiceItems[0], expected.voiceItems[1], expected.voiceItems[2]}));
    EXPECT_TEXT(quellis.Text(IDC_STATIC_INFO), expected.infoText);
    EXPECT_TEXT(quellis.Text(IDC_BUTTON_INSTALL), expected.install);
    EXPECT_TEXT(quellis.Text(IDCANCEL), expected.cancel);

    EXPECT_TEXT(QuellisProcess::TextOf(quellis.dialog()), L"Quellis");
    EXPECT_TEXT(quellis.Text(IDC_STATIC_LANGUAGE), L"Language");
    EXPECT_TEXTS(quellis.Items(IDC_COMBO_LANGUAGE), (std::vector<std::wstring>{L"English", L"简体中文"}));
}

// Moves the language list's selection one step with the keyboard, as a
// user does; once the program has handled that, the Cancel caption, which a
// switch sets last, reads the language's.
void SwitchLanguage(const QuellisProcess& quellis, UINT key, int language, const ExpectedTexts& expected) {
    ASSERT_TRUE(StepsTo(quellis, IDC_COMBO_LANGUAGE, key, language));
    ASSERT_TEXT(quellis.Text(IDCANCEL), expected.cancel) << "the switch to language " << language << " has run";
}

// Catches a switch that loses the voice choice, misses a text, or leaves the
// script on "cn".
TEST_F(Game, EnglishWithThirdVoiceItemKeepsItAndInstallsEnSnd2) {
    QuellisProcess quellis(QuellisExe(), game_.path());
    ASSERT_TRUE(quellis.dialog());
    ASSERT_TRUE(StepsTo(quellis, IDC_COMBO_VOICE, VK_DOWN, 2));
    ASSERT_NO_FATAL_FAILURE(SwitchLanguage(quellis, VK_UP, 0, kEnglishTexts));

    ExpectTextSet(quellis, kEnglishTexts);
    EXPECT_EQ(quellis.Selection(IDC_COMBO_VOICE), 2);
    EXPECT_EQ(quellis.Selection(IDC_COMBO_LANGUAGE), 0);

    ExpectInstallWorks(quellis, game_, "[en snd2]");
}

// Catches state that builds up over switches (items added twice, a text of
// the other set left behind).
TEST_F(Game, SwitchingBackAndForthEndsAsOneSwitch) {
    QuellisProcess quellis(QuellisExe(), game_.path());
    ASSERT_TRUE(quellis.dialog());
    ASSERT_NO_FATAL_FAILURE(SwitchLanguage(quellis, VK_UP, 0, kEnglishTexts));
    ASSERT_NO_FATAL_FAILURE(SwitchLanguage(quellis, VK_DOWN, 1, kChineseTexts));
    ExpectTextSet(quellis, kChineseTexts);
    ASSERT_NO_FATAL_FAILURE(SwitchLanguage(quellis, VK_UP, 0, kEnglishTexts));

    ExpectTextSet(quellis, kEnglishTexts);
    EXPECT_EQ(quellis.Selection(IDC_COMBO_VOICE), 1);
}

// Catches a handler that skips the texts when the language does not change:
// picking "简体中文" again with the mouse replaces the template's information
// text by the Chinese set's, and the script still gets "cn".
TEST_F(Game, PickingChineseAgainAppliesTheChineseSet) {
    QuellisProcess quellis(QuellisExe(), game_.path());
    ASSERT_TRUE(quellis.dialog());
    const HWND list = quellis.DropDown(IDC_COMBO_LANGUAGE);
    ASSERT_TRUE(list);
    quellis.ClickListItem(list, 1);
    ASSERT_TRUE(WaitUntil([&] { return quellis.Text(IDC_STATIC_INFO) != kTemplateInfoText; }, kDeadlineMs))
        << "the information text still reads the template's; the language list's selection reads "
        << quellis.Selection(IDC_COMBO_LANGUAGE);

    ExpectTextSet(quellis, kChineseTexts);
    const std::wstring info = quellis.Text(IDC_STATIC_INFO);
    EXPECT_TEXT(info.substr(0, info.find(L'\n')), L"每次游戏更新或者验证文件后都需要重新安装");
    EXPECT_EQ(quellis.Selection(IDC_COMBO_LANGUAGE), 1);
    EXPECT_EQ(quellis.Selection(IDC_COMBO_VOICE), 1);

    ExpectInstallWorks(quellis, game_);
}

// Catches texts or choices changed although no language was chosen.
void ExpectNothingChosen(const QuellisProcess& quellis, int voice) {
    ExpectTextSet(quellis, kTemplateTexts);
    EXPECT_EQ(quellis.Selection(IDC_COMBO_LANGUAGE), 1);
    EXPECT_EQ(quellis.Selection(IDC_COMBO_VOICE), voice);
}

// A click of the left mouse button at a point of the primary screen, which
// goes to whatever window the mouse finds there. Every event carries the
// point, so that the click lands there even where a separate SetCursorPos
// has not taken effect yet (under load, one in four such clicks into the
// language list was lost on the emulated 32-bit Wine).
void ClickOnScreen(POINT at) {
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT clicks[3] = {};
    const DWORD buttons[3] = {0, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP};
    for (int i = 0; i < 3; ++i) {
        clicks[i].type = INPUT_MOUSE;
        clicks[i].mi.dx = MulDiv(at.x, 65535, width - 1);
        clicks[i].mi.dy = MulDiv(at.y, 65535, height - 1);
        clicks[i].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | buttons[i];
    }
    ASSERT_EQ(SendInput(3, clicks, sizeof(INPUT)), 3u);
}

// Catches a language switch bound to the language list whatever it
// notifies: tabbing into the list, opening and closing it with the keyboard,
// clicking into it and out again and tabbing on choose nothing, so every
// text stays the template's and both choices stay.
TEST_F(Game, UsingTheLanguageListWithoutChoosingChangesNothing) {
    QuellisProcess quellis(QuellisExe(), game_.path());
    ASSERT_TRUE(quellis.dialog());
    const HWND languages = quellis.Item(IDC_COMBO_LANGUAGE);
    ASSERT_TRUE(StepsTo(quellis, IDC_COMBO_VOICE, VK_DOWN, 2));

    quellis.Tab(2);  // Cancel -> Install -> language list
    ASSERT_EQ(quellis.Focus(), languages);
    ExpectNothingChosen(quellis, 2);

    for (const UINT closeKey : {VK_F4, VK_ESCAPE}) {
        SCOPED_TRACE(closeKey == VK_F4 ? "opened and closed with F4" : "opened with F4, closed with Esc");
        const HWND list = quellis.DropDown(IDC_COMBO_LANGUAGE);
        ASSERT_TRUE(list);
        quellis.Key(languages, closeKey);
        ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(list); }, kDeadlineMs))
            << "the dropped list, " << DescribeWindow(list) << ", is still shown";
        EXPECT_EQ(quellis.Focus(), languages);
        ExpectNothingChosen(quellis, 2);
    }

    SCOPED_TRACE("clicked into and out again, then tabbed on");
    RECT box;
    GetWindowRect(languages, &box);
    ClickOnScreen({(box.left + box.right) / 2, (box.top + box.bottom) / 2});
    DWORD processId = 0;
    GetWindowThreadProcessId(quellis.dialog(), &processId);
    const HWND list = WaitForDroppedList(processId, kDeadlineMs);
    ASSERT_TRUE(list) << "no dropped list shown after the click on the language list; the focus is on "
                      << DescribeWindow(quellis.Focus());
    RECT client;
    GetClientRect(quellis.dialog(), &client);
    POINT outside{client.left + 2, client.bottom - 2};  // the dialog's margin, no control
    ClientToScreen(quellis.dialog(), &outside);
    ClickOnScreen(outside);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(list); }, kDeadlineMs))
        << "the dropped list, " << DescribeWindow(list) << ", is still shown after the click outside it";
    quellis.Tab(1);
    EXPECT_EQ(quellis.Focus(), quellis.Item(IDC_COMBO_VOICE));
    ExpectNothingChosen(quellis, 2);
}

struct NotificationCase {
    const char* name;
    int id;  // the control it comes from
    UINT code;
};

// Every notification the dialog must let pass without a switch.
const NotificationCase kNotificationsThatChooseNothing[] = {
    {"LanguageListGainsFocus", IDC_COMBO_LANGUAGE, CBN_SETFOCUS},
    {"LanguageListLosesFocus", IDC_COMBO_LANGUAGE, CBN_KILLFOCUS},
    {"LanguageListOpens", IDC_COMBO_LANGUAGE, CBN_DROPDOWN},
    {"LanguageListCloses", IDC_COMBO_LANGUAGE, CBN_CLOSEUP},
    {"LanguageSelectionEnds", IDC_COMBO_LANGUAGE, CBN_SELENDOK},
    {"LanguageSelectionCancelled", IDC_COMBO_LANGUAGE, CBN_SELENDCANCEL},
    {"LanguageListDoubleClicked", IDC_COMBO_LANGUAGE, CBN_DBLCLK},
    {"LanguageListEdited", IDC_COMBO_LANGUAGE, CBN_EDITCHANGE},
    {"LanguageListsEditAboutToRedraw", IDC_COMBO_LANGUAGE, CBN_EDITUPDATE},
    {"LanguageListOutOfSpace", IDC_COMBO_LANGUAGE, static_cast<UINT>(CBN_ERRSPACE) & 0xFFFF},
    {"VoiceSelectionChanges", IDC_COMBO_VOICE, CBN_SELCHANGE},
    {"SelectionChangeCodeFromTheVoiceLabel", IDC_STATIC_VOICE, CBN_SELCHANGE},
};

// Catches a message map entry for the language switch that matches the
// language list's id whatever the notification, or the selection-change code
// whatever the control: each of these, sent as its control sends it, leaves
// every text the template's and both choices as they were.
TEST_F(Game, NoNotificationButTheLanguageListsSelectionChangeSwitches) {
    for (const NotificationCase& c : kNotificationsThatChooseNothing) {
        SCOPED_TRACE(c.name);
        QuellisProcess quellis(QuellisExe(), game_.path());
        ASSERT_TRUE(quellis.dialog());
        // Sent, so that the handler has run when it returns.
        SendToProgram(quellis.dialog(), WM_COMMAND, MAKEWPARAM(c.id, c.code),
                      reinterpret_cast<LPARAM>(quellis.Item(c.id)));
        ExpectNothingChosen(quellis, 1);
    }
}

std::wstring FullPath(const fs::path& path) {
    wchar_t full[MAX_PATH];
    GetFullPathNameW(path.wstring().c_str(), MAX_PATH, full, nullptr);
    return full;
}

// Expects box to be the framework's report of an exception, owned by the
// dialog: stop icon, the program's name as caption, the given text; closes it.
void CloseFrameworkBox(const QuellisProcess& quellis, HWND box, const std::wstring& text,
                       const wchar_t* programName = L"Quellis") {
    ASSERT_TRUE(box);
    EXPECT_TEXT(QuellisProcess::TextOf(box), programName);
    EXPECT_TEXT(QuellisProcess::TextOf(GetDlgItem(box, 0xFFFF)), text);
    EXPECT_NE(SendToProgram(GetDlgItem(box, kMessageBoxIconId), STM_GETICON), 0) << "stop icon";
    ASSERT_TRUE(quellis.CloseMessageBox(box));
    EXPECT_TRUE(quellis.Running());
}

// Checks that the dialog is still usable: the language switch works and
// Cancel ends the program.
void ExpectUsableUntilCancelled(const QuellisProcess& quellis) {
    EXPECT_TRUE(StepsTo(quellis, IDC_COMBO_LANGUAGE, VK_UP, 0));
    EXPECT_TEXT(quellis.Text(IDCANCEL), L"Cancel");
    quellis.Click(IDCANCEL);
    DWORD code = 0;
    EXPECT_TRUE(quellis.WaitForExit(&code));
}

// Expects the framework's report of an exception, closes it and checks the
// dialog is usable.
void ExpectFrameworkBox(QuellisProcess& quellis, const std::wstring& text, const wchar_t* programName = L"Quellis") {
    CloseFrameworkBox(quellis, quellis.WaitForMessageBox(), text, programName);
    if (testing::Test::HasFatalFailure()) return;
    ExpectUsableUntilCancelled(quellis);
}

constexpr const wchar_t* kOutOfMemoryText = L"内存不足。\nOut of memory.";

const std::string kNul(1, '\0');
const std::string kHeroes = "models/heroes/juggernaut", kHeroesDone = "models/heroes/juggornaut";
const std::string kItems = "models/items/juggernaut", kItemsDone = "models/items/juggornaut";

struct FaultCase {
    const char* name;
    const wchar_t* variable;  // what tests/faults makes fail
    std::wstring value;
    std::string archive;
    std::string archiveAfter;
    std::wstring (*report)(const std::wstring& path);  // the box's text
};

const FaultCase kFaultCases[] = {
    // The third write fails, so exactly the first two "heroes" occurrences
    // (rule order, then position) are patched, although an "items"
    // occurrence comes first in the file.
    {"ThirdWriteFails", L"QUELLIS_FAIL_WRITE", L"3",
     kItems + kNul + kHeroes + kNul + kItems + kNul + kHeroes + kNul + kHeroes,
     kItems + kNul + kHeroesDone + kNul + kItems + kNul + kHeroesDone + kNul + kHeroes,
     [](const std::wstring& path) {
         return L"磁盘已满，无法写入：" + path + L"\nThe disk is full while writing " + path;
     }},
    // Only the archive's read buffer is this large; it cannot be had.
    {"NoMemoryForTheBuffer", L"QUELLIS_FAIL_MALLOC_AT", std::to_wstring(kPatchPieceSize / 2),
     kArchiveBefore + std::string(1 << 20, 'x'), kArchiveBefore + std::string(1 << 20, 'x'),
     [](const std::wstring&) { return std::wstring(kOutOfMemoryText); }},
};

// Catches a failure after the open that is swallowed, reported as success,
// followed by the script, crashes the program, or leaves the dialog dead;
// and, for the failed write, writes in the wrong order.
TEST_F(Game, FailuresAfterTheOpenAreReportedByTheFrameworkAndStartNoScript) {
    for (const FaultCase& c : kFaultCases) {
        SCOPED_TRACE(c.name);
        game_.WriteArchive(c.archive);
        ScopedEnvironment fault(c.variable, c.value);
        QuellisProcess quellis(QuellisWithFaults(), game_.path());
        ASSERT_TRUE(quellis.dialog());
        quellis.Click(IDC_BUTTON_INSTALL);
        ExpectFrameworkBox(quellis, c.report(FullPath(game_.archive())));

        EXPECT_EQ(game_.ReadArchive(), c.archiveAfter);
        EXPECT_FALSE(game_.ScriptRan());
    }
}

// What a table of allocation failures found.
struct AllocationRows {
    int allocations = 0;  // how many the install makes
    int patched = 0;      // rows whose box came with the archive patched
};

// The install with allocations failing as variable=N says, for every N from
// 1 until the install makes fewer than N: each row gets the framework's
// memory box and leaves the archive unpatched or patched whole, no script
// started, and a dialog on which a second Install works.
void InstallWithEveryAllocationFailing(const wchar_t* variable, AllocationRows* rows) {
    bool patchedBefore = false;
    for (int n = 1;; ++n) {
        SCOPED_TRACE(Narrow(variable) + "=" + std::to_string(n));
        ASSERT_LE(n, 1000) << "the install never went through";
        GameFolder game(L"quellis-e2e-out-of-memory", kArchiveBefore);
        ScopedEnvironment fault(variable, std::to_wstring(n));
        QuellisProcess quellis(QuellisWithFaults(), game.path());
        ASSERT_TRUE(quellis.dialog());
        quellis.Click(IDC_BUTTON_INSTALL);
        const HWND box = quellis.WaitForMessageBox();
        if (!box) {
            // Only an install that makes fewer than n allocations ends
            // without a box, and it must have gone through.
            DWORD code = 1;
            ASSERT_TRUE(quellis.WaitForExit(&code)) << "no box";
            EXPECT_EQ(code, 0u) << "ended without a box";
            EXPECT_EQ(game.WaitForScriptArguments(), "[cn snd1]");
            EXPECT_EQ(game.ReadArchive(), kArchiveAfter);
            rows->allocations = n - 1;
            return;
        }
        CloseFrameworkBox(quellis, box, kOutOfMemoryText);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        // The patch is written in one go after every allocation it needs.
        const std::string archive = game.ReadArchive();
        const bool patched = archive == kArchiveAfter;
        EXPECT_TRUE(patched || archive == kArchiveBefore) << "a part of the patch written";
        EXPECT_FALSE(patchedBefore && !patched)
            << "unpatched, though a failure of an earlier allocation left it patched";
        patchedBefore = patched;
        rows->patched += patched;
        EXPECT_FALSE(game.ScriptRan());
        ExpectInstallWorks(quellis, game);
    }
}

// Catches an allocation of the install whose failure ends the program
// without a word (a std::bad_alloc that nothing reports), is reported
// otherwise, leaves a part of the patch written, starts the script, or
// leaves a dialog that cannot install: the Nth allocation after Install is
// pressed fails, for every N from the first until the install makes fewer.
TEST(OutOfMemory, EveryAllocationOfTheInstallThatFailsGetsTheMemoryBox) {
    AllocationRows rows;
    InstallWithEveryAllocationFailing(L"QUELLIS_FAIL_ALLOCATION", &rows);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(rows.allocations, 0) << "no allocation failed";
    std::cout << "an install makes " << rows.allocations << " allocations; the failure of each got the memory box, "
              << rows.patched << " of them with the archive patched" << std::endl;
}

// Catches a report of a shortage that needs memory itself (its failure
// ends the program without a word), and a program that does not recover
// once memory is back: from the Nth allocation after Install is pressed
// every allocation fails until the box is closed, for every N from the first
// until the install makes fewer.
TEST(OutOfMemory, AShortageFromAnyAllocationOfTheInstallOnGetsTheMemoryBox) {
    AllocationRows rows;
    InstallWithEveryAllocationFailing(L"QUELLIS_FAIL_ALLOCATIONS_FROM", &rows);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(rows.allocations, 0) << "no allocation failed";
    std::cout << "a shortage from each of the install's " << rows.allocations << " allocations on got the memory box, "
              << rows.patched << " of them with the archive patched" << std::endl;
}

std::wstring EndOfFileReport(const std::wstring& path) {
    return L"读取时意外到达文件末尾：" + path + L"\nThe end of the file was reached unexpectedly while reading " + path;
}

// The archive read in two pieces, with occurrences across every point where
// a read below is cut short: its first byte, the last byte of each piece,
// and the first byte of the second piece.
std::string TwoPieceArchive(const std::string& heroes, const std::string& items) {
    const std::size_t itemsAt = kPatchPieceSize - 10;
    std::string archive = heroes + kNul;
    archive += std::string(itemsAt - archive.size(), 'x') + items + kNul;
    return archive + std::string(kPatchPieceSize + 1000 - heroes.size() - archive.size(), 'x') + heroes;
}

struct ShortReadCase {
    const char* name;
    const wchar_t* variable;  // QUELLIS_FAIL_READ: the file seems to end there; QUELLIS_SHORT_READ: the rest follows
    const wchar_t* value;     // which read, and how many bytes it brings (negative: all but that many)
    bool installs;
};

const ShortReadCase kShortReads[] = {
    {"FirstPieceEndsAtOnce", L"QUELLIS_FAIL_READ", L"1:0", false},
    {"FirstPieceEndsAfterOneByte", L"QUELLIS_FAIL_READ", L"1:1", false},
    {"FirstPieceEndsOneByteShort", L"QUELLIS_FAIL_READ", L"1:-1", false},
    {"SecondPieceEndsAtOnce", L"QUELLIS_FAIL_READ", L"2:0", false},
    {"SecondPieceEndsAfterOneByte", L"QUELLIS_FAIL_READ", L"2:1", false},
    {"SecondPieceEndsOneByteShort", L"QUELLIS_FAIL_READ", L"2:-1", false},
    {"FirstPieceInTwoReadsOneByteFirst", L"QUELLIS_SHORT_READ", L"1:1", true},
    {"FirstPieceInTwoReadsAllButOneFirst", L"QUELLIS_SHORT_READ", L"1:-1", true},
    {"SecondPieceInTwoReadsOneByteFirst", L"QUELLIS_SHORT_READ", L"2:1", true},
    {"SecondPieceInTwoReadsAllButOneFirst", L"QUELLIS_SHORT_READ", L"2:-1", true},
};

// Catches a read that brings fewer bytes than asked taken for a whole piece
// (stale bytes scanned, bytes written at wrong places) and a file that ends
// before its length taken for a whole one: where the file ends early the
// framework reports it, nothing is written and no script starts; where the
// rest follows in later reads, the archive comes out as after whole reads.
TEST(ShortReads, EndOfFileIsReportedAndAPartialReadIsCompleted) {
    const std::string before = TwoPieceArchive(kHeroes, kItems);
    const std::string after = TwoPieceArchive(kHeroesDone, kItemsDone);
    for (const ShortReadCase& c : kShortReads) {
        SCOPED_TRACE(c.name);
        GameFolder game(L"quellis-e2e-short-read", before);
        ScopedEnvironment shortRead(c.variable, c.value);
        QuellisProcess quellis(QuellisWithFaults(), game.path());
        ASSERT_TRUE(quellis.dialog());
        if (c.installs) {
            ExpectInstallWorks(quellis, game, "[cn snd1]", after);
        } else {
            quellis.Click(IDC_BUTTON_INSTALL);
            ExpectFrameworkBox(quellis, EndOfFileReport(FullPath(game.archive())));
            EXPECT_TRUE(game.ReadArchive() == before) << "written to";
            EXPECT_FALSE(game.ScriptRan());
        }
    }
}

// Catches a file error met while memory runs short that ends the program
// without a word (its text cannot be built, and nothing stands in for it),
// writes, starts the script, or leaves the dialog dead: the first read finds
// the end of the file, and from the Nth allocation after it every allocation
// fails until the box is closed, for every N from the first until the file
// error's own text is shown.
TEST(OutOfMemory, AFileErrorMetWhileMemoryRunsShortGetsABox) {
    int memoryBoxes = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("allocations fail from the " + std::to_string(n) + ". after the read");
        ASSERT_LE(n, 1000) << "the file error's text was never shown";
        GameFolder game(L"quellis-e2e-out-of-memory", kArchiveBefore);
        ScopedEnvironment endOfFile(L"QUELLIS_FAIL_READ", L"1:0");
        ScopedEnvironment shortage(L"QUELLIS_FAIL_ALLOCATIONS_AFTER_READ", std::to_wstring(n));
        QuellisProcess quellis(QuellisWithFaults(), game.path());
        ASSERT_TRUE(quellis.dialog());
        quellis.Click(IDC_BUTTON_INSTALL);
        const HWND box = quellis.WaitForMessageBox();
        ASSERT_TRUE(box) << "no box";
        const std::wstring fileError = EndOfFileReport(FullPath(game.archive()));
        const bool fileErrorShown = QuellisProcess::TextOf(GetDlgItem(box, 0xFFFF)) == fileError;
        CloseFrameworkBox(quellis, box, fileErrorShown ? fileError : kOutOfMemoryText);
        ASSERT_FALSE(HasFatalFailure());
        ExpectUsableUntilCancelled(quellis);
        EXPECT_EQ(game.ReadArchive(), kArchiveBefore) << "written to";
        EXPECT_FALSE(game.ScriptRan());
        if (fileErrorShown) break;
        ++memoryBoxes;
    }
    ASSERT_GT(memoryBoxes, 0) << "the shortage never stopped the file error's text";
    std::cout << "a shortage from each of the first " << memoryBoxes
              << " allocations after the read on got the memory box, the next the file error's box" << std::endl;
}

// Catches an application name fixed in the code instead of taken from the
// program's file name: a renamed copy's box carries the copy's name.
TEST_F(Game, RenamedCopyNamesTheFrameworkBoxAfterItself) {
    const fs::path copy = game_.path() / L"奎利斯 安装.exe";
    fs::copy_file(QuellisWithFaults(), copy);
    ScopedEnvironment diskFull(L"QUELLIS_FAIL_WRITE", L"1");
    QuellisProcess quellis(copy, game_.path());
    ASSERT_TRUE(quellis.dialog());
    quellis.Click(IDC_BUTTON_INSTALL);
    const std::wstring path = FullPath(game_.archive());
    ExpectFrameworkBox(quellis, L"磁盘已满，无法写入：" + path + L"\nThe disk is full while writing " + path,
                       L"奎利斯 安装");
}

// Catches a script that does not start being taken for success: the box
// says so, the program stays, and the next Install (nothing left to patch)
// starts the script and ends the program.
TEST_F(Game, ScriptThatDoesNotStartIsReportedAndTheNextInstallStartsIt) {
    ScopedEnvironment failFirstStart(L"QUELLIS_FAIL_SHELL_EXECUTE", L"1");
    QuellisProcess quellis(QuellisWithFaults(), game_.path());
    ASSERT_TRUE(quellis.dialog());
    ExpectErrorBox(quellis, game_, kScriptNotStartedText);
    EXPECT_EQ(game_.ReadArchive(), kArchiveAfter);

    ExpectInstallWorks(quellis, game_);
}

struct NoShellCase {
    const char* name;
    const wchar_t* what;  // the fault build's QUELLIS_NO_SHELL
};

const NoShellCase kNoShellCases[] = {
    {"ItsDllDoesNotLoad", L"DLL"},
    {"ItHasNoShellExecuteW", L"FUNCTION"},
};

// Installs with the shell not to be had as the case says: the box says the
// script did not start, the archive stays patched, the dialog stays and says
// so again at the next Install, and the program ends with 0 when closed.
void ExpectTheScriptReportedNotStarted(const NoShellCase& c) {
    GameFolder game(L"quellis-e2e-no-shell", kArchiveBefore);
    ScopedEnvironment noShell(L"QUELLIS_NO_SHELL", c.what);
    QuellisProcess quellis(QuellisWithFaults(), game.path());
    ASSERT_TRUE(quellis.dialog());
    ASSERT_NO_FATAL_FAILURE(ExpectErrorBox(quellis, game, kScriptNotStartedText));
    EXPECT_EQ(game.ReadArchive(), kArchiveAfter);
    ASSERT_NO_FATAL_FAILURE(ExpectErrorBox(quellis, game, kScriptNotStartedText));
    quellis.Click(IDCANCEL);
    DWORD code = 1;
    EXPECT_TRUE(quellis.WaitForExit(&code));
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(game.ScriptRan());
}

// Catches a hand-over taken as started when the shell cannot be had, its DLL
// not loaded or its function not found: the program gone with 0 and no box,
// the script never run.
TEST(ShellUnavailable, TheBoxSaysTheScriptDidNotStartAndTheDialogStays) {
    for (const NoShellCase& c : kNoShellCases) {
        SCOPED_TRACE(c.name);
        ExpectTheScriptReportedNotStarted(c);
    }
}

std::string Quoted(const std::wstring& text) { return "\"" + Narrow(text) + "\""; }

// The system folder's file of that name, by its full path.
std::wstring InSystemFolder(const wchar_t* file) {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder, length < MAX_PATH ? length : 0) + L"\\" + file;
}

// How Install loads the shell for the hand-over: the system folder's DLL by
// its full path, the DLLs it needs from the system folder alone where the
// system has SetDefaultDllDirectories (and with it the flag for that), or
// else looked for beside it first.
std::string ShellLoadArguments(DWORD flags) {
    return Quoted(InSystemFolder(L"shell32.dll")) + " null " + std::to_string(flags);
}
const std::string kShellLoadArguments = ShellLoadArguments(LOAD_LIBRARY_SEARCH_SYSTEM32);

// Catches a program that waits, sleeps or runs a message loop after the
// script has started, whatever the wait: in the record of its calls, the
// script's start is followed by the end and nothing else. The first start
// is made to fail, so that its box shows that the record sees a wait.
TEST_F(Game, NothingButTheEndFollowsTheScriptsStart) {
    RecordedCalls record(game_.path() / L"calls.txt");
    ScopedEnvironment failFirstStart(L"QUELLIS_FAIL_SHELL_EXECUTE", L"1");
    QuellisProcess quellis(QuellisWithFaults(), game_.path());
    ASSERT_TRUE(quellis.dialog());
    quellis.Click(IDC_BUTTON_INSTALL);
    ASSERT_TRUE(quellis.CloseMessageBox(quellis.WaitForMessageBox()));
    ExpectInstallWorks(quellis, game_);

    const std::vector<std::string> lines = record.Lines();
    std::vector<std::string> fromTheFirstStart;
    for (const std::string& line : lines) {
        if (!fromTheFirstStart.empty() || line.rfind("ShellExecuteW ", 0) == 0) fromTheFirstStart.push_back(line);
    }
    const std::string start = "ShellExecuteW " + HandleText(quellis.dialog()) +
                              " \"open\" \"tavik_install.bat\" \"cn snd1\" \"\" " + std::to_string(SW_SHOW);
    const std::vector<std::string> expected = {
        start, "MessageBoxW " + HandleText(quellis.dialog()) + " " + std::to_string(MB_OK),
        "LoadLibraryExW " + kShellLoadArguments, start, "exit 0"};
    EXPECT_EQ(fromTheFirstStart, expected);
}

// F1 as the keyboard gives it to the foreground window: only a real key
// press becomes a help request, a posted WM_KEYDOWN does not.
void PressF1(HWND window) {
    SetForegroundWindow(window);
    ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == window; }, kDeadlineMs))
        << DescribeWindow(window) << " is not in the foreground, " << DescribeWindow(GetForegroundWindow()) << " is";
    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = VK_F1;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ASSERT_EQ(SendInput(2, keys, sizeof(INPUT)), 2u);
}

struct ExpectedCall {
    const char* call;
    std::string arguments;
};

// The start-up hardening where the system has every function it looks up.
const ExpectedCall kHardeningCalls[] = {
    {"SetDefaultDllDirectories", std::to_string(LOAD_LIBRARY_SEARCH_SYSTEM32)},
    {"HeapSetInformation", "null " + std::to_string(HeapEnableTerminationOnCorruption) + " null 0"},
    {"SetProcessDEPPolicy", "1"},  // PROCESS_DEP_ENABLE
};

std::vector<std::string> NamesOf(const std::vector<ExpectedCall>& calls) {
    std::vector<std::string> names;
    for (const ExpectedCall& c : calls) names.push_back(c.call);
    return names;
}

// The calls as the record's lines read.
std::vector<std::string> LinesOf(const std::vector<ExpectedCall>& calls) {
    std::vector<std::string> lines;
    for (const ExpectedCall& c : calls) lines.push_back(c.call + (" " + c.arguments));
    return lines;
}

// Catches the start-up hardening missing, with other arguments, or after
// anything else the program records (the common controls come first in
// InitInstance); the script started hidden, without the verb "open" or
// without the dialog as its owner, or with the shell loaded otherwise than
// from the system folder by its full path, the DLLs it needs from there
// alone; the common controls registered
// otherwise, after the dialog is created, or not at all; the restart-manager
// registration missing or without the command tail; F1 not reaching the
// help; the icons not set, not given for a drag, or not drawn centred while
// minimised.
TEST_F(Game, CallsToTheSystemCarryTheirArguments) {
    RecordedCalls record(game_.path() / L"calls.txt");
    QuellisProcess quellis(QuellisWithFaults(), game_.path(), L"/tail");
    ASSERT_TRUE(quellis.dialog());
    const HWND dialog = quellis.dialog();

    // A minimised window has no client area, so the system asks it for no
    // paint; post one, as systems did that showed minimised windows. Wine
    // restores a window minimised while its activation is under way: repeat
    // until it stays minimised across a paint.
    RECT client{};
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::size_t drawn = record.Of("DrawIcon").size();
            PostMessageW(dialog, WM_SYSCOMMAND, SC_MINIMIZE, 0);
            PostMessageW(dialog, WM_PAINT, 0, 0);
            if (!record.WaitFor("DrawIcon", drawn, 1000)) return false;
            GetClientRect(dialog, &client);
            return IsIconic(dialog) != FALSE;
        },
        kDeadlineMs))
        << DescribeWindow(dialog) << " did not stay minimised across a paint";
    // Wine delivers no WM_QUERYDRAGICON sent from another process; posted,
    // the dialog's answer shows in the record.
    PostMessageW(dialog, WM_QUERYDRAGICON, 0, 0);
    EXPECT_TRUE(record.WaitFor("DialogProc(WM_QUERYDRAGICON)"));
    PostMessageW(dialog, WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsIconic(dialog); }, kDeadlineMs))
        << DescribeWindow(dialog) << " is still minimised after SC_RESTORE";

    PressF1(dialog);
    EXPECT_TRUE(record.WaitFor("WinHelpW"));

    ExpectInstallWorks(quellis, game_);

    const std::string window = HandleText(dialog);
    const std::string icon = record.IconOfResource(IDR_MAINFRAME);
    // Centred, the division rounding towards zero.
    const int iconX = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int iconY = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    const std::wstring helpFile = FullPath(fs::path(QuellisWithFaults()).replace_extension(L".HLP"));
    const int helpContext = 0x20000 + IDD_MAIN_DIALOG;  // dialogs' help contexts: 0x20000 plus the template
    const std::vector<ExpectedCall> expected = {
        kHardeningCalls[0],
        kHardeningCalls[1],
        kHardeningCalls[2],
        {"InitCommonControlsEx", "8 " + std::to_string(ICC_WIN95_CLASSES)},
        {"RegisterApplicationRestart", "\"/tail /RestartByRestartManager:{GUID}\" 0"},
        {"DialogBoxParamW", std::to_string(IDD_MAIN_DIALOG) + " " + HandleText(nullptr)},
        {"SendMessageW(WM_SETICON)", window + " " + std::to_string(ICON_BIG) + " " + icon},
        {"SendMessageW(WM_SETICON)", window + " " + std::to_string(ICON_SMALL) + " " + icon},
        {"SendMessageW(WM_ICONERASEBKGND)", window + " dc:" + window},
        {"DrawIcon", "dc:" + window + " " + std::to_string(iconX) + " " + std::to_string(iconY) + " " + icon},
        {"DialogProc(WM_QUERYDRAGICON)", window + " -> " + icon},
        {"WinHelpW",
         window + " " + Quoted(helpFile) + " " + std::to_string(HELP_CONTEXT) + " " + std::to_string(helpContext)},
        {"LoadLibraryExW", kShellLoadArguments},
        {"ShellExecuteW", window + " \"open\" \"tavik_install.bat\" \"cn snd1\" \"\" " + std::to_string(SW_SHOW)},
    };
    EXPECT_EQ(record.Distinct(NamesOf(expected)), LinesOf(expected));
}

// What the program calls before its dialog, each looked up but the common
// controls; and the shell's load at Install, whose flags follow what the
// look-ups found.
const std::vector<std::string> kStartUpCalls = {
    "SetDefaultDllDirectories", "SetDllDirectoryW",           "HeapSetInformation", "SetProcessDEPPolicy",
    "InitCommonControlsEx",     "RegisterApplicationRestart", "LoadLibraryExW"};

struct MissingFunctionsCase {
    const char* name;
    const wchar_t* hidden;            // what GetProcAddress does not find
    std::vector<ExpectedCall> calls;  // the start-up calls recorded, in order
};

const MissingFunctionsCase kMissingFunctions[] = {
    // Every one missing, more than any Windows lacks (XP has the heap
    // function), so that the program does without each: none is called.
    {"NoneFound",
     L"*",
     {{"InitCommonControlsEx", "8 " + std::to_string(ICC_WIN95_CLASSES)},
      {"LoadLibraryExW", ShellLoadArguments(LOAD_WITH_ALTERED_SEARCH_PATH)}}},
    // Vista and 7 without update KB2533623: the older way of narrowing the
    // DLL search.
    {"NoSetDefaultDllDirectories",
     L"SetDefaultDllDirectories",
     {{"SetDllDirectoryW", "\"\""},
      kHardeningCalls[1],
      kHardeningCalls[2],
      {"InitCommonControlsEx", "8 " + std::to_string(ICC_WIN95_CLASSES)},
      {"RegisterApplicationRestart", "\" /RestartByRestartManager:{GUID}\" 0"},
      {"LoadLibraryExW", ShellLoadArguments(LOAD_WITH_ALTERED_SEARCH_PATH)}}},
};

// Catches a program that needs a function older Windows lacks (a call
// through a null pointer, a start given up without it), a missing fallback
// to SetDllDirectoryW, and the shell loaded with a flag such a Windows
// refuses: it starts, shows its dialog, installs and hands over as before,
// and calls only what it found.
TEST(OlderWindows, WithoutTheFunctionsItLooksUpTheProgramInstallsAsBefore) {
    for (const MissingFunctionsCase& c : kMissingFunctions) {
        SCOPED_TRACE(c.name);
        GameFolder game(L"quellis-e2e-older-windows", kArchiveBefore);
        RecordedCalls record(game.path() / L"calls.txt");
        ScopedEnvironment hide(L"QUELLIS_HIDE_LOOKUPS", c.hidden);
        QuellisProcess quellis(QuellisWithFaults(), game.path());
        ASSERT_TRUE(quellis.dialog());
        EXPECT_TEXT(QuellisProcess::TextOf(quellis.dialog()), L"Quellis");
        EXPECT_TEXT(quellis.Text(IDC_BUTTON_INSTALL), L"安装");
        EXPECT_EQ(quellis.Selection(IDC_COMBO_VOICE), 1);
        ExpectInstallWorks(quellis, game);
        EXPECT_EQ(record.Distinct(kStartUpCalls), LinesOf(c.calls));
    }
}

// Makes Wine take a DLL found on the search path before its own DLL of that
// name, for Quellis.exe, while it lives. (Wine otherwise takes its own,
// wherever the DLL is asked for.) Windows has no such setting and needs
// none: a DLL that is not one of its known DLLs is searched for like any
// other, so there it writes nothing. The keys it makes go with it.
class NativeDllFirst {
public:
    explicit NativeDllFirst(const std::wstring& dll) : dll_(dll) {
        if (!OnWine()) return;
        HKEY parent = HKEY_CURRENT_USER;
        for (const wchar_t* name : kKeys) {
            HKEY key = nullptr;
            DWORD disposition = 0;
            if (RegCreateKeyExW(parent, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) !=
                ERROR_SUCCESS)
                break;
            opened_.push_back({key, name, disposition == REG_CREATED_NEW_KEY});
            parent = key;
        }
        if (opened_.size() != std::size(kKeys)) return;
        const wchar_t order[] = L"native,builtin";
        RegSetValueExW(parent, dll_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(order), sizeof(order));
    }
    ~NativeDllFirst() {
        if (opened_.size() == std::size(kKeys)) RegDeleteValueW(opened_.back().key, dll_.c_str());
        for (std::size_t i = opened_.size(); i-- > 0;) {
            RegCloseKey(opened_[i].key);
            if (opened_[i].created) RegDeleteKeyW(i ? opened_[i - 1].key : HKEY_CURRENT_USER, opened_[i].name);
        }
    }
    NativeDllFirst(const NativeDllFirst&) = delete;
    NativeDllFirst& operator=(const NativeDllFirst&) = delete;

    static bool OnWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

private:
    static constexpr const wchar_t* kKeys[] = {L"Software", L"Wine", L"AppDefaults", L"Quellis.exe", L"DllOverrides"};
    struct OpenKey {
        HKEY key;
        const wchar_t* name;
        bool created;
    };
    std::wstring dll_;
    std::vector<OpenKey> opened_;
};

struct PlantedDllCase {
    const char* name;
    fs::path (*program)();
    const wchar_t* hidden;      // what the fault build's GetProcAddress does not find
    const wchar_t* loadByName;  // what the fault build loads by name, and when (below)
    const wchar_t* loadWhen;    // QUELLIS_LOAD_BY_NAME (as the dialog is created) or _IN_STATIC_INIT
    const wchar_t* dll;         // planted beside the program under this name
    bool loaded;
};

constexpr const wchar_t* kAsTheDialogIsCreated = L"QUELLIS_LOAD_BY_NAME";
constexpr const wchar_t* kInAStaticInitialiser = L"QUELLIS_LOAD_BY_NAME_IN_STATIC_INIT";

const PlantedDllCase kPlantedDlls[] = {
    // The shell, which Install loads for the hand-over: from the system
    // folder by its full path, whatever narrows the search. Windows XP to 7
    // without update KB2533623 have SetDllDirectoryW alone, which leaves the
    // program's folder first in the search for a DLL's name.
    {"Shell32", &QuellisExe, L"", L"", kAsTheDialogIsCreated, L"shell32", false},
    {"Shell32WhereTheProgramsFolderIsSearched", &QuellisWithFaults, L"SetDefaultDllDirectories", L"",
     kAsTheDialogIsCreated, L"shell32", false},
    {"Shell32WithoutAnyRestriction", &QuellisWithFaults, L"SetDefaultDllDirectories,SetDllDirectoryW", L"",
     kAsTheDialogIsCreated, L"shell32", false},
    // What the crypto provider loaded by name when the stack protector's
    // guard came from it.
    {"Bcrypt", &QuellisExe, L"", L"", kAsTheDialogIsCreated, L"bcrypt", false},
    {"Crypt32", &QuellisExe, L"", L"", kAsTheDialogIsCreated, L"crypt32", false},
    // A DLL loaded by its name after the start-up hardening, as system code
    // loads one: not found beside the program, and the control, which shows
    // that the plant works: found there without the DLL search restricted.
    {"BcryptByName", &QuellisWithFaults, L"", L"bcrypt.dll", kAsTheDialogIsCreated, L"bcrypt", false},
    {"BcryptByNameWithoutTheRestriction", &QuellisWithFaults, L"SetDefaultDllDirectories,SetDllDirectoryW",
     L"bcrypt.dll", kAsTheDialogIsCreated, L"bcrypt", true},
    // The same in a static initialiser of default priority, where any
    // library's or the program's own would load one: the hardening has come
    // first (and the control: found there without it).
    {"BcryptByNameInAStaticInitialiser", &QuellisWithFaults, L"", L"bcrypt.dll", kInAStaticInitialiser, L"bcrypt",
     false},
    {"BcryptByNameInAStaticInitialiserWithoutTheRestriction", &QuellisWithFaults,
     L"SetDefaultDllDirectories,SetDllDirectoryW", L"bcrypt.dll", kInAStaticInitialiser, L"bcrypt", true},
};

// Catches a DLL that the program or system code loads by name being found in
// the program's folder, which is the game folder: the shell loaded by name
// at Install (or at start), or a DLL search that still looks there (no
// hardening, or hardening after a static initialiser). A DLL planted
// there under such a name is loaded neither at start nor at Install, and the
// program installs as ever.
TEST(PlantedDll, BesideTheProgramItIsNotLoadedByNameAfterStart) {
    for (const PlantedDllCase& c : kPlantedDlls) {
        SCOPED_TRACE(c.name);
        GameFolder game(L"quellis-e2e-planted", kArchiveBefore);
        const fs::path exe = game.path() / L"Quellis.exe";  // started from the game folder, as players do
        fs::copy_file(c.program(), exe);
        const fs::path dll = game.path() / (std::wstring(c.dll) + L".dll");
        fs::copy_file(BesideThisProgram(L"planted_dll.dll"), dll);
        const std::wstring ran = dll.wstring() + L".ran";
        NativeDllFirst nativeFirst(c.dll);
        ScopedEnvironment hide(L"QUELLIS_HIDE_LOOKUPS", c.hidden);
        ScopedEnvironment loadByName(c.loadWhen, c.loadByName);
        QuellisProcess quellis(exe, game.path());
        ASSERT_TRUE(quellis.dialog());
        EXPECT_EQ(fs::exists(ran), c.loaded) << "at start";
        ExpectInstallWorks(quellis, game);
        EXPECT_EQ(fs::exists(ran), c.loaded) << "after Install";
    }
}

// The one record line of `call` at each of two starts of the fault build,
// each closed with Cancel once its dialog showed; empty where a start did
// not record exactly one (the test has failed then).
std::vector<std::string> RecordedAtTwoStarts(const char* call) {
    std::vector<std::string> found;
    for (int start = 0; start < 2; ++start) {
        GameFolder game(L"quellis-e2e-two-starts", kArchiveBefore);
        RecordedCalls record(game.path() / L"calls.txt");
        QuellisProcess quellis(QuellisWithFaults(), game.path());
        EXPECT_TRUE(quellis.dialog());
        if (!quellis.dialog()) return {};
        const std::vector<std::string> lines = record.Of(call);
        EXPECT_EQ(lines.size(), 1u) << call;
        if (lines.size() != 1) return {};
        found.push_back(lines[0]);
        quellis.Click(IDCANCEL);
        DWORD code = 1;
        EXPECT_TRUE(quellis.WaitForExit(&code));
    }
    return found;
}

// Catches a stack protector whose guard is fixed (never drawn, or drawn the
// same at every start), and one drawn too late: the value that protected
// code found when the program's first recorded code ran differs from start
// to start.
TEST(StackProtector, GuardDiffersFromStartToStart) {
    const std::vector<std::string> guards = RecordedAtTwoStarts("StackGuard");
    ASSERT_EQ(guards.size(), 2u);
    EXPECT_NE(guards[0], guards[1]);
    for (const std::string& guard : guards) EXPECT_NE(guard, "StackGuard 0x0");
}

// Catches a restart identifier that is the same at every start (fixed,
// drawn from nothing, or from what every start has alike) or not a GUID as
// COM writes a random one: the restart registrations of two starts name two
// different identifiers, each a version 4 GUID in braces.
TEST(RestartManager, EachStartRegistersAnIdentifierOfItsOwn) {
    const std::regex registration(
        "RegisterApplicationRestart \" /RestartByRestartManager:(\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-"
        "[89AB][0-9A-F]{3}-[0-9A-F]{12}\\})\" 0");
    const std::vector<std::string> lines = RecordedAtTwoStarts("RegisterApplicationRestart");
    ASSERT_EQ(lines.size(), 2u);
    std::vector<std::string> identifiers;
    for (const std::string& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, registration)) << line;
        identifiers.push_back(match[1]);
    }
    EXPECT_NE(identifiers[0], identifiers[1]);
}

struct NoDialogCase {
    const char* name;
    const wchar_t* fault;  // the fault build's setting, and its value
    std::wstring value;
    std::wstring box;      // the text of the framework's box it shows first; empty: none
    std::string report;    // what it says to a debugger
    std::string returned;  // how the record's line of the dialog's return begins
};

const NoDialogCase kNoDialogCases[] = {
    // The system makes no dialog (1407: a control's window class is not
    // registered): the error it gives is what the report names.
    {"CannotBeCreated", L"QUELLIS_FAIL_DIALOG", L"1407", L"",
     "Quellis: dialog " + std::to_string(IDD_MAIN_DIALOG) +
         " could not be created: DialogBoxParamW failed with error 1407\n",
     "DialogBoxParamW(returned) -1 error 1407"},
    // Made, but its template lacks a control the dialog binds: the box says
    // so, then the dialog ends before it shows.
    {"TemplateLacksAControl", L"QUELLIS_LOSE_CONTROL", std::to_wstring(IDC_BUTTON_INSTALL),
     L"对话框模板中缺少控件 " + std::to_wstring(IDC_BUTTON_INSTALL) + L"。\nThe dialog template lacks control " +
         std::to_wstring(IDC_BUTTON_INSTALL) + L".",
     "Quellis: dialog " + std::to_string(IDD_MAIN_DIALOG) + " ended as it was initialised (its box said why)\n",
     "DialogBoxParamW(returned) -1 "},
};

// A program started in a folder, not waited for: for starts that show no
// dialog, which a QuellisProcess would wait for. Ended, if it still runs,
// with the object.
class StartedProgram {
public:
    StartedProgram(const fs::path& exe, const fs::path& currentDirectory) {
        std::wstring commandLine = L"\"" + exe.wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        CreateProcessW(exe.wstring().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       currentDirectory.wstring().c_str(), &startup, &process_);
    }
    ~StartedProgram() {
        if (!process_.hProcess) return;
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.hProcess, 99);
            WaitForSingleObject(process_.hProcess, kDeadlineMs);
        }
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    DWORD processId() const { return process_.dwProcessId; }  // 0: it could not be started
    bool WaitForExit(DWORD* code) const {
        if (WaitForSingleObject(process_.hProcess, kDeadlineMs) != WAIT_OBJECT_0) return false;
        return GetExitCodeProcess(process_.hProcess, code) != FALSE;
    }

private:
    PROCESS_INFORMATION process_{};
};

// Catches a start whose dialog never showed ending with exit code 0, as a
// normal close does (so that a launcher or a batch file takes it for one),
// and one that does not say why where a developer looks: it ends with 1 and
// tells a debugger (here, a debug-output viewer's listener) what failed,
// with the system's error, having touched nothing.
TEST(NoDialog, AStartWithoutItsDialogEndsWith1AndTellsADebuggerWhy) {
    for (const NoDialogCase& c : kNoDialogCases) {
        SCOPED_TRACE(c.name);
        GameFolder game(L"quellis-e2e-no-dialog", kArchiveBefore);
        RecordedCalls record(game.path() / L"calls.txt");
        ScopedEnvironment fault(c.fault, c.value);
        const DebugOutput debugOutput;
        // The rig runs each entry in a Wine of its own, where nothing else listens.
        if (debugOutput.anotherListens())
            QUELLIS_SKIP_ON_A_PC_ONLY("a debug-output viewer runs, and it alone gets the texts");
        ASSERT_TRUE(debugOutput.listening());
        const StartedProgram quellis(QuellisWithFaults(), game.path());
        ASSERT_NE(quellis.processId(), 0u) << "not started";
        if (!c.box.empty()) {
            HWND box = nullptr;
            ASSERT_TRUE(
                WaitUntil([&] { return (box = VisibleDialogOf(quellis.processId())) != nullptr; }, kDeadlineMs));
            EXPECT_TEXT(QuellisProcess::TextOf(box), L"Quellis");
            EXPECT_TEXT(QuellisProcess::TextOf(GetDlgItem(box, 0xFFFF)), c.box);
            PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        }
        DWORD code = 0;
        ASSERT_TRUE(quellis.WaitForExit(&code));
        EXPECT_EQ(code, 1u);
        // The text may still be on its way to the listener.
        WaitUntil([&] { return !debugOutput.Of(quellis.processId()).empty(); }, kDeadlineMs);
        EXPECT_EQ(debugOutput.Of(quellis.processId()), std::vector<std::string>{c.report});
        const std::vector<std::string> returned = record.Of("DialogBoxParamW(returned)");
        ASSERT_EQ(returned.size(), 1u);
        EXPECT_EQ(returned[0].substr(0, c.returned.size()), c.returned);
        EXPECT_EQ(game.ReadArchive(), kArchiveBefore);
        EXPECT_FALSE(game.ScriptRan());
    }
}

// Catches a stack protector that no longer ends the program: a protected
// function that overruns its buffer (pressed Install, in the fault build)
// ends the program at once with STATUS_STACK_BUFFER_OVERRUN, before the
// archive is touched or a box shows, and the script never starts.
TEST_F(Game, SmashedStackEndsTheProgramAtOnce) {
    ScopedEnvironment smash(L"QUELLIS_SMASH_STACK", L"64");
    QuellisProcess quellis(QuellisWithFaults(), game_.path());
    ASSERT_TRUE(quellis.dialog());
    quellis.Click(IDC_BUTTON_INSTALL);
    DWORD code = 0;
    ASSERT_TRUE(quellis.WaitForExit(&code));
    EXPECT_EQ(code, 0xC0000409u);  // STATUS_STACK_BUFFER_OVERRUN
    EXPECT_EQ(game_.ReadArchive(), kArchiveBefore);
    EXPECT_FALSE(game_.ScriptRan());
}

}  // namespace
