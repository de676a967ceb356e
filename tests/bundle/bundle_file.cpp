/*
 * Parses tests.txt, one tab-separated record per line, into a Bundle. The first field names the
 * record's kind; an entry line opens a test, and the program, argument, environment, needs and
 * requires lines after it fill that test until the next entry. The first line that fits no kind
 * ends the reading with an error.
 */
#include "bundle_file.h"

#include <sstream>

#include "files.h"
#include "text.h"

namespace {

std::vector<std::wstring> Fields(const std::wstring& line) {
    std::vector<std::wstring> fields;
    std::size_t at = 0;
    // Adjacent tabs give an empty field between them, so field positions hold.
    for (std::size_t tab; (tab = line.find(L'\t', at)) != std::wstring::npos; at = tab + 1)
        fields.push_back(line.substr(at, tab - at));
    // Pushed even when empty, so there is at least one field and f[0] exists for the caller.
    fields.push_back(line.substr(at));
    return fields;
}

// A whole number of at most six digits, nothing else.
std::optional<int> Number(const std::wstring& text) {
    // Six digits, at most 999999, cannot overflow an int; a sign is refused below, so the result
    // is never negative.
    if (text.empty() || text.size() > 6) return std::nullopt;
    int number = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        number = number * 10 + (c - L'0');
    }
    return number;
}

}  // namespace

std::optional<Bundle> ReadBundle(const std::wstring& folder, std::string* error) {
    const std::string text = ReadAll(folder + L"\\tests.txt");
    // An empty file is reported just like a missing one.
    if (text.empty()) {
        *error = "no tests.txt beside the runner: run it from the unpacked bundle";
        return std::nullopt;
    }
    Bundle bundle;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        // getline strips only the line feed; a carriage return left behind would become part of
        // the last field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::wstring> f = Fields(Widen(line));
        const std::wstring& kind = f[0];
        const bool inTest = !bundle.tests.empty();
        // Taken afresh for each line, because adding a test may move the vector's elements.
        Test* test = inTest ? &bundle.tests.back() : nullptr;
        if (kind == L"version" && f.size() == 2) {
            bundle.version = Narrow(f[1]);
        } else if (kind == L"entry" && f.size() == 4 && Number(f[3])) {
            bundle.tests.push_back(Test{f[1], f[2], *Number(f[3]), {}, {}, {}, {}, {}});
        } else if (kind == L"program" && f.size() == 2 && inTest) {
            test->program = f[1];
        } else if (kind == L"argument" && f.size() == 2 && inTest) {
            test->arguments.push_back(f[1]);
        } else if (kind == L"environment" && f.size() == 3 && inTest) {
            test->environment.emplace_back(f[1], f[2]);
        } else if (kind == L"needs" && f.size() == 3 && inTest) {
            test->needs.emplace_back(f[1], f[2]);
        } else if (kind == L"requires" && f.size() == 2 && inTest) {
            test->requiredFiles.push_back(f[1]);
        } else if (kind == L"locale" && f.size() == 3 && Number(f[2])) {
            bundle.locales.push_back(Locale{f[1], static_cast<unsigned>(*Number(f[2]))});
        } else if (kind == L"skip" && f.size() == 3) {
            bundle.expectedCaseSkips.emplace_back(Narrow(f[1]), Narrow(f[2]));
        } else {
            *error = "tests.txt line " + std::to_string(number) + " is not understood: " + line;
            // Also reached by a known kind with the wrong field count, a bad number, or a test's
            // detail before any entry; what was read so far is dropped.
            return std::nullopt;
        }
    }
    return bundle;
}
