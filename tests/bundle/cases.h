// The cases of one test program's run, as the suite's GoogleTest main writes
// them (tests/support/gtest_main.cpp, into the file QUELLIS_CASE_LINES names):
// one line per case, outcome, seconds, Suite.Case and its message.
#pragma once

#include <string>
#include <vector>

struct Case {
    enum Outcome { Passed, Failed, Skipped } outcome = Passed;
    std::string name;  // Suite.Case
    std::string seconds;
    std::string message;  // the failures with their places, or the skip's reason; as UTF-8
};

// Empty where the program wrote none (it crashed, or is not of the suite).
// A line that is no case's is taken as a failed case, so that nothing is lost.
std::vector<Case> ReadCases(const std::string& lines);
