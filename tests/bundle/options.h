// The runner's command line, and which of the bundle's tests it selects.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bundle_file.h"

struct Options {
    std::wstring programs;              // "32", "64" or empty: those the system runs
    std::vector<std::wstring> filters;  // a test is selected when its name matches one
    int shard = 1, shards = 1;
    std::wstring results;
    std::wstring exitCodeFile;
    std::string wine;  // the Wine the run is meant for, checked by a test
    bool list = false;
    bool machine = false;
};

extern const char kUsage[];

// nullopt for a command line that is not understood.
std::optional<Options> ParseOptions(int argc, wchar_t** argv);

// programs: the builds to run ("32", "64", or empty for both).
bool Selected(const Test& test, const Options& options, const std::wstring& programs);
