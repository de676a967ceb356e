// What the runner reports: a line per test as it ends with its failed and
// skipped cases under it, the skipped cases of the whole run, and
// results.xml (JUnit, the machine as each suite's properties).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bundle_file.h"
#include "machine.h"
#include "test_run.h"

using Results = std::vector<std::pair<const Test*, Result>>;

void PrintResult(const Test& test, const Result& result);
// "Skipped cases (N): build/entry Suite.Case, ..." where any case skipped
// inside a test that ran; empty where none did.
std::string SkippedCasesLine(const Results& results);
std::string JUnit(const Results& results, const Machine& machine);
