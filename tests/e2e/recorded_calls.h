// Reading the record of system calls that the fault-injection build of
// Quellis.exe writes (format in tests/support/call_record.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "call_record.h"
#include "test_process.h"

class RecordedCalls {
public:
    // Programs started while this object lives write their record to file.
    explicit RecordedCalls(std::filesystem::path file);
    ~RecordedCalls();
    RecordedCalls(const RecordedCalls&) = delete;
    RecordedCalls& operator=(const RecordedCalls&) = delete;

    // The complete lines written so far.
    std::vector<std::string> Lines() const;
    // The lines of one call (the first word of a line).
    std::vector<std::string> Of(const std::string& call) const;
    // Waits until the call has been recorded more than `after` times.
    bool WaitFor(const std::string& call, std::size_t after = 0, int timeoutMs = kDeadlineMs) const;

    // The lines of the given calls, each distinct line once, in the order of
    // its first appearance; a braced GUID reads "{GUID}".
    std::vector<std::string> Distinct(const std::vector<std::string>& calls) const;

    // The handle text of the icon that the program's resource id gives, as
    // the record's first line names it.
    std::string IconOfResource(int id) const;

private:
    std::filesystem::path file_;
};
