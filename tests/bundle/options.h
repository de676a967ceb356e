// The runner's command line, and which of the bundle's tests it selects.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bundle_file.h"

struct Options {
    std::wstring programs;  // "32", "64" or empty: those the system runs
    // The patterns of --filter, as given; where filtered, a test is selected
    // only where one of them names it.
    std::vector<std::wstring> filters;
    bool filtered = false;
    int shard = 1, shards = 1;
    std::wstring results;
    std::wstring exitCodeFile;
    std::string wine;  // the Wine the run is meant for, checked by a test
    bool list = false;
    bool machine = false;
    // --name-exit-code: an exit code to write as the runner writes its own.
    std::optional<unsigned long> exitCodeToName;
};

extern const char kUsage[];

// nullopt for a command line that is not understood.
std::optional<Options> ParseOptions(int argc, wchar_t** argv);

// The tests of bundle that options select of programs ("32", "64", or empty
// for both), before a shard takes its share; every pattern of the filter that
// names none of those tests goes into *unmatched.
std::vector<const Test*> Select(const Bundle& bundle, const Options& options, const std::wstring& programs,
                                std::vector<std::wstring>* unmatched);
