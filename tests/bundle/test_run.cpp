#include "test_run.h"

#include <windows.h>

#include <algorithm>

#include "files.h"
#include "launch.h"
#include "machine.h"
#include "not_given.h"
#include "text.h"

namespace {

// The bundle's own folder stands for "{bundle}" in arguments and settings.
std::wstring InBundle(std::wstring text, const std::wstring& bundle) {
    const std::wstring mark = L"{bundle}";
    for (std::size_t at = 0; (at = text.find(mark, at)) != std::wstring::npos; at += bundle.size())
        text.replace(at, mark.size(), bundle);
    return text;
}

std::string ExpectedSkipOf(const Case& c, const Bundle& bundle) {
    for (const auto& [name, reason] : bundle.expectedCaseSkips)
        if (name == c.name) return reason;
    return "";
}

// Where every case was skipped because the PC is not what the test was
// told, that reason; empty otherwise.
std::string NotGivenReason(const std::vector<Case>& cases) {
    const std::string mark = premises::kNotGiven;
    std::string reason;
    for (const Case& c : cases) {
        const std::size_t at = c.message.find(mark);
        if (at == std::string::npos) return "";
        reason = c.message.substr(at);
    }
    return reason;
}

// What the cases and the exit code say, together.
void Judge(Result& result, const Launch& launch, const Test& test, const Bundle& bundle) {
    const auto fail = [&](const std::string& reason) {
        result.kind = Result::Failed;
        result.reason = reason;
    };
    const bool allSkipped =
        !result.cases.empty() &&
        std::all_of(result.cases.begin(), result.cases.end(), [](const Case& c) { return c.outcome == Case::Skipped; });
    std::string unexpected, failed;
    for (const Case& c : result.cases) {
        if (c.outcome == Case::Skipped && ExpectedSkipOf(c, bundle).empty())
            unexpected += (unexpected.empty() ? "" : ", ") + c.name;
        if (c.outcome == Case::Failed) failed += (failed.empty() ? "" : ", ") + c.name;
    }
    // A stop that did not end the program at once says so: its deadline did.
    if (launch.outcome == Launch::PastDeadline) {
        fail("did not end within its deadline of " + std::to_string(test.deadlineSeconds) + " s");
    } else if (launch.outcome == Launch::Stopped || StopAsked()) {
        fail("stopped");
    } else if (launch.exitCode != 0 && launch.exitCode != kEveryCaseSkipped) {
        fail("exit code " + ExitCodeText(launch.exitCode));
    } else if (!failed.empty()) {
        // Whatever the exit code says, a failed case (a line the runner
        // could not read among them) is a failed test.
        fail("exit code " + ExitCodeText(launch.exitCode) + ", yet its case lines show a failure: " + failed);
    } else if (result.cases.empty()) {
        fail("ran no test case");
    } else if (launch.exitCode == kEveryCaseSkipped && !allSkipped) {
        fail("exit code 77 (every case skipped), yet its report shows a case run");
    } else if (allSkipped && !NotGivenReason(result.cases).empty()) {
        // The program found this PC other than the runner told it
        // (tests/support/premises.h): a skip of the whole test, as a need
        // the PC lacks is.
        result.kind = Result::Skipped;
        result.reason = NotGivenReason(result.cases);
    } else if (!unexpected.empty()) {
        // Its other cases passed, or it skipped whole: either way it hid a
        // case that had to run here.
        fail("an unexpected skip of " + unexpected +
             ": no case may be skipped that the table of expected skips does not name");
    } else if (allSkipped) {
        result.kind = Result::Skipped;
        result.reason = "every case was skipped, as the table of expected skips allows";
    }
}

}  // namespace

Result RunTest(const Test& test, const Bundle& bundle, const std::wstring& bundleFolder, const std::wstring& folder,
               const char* wine) {
    Result result;
    bool unknown = false;
    const std::string lacks = LacksFor(test, bundle, &unknown);
    if (!lacks.empty()) {
        // A need the machine lacks is a skip by the table of PC settings; one
        // the runner cannot check is a bundle it was not made for.
        result.kind = unknown ? Result::Failed : Result::Skipped;
        result.reason = lacks;
        return result;
    }
    for (const std::wstring& file : test.requiredFiles) {
        if (!Exists(InBundle(file, bundleFolder))) {
            result.kind = Result::Failed;
            result.reason = "needs " + Narrow(InBundle(file, bundleFolder)) + ", which the bundle does not hold";
            return result;
        }
    }
    std::vector<std::pair<std::wstring, std::wstring>> settings;
    for (const auto& [variable, value] : test.environment)
        settings.emplace_back(variable, InBundle(value, bundleFolder));
    for (const auto& told : MachineSettings()) settings.push_back(told);
    if (wine) settings.emplace_back(L"QUELLIS_WINE", Widen(wine));
    const std::wstring temp = folder + L"\\temp", caseLines = folder + L"\\cases.txt", log = folder + L"\\output.txt";
    CreateDirectoryW(temp.c_str(), nullptr);
    settings.emplace_back(L"TEMP", temp);
    settings.emplace_back(L"TMP", temp);
    settings.emplace_back(L"QUELLIS_CASE_LINES", caseLines);

    std::vector<std::wstring> arguments;
    for (const std::wstring& argument : test.arguments) arguments.push_back(InBundle(argument, bundleFolder));
    const Launch launch = RunInJob(InBundle(L"{bundle}\\" + test.program, bundleFolder), arguments, settings, folder,
                                   log, test.deadlineSeconds);
    result.seconds = launch.seconds;
    if (launch.outcome == Launch::NotStarted || launch.outcome == Launch::NoJob) {
        result.kind = Result::Failed;
        result.reason = launch.reason;
        result.stopsTheRun = launch.outcome == Launch::NoJob;
        return result;
    }
    result.cases = ReadCases(ReadAll(caseLines));
    Judge(result, launch, test, bundle);
    // Read here, before its folder goes: every failure keeps its output.
    if (result.kind == Result::Failed) result.output = PrintedText(LastLines(ReadAll(log), 60));
    return result;
}
