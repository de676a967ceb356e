/*
 * Writes the results in three forms: lines on the console for each test, one line that gathers the
 * skipped cases of all tests, and the JUnit XML. All three read the same Result records and change
 * none of them. In the XML each test becomes a suite and each of its cases a testcase; a test
 * whose cases do not explain its outcome gets a testcase of its own. The counts are summed per
 * suite first and then into the totals, which is why the outer element is put together last.
 */
#include "report.h"

#include "text.h"

namespace {

std::string Summary(const Result& result) {
    int skipped = 0;
    // The comparison adds 1 for a skipped case and 0 for the others.
    for (const Case& c : result.cases) skipped += c.outcome == Case::Skipped;
    std::string summary = std::to_string(result.cases.size()) + " cases";
    if (skipped) summary += ", " + std::to_string(skipped) + " skipped";
    return summary + ", " + Seconds(result.seconds) + " s";
}

std::string Indented(const std::string& text, const std::string& indent) {
    std::string indented = indent;
    // Every line after a newline gets the indent too: "a\nb" with two spaces becomes "  a\n  b".
    for (const char c : text) indented += c == '\n' ? "\n" + indent : std::string(1, c);
    return indented;
}

// inner is put in as it stands, being XML already, so the caller must escape the texts within it;
// the other arguments are escaped here.
std::string CaseXml(const std::string& suite, const std::string& name, const std::string& seconds,
                    const std::string& inner) {
    return "    <testcase classname=\"" + XmlEscaped(suite) + "\" name=\"" + XmlEscaped(name) + "\" time=\"" +
           XmlEscaped(seconds) + "\"" + (inner.empty() ? "/>\n" : ">" + inner + "</testcase>\n");
}

}  // namespace

void PrintResult(const Test& test, const Result& result) {
    const std::string name = Narrow(test.FullName());
    switch (result.kind) {
        case Result::Passed: Print("passed  " + name + " (" + Summary(result) + ")\n"); break;
        case Result::Skipped: Print("skipped " + name + ": " + result.reason + "\n"); break;
        case Result::Failed:
            Print("FAILED  " + name + ": " + result.reason + " (" + Summary(result) + ")\n");
            if (!result.output.empty()) Print("---- the end of its output:\n" + result.output + "\n----\n");
            break;
    }
    // The cases are listed whatever the test's own result, so a test that passed still shows those
    // it skipped.
    for (const Case& c : result.cases) {
        if (c.outcome == Case::Failed) Print("    failed " + c.name + ":\n" + Indented(c.message, "      ") + "\n");
        if (c.outcome == Case::Skipped) Print("    skipped " + c.name + ": " + c.message + "\n");
    }
}

std::string SkippedCasesLine(const Results& results) {
    int count = 0;
    std::string names;
    for (const auto& [test, result] : results) {
        for (const Case& c : result.cases) {
            if (c.outcome != Case::Skipped) continue;
            // The count before this case decides the comma: the first name gets none, each later
            // one does.
            names += (count++ ? ", " : "") + Narrow(test->FullName()) + " " + c.name;
        }
    }
    return count ? "Skipped cases (" + std::to_string(count) + "): " + names : "";
}

std::string JUnit(const Results& results, const Machine& machine) {
    // The machine the results are of, in every suite, so that a file from a
    // PC or a hosted runner can be read without its console.
    std::string properties = "    <properties>\n";
    // Built once, as the same block goes into every suite.
    for (const auto& [name, value] : machine.properties)
        properties += "      <property name=\"" + XmlEscaped(name) + "\" value=\"" + XmlEscaped(value) + "\"/>\n";
    properties += "    </properties>\n";
    int tests = 0, failures = 0, skipped = 0;
    double seconds = 0;
    std::string suites;
    for (const auto& [test, result] : results) {
        // Build and name are joined by a dot here, not by the slash of FullName that the console
        // shows.
        const std::string suite = Narrow(test->build + L"." + test->name);
        std::string cases;
        int suiteFailures = 0, suiteSkipped = 0, suiteTests = 0;
        for (const Case& c : result.cases) {
            ++suiteTests;
            std::string inner;
            if (c.outcome == Case::Failed) {
                ++suiteFailures;
                inner = "<failure message=\"" + XmlEscaped(c.message) + "\"/>";
            } else if (c.outcome == Case::Skipped) {
                ++suiteSkipped;
                inner = "<skipped message=\"" + XmlEscaped(c.message) + "\"/>";
            }
            cases += CaseXml(suite, c.name, c.seconds, inner);
        }
        // The test itself, where its cases say nothing of it: skipped, not
        // started, or failed outside its cases.
        const bool failedOutside = result.kind == Result::Failed && suiteFailures == 0;
        // A program whose 5 cases passed but whose run failed gives tests 6 and failures 1;
        // without the added entry the suite would look passed. Where a case has failed already,
        // none is added, so that failure is not counted twice.
        if (result.kind == Result::Skipped || failedOutside) {
            ++suiteTests;
            if (result.kind == Result::Skipped) {
                ++suiteSkipped;
                cases += CaseXml(suite, suite, Seconds(result.seconds),
                                 "<skipped message=\"" + XmlEscaped(result.reason) + "\"/>");
            } else {
                ++suiteFailures;
                cases += CaseXml(suite, suite, Seconds(result.seconds),
                                 "<failure message=\"" + XmlEscaped(result.reason) + "\">" + XmlEscaped(result.output) +
                                     "</failure>");
            }
        }
        tests += suiteTests;
        failures += suiteFailures;
        skipped += suiteSkipped;
        // The sum of the tests' own run times, not of their cases' seconds, so time spent outside
        // the cases is in it.
        seconds += result.seconds;
        // Each failure is counted under failures, whether of a case or of the run itself, so
        // errors stays 0.
        suites += "  <testsuite name=\"" + XmlEscaped(suite) + "\" tests=\"" + std::to_string(suiteTests) +
                  "\" failures=\"" + std::to_string(suiteFailures) + "\" skipped=\"" + std::to_string(suiteSkipped) +
                  "\" errors=\"0\" time=\"" + Seconds(result.seconds) + "\">\n" + properties + cases;
        // The output is kept for a failed test even where one of its cases holds the failure,
        // since the case carries only its own message.
        if (result.kind == Result::Failed) suites += "    <system-out>" + XmlEscaped(result.output) + "</system-out>\n";
        suites += "  </testsuite>\n";
    }
    // The totals are known only after the loop, so the suites are collected first and wrapped
    // here.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"Quellis tests\" tests=\"" +
           std::to_string(tests) + "\" failures=\"" + std::to_string(failures) + "\" skipped=\"" +
           std::to_string(skipped) + "\" errors=\"0\" time=\"" + Seconds(seconds) + "\">\n" + suites +
           "</testsuites>\n";
}
