// Quellis-tests.exe, the runner of the test bundle (scripts/test-bundle): runs
// the Windows tests of the suite on any Windows PC, from the bundle's folder,
// with nothing installed. tests.txt beside it lists the tests as ctest runs
// them, with what each needs of the machine (bundle_file.h).
//
//   Quellis-tests.exe                      everything; the window stays open
//   Quellis-tests.exe [--programs 32|64] [--filter PATTERN] [--shard I/N]
//                     [--results FILE] [--exit-code-file FILE] [--wine MAJOR]
//                     [--list] [--machine]
//
// One test program runs at a time (a desktop has one keyboard focus), with
// its own settings and deadline; every file it or the runner makes lies under
// one temporary folder of the runner's own, removed at the end. A test that
// needs a setting this machine lacks is skipped, with the reason; a case
// skipped that the bundle's table of expected skips does not name fails its
// test. One line per test as it ends; at the end results.xml, the machine
// line again, the skipped cases, and "N passed, N failed, N skipped". Exit
// code 0 only if nothing failed and something ran, 77 if every test was
// skipped.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bundle_file.h"
#include "files.h"
#include "launch.h"
#include "machine.h"
#include "options.h"
#include "report.h"
#include "test_run.h"
#include "text.h"

namespace {

// The file --exit-code-file names, open from the start, so that a crash
// needs to open nothing; and the runner's output, for the crash's line.
HANDLE g_exitCodeFile = INVALID_HANDLE_VALUE;
HANDLE g_output = INVALID_HANDLE_VALUE;

void WriteExitCode(const char* text, DWORD size) {
    if (g_exitCodeFile == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    SetFilePointer(g_exitCodeFile, 0, nullptr, FILE_BEGIN);
    WriteFile(g_exitCodeFile, text, size, &written, nullptr);
    SetEndOfFile(g_exitCodeFile);
}

// The runner ends as the suite's test programs do (tests/support/gtest_main.cpp):
// terminating itself, its output flushed, so that a Wine under load cannot
// kill a slow exit and lose its code. Its code, in full, also goes into the
// file --exit-code-file names: Wine hands on only its low 8 bits.
[[noreturn]] void Exit(unsigned long code) {
    const std::string text = ExitCodeText(code) + "\n";
    WriteExitCode(text.data(), static_cast<DWORD>(text.size()));
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));
}

// The line a crash writes, whole but for its code's hex digits and name:
// a crash may come with the heap broken or a lock of the C runtime held, so
// the handler allocates nothing, calls nothing of the C runtime and opens
// nothing; it fills in the code and writes to the handles opened before.
constexpr char kCrashed[] = "Quellis-tests: the runner crashed: ";
char g_crashLine[sizeof(kCrashed) + 64] = "Quellis-tests: the runner crashed: 0x";

LONG WINAPI OnCrash(EXCEPTION_POINTERS* exception) {
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    char* const text = g_crashLine + sizeof(kCrashed) - 1;  // "0x..." on
    char* at = text + 2;
    for (int shift = 28; shift >= 0; shift -= 4) *at++ = "0123456789ABCDEF"[(code >> shift) & 0xF];
    const char* const name = ExitCodeName(code);
    for (const char* c = name; *c && at < g_crashLine + sizeof(g_crashLine) - 1; ++c) *at++ = *c;
    *at++ = '\n';
    DWORD written = 0;
    if (g_output != INVALID_HANDLE_VALUE) WriteFile(g_output, g_crashLine, at - g_crashLine, &written, nullptr);
    WriteExitCode(text, static_cast<DWORD>(at - text));
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

struct Run {
    Results results;
    int passed = 0, failed = 0, skipped = 0;
    bool leftFiles = false;
    std::string stoppedBecause;
};

Run RunEach(const std::vector<const Test*>& tests, const Bundle& bundle, const std::wstring& bundleFolder,
            const std::wstring& temporary, const char* wine) {
    Run run;
    for (const Test* test : tests) {
        if (StopAsked()) break;
        const std::wstring folder = temporary + L"\\" + std::to_wstring(run.results.size() + 1);
        CreateDirectoryW(folder.c_str(), nullptr);
        Result result = RunTest(*test, bundle, bundleFolder, folder, wine);
        if (!RemoveTreeOnceReleased(folder)) run.leftFiles = true;
        PrintResult(*test, result);
        run.passed += result.kind == Result::Passed;
        run.failed += result.kind == Result::Failed;
        run.skipped += result.kind == Result::Skipped;
        const bool stop = result.stopsTheRun;
        if (stop) run.stoppedBecause = result.reason;
        run.results.emplace_back(test, std::move(result));
        if (stop) break;
    }
    return run;
}

unsigned long RunAll(int argc, wchar_t** argv) {
    const std::optional<Options> parsed = ParseOptions(argc, argv);
    if (!parsed) {
        Print(kUsage);
        return 2;
    }
    const Options& options = *parsed;
    if (options.exitCodeToName) {
        Print(ExitCodeText(*options.exitCodeToName) + "\n");
        return 0;
    }
    if (!options.exitCodeFile.empty()) {
        g_exitCodeFile = CreateFileW(options.exitCodeFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (g_exitCodeFile == INVALID_HANDLE_VALUE) {
            Print("Quellis-tests: the exit code file " + Narrow(options.exitCodeFile) + " cannot be written\n");
            return 2;
        }
    }

    // Read the bundle.
    const std::wstring bundleFolder = FolderOf(ThisProgram());
    std::string error;
    const std::optional<Bundle> bundle = ReadBundle(bundleFolder, &error);
    if (!bundle) {
        Print("Quellis-tests: " + error + "\n");
        return 2;
    }

    // Select: both builds where the system runs 64-bit programs; a 32-bit
    // Windows runs only the 32-bit ones.
    const std::wstring programs = !options.programs.empty() ? options.programs : SystemIs64Bit() ? L"" : L"32";
    std::vector<std::wstring> unmatched;
    std::vector<const Test*> tests;
    int index = 0;
    for (const Test* test : Select(*bundle, options, programs, &unmatched))
        if (index++ % options.shards == options.shard - 1) tests.push_back(test);
    const auto selectionErrors = [&] {
        const std::string of =
            programs.empty() ? "" : " of the " + std::string(programs == L"32" ? "32-bit" : "x86_64") + " programs";
        for (const std::wstring& pattern : unmatched)
            Print("Quellis-tests: the filter's pattern \"" + Narrow(pattern) + "\" names no test" + of + "\n");
        if (tests.empty()) Print("Quellis-tests: no test is selected\n");
        return !unmatched.empty() || tests.empty();
    };
    const Machine machine = ThisMachine();
    if (options.machine || options.list) {
        if (options.machine) Print(machine.line + "\n");
        if (options.list && selectionErrors()) return 2;
        if (options.list)
            for (const Test* test : tests) Print(Narrow(test->FullName()) + "\n");
        return 0;
    }
    Print("Quellis tests " + bundle->version + ": " + std::to_string(tests.size()) + " of " +
          std::to_string(bundle->tests.size()) + " tests");
    if (options.shards > 1) Print(", shard " + std::to_string(options.shard) + "/" + std::to_string(options.shards));
    Print("\nThis machine: " + machine.line + "\n");
    Print("The tests run at these settings; a test that needs others is skipped.\n");
    if (selectionErrors()) return 2;
    const bool wineNamed = !options.wine.empty();
    if (wineNamed && !WineVersion()) Print("(--wine " + options.wine + " given, but this is not Wine)\n");
    const std::wstring temporary = MakeTemporaryFolder();
    if (temporary.empty()) {
        Print("Quellis-tests: no temporary folder could be made\n");
        return 2;
    }
    Print("Files of the tests: " + Narrow(temporary) + " (removed at the end)\n\n");
    ListenForStop();
    // A crashing test program ends at once, without the system's error box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

    // Run each test.
    Run run = RunEach(tests, *bundle, bundleFolder, temporary, wineNamed ? options.wine.c_str() : nullptr);
    if (!RemoveTreeOnceReleased(temporary)) run.leftFiles = true;
    if (run.leftFiles)
        Print("Quellis-tests: " + Narrow(temporary) + " could not be removed whole; a test left files open\n");
    if (StopAsked())
        Print("Quellis-tests: stopped after " + std::to_string(run.results.size()) + " of " +
              std::to_string(tests.size()) + " tests\n");
    if (!run.stoppedBecause.empty())
        Print("Quellis-tests: the run stopped after " + std::to_string(run.results.size()) + " of " +
              std::to_string(tests.size()) + " tests: " + run.stoppedBecause + "\n");

    // Write the results.
    const std::wstring resultsFile = options.results.empty() ? bundleFolder + L"\\results.xml" : options.results;
    const bool written = WriteText(resultsFile, JUnit(run.results, machine));
    Print("\nResults: " + Narrow(resultsFile) + (written ? "" : " could not be written") + "\n");
    Print("This machine: " + machine.line + "\n");
    const std::string skippedCases = SkippedCasesLine(run.results);
    if (!skippedCases.empty()) Print(skippedCases + "\n");
    const bool everythingSkipped = run.passed == 0 && run.failed == 0 && run.skipped > 0;
    if (everythingSkipped) Print("Every test was skipped: nothing ran here.\n");
    Print(std::to_string(run.passed) + " passed, " + std::to_string(run.failed) + " failed, " +
          std::to_string(run.skipped) + " skipped\n");
    if (run.failed != 0 || run.leftFiles || !written || StopAsked() || !run.stoppedBecause.empty()) return 1;
    return everythingSkipped ? kEveryCaseSkipped : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    g_output = GetStdHandle(STD_OUTPUT_HANDLE);
    SetUnhandledExceptionFilter(&OnCrash);
    const unsigned long code = RunAll(argc, argv);
    // Started with no arguments, as a double-click starts it: the window
    // stays until the results are read.
    if (argc == 1) {
        Print("\nPress Enter to close this window.\n");
        wchar_t line[8];
        DWORD read = 0;
        ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), line, 8, &read, nullptr);
    }
    Exit(code);
}
