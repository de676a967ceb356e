/*
 * Asks Windows for its version, screen DPI, monitors, screen size and ANSI code page, and holds a
 * test's needs against them. The same small readers serve the machine line, the check of needs and
 * the settings a test is told, so the three agree while the machine stays as it is. No answer is
 * stored here: each call asks the system again. LacksFor goes through a test's needs and leaves
 * the judgement of each to LacksNeed.
 */
#include "machine.h"

#include <windows.h>

#include "text.h"

namespace {

// The DLL must already be loaded, as ntdll.dll is in every Windows process, for GetModuleHandleW
// loads nothing. The result is null where the DLL has no such export, so callers test it before
// the call.
template <class Function>
Function SystemFunction(const wchar_t* dll, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(dll), name)));
}

std::string WindowsVersion() {
    // GetVersionEx answers what the manifest declares; RtlGetVersion the truth.
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (const auto get = SystemFunction<RtlGetVersion>(L"ntdll.dll", "RtlGetVersion")) get(&info);
    SYSTEM_INFO system{};
    // The native call, because GetSystemInfo would tell a 32-bit runner on x64 Windows that the
    // processor is x86.
    GetNativeSystemInfo(&system);
    const char* architecture = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64   ? "x64"
                               : system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL ? "x86"
                               : system.wProcessorArchitecture == 12 /* ARM64 */               ? "ARM64"
                                                                                               : "other";
    return "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
           std::to_string(info.dwBuildNumber) + " (" + architecture + ")";
}

int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    // 96 means 100 percent scaling and 120 means 125 percent. Windows tells a process that is not
    // DPI aware 96 whatever the scaling, so the answer also hangs on how the runner is declared.
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

int MonitorCount() { return GetSystemMetrics(SM_CMONITORS); }

std::string Screen() {
    return std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" + std::to_string(GetSystemMetrics(SM_CYSCREEN));
}

// Called once per monitor, with the string of Monitors behind param. A monitor from 1920 to 3840
// across and 0 to 1080 down adds " 1920,0 1920x1080"; one left of the primary has a negative left
// edge. TRUE asks for the next monitor.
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

// A number of the need's value, or -1 where it holds none.
int NumberOf(const std::wstring& value) {
    // Digits only, six at most, so that std::stoi can neither throw nor overflow.
    if (value.empty() || value.size() > 6 || value.find_first_not_of(L"0123456789") != std::wstring::npos) return -1;
    return std::stoi(value);
}

// DPI and screen size must be equal, while monitors may be more than asked for. unknown is only
// ever set here, never cleared, so the caller starts it as false.
std::string LacksNeed(const std::wstring& variable, const std::wstring& value, const Bundle& bundle, bool* unknown) {
    if (variable == L"QUELLIS_DPI") {
        const int dpi = ScreenDpi();
        return NumberOf(value) == dpi
                   ? std::string()
                   : "needs the screen at " + Narrow(value) + " DPI; this one is at " + std::to_string(dpi) + " DPI";
    }
    if (variable == L"QUELLIS_MONITORS") {
        const int monitors = MonitorCount();
        const int wanted = NumberOf(value);
        // Without the first test, a value that is no number (-1) would be met by every machine.
        return wanted >= 0 && monitors >= wanted
                   ? std::string()
                   : "needs " + Narrow(value) + " monitors; this machine has " + std::to_string(monitors);
    }
    if (variable == L"QUELLIS_SCREEN") {
        return Narrow(value) == Screen() ? std::string()
                                         : "needs a screen of " + Narrow(value) + " pixels; this one is " + Screen();
    }
    // What counts is the locale's code page, not its name, so locales that share one are all met
    // by the same machine. A name the bundle does not list falls through to the unknown setting
    // below.
    if (variable == L"QUELLIS_LANG") {
        for (const Locale& l : bundle.locales) {
            if (l.name != value) continue;
            return l.codePage == GetACP() ? std::string()
                                          : "needs the ANSI code page " + std::to_string(l.codePage) + " (" +
                                                Narrow(l.name) + "); this machine's is " + std::to_string(GetACP());
        }
    }
    *unknown = true;
    return "needs " + Narrow(variable) + "=" + Narrow(value) + ", a setting this runner cannot find on a machine";
}

}  // namespace

const char* WineVersion() {
    using WineGetVersion = const char*(CDECL*)();
    // Only Wine's ntdll.dll exports this function, so finding it is the test for Wine.
    const auto version = SystemFunction<WineGetVersion>(L"ntdll.dll", "wine_get_version");
    return version ? version() : nullptr;
}

bool SystemIs64Bit() {
    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);
    // Everything but x86 counts as 64-bit, ARM64 included.
    return system.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL;
}

Machine ThisMachine() {
    const char* wine = WineVersion();
    Machine m;
    m.line = WindowsVersion() + (wine ? std::string(", Wine ") + wine : ", not Wine") + "; screen at " +
             std::to_string(ScreenDpi()) + " DPI; " + std::to_string(MonitorCount()) + " monitor(s):" + Monitors() +
             "; ANSI code page " + std::to_string(GetACP());
    m.properties = {{"machine", m.line},
                    {"windows", WindowsVersion()},
                    {"wine", wine ? wine : "not Wine"},
                    {"dpi", std::to_string(ScreenDpi())},
                    {"monitors", std::to_string(MonitorCount()) + ":" + Monitors()},
                    {"ansi_code_page", std::to_string(GetACP())}};
    return m;
}

std::string LacksFor(const Test& test, const Bundle& bundle, bool* unknown) {
    for (const auto& [variable, value] : test.needs) {
        const std::string lacks = LacksNeed(variable, value, bundle, unknown);
        // The first need that is lacking gives the reason, and those after it are not looked at.
        if (!lacks.empty()) return lacks;
    }
    return "";
}

std::vector<std::pair<std::wstring, std::wstring>> MachineSettings() {
    // A PC is as it is: a test runs at its settings (those it needs checked
    // first) and is told them, as the rig tells an entry the machine it made
    // for it (tests/support/premises.h).
    return {{L"QUELLIS_MACHINE", L"pc"},
            {L"QUELLIS_CODE_PAGE", std::to_wstring(GetACP())},
            {L"QUELLIS_DPI", std::to_wstring(ScreenDpi())},
            {L"QUELLIS_MONITORS", std::to_wstring(MonitorCount())},
            {L"QUELLIS_SCREEN", Widen(Screen())}};
}
