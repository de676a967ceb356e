// One test of the bundle: its needs against the machine, its program run in
// a folder of its own, its cases read, and the verdict, with the end of its
// output wherever it failed.
#pragma once

#include <string>
#include <vector>

#include "bundle_file.h"
#include "cases.h"

struct Result {
    enum Kind { Passed, Failed, Skipped } kind = Passed;
    bool stopsTheRun = false;  // the runner cannot go on (reason says why)
    std::string reason;        // why it failed or was skipped
    std::string output;        // the end of the program's output, where it failed
    double seconds = 0;
    std::vector<Case> cases;
};

// The exit code of a program of the suite whose every case was skipped
// (tests/support/gtest_main.cpp), and of this runner when every test it ran
// was skipped.
constexpr unsigned long kEveryCaseSkipped = 77;

// folder: empty, the test's own; wine: the Wine the run is meant for, or null.
Result RunTest(const Test& test, const Bundle& bundle, const std::wstring& bundleFolder, const std::wstring& folder,
               const char* wine);
