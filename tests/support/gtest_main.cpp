// The main of every GoogleTest program. GoogleTest alone exits 0 when its
// filter selects nothing, so a renamed suite would leave an entry that
// filters for it passing on nothing. Here a run fails when it ran no test,
// and when a pattern of the filter (other than after '-') names no test of
// the program, so that an entry cannot quietly lose a case it lists.
//
// On Windows the program ends itself with TerminateProcess, its output
// flushed, rather than returning: Wine gives a process that returns from
// main (ExitProcess) one second between telling its wineserver it ends and
// the end of the C library's exit (the atexit handlers and library
// destructors of Wine's own Unix side), and then kills it (SIGKILL); under
// emulation on a busy machine that second is too short, and the run that
// waited for the program sees it killed, its exit code lost, though every
// case passed. A process that terminates itself ends at once (_exit), with
// its exit code.
//
// A run whose every selected case was skipped (GTEST_SKIP: the machine lacks
// what they need) did not pass either: it prints the marker line
//   [ SKIPPED  ] every test of this run was skipped
// and exits with kAllSkipped (77), which ctest reads as skipped
// (SKIP_RETURN_CODE) and the bundle's runner may too. A failure wins over
// a skip: a run with a failed case exits 1. A global environment whose SetUp
// skips or fails fatally stops every case: GoogleTest then runs none and
// counts them passed; here each of them is skipped, or failed, with the
// environment's reason, in the summary at the end of the output as in the
// case lines.
//
// Every skipped case is named at the end of the output, one line each,
//   [ SKIPPED  ] case Suite.Name: its reason
// so that a run whose other cases passed cannot hide it (scripts/test reads
// these lines). Where QUELLIS_CASE_LINES names a file, one line per case
// goes there too, for the bundle's runner:
//   passed|failed|skipped <TAB> seconds <TAB> Suite.Name <TAB> message
// the message's backslashes, tabs and line ends written as \\, \t and \n.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kAllSkipped = 77;

int Exit(int code) {
    std::fflush(nullptr);
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
#endif
    return code;
}

// GoogleTest's filter patterns: '*' any run of characters, '?' any one; in
// its case, as GoogleTest matches them (the bundle runner's --filter, typed
// by a person at a PC, takes any case on purpose).
bool Matches(const char* pattern, const char* name) {
    if (*pattern == '\0') return *name == '\0';
    if (*pattern == '*') return Matches(pattern + 1, name) || (*name != '\0' && Matches(pattern, name + 1));
    if (*name == '\0') return false;
    return (*pattern == '?' || *pattern == *name) && Matches(pattern + 1, name + 1);
}

// The patterns before the filter's '-', each of which must name a test.
std::vector<std::string> PositivePatterns(const std::string& filter) {
    std::vector<std::string> patterns;
    const std::string positive = filter.substr(0, filter.find('-'));
    size_t begin = 0;
    while (begin <= positive.size()) {
        size_t end = positive.find(':', begin);
        if (end == std::string::npos) end = positive.size();
        if (end > begin) patterns.push_back(positive.substr(begin, end - begin));
        begin = end + 1;
    }
    return patterns;
}

bool NamesATest(const std::string& pattern) {
    const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
    for (int suite = 0; suite < tests.total_test_suite_count(); ++suite) {
        const testing::TestSuite& cases = *tests.GetTestSuite(suite);
        for (int test = 0; test < cases.total_test_count(); ++test) {
            const std::string name = std::string(cases.name()) + "." + cases.GetTestInfo(test)->name();
            if (Matches(pattern.c_str(), name.c_str())) return true;
        }
    }
    return false;
}

// One case's outcome, as the end of the output and the case lines give it.
struct CaseOutcome {
    std::string name;
    const char* outcome;
    double seconds;
    std::string message;
};

// What a case's results say: each failure with its place, or the skip's reason.
std::string MessageOf(const testing::TestResult& result) {
    std::string message;
    for (int part = 0; part < result.total_part_count(); ++part) {
        const testing::TestPartResult& r = result.GetTestPartResult(part);
        if (r.type() == testing::TestPartResult::kSuccess) continue;
        if (!message.empty()) message += "\n";
        if (r.failed() && r.file_name())
            message += std::string(r.file_name()) + ":" + std::to_string(r.line_number()) + ": ";
        message += r.summary();
    }
    return message;
}

// Every case the run selected. A skip or a failure in a global environment's
// SetUp lies in the run's own result, not in any case's; a case it stopped
// never started.
std::vector<CaseOutcome> Outcomes() {
    const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
    const testing::TestResult& global = tests.ad_hoc_test_result();
    const bool environment_skipped = global.Skipped();
    const bool environment_failed = global.Failed();
    std::vector<CaseOutcome> outcomes;
    for (int suite = 0; suite < tests.total_test_suite_count(); ++suite) {
        const testing::TestSuite& cases = *tests.GetTestSuite(suite);
        for (int test = 0; test < cases.total_test_count(); ++test) {
            const testing::TestInfo& info = *cases.GetTestInfo(test);
            if (!info.should_run()) continue;
            const testing::TestResult& result = *info.result();
            CaseOutcome c{std::string(cases.name()) + "." + info.name(), "passed", result.elapsed_time() / 1000.0,
                          MessageOf(result)};
            if (result.Failed()) {
                c.outcome = "failed";
            } else if (environment_failed && result.start_timestamp() == 0) {
                c.outcome = "failed";
                c.message = "a global environment failed, so this case never ran: " + MessageOf(global);
            } else if (environment_skipped) {
                c.outcome = "skipped";
                c.message = "a global environment skipped every case: " + MessageOf(global);
            } else if (result.Skipped()) {
                c.outcome = "skipped";
            }
            outcomes.push_back(c);
        }
    }
    return outcomes;
}

// GoogleTest's own printer, but for the summary of a run whose global
// environment stopped every case: that one counts the cases that never ran
// as passed, so it is written here from their outcomes instead.
class Summary : public testing::EmptyTestEventListener {
public:
    explicit Summary(testing::TestEventListener* printer) : printer_(printer) {}
    ~Summary() override { delete printer_; }

    void OnTestProgramStart(const testing::UnitTest& u) override { printer_->OnTestProgramStart(u); }
    void OnTestIterationStart(const testing::UnitTest& u, int i) override { printer_->OnTestIterationStart(u, i); }
    void OnEnvironmentsSetUpStart(const testing::UnitTest& u) override { printer_->OnEnvironmentsSetUpStart(u); }
    void OnEnvironmentsSetUpEnd(const testing::UnitTest& u) override { printer_->OnEnvironmentsSetUpEnd(u); }
    void OnTestSuiteStart(const testing::TestSuite& s) override { printer_->OnTestSuiteStart(s); }
    void OnTestStart(const testing::TestInfo& t) override { printer_->OnTestStart(t); }
    void OnTestPartResult(const testing::TestPartResult& r) override { printer_->OnTestPartResult(r); }
    void OnTestEnd(const testing::TestInfo& t) override { printer_->OnTestEnd(t); }
    void OnTestSuiteEnd(const testing::TestSuite& s) override { printer_->OnTestSuiteEnd(s); }
    void OnEnvironmentsTearDownStart(const testing::UnitTest& u) override { printer_->OnEnvironmentsTearDownStart(u); }
    void OnEnvironmentsTearDownEnd(const testing::UnitTest& u) override { printer_->OnEnvironmentsTearDownEnd(u); }
    void OnTestProgramEnd(const testing::UnitTest& u) override { printer_->OnTestProgramEnd(u); }

    void OnTestIterationEnd(const testing::UnitTest& u, int iteration) override;

private:
    testing::TestEventListener* printer_;
};

void Summary::OnTestIterationEnd(const testing::UnitTest& u, int iteration) {
    const testing::TestResult& global = u.ad_hoc_test_result();
    if (!global.Failed() && !global.Skipped()) return printer_->OnTestIterationEnd(u, iteration);
    std::vector<CaseOutcome> stopped;
    for (const CaseOutcome& c : Outcomes())
        if (c.message.rfind("a global environment", 0) == 0) stopped.push_back(c);
    if (stopped.empty()) return printer_->OnTestIterationEnd(u, iteration);
    std::printf("[==========] %d tests selected, none of them ran: a global environment stopped them.\n",
                static_cast<int>(stopped.size()));
    const char* label = std::string(stopped[0].outcome) == "failed" ? "[  FAILED  ]" : "[  SKIPPED ]";
    std::printf("%s %d tests, listed below:\n", label, static_cast<int>(stopped.size()));
    for (const CaseOutcome& c : stopped) std::printf("%s %s\n", label, c.name.c_str());
    std::fflush(stdout);
}

std::string OneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        if (c == '\\')
            line += "\\\\";
        else if (c == '\t')
            line += "\\t";
        else if (c == '\n')
            line += "\\n";
        else if (c != '\r')
            line += c;
    }
    return line;
}

void WriteCaseLines(const std::vector<CaseOutcome>& outcomes) {
    const char* path = std::getenv("QUELLIS_CASE_LINES");
    if (!path || !*path) return;
    if (FILE* file = std::fopen(path, "wb")) {
        for (const CaseOutcome& c : outcomes)
            std::fprintf(file, "%s\t%.3f\t%s\t%s\n", c.outcome, c.seconds, c.name.c_str(), OneLine(c.message).c_str());
        std::fclose(file);
    }
}

}  // namespace

// The rig names each entry's report (QUELLIS_REPORT, from its CMakeLists)
// and each stage the folder of its run's reports (QUELLIS_TEST_REPORTS), so
// that two stages that run the same entries from one build folder at once
// (the twin on Wine 8 and on Wine 10) keep their reports apart. GoogleTest
// writes the report only when the program reaches its normal end. A
// --gtest_output on the command line still wins.
void NameTheReport() {
    const char* folder = std::getenv("QUELLIS_TEST_REPORTS");
    const char* name = std::getenv("QUELLIS_REPORT");
    if (!folder || !*folder || !name || !*name) return;
    std::string path = folder;
#ifdef _WIN32
    if (path[0] == '/') path = "Z:" + path;  // a path of the rig's host: Wine's drive Z: is its root
#endif
    testing::GTEST_FLAG(output) = "xml:" + path + "/" + name + ".xml";
}

int main(int argc, char** argv) {
    NameTheReport();
    testing::InitGoogleTest(&argc, argv);
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    listeners.Append(new Summary(listeners.Release(listeners.default_result_printer())));
    const int result = RUN_ALL_TESTS();
    if (testing::GTEST_FLAG(list_tests)) return Exit(result);
    const std::vector<CaseOutcome> outcomes = Outcomes();
    WriteCaseLines(outcomes);
    int skipped = 0;
    for (const CaseOutcome& c : outcomes) {
        if (std::string(c.outcome) != "skipped") continue;
        ++skipped;
        std::printf("[ SKIPPED  ] case %s: %s\n", c.name.c_str(), OneLine(c.message).c_str());
    }
    bool nothing_missing = true;
    for (const std::string& pattern : PositivePatterns(testing::GTEST_FLAG(filter))) {
        if (!NamesATest(pattern)) {
            std::printf("[  ERROR   ] the filter's pattern \"%s\" names no test of this program\n", pattern.c_str());
            nothing_missing = false;
        }
    }
    if (outcomes.empty()) {
        std::printf("[  ERROR   ] no test ran: the filter \"%s\" selected none\n", testing::GTEST_FLAG(filter).c_str());
        nothing_missing = false;
    }
    const bool all_skipped = !outcomes.empty() && skipped == static_cast<int>(outcomes.size());
    if (nothing_missing && result == 0 && all_skipped) {
        std::printf("[ SKIPPED  ] every test of this run was skipped\n");
        return Exit(kAllSkipped);
    }
    return Exit(nothing_missing ? result : 1);
}
