/*
 * Names a record file to child processes through an environment variable and answers questions
 * about the calls recorded in it. Every query goes through Lines, which reads the file afresh, so
 * results can grow between two calls while a program runs.
 */
#include "recorded_calls.h"

#include <windows.h>

#include <algorithm>
#include <regex>

#include "file_bytes.h"
#include "test_process.h"

namespace {

// A line without a space is returned whole, since substr accepts npos as its length.
std::string CallOf(const std::string& line) { return line.substr(0, line.find(' ')); }

}  // namespace

// A record left from before is removed so that counts start at zero.
RecordedCalls::RecordedCalls(std::filesystem::path file) : file_(std::move(file)) {
    std::filesystem::remove(file_);
    SetEnvironmentVariableW(kRecordCallsVariable, file_.wstring().c_str());
}

RecordedCalls::~RecordedCalls() { SetEnvironmentVariableW(kRecordCallsVariable, nullptr); }

// Text after the last line end is left out, as it may be half written.
std::vector<std::string> RecordedCalls::Lines() const {
    const std::string text = ReadFileBytes(file_);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

std::vector<std::string> RecordedCalls::Of(const std::string& call) const {
    std::vector<std::string> found;
    for (const std::string& line : Lines()) {
        if (CallOf(line) == call) found.push_back(line);
    }
    return found;
}

bool RecordedCalls::WaitFor(const std::string& call, std::size_t after, int timeoutMs) const {
    return WaitUntil([&] { return Of(call).size() > after; }, timeoutMs);
}

// GUIDs are replaced before comparing, so lines that differ only in a GUID count as one.
std::vector<std::string> RecordedCalls::Distinct(const std::vector<std::string>& calls) const {
    const std::regex guid("\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}");
    std::vector<std::string> distinct;
    for (const std::string& line : Lines()) {
        if (std::find(calls.begin(), calls.end(), CallOf(line)) == calls.end()) continue;
        const std::string normalised = std::regex_replace(line, guid, "{GUID}");
        if (std::find(distinct.begin(), distinct.end(), normalised) == distinct.end()) distinct.push_back(normalised);
    }
    return distinct;
}

// The space ending the prefix keeps id 1 from matching 10.
std::string RecordedCalls::IconOfResource(int id) const {
    const std::string prefix = "IconOfResource " + std::to_string(id) + " ";
    for (const std::string& line : Lines()) {
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    return "(no icon recorded)";
}
