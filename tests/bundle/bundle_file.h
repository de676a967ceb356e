// The bundle's tests.txt (written by scripts/test-bundle): the tests as ctest
// runs them, what each needs of the machine, the locales the suite knows and
// the cases that may be skipped. One record per line, fields separated by
// tabs; a test's "entry" line comes first, its other records follow it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct Test {
    std::wstring build;  // win32 or win64
    std::wstring name;
    int deadlineSeconds = 0;
    std::wstring program;  // relative to the bundle
    std::vector<std::wstring> arguments;
    std::vector<std::pair<std::wstring, std::wstring>> environment;
    // The machine's settings it needs (QUELLIS_DPI, ...), from the table of
    // PC settings: on a machine without one it is skipped.
    std::vector<std::pair<std::wstring, std::wstring>> needs;
    std::vector<std::wstring> requiredFiles;
    std::wstring FullName() const { return build + L"/" + name; }
};

struct Locale {
    std::wstring name;  // as Wine's LANG names it
    unsigned codePage;  // its ANSI code page on Windows
};

struct Bundle {
    std::string version;
    std::vector<Test> tests;
    std::vector<Locale> locales;
    // The cases that may be skipped (Suite.Case), with the reason.
    std::vector<std::pair<std::string, std::string>> expectedCaseSkips;
};

// The bundle in folder, or nullopt with what is wrong in *error.
std::optional<Bundle> ReadBundle(const std::wstring& folder, std::string* error);
