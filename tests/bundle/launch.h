// Starting one test program: its command line and environment block, in a
// job object so that whatever it starts ends with it, within its deadline;
// and the stop (Ctrl-C, closing the window) that ends the running program
// at once, whenever it comes.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct Launch {
    enum Outcome {
        Ended,         // exitCode is its own
        PastDeadline,  // ended by the runner
        Stopped,       // the runner was stopped while it ran
        NotStarted,    // reason says why
        NoJob,         // no job could hold it: the run cannot go on (reason says why)
    } outcome = NotStarted;
    unsigned long exitCode = 1;
    double seconds = 0;
    std::string reason;
};

// From here on a stop ends the running program and keeps the next from starting.
void ListenForStop();
bool StopAsked();

// program with arguments, the runner's environment without any QUELLIS_ or
// GTEST_ setting of its own and with settings, in folder (its current
// directory), its output and errors into outputFile.
Launch RunInJob(const std::wstring& program, const std::vector<std::wstring>& arguments,
                const std::vector<std::pair<std::wstring, std::wstring>>& settings, const std::wstring& folder,
                const std::wstring& outputFile, int deadlineSeconds);

// An exit code as Windows people read one: an NTSTATUS (a crash) in hex, with its name.
std::string ExitCodeText(unsigned long code);
// That name, " (access violation)", or "" for a code without one; static text,
// for the runner's crash handler, which may not allocate.
const char* ExitCodeName(unsigned long code);
