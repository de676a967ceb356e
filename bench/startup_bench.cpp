// Start-up of Quellis.exe beside the floor, a bare dialog with the same
// resources (bare_dialog.cpp): each program is launched ROUNDS times,
// alternately, in this one Wine session, and every launch is timed from
// CreateProcessW until the program's dialog is visible; then the dialog is
// cancelled and the program waited for. One warm-up launch of each goes
// first and is not counted. Then each program is launched once more with
// Wine's DLL trace (WINEDEBUG=+pid,+loaddll) in its environment, and the
// DLLs it loaded before its dialog showed are read from the trace.
//
//   startup_bench ROUNDS TRACE QUELLIS BARE
//
// TRACE is the file that this program's standard error (which Wine's trace
// of the programs it starts goes to) is written to. Prints both medians,
// their ratio and both DLL lists; judges nothing.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

struct Program {
    const wchar_t* path;
    const char* name;
    std::vector<double> milliseconds;
    std::set<std::string> dlls;  // loaded before the dialog showed
};

struct Search {
    DWORD process;
    HWND dialog;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM lParam) {
    auto* search = reinterpret_cast<Search*>(lParam);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t className[16] = L"";
    GetClassNameW(window, className, 16);
    if (process != search->process || lstrcmpW(className, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
    search->dialog = window;
    return FALSE;
}

double Now() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// This program's environment with WINEDEBUG set to trace, as a block for
// CreateProcessW.
std::wstring TracingEnvironment(const wchar_t* trace) {
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry; entry += lstrlenW(entry) + 1) {
        if (_wcsnicmp(entry, L"WINEDEBUG=", 10) != 0) block.append(entry).push_back(L'\0');
    }
    FreeEnvironmentStringsW(strings);
    block.append(L"WINEDEBUG=").append(trace).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

struct Launched {
    double milliseconds;  // until the dialog showed
    DWORD process;
};

// Launches the program and waits for its dialog; with a trace, marks on
// standard error the moment the dialog was found. Then cancels the dialog
// and waits for the end. Ends this program if the dialog never shows.
Launched Launch(const Program& program, const wchar_t* trace) {
    std::wstring commandLine = L"\"" + std::wstring(program.path) + L"\"";
    std::wstring environment = trace ? TracingEnvironment(trace) : L"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    const double start = Now();
    if (!CreateProcessW(program.path, commandLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        trace ? environment.data() : nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "startup_bench: cannot start %s (error %lu)\n", program.name, GetLastError());
        std::exit(1);
    }
    Search search = {process.dwProcessId, nullptr};
    double shown = -1;
    while (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT && Now() - start < 60000) {
        EnumWindows(&FindDialog, reinterpret_cast<LPARAM>(&search));
        if (search.dialog) {
            shown = Now() - start;
            break;
        }
        Sleep(1);
    }
    if (trace) {
        std::fprintf(stderr, "startup_bench: dialog of %04lx shown\n", process.dwProcessId);
        std::fflush(stderr);
        Sleep(300);  // what loads after the dialog shows lands after the mark
    }
    if (search.dialog) PostMessageW(search.dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (shown < 0) {
        std::fprintf(stderr, "startup_bench: %s showed no dialog\n", program.name);
        std::exit(1);
    }
    return {shown, process.dwProcessId};
}

// The file name of a path, in lower case (DLL names are ASCII).
std::string LowerFileName(const std::string& path) {
    std::string file = path.substr(path.find_last_of("\\/") + 1);
    std::transform(file.begin(), file.end(), file.begin(), [](unsigned char c) { return std::tolower(c); });
    return file;
}

std::string Narrow(const wchar_t* text) {
    std::string narrow;
    for (; *text; ++text) narrow.push_back(static_cast<char>(*text));
    return narrow;
}

// The DLLs that the trace shows the process loading before its mark, by file
// name in lower case, the program itself left out.
std::set<std::string> DllsBeforeDialog(const wchar_t* traceFile, DWORD process, const std::string& exe) {
    char prefix[16];
    std::snprintf(prefix, sizeof(prefix), "%04lx:", process);
    char mark[64];
    std::snprintf(mark, sizeof(mark), "startup_bench: dialog of %04lx shown", process);
    std::set<std::string> dlls;
    std::ifstream trace(traceFile);
    for (std::string line; std::getline(trace, line);) {
        if (line.find(mark) != std::string::npos) break;
        const std::size_t loaded = line.find(":trace:loaddll:");
        const std::size_t name = line.find("Loaded L\"");
        if (line.rfind(prefix, 0) != 0 || loaded == std::string::npos || name == std::string::npos) continue;
        const std::size_t end = line.find('"', name + 9);
        const std::string file = LowerFileName(line.substr(name + 9, end - name - 9));
        if (file != exe) dlls.insert(file);
    }
    return dlls;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void PrintDlls(const char* title, const std::set<std::string>& dlls) {
    std::printf("  %s (%u):", title, static_cast<unsigned>(dlls.size()));
    for (const std::string& dll : dlls) std::printf(" %s", dll.c_str());
    std::printf("\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: startup_bench ROUNDS TRACE QUELLIS BARE\n");
        return 2;
    }
    const int rounds = _wtoi(argv[1]);
    const wchar_t* traceFile = argv[2];
    Program programs[2] = {{argv[3], "Quellis.exe", {}, {}}, {argv[4], "bare dialog", {}, {}}};

    for (const Program& p : programs) Launch(p, nullptr);  // warm-up
    for (int round = 0; round < rounds; ++round) {
        // Each goes first in every other round.
        for (int i = 0; i < 2; ++i) {
            Program& p = programs[(round + i) % 2];
            p.milliseconds.push_back(Launch(p, nullptr).milliseconds);
        }
    }
    for (Program& p : programs)
        p.dlls = DllsBeforeDialog(traceFile, Launch(p, L"+pid,+loaddll").process, LowerFileName(Narrow(p.path)));

    const double quellis = Median(programs[0].milliseconds), bare = Median(programs[1].milliseconds);
    std::printf("launch to dialog, median of %d alternating launches each:\n", rounds);
    for (const Program& p : programs) {
        const auto [low, high] = std::minmax_element(p.milliseconds.begin(), p.milliseconds.end());
        std::printf("  %-12s %7.1f ms  (%.1f to %.1f)\n", p.name, Median(p.milliseconds), *low, *high);
    }
    std::printf("  ratio        %7.2f\n", quellis / bare);
    std::printf("DLLs loaded before the dialog showed:\n");
    for (const Program& p : programs) PrintDlls(p.name, p.dlls);
    std::set<std::string> only;
    std::set_difference(programs[0].dlls.begin(), programs[0].dlls.end(), programs[1].dlls.begin(),
                        programs[1].dlls.end(), std::inserter(only, only.end()));
    PrintDlls("only Quellis.exe", only);
    only.clear();
    std::set_difference(programs[1].dlls.begin(), programs[1].dlls.end(), programs[0].dlls.begin(),
                        programs[0].dlls.end(), std::inserter(only, only.end()));
    PrintDlls("only the bare dialog", only);
    return 0;
}
