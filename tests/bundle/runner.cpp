// Quellis-tests.exe, the runner of the test bundle (scripts/test-bundle): runs
// the Windows tests of the suite on any Windows PC, from the bundle's folder,
// with nothing installed. tests.txt beside it lists the tests as ctest runs
// them (made from ctest's own listing when the bundle is made): program,
// arguments, settings, deadline.
//
//   Quellis-tests.exe                      everything; the window stays open
//   Quellis-tests.exe [--programs 32|64] [--filter PATTERN] [--shard I/N]
//                     [--results FILE] [--wine MAJOR] [--list] [--machine]
//
// One test program runs at a time (a desktop has one keyboard focus), with
// its own settings and deadline; every file it or the runner makes lies under
// one temporary folder of the runner's own, removed at the end. The settings
// of the machine itself (DPI, monitors, ANSI code page) are the machine's: a
// test that needs another is skipped, with its reason, and a skip of a test
// that the table of expected skips (in tests.txt) does not name fails. One line per
// test as it ends, then the machine line again and "N passed, N failed, N
// skipped"; results.xml (JUnit, the machine as each suite's properties)
// beside the runner; exit code 0 only if nothing failed and something ran,
// 77 if every test was skipped.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---- Text ----------------------------------------------------------------

std::wstring Widen(const std::string& utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

// Console output: the console's own wide-character call where there is a
// console (any code page shows the names), UTF-8 where output goes to a file
// or a pipe (CI's log).
void Print(const std::string& utf8) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0, written = 0;
    if (GetConsoleMode(out, &mode)) {
        const std::wstring wide = Widen(utf8);
        WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    }
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", seconds);
    return text;
}

// A code point as UTF-8.
void AppendUtf8(std::string& utf8, unsigned long point) {
    if (point < 0x80) {
        utf8 += static_cast<char>(point);
    } else if (point < 0x800) {
        utf8 += static_cast<char>(0xC0 | (point >> 6));
        utf8 += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        utf8 += static_cast<char>(0xE0 | (point >> 12));
        utf8 += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        utf8 += static_cast<char>(0xF0 | (point >> 18));
        utf8 += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        utf8 += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (point & 0x3F));
    }
}

const unsigned long kReplacement = 0xFFFD;

// UTF-16 as UTF-8, a lone surrogate replaced.
std::string Utf8Of(const std::wstring& wide) {
    std::string utf8;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const unsigned long unit = static_cast<unsigned short>(wide[i]);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
            AppendUtf8(utf8, 0x10000 + ((unit - 0xD800) << 10) + (static_cast<unsigned short>(wide[++i]) - 0xDC00));
        } else {
            AppendUtf8(utf8, unit >= 0xD800 && unit < 0xE000 ? kReplacement : unit);
        }
    }
    return utf8;
}

bool IsUtf8(const std::string& bytes) {
    return bytes.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                                static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

// What a test program printed, as UTF-8: each line as UTF-8 where it is
// that, and otherwise in the machine's ANSI code page (a system message on a
// Chinese PC is in GBK), whose invalid sequences the system replaces.
std::string PrintedText(const std::string& bytes) {
    std::string text;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        end = end == std::string::npos ? bytes.size() : end + 1;
        const std::string line = bytes.substr(at, end - at);
        if (IsUtf8(line)) {
            text += line;
        } else {
            const int size = MultiByteToWideChar(CP_ACP, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
            std::wstring wide(static_cast<std::size_t>(size), L'\0');
            MultiByteToWideChar(CP_ACP, 0, line.data(), static_cast<int>(line.size()), wide.data(), size);
            text += Utf8Of(wide);
        }
        at = end;
    }
    return text;
}

// Text for an XML attribute or element: well-formed UTF-8 whatever the
// bytes (an invalid sequence replaced), with nothing that XML 1.0 forbids.
std::string XmlEscaped(const std::string& text) {
    const std::wstring wide = Widen(IsUtf8(text) ? text : PrintedText(text));
    std::string escaped;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const wchar_t c = wide[i];
        switch (c) {
            case L'&': escaped += "&amp;"; break;
            case L'<': escaped += "&lt;"; break;
            case L'>': escaped += "&gt;"; break;
            case L'"': escaped += "&quot;"; break;
            case L'\n': escaped += "&#x0A;"; break;
            case L'\r': break;
            default:
                // XML 1.0 has no other control characters, nor U+FFFE and U+FFFF.
                if ((c >= 0x20 && c != 0xFFFE && c != 0xFFFF) || c == L'\t') {
                    const bool pair = c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
                                      wide[i + 1] < 0xE000;
                    escaped += Utf8Of(wide.substr(i, pair ? 2 : 1));
                    if (pair) ++i;
                }
        }
    }
    return escaped;
}

// The entities GoogleTest's XML writes (named, and numeric for the
// characters it escapes), for showing a message and writing it anew.
std::string XmlUnescaped(const std::string& text) {
    const struct {
        const char* entity;
        const char* text;
    } kEntities[] = {{"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    std::string plain;
    for (std::size_t at = 0; at < text.size();) {
        bool replaced = false;
        if (text[at] == '&') {
            for (const auto& e : kEntities) {
                if (text.compare(at, std::strlen(e.entity), e.entity) == 0) {
                    plain += e.text;
                    at += std::strlen(e.entity);
                    replaced = true;
                    break;
                }
            }
            const std::size_t end = text.find(';', at);
            if (!replaced && text.compare(at, 2, "&#") == 0 && end != std::string::npos) {
                const bool hex = at + 2 < text.size() && (text[at + 2] == 'x' || text[at + 2] == 'X');
                const unsigned long point =
                    std::strtoul(text.substr(at + (hex ? 3 : 2)).c_str(), nullptr, hex ? 16 : 10);
                if (point != '\r') AppendUtf8(plain, point);
                at = end + 1;
                replaced = true;
            }
        }
        if (!replaced) plain += text[at++];
    }
    return plain;
}

std::string ReadAll(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The last lines of a program's output, where its failure is reported.
std::string LastLines(const std::string& text, int count) {
    if (text.empty()) return text;  // a program that crashed before its first line
    std::size_t at = text.size();
    while (count-- > 0 && at > 0) {
        at = text.rfind('\n', at - 1);
        if (at == std::string::npos) return text;
    }
    return text.substr(at + 1);
}

bool Matches(const wchar_t* pattern, const wchar_t* text) {
    if (*pattern == L'\0') return *text == L'\0';
    if (*pattern == L'*') return Matches(pattern + 1, text) || (*text && Matches(pattern, text + 1));
    return *text && (*pattern == L'?' || towlower(*pattern) == towlower(*text)) && Matches(pattern + 1, text + 1);
}

// ---- The machine ---------------------------------------------------------

std::wstring ThisProgram() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

template <class Function>
Function SystemFunction(const wchar_t* dll, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(dll), name)));
}

// Null where the system is Windows itself.
const char* WineVersion() {
    using WineGetVersion = const char*(CDECL*)();
    const auto version = SystemFunction<WineGetVersion>(L"ntdll.dll", "wine_get_version");
    return version ? version() : nullptr;
}

std::string WindowsVersion() {
    // GetVersionEx answers what the manifest declares; RtlGetVersion the truth.
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (const auto get = SystemFunction<RtlGetVersion>(L"ntdll.dll", "RtlGetVersion")) get(&info);
    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);
    const char* architecture = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64   ? "x64"
                               : system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL ? "x86"
                               : system.wProcessorArchitecture == 12 /* ARM64 */               ? "ARM64"
                                                                                               : "other";
    return "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
           std::to_string(info.dwBuildNumber) + " (" + architecture + ")";
}

bool SystemIs64Bit() {
    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);
    return system.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL;
}

int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

BOOL CALLBACK DescribeMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM param) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(monitor, &info);
    const RECT& r = info.rcMonitor;
    *reinterpret_cast<std::string*>(param) += " " + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
                                              std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
    return TRUE;
}

std::string Monitors() {
    std::string monitors;
    EnumDisplayMonitors(nullptr, nullptr, &DescribeMonitor, reinterpret_cast<LPARAM>(&monitors));
    return monitors;
}

// Why this machine cannot run what needs a setting; empty where it can.
std::string DpiLacks(int wanted) {
    const int dpi = ScreenDpi();
    return wanted == dpi ? std::string()
                         : "needs the screen at " + std::to_string(wanted) + " DPI; this one is at " +
                               std::to_string(dpi) + " DPI";
}

std::string MonitorsLack(int wanted) {
    const int monitors = GetSystemMetrics(SM_CMONITORS);
    return monitors >= wanted
               ? std::string()
               : "needs " + std::to_string(wanted) + " monitors; this machine has " + std::to_string(monitors);
}

// The ANSI code page of a locale as the suite names one for Wine's LANG.
const struct {
    const wchar_t* locale;
    UINT codePage;
} kLocales[] = {
    {L"zh_CN.UTF-8", 936},
    {L"en_US.UTF-8", 1252},
};

std::string CodePageLacks(UINT wanted) {
    std::string locale;
    for (const auto& l : kLocales)
        if (l.codePage == wanted) locale = " (" + Narrow(l.locale) + ")";
    return wanted == GetACP() ? std::string()
                              : "needs the ANSI code page " + std::to_string(wanted) + locale + "; this machine's is " +
                                    std::to_string(GetACP());
}

// The settings that the suite gives a test's Wine (scripts/wine-rig/with-wine), and
// a PC has as they are: the test runs at the machine's and is told it, or,
// needing what the machine lacks, is skipped with the reason.
struct MachineSetting {
    const wchar_t* variable;
    // The reason the machine cannot run a test that needs value; empty if it can.
    std::string (*lacks)(const std::wstring& value);
    // What the test is told of the machine (nothing for the code page, which
    // the tests read from the system).
    std::wstring (*actual)();
};

const MachineSetting kMachineSettings[] = {
    {L"QUELLIS_DPI", [](const std::wstring& value) { return DpiLacks(std::stoi(value)); },
     [] { return std::to_wstring(ScreenDpi()); }},
    {L"QUELLIS_MONITORS", [](const std::wstring& value) { return MonitorsLack(std::stoi(value)); },
     [] { return std::to_wstring(GetSystemMetrics(SM_CMONITORS)); }},
    {L"QUELLIS_SCREEN",
     [](const std::wstring& value) {
         const std::wstring screen =
             std::to_wstring(GetSystemMetrics(SM_CXSCREEN)) + L"x" + std::to_wstring(GetSystemMetrics(SM_CYSCREEN));
         return value == screen ? std::string()
                                : "needs a screen of " + Narrow(value) + " pixels; this one is " + Narrow(screen);
     },
     nullptr},
    {L"QUELLIS_LANG",
     [](const std::wstring& value) {
         for (const auto& l : kLocales)
             if (value == l.locale) return CodePageLacks(l.codePage);
         return "needs the locale " + Narrow(value) + ", which this runner does not know";
     },
     nullptr},
};

const MachineSetting* MachineSettingOf(const std::wstring& variable) {
    for (const MachineSetting& s : kMachineSettings)
        if (variable == s.variable) return &s;
    return nullptr;
}

// This machine's settings that the tests run at, as one line and as the
// properties of results.xml.
struct Machine {
    std::string line;
    std::vector<std::pair<std::string, std::string>> properties;
};

Machine ThisMachine() {
    const char* wine = WineVersion();
    Machine m;
    m.properties = {{"windows", WindowsVersion()},
                    {"wine", wine ? wine : "not Wine"},
                    {"dpi", std::to_string(ScreenDpi())},
                    {"monitors", std::to_string(GetSystemMetrics(SM_CMONITORS)) + ":" + Monitors()},
                    {"ansi_code_page", std::to_string(GetACP())}};
    m.line = WindowsVersion() + (wine ? std::string(", Wine ") + wine : ", not Wine") + "; screen at " +
             std::to_string(ScreenDpi()) + " DPI; " + std::to_string(GetSystemMetrics(SM_CMONITORS)) +
             " monitor(s):" + Monitors() + "; ANSI code page " + std::to_string(GetACP());
    m.properties.insert(m.properties.begin(), {"machine", m.line});
    return m;
}

// ---- The tests -----------------------------------------------------------

struct Test {
    std::wstring build;  // win32 or win64
    std::wstring name;
    int deadlineSeconds = 0;
    std::wstring program;  // relative to the bundle
    std::vector<std::wstring> arguments;
    std::vector<std::pair<std::wstring, std::wstring>> environment;
    std::vector<std::wstring> requiredFiles;
    std::wstring FullName() const { return build + L"/" + name; }
};

struct Bundle {
    std::string version;
    std::vector<Test> tests;
    // The tests that may be skipped, where the machine lacks what they need
    // (tests/expected-skips.txt, which the bundle carries).
    std::vector<std::wstring> expectedSkips;
};

std::vector<std::wstring> Fields(const std::wstring& line) {
    std::vector<std::wstring> fields;
    std::size_t at = 0;
    for (std::size_t tab; (tab = line.find(L'\t', at)) != std::wstring::npos; at = tab + 1)
        fields.push_back(line.substr(at, tab - at));
    fields.push_back(line.substr(at));
    return fields;
}

// tests.txt: one record per line, fields separated by tabs; a test's
// "entry" line comes first, its other records follow it.
std::optional<Bundle> ReadBundle(const std::wstring& folder, std::string* error) {
    const std::string text = ReadAll(folder + L"\\tests.txt");
    if (text.empty()) {
        *error = "no tests.txt beside the runner: run it from the unpacked bundle";
        return std::nullopt;
    }
    Bundle bundle;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::wstring> f = Fields(Widen(line));
        const std::wstring& kind = f[0];
        const bool inTest = !bundle.tests.empty();
        if (kind == L"version" && f.size() == 2) {
            bundle.version = Narrow(f[1]);
        } else if (kind == L"entry" && f.size() == 4) {
            Test test;
            test.build = f[1];
            test.name = f[2];
            test.deadlineSeconds = std::stoi(f[3]);
            bundle.tests.push_back(test);
        } else if (kind == L"program" && f.size() == 2 && inTest) {
            bundle.tests.back().program = f[1];
        } else if (kind == L"argument" && f.size() == 2 && inTest) {
            bundle.tests.back().arguments.push_back(f[1]);
        } else if (kind == L"environment" && f.size() == 3 && inTest) {
            bundle.tests.back().environment.emplace_back(f[1], f[2]);
        } else if (kind == L"skip" && f.size() == 3) {
            bundle.expectedSkips.push_back(f[1]);
        } else if (kind == L"requires" && f.size() == 2 && inTest) {
            bundle.tests.back().requiredFiles.push_back(f[1]);
        } else {
            *error = "tests.txt line " + std::to_string(number) + " is not understood: " + line;
            return std::nullopt;
        }
    }
    return bundle;
}

// The bundle's own folder stands for "{bundle}" in arguments and settings.
std::wstring InBundle(std::wstring text, const std::wstring& bundle) {
    const std::wstring mark = L"{bundle}";
    for (std::size_t at = 0; (at = text.find(mark, at)) != std::wstring::npos; at += bundle.size())
        text.replace(at, mark.size(), bundle);
    return text;
}

// A command line that CommandLineToArgvW and the C runtime split back into
// these arguments.
std::wstring Quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < argument.size() && argument[i] == L'\\') ++i, ++backslashes;
        if (i == argument.size()) {
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        if (argument[i] == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        quoted += argument[i];
    }
    return quoted + L"\"";
}

bool HasPrefix(const std::wstring& text, const wchar_t* prefix) {
    return _wcsnicmp(text.c_str(), prefix, std::wcslen(prefix)) == 0;
}

// The runner's environment without any test setting it was given (a run
// takes none from outside), with the test's own added, sorted as Windows
// keeps an environment block.
std::vector<wchar_t> EnvironmentBlock(const std::vector<std::pair<std::wstring, std::wstring>>& settings) {
    std::vector<std::wstring> variables;
    wchar_t* own = GetEnvironmentStringsW();
    for (const wchar_t* v = own; *v; v += std::wcslen(v) + 1) {
        const std::wstring variable = v;
        const std::wstring name = variable.substr(0, variable.find(L'=', 1));
        if (HasPrefix(name, L"QUELLIS_") || HasPrefix(name, L"GTEST_")) continue;
        bool replaced = false;
        for (const auto& s : settings) replaced = replaced || _wcsicmp(s.first.c_str(), name.c_str()) == 0;
        if (!replaced) variables.push_back(variable);
    }
    FreeEnvironmentStringsW(own);
    for (const auto& s : settings) variables.push_back(s.first + L"=" + s.second);
    std::sort(variables.begin(), variables.end(),
              [](const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
    std::vector<wchar_t> block;
    for (const std::wstring& v : variables) block.insert(block.end(), v.c_str(), v.c_str() + v.size() + 1);
    block.push_back(L'\0');
    return block;
}

// ---- Files ---------------------------------------------------------------

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool RemoveTree(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    }
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    bool removed = true;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") removed = RemoveTree(path + L"\\" + name) && removed;
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return RemoveDirectoryW(path.c_str()) && removed;
}

// A program that has just ended may hold its files for a moment longer.
bool RemoveTreeOnceReleased(const std::wstring& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (RemoveTree(path)) return true;
        Sleep(100);
    }
    return false;
}

// The runner's temporary folder: made, not just chosen, so that nothing else
// has it.
std::wstring MakeTemporaryFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::wstring folder = std::wstring(temp) + L"Quellis-tests-" + std::to_wstring(GetCurrentProcessId()) +
                                    L"-" + std::to_wstring(GetTickCount() + attempt);
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    }
    return L"";
}

// ---- One test ------------------------------------------------------------

// The exit code of a GoogleTest program of the suite whose every case was
// skipped (tests/support/gtest_main.cpp), and of this runner when every
// test it ran was skipped.
const DWORD kEveryCaseSkipped = 77;

// An exit code as Windows people read one: an NTSTATUS (a crash) in hex.
std::string ExitCode(DWORD code) {
    if (code < 0xC0000000) return std::to_string(code);
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(code));
    const char* name = code == 0xC0000005   ? " (access violation)"
                       : code == 0xC00000FD ? " (stack overflow)"
                       : code == 0xC0000409 ? " (stack buffer overrun)"
                       : code == 0xC0000135 ? " (a DLL it needs was not found)"
                       : code == 0xC000001D ? " (illegal instruction)"
                                            : "";
    return text + std::string(name);
}

struct Case {
    std::string name;  // suite.case
    std::string seconds;
    std::string failure;  // as UTF-8; empty: none
    bool failed = false;
    bool skipped = false;
    std::string skipMessage;  // as UTF-8
};

struct Result {
    enum Kind { Passed, Failed, Skipped } kind = Passed;
    bool stopsTheRun = false;  // the runner cannot go on (reason says why)
    std::string reason;        // why it failed or was skipped
    std::string output;        // the end of the program's output, when it failed
    double seconds = 0;
    std::vector<Case> cases;
};

std::string Attribute(const std::string& element, const char* name) {
    const std::string key = std::string(" ") + name + "=\"";
    const std::size_t at = element.find(key);
    if (at == std::string::npos) return "";
    const std::size_t from = at + key.size();
    return element.substr(from, element.find('"', from) - from);
}

// The cases of GoogleTest's XML report, as it writes them.
std::vector<Case> CasesOf(const std::string& xml) {
    std::vector<Case> cases;
    for (std::size_t at = 0; (at = xml.find("<testcase ", at)) != std::string::npos;) {
        const std::size_t tagEnd = xml.find('>', at);
        if (tagEnd == std::string::npos) break;
        const std::string tag = xml.substr(at, tagEnd - at);
        std::size_t end = tagEnd + 1;
        std::string body;
        if (xml[tagEnd - 1] != '/') {
            end = xml.find("</testcase>", tagEnd);
            if (end == std::string::npos) break;
            body = xml.substr(tagEnd + 1, end - tagEnd - 1);
        }
        at = end;
        if (Attribute(tag, "status") == "notrun") continue;  // disabled
        Case c;
        c.name = Attribute(tag, "classname") + "." + Attribute(tag, "name");
        c.seconds = Attribute(tag, "time");
        for (std::size_t f = 0; (f = body.find("<failure ", f)) != std::string::npos; ++f) {
            c.failed = true;
            if (!c.failure.empty()) c.failure += "\n";
            c.failure += PrintedText(XmlUnescaped(Attribute(body.substr(f, body.find('>', f) - f), "message")));
        }
        const std::size_t skipped = body.find("<skipped ");
        if (!c.failed && (Attribute(tag, "result") == "skipped" || skipped != std::string::npos)) {
            c.skipped = true;
            if (skipped != std::string::npos)
                c.skipMessage = PrintedText(
                    XmlUnescaped(Attribute(body.substr(skipped, body.find('>', skipped) - skipped), "message")));
        }
        cases.push_back(c);
    }
    return cases;
}

// Ends the test program and everything it started when the runner is stopped.
HANDLE g_job = nullptr;
volatile LONG g_stopped = 0;

BOOL WINAPI OnConsoleStop(DWORD) {
    InterlockedExchange(&g_stopped, 1);
    if (g_job) TerminateJobObject(g_job, 1);
    return TRUE;
}

// The program, with its settings, in a folder of its own under folder (its
// current directory and its TEMP), within its deadline; everything it
// started ends with it.
Result Run(const Test& test, const std::wstring& bundle, const std::wstring& folder, const char* wine) {
    Result result;
    for (const std::wstring& file : test.requiredFiles) {
        if (!Exists(InBundle(file, bundle))) {
            result.kind = Result::Failed;
            result.reason = "needs " + Narrow(InBundle(file, bundle)) + ", which the bundle does not hold";
            return result;
        }
    }
    std::vector<std::pair<std::wstring, std::wstring>> settings;
    for (const auto& [variable, value] : test.environment) {
        if (const MachineSetting* machine = MachineSettingOf(variable)) {
            const std::string lacks = machine->lacks(value);
            if (!lacks.empty()) {
                result.kind = Result::Skipped;
                result.reason = lacks;
                return result;
            }
        } else {
            settings.emplace_back(variable, InBundle(value, bundle));
        }
    }
    for (const MachineSetting& s : kMachineSettings)
        if (s.actual) settings.emplace_back(s.variable, s.actual());
    if (wine) settings.emplace_back(L"QUELLIS_WINE", Widen(wine));
    const std::wstring temp = folder + L"\\temp", report = folder + L"\\report.xml", log = folder + L"\\output.txt";
    CreateDirectoryW(temp.c_str(), nullptr);
    settings.emplace_back(L"TEMP", temp);
    settings.emplace_back(L"TMP", temp);
    settings.emplace_back(L"GTEST_OUTPUT", L"xml:" + report);

    const std::wstring program = InBundle(L"{bundle}\\" + test.program, bundle);
    std::wstring commandLine = Quoted(program);
    for (const std::wstring& argument : test.arguments) commandLine += L" " + Quoted(InBundle(argument, bundle));
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    std::vector<wchar_t> environment = EnvironmentBlock(settings);

    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    const HANDLE output = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE input = CreateFileW(L"NUL", GENERIC_READ, 0, &inheritable, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = startup.hStdError = output;
    PROCESS_INFORMATION process{};
    const DWORD start = GetTickCount();
    // Without a job, what a test starts would outlive it and run on into the
    // next test: the run cannot go on.
    const auto jobless = [&](const char* what) {
        const DWORD error = GetLastError();
        result.kind = Result::Failed;
        result.stopsTheRun = true;
        result.reason = std::string(what) + " (error " + std::to_string(error) +
                        "), so what a test starts cannot be ended with it; a runner started inside a job of "
                        "another program's may need Windows 8 or later";
    };
    g_job = CreateJobObjectW(nullptr, nullptr);
    if (!g_job) {
        jobless("no job object could be made");
        CloseHandle(output);
        CloseHandle(input);
        return result;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(g_job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        jobless("the job object's limits could not be set");
        CloseHandle(g_job);
        g_job = nullptr;
        CloseHandle(output);
        CloseHandle(input);
        return result;
    }
    const bool started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, environment.data(),
                                        folder.c_str(), &startup, &process) != FALSE;
    const DWORD startError = GetLastError();
    CloseHandle(output);
    CloseHandle(input);
    if (!started) {
        CloseHandle(g_job);
        g_job = nullptr;
        result.kind = Result::Failed;
        result.reason = "could not be started (error " + std::to_string(startError) + ")" +
                        (Exists(program) ? "; a virus scanner may have stopped it"
                                         : ": it is not there (a virus scanner may have removed it)");
        return result;
    }
    if (!AssignProcessToJobObject(g_job, process.hProcess)) {
        jobless("the test program could not be put into a job object");
        // It has not run a single instruction of its own: it is still suspended.
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 10000);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        CloseHandle(g_job);
        g_job = nullptr;
        return result;
    }
    ResumeThread(process.hThread);
    const bool ended =
        WaitForSingleObject(process.hProcess, static_cast<DWORD>(test.deadlineSeconds) * 1000) == WAIT_OBJECT_0;
    DWORD code = 1;
    if (ended) GetExitCodeProcess(process.hProcess, &code);
    // Whatever it left running (a program under test, a helper) ends too.
    TerminateJobObject(g_job, 1);
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(g_job);
    g_job = nullptr;
    result.seconds = (GetTickCount() - start) / 1000.0;

    result.cases = CasesOf(ReadAll(report));
    if (g_stopped) {
        result.kind = Result::Failed;
        result.reason = "stopped";
    } else if (!ended) {
        result.kind = Result::Failed;
        result.reason = "did not end within its deadline of " + std::to_string(test.deadlineSeconds) + " s";
    } else if (code != 0 && code != kEveryCaseSkipped) {
        result.kind = Result::Failed;
        result.reason = "exit code " + ExitCode(code);
    } else if (result.cases.empty()) {
        result.kind = Result::Failed;
        result.reason = "ran no test case";
    } else if (std::all_of(result.cases.begin(), result.cases.end(), [](const Case& c) { return c.skipped; })) {
        result.kind = Result::Skipped;
        result.reason = "every case was skipped";
    } else if (code == kEveryCaseSkipped) {
        result.kind = Result::Failed;
        result.reason = "exit code " + std::to_string(code) + " (every case skipped), yet its report shows a case run";
    }
    if (result.kind == Result::Failed) result.output = PrintedText(LastLines(ReadAll(log), 60));
    return result;
}

// ---- The report ----------------------------------------------------------

std::string Summary(const Result& result) {
    int skipped = 0;
    for (const Case& c : result.cases) skipped += c.skipped;
    std::string summary = std::to_string(result.cases.size()) + " cases";
    if (skipped) summary += ", " + std::to_string(skipped) + " skipped";
    return summary + ", " + Seconds(result.seconds) + " s";
}

// Every failure and skip of the cases inside a test, as the program gave them.
void PrintCases(const Result& result) {
    for (const Case& c : result.cases) {
        if (c.failed) Print("    failed " + c.name + ":\n      " + c.failure + "\n");
        if (c.skipped) {
            // GoogleTest puts the skip's file and line first, on a line of their own.
            const std::string& message = c.skipMessage;
            Print("    skipped " + c.name + ": " + message.substr(message.find('\n') + 1) + "\n");
        }
    }
}

std::string JUnit(const std::vector<std::pair<const Test*, Result>>& results, const Machine& machine) {
    // The machine the results are of, in every suite, so that a file from a
    // PC or a hosted runner can be read without its console.
    std::string properties = "    <properties>\n";
    for (const auto& [name, value] : machine.properties)
        properties += "      <property name=\"" + name + "\" value=\"" + XmlEscaped(value) + "\"/>\n";
    properties += "    </properties>\n";
    int tests = 0, failures = 0, skipped = 0;
    double seconds = 0;
    std::string suites;
    for (const auto& [test, result] : results) {
        const std::string suite = Narrow(test->build + L"." + test->name);
        std::string cases;
        int suiteFailures = 0, suiteSkipped = 0, suiteTests = 0;
        for (const Case& c : result.cases) {
            ++suiteTests;
            cases += "    <testcase classname=\"" + XmlEscaped(suite) + "\" name=\"" + XmlEscaped(c.name) +
                     "\" time=\"" + c.seconds + "\"";
            if (c.failed) {
                ++suiteFailures;
                cases += "><failure message=\"" + XmlEscaped(c.failure) + "\"/></testcase>\n";
            } else if (c.skipped) {
                ++suiteSkipped;
                cases += "><skipped message=\"" + XmlEscaped(c.skipMessage) + "\"/></testcase>\n";
            } else {
                cases += "/>\n";
            }
        }
        // The test itself, where its program says nothing of it: skipped,
        // not started, or failed outside its cases.
        const bool failedOutside = result.kind == Result::Failed && suiteFailures == 0;
        if (result.kind == Result::Skipped || failedOutside) {
            ++suiteTests;
            cases += "    <testcase classname=\"" + XmlEscaped(suite) + "\" name=\"" + XmlEscaped(suite) +
                     "\" time=\"" + Seconds(result.seconds) + "\">";
            if (result.kind == Result::Skipped) {
                ++suiteSkipped;
                cases += "<skipped message=\"" + XmlEscaped(result.reason) + "\"/>";
            } else {
                ++suiteFailures;
                cases += "<failure message=\"" + XmlEscaped(result.reason) + "\">" + XmlEscaped(result.output) +
                         "</failure>";
            }
            cases += "</testcase>\n";
        }
        tests += suiteTests;
        failures += suiteFailures;
        skipped += suiteSkipped;
        seconds += result.seconds;
        suites += "  <testsuite name=\"" + XmlEscaped(suite) + "\" tests=\"" + std::to_string(suiteTests) +
                  "\" failures=\"" + std::to_string(suiteFailures) + "\" skipped=\"" + std::to_string(suiteSkipped) +
                  "\" errors=\"0\" time=\"" + Seconds(result.seconds) + "\">\n" + properties + cases;
        if (result.kind == Result::Failed) suites += "    <system-out>" + XmlEscaped(result.output) + "</system-out>\n";
        suites += "  </testsuite>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"Quellis tests\" tests=\"" +
           std::to_string(tests) + "\" failures=\"" + std::to_string(failures) + "\" skipped=\"" +
           std::to_string(skipped) + "\" errors=\"0\" time=\"" + Seconds(seconds) + "\">\n" + suites +
           "</testsuites>\n";
}

bool WriteText(const std::wstring& path, const std::string& text) {
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool whole =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    return CloseHandle(file) && whole;
}

// ---- The run -------------------------------------------------------------

struct Options {
    std::wstring programs;  // "32", "64" or empty: those the system runs
    std::wstring filter;
    int shard = 1, shards = 1;
    std::wstring results;
    std::string wine;  // the Wine the run is meant for, checked by a test
    bool list = false;
    bool machine = false;
};

const char kUsage[] =
    "usage: Quellis-tests.exe [--programs 32|64] [--filter PATTERN] [--shard I/N] [--results FILE]\n"
    "                         [--wine MAJOR] [--list] [--machine]\n"
    "  --programs 32|64  only the tests of the 32-bit or of the x86_64 programs\n"
    "                    (default: both on 64-bit Windows, the 32-bit ones on 32-bit Windows)\n"
    "  --filter PATTERN  only the tests whose name matches (* and ? as wildcards;\n"
    "                    without them, names holding PATTERN)\n"
    "  --shard I/N       only the I-th of N equal shares of the tests (I from 1 to N)\n"
    "  --results FILE    the JUnit XML file (default: results.xml beside this program)\n"
    "  --wine MAJOR      the Wine the run is meant for (checked by a test; only on Wine)\n"
    "  --list            the tests, without running them\n"
    "  --machine         this machine's settings that the tests run at, without running them\n"
    "                    (with --list, first, on a line of their own)\n"
    "Exit code: 0 when nothing failed, 1 when a test failed, 77 when every test was skipped.\n";

std::optional<Options> ParseOptions(int argc, wchar_t** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::wstring option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == L"--programs" && hasValue) {
            options.programs = argv[++i];
            if (options.programs != L"32" && options.programs != L"64") return std::nullopt;
        } else if (option == L"--filter" && hasValue) {
            options.filter = argv[++i];
            if (options.filter.find_first_of(L"*?") == std::wstring::npos)
                options.filter = L"*" + options.filter + L"*";
        } else if (option == L"--shard" && hasValue) {
            if (std::swscanf(argv[++i], L"%d/%d", &options.shard, &options.shards) != 2 || options.shards < 1 ||
                options.shard < 1 || options.shard > options.shards)
                return std::nullopt;
        } else if (option == L"--results" && hasValue) {
            options.results = argv[++i];
        } else if (option == L"--wine" && hasValue) {
            options.wine = Narrow(argv[++i]);
        } else if (option == L"--list") {
            options.list = true;
        } else if (option == L"--machine") {
            options.machine = true;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

bool Selected(const Test& test, const Options& options, const std::wstring& programs) {
    if (test.build != (programs == L"32" ? L"win32" : L"win64") && !programs.empty()) return false;
    return options.filter.empty() || Matches(options.filter.c_str(), test.name.c_str()) ||
           Matches(options.filter.c_str(), test.FullName().c_str());
}

// A test skipped whole (by the runner, for a setting this machine lacks, or
// by its program, every case of which skipped) that the bundle's table of
// expected skips does not name fails: it hid a test that had to run.
void CheckSkip(const Test& test, Result& result, const Bundle& bundle) {
    if (result.kind != Result::Skipped) return;
    if (std::find(bundle.expectedSkips.begin(), bundle.expectedSkips.end(), test.name) != bundle.expectedSkips.end())
        return;
    result.kind = Result::Failed;
    result.reason = "an unexpected skip (" + result.reason +
                    "): no test may be skipped that the table of expected skips does not name";
}

int RunAll(int argc, wchar_t** argv) {
    const std::optional<Options> parsed = ParseOptions(argc, argv);
    if (!parsed) {
        Print(kUsage);
        return 2;
    }
    const Options& options = *parsed;
    const std::wstring bundle = FolderOf(ThisProgram());
    std::string error;
    const std::optional<Bundle> read = ReadBundle(bundle, &error);
    if (!read) {
        Print("Quellis-tests: " + error + "\n");
        return 2;
    }
    // Both builds where the system runs 64-bit programs; a 32-bit Windows
    // runs only the 32-bit ones.
    const std::wstring programs = !options.programs.empty() ? options.programs : SystemIs64Bit() ? L"" : L"32";
    std::vector<const Test*> tests;
    int index = 0;
    for (const Test& test : read->tests) {
        if (!Selected(test, options, programs)) continue;
        if (index++ % options.shards == options.shard - 1) tests.push_back(&test);
    }
    const Machine machine = ThisMachine();
    if (options.machine || options.list) {
        if (options.machine) Print(machine.line + "\n");
        if (options.list)
            for (const Test* test : tests) Print(Narrow(test->FullName()) + "\n");
        return 0;
    }
    Print("Quellis tests " + read->version + ": " + std::to_string(tests.size()) + " of " +
          std::to_string(read->tests.size()) + " tests");
    if (options.shards > 1) Print(", shard " + std::to_string(options.shard) + "/" + std::to_string(options.shards));
    Print("\nThis machine: " + machine.line + "\n");
    Print("The tests run at these settings; a test that needs others is skipped.\n");
    if (tests.empty()) {
        Print("Quellis-tests: no test is selected\n");
        return 2;
    }
    const bool wineNamed = !options.wine.empty();
    if (wineNamed && !WineVersion()) Print("(--wine " + options.wine + " given, but this is not Wine)\n");
    const std::wstring temporary = MakeTemporaryFolder();
    if (temporary.empty()) {
        Print("Quellis-tests: no temporary folder could be made\n");
        return 2;
    }
    Print("Files of the tests: " + Narrow(temporary) + " (removed at the end)\n\n");
    SetConsoleCtrlHandler(&OnConsoleStop, TRUE);
    // A crashing test program ends at once, without the system's error box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

    std::vector<std::pair<const Test*, Result>> results;
    int passed = 0, failed = 0, skipped = 0;
    bool leftFiles = false;
    std::string stoppedBecause;
    for (const Test* test : tests) {
        if (g_stopped) break;
        const std::wstring folder = temporary + L"\\" + std::to_wstring(results.size() + 1);
        CreateDirectoryW(folder.c_str(), nullptr);
        Result result = Run(*test, bundle, folder, wineNamed ? options.wine.c_str() : nullptr);
        if (!RemoveTreeOnceReleased(folder)) leftFiles = true;
        CheckSkip(*test, result, *read);
        const std::string name = Narrow(test->FullName());
        switch (result.kind) {
            case Result::Passed:
                ++passed;
                Print("passed  " + name + " (" + Summary(result) + ")\n");
                break;
            case Result::Skipped:
                ++skipped;
                Print("skipped " + name + ": " + result.reason + "\n");
                break;
            case Result::Failed:
                ++failed;
                Print("FAILED  " + name + ": " + result.reason + " (" + Summary(result) + ")\n");
                if (!result.output.empty()) Print("---- the end of its output:\n" + result.output + "\n----\n");
                break;
        }
        PrintCases(result);
        const bool stop = result.stopsTheRun;
        if (stop) stoppedBecause = result.reason;
        results.emplace_back(test, std::move(result));
        if (stop) break;
    }
    if (!RemoveTreeOnceReleased(temporary)) leftFiles = true;
    if (leftFiles)
        Print("Quellis-tests: " + Narrow(temporary) + " could not be removed whole; a test left files open\n");
    if (!stoppedBecause.empty())
        Print("Quellis-tests: the run stopped after " + std::to_string(results.size()) + " of " +
              std::to_string(tests.size()) + " tests: " + stoppedBecause + "\n");

    const std::wstring resultsFile = options.results.empty() ? bundle + L"\\results.xml" : options.results;
    const bool written = WriteText(resultsFile, JUnit(results, machine));
    Print("\nResults: " + Narrow(resultsFile) + (written ? "" : " could not be written") + "\n");
    Print("This machine: " + machine.line + "\n");
    const bool everythingSkipped = passed == 0 && failed == 0 && skipped > 0;
    if (everythingSkipped) Print("Every test was skipped: nothing ran here.\n");
    Print(std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " + std::to_string(skipped) +
          " skipped\n");
    if (failed != 0 || leftFiles || !written || g_stopped || !stoppedBecause.empty()) return 1;
    return everythingSkipped ? static_cast<int>(kEveryCaseSkipped) : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int code = RunAll(argc, argv);
    // Started with no arguments, as a double-click starts it: the window
    // stays until the results are read.
    if (argc == 1) {
        Print("\nPress Enter to close this window.\n");
        wchar_t line[8];
        DWORD read = 0;
        ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), line, 8, &read, nullptr);
    }
    return code;
}
