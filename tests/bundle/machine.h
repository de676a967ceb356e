// The machine the tests run on: what it is (one line, and the properties of
// results.xml), and the rule for which of a test's needs it lacks. A PC's
// settings are its own: a test runs at them and is told them, or, needing
// another, is skipped with the reason.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bundle_file.h"

struct Machine {
    std::string line;
    std::vector<std::pair<std::string, std::string>> properties;
};

Machine ThisMachine();
bool SystemIs64Bit();
// Null where the system is Windows itself.
const char* WineVersion();

// Why this machine cannot run the test: empty where it can. unknown is set
// where the test needs a setting this runner cannot find on a machine.
std::string LacksFor(const Test& test, const Bundle& bundle, bool* unknown);
// What a test is told of the machine: that it is a PC, and its code page,
// DPI, monitors and screen (tests/support/premises.h).
std::vector<std::pair<std::wstring, std::wstring>> MachineSettings();
