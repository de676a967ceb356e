/*
 * Turns the command line into Options and picks the tests they ask for. ParseOptions judges only
 * the form of the arguments; whether a pattern names a test shows in Select, which has the bundle
 * and hands back the patterns that found nothing. Both programs and filter narrow the list there,
 * while the shard is only checked and stored here, for the caller to apply to the list Select
 * returns.
 */
#include "options.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "text.h"

// A const at namespace scope is private to its source file by default; the extern declaration in
// options.h, included above, is what lets the runner link to it.
const char kUsage[] =
    "usage: Quellis-tests.exe [--programs 32|64] [--filter PATTERN] [--shard I/N] [--results FILE]\n"
    "                         [--exit-code-file FILE] [--wine MAJOR] [--list] [--machine]\n"
    "       Quellis-tests.exe --name-exit-code CODE\n"
    "  --programs 32|64  only the tests of the 32-bit or of the x86_64 programs\n"
    "                    (default: both on 64-bit Windows, the 32-bit ones on 32-bit Windows)\n"
    "  --filter PATTERN  only the tests whose name matches (* and ? as wildcards, any case;\n"
    "                    without them, names holding PATTERN; several patterns: P1:P2:...)\n"
    "  --shard I/N       only the I-th of N equal shares of the tests (I from 1 to N)\n"
    "  --results FILE    the JUnit XML file (default: results.xml beside this program)\n"
    "  --exit-code-file FILE  the exit code also into FILE, in full (a crash's too)\n"
    "  --wine MAJOR      the Wine the run is meant for (checked by a test; only on Wine)\n"
    "  --list            the tests, without running them\n"
    "  --machine         this machine's settings that the tests run at, without running them\n"
    "                    (with --list, first, on a line of their own)\n"
    "  --name-exit-code CODE  CODE (decimal, 0 to 4294967295) as this program writes an exit\n"
    "                    code: an NTSTATUS in hex, with its name\n"
    "Exit code: 0 when nothing failed, 1 when a test failed or the run could not go on,\n"
    "77 when every test was skipped, 2 for a wrong command line, a folder that is no bundle,\n"
    "no test selected or a pattern of the filter that names no test.\n";

namespace {

// Unlike GoogleTest's filter (tests/support/gtest_main.cpp), in any case: a
// person at a PC types a test's name as Windows treats names, whatever its case.
bool Matches(const wchar_t* pattern, const wchar_t* text) {
    if (*pattern == L'\0') return *text == L'\0';
    // A star either stands for nothing, and the pattern moves on, or takes one character and stays
    // for the next.
    if (*pattern == L'*') return Matches(pattern + 1, text) || (*text && Matches(pattern, text + 1));
    // The text must have a character left, so a question mark never matches the end. With a?c
    // against ABC, a meets A, ? takes B and c meets C.
    return *text && (*pattern == L'?' || std::towlower(*pattern) == std::towlower(*text)) &&
           Matches(pattern + 1, text + 1);
}

}  // namespace

std::optional<Options> ParseOptions(int argc, wchar_t** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::wstring option = argv[i];
        // An option that needs a value but comes last matches no branch and ends in nullopt. A
        // value is taken as it stands, even one that begins with dashes.
        const bool hasValue = i + 1 < argc;
        if (option == L"--programs" && hasValue) {
            options.programs = argv[++i];
            if (options.programs != L"32" && options.programs != L"64") return std::nullopt;
        } else if (option == L"--filter" && hasValue) {
            // Several patterns between colons, as GoogleTest's filter takes
            // them: a test's name holds no colon. An empty one (a stray
            // colon) selects nothing, and a filter of empty ones no test.
            const std::wstring patterns = argv[++i];
            options.filtered = true;
            for (std::size_t start = 0; start <= patterns.size();) {
                // Where no colon is left, find gives npos, the largest value, and min turns it
                // into the length. For a::b the pieces are "a", an empty one and "b"; start then
                // becomes 5, past the length of 4, and the loop ends.
                const std::size_t end = std::min(patterns.find(L':', start), patterns.size());
                const std::wstring pattern = patterns.substr(start, end - start);
                start = end + 1;
                if (!pattern.empty()) options.filters.push_back(pattern);
            }
        } else if (option == L"--shard" && hasValue) {
            // Shards count from 1, and the caller takes every test whose index modulo shards is
            // shard - 1: 2/3 takes indexes 1, 4, 7 and so on. Refusing fewer than one shard also
            // keeps that modulo from dividing by zero.
            if (std::swscanf(argv[++i], L"%d/%d", &options.shard, &options.shards) != 2 || options.shards < 1 ||
                options.shard < 1 || options.shard > options.shards)
                return std::nullopt;
        } else if (option == L"--results" && hasValue) {
            options.results = argv[++i];
        } else if (option == L"--exit-code-file" && hasValue) {
            options.exitCodeFile = argv[++i];
        } else if (option == L"--wine" && hasValue) {
            options.wine = Narrow(argv[++i]);
        } else if (option == L"--list") {
            options.list = true;
        } else if (option == L"--machine") {
            options.machine = true;
        } else if (option == L"--name-exit-code" && hasValue) {
            wchar_t* end = nullptr;
            const unsigned long long code = std::wcstoull(argv[++i], &end, 10);
            // Refuses an empty value, anything left after the digits (12x stops at x) and numbers
            // beyond 32 bits, such as 4294967296.
            if (!*argv[i] || *end || code > 0xFFFFFFFFull) return std::nullopt;
            options.exitCodeToName = static_cast<unsigned long>(code);
        } else {
            return std::nullopt;
        }
    }
    return options;
}

namespace {

// Without a wildcard, a pattern names the tests whose name holds it.
bool Names(const std::wstring& pattern, const Test& test) {
    const std::wstring wildcards = pattern.find_first_of(L"*?") == std::wstring::npos ? L"*" + pattern + L"*" : pattern;
    return Matches(wildcards.c_str(), test.name.c_str()) || Matches(wildcards.c_str(), test.FullName().c_str());
}

}  // namespace

std::vector<const Test*> Select(const Bundle& bundle, const Options& options, const std::wstring& programs,
                                std::vector<std::wstring>* unmatched) {
    // The pointers lead into bundle.tests, so the bundle must outlive them unchanged. Its order is
    // kept, which lets separate runs of the shards split the same list without overlap.
    std::vector<const Test*> selected;
    std::vector<bool> named(options.filters.size(), false);
    for (const Test& test : bundle.tests) {
        // With programs empty, the second condition lets both builds through. A test passed over
        // here marks no pattern, so one that names only win64 tests counts as unmatched when
        // programs is 32.
        if (test.build != (programs == L"32" ? L"win32" : L"win64") && !programs.empty()) continue;
        bool chosen = !options.filtered;
        // The loop does not stop at the first match: each pattern that names the test has to be
        // marked, or it would be reported as naming none. The test itself is still added once.
        for (std::size_t i = 0; i < options.filters.size(); ++i) {
            if (!Names(options.filters[i], test)) continue;
            named[i] = true;
            chosen = true;
        }
        if (chosen) selected.push_back(&test);
    }
    // As in the suite's GoogleTest main (tests/support/gtest_main.cpp): a
    // pattern that names no test is a mistake, not a quiet part of the filter.
    for (std::size_t i = 0; i < options.filters.size(); ++i)
        if (!named[i]) unmatched->push_back(options.filters[i]);
    return selected;
}
