/*
 * Builds paths from the running program's own folder, not the current directory, and converts text
 * to UTF-8.
 */
#include "test_process.h"

std::filesystem::path BesideThisProgram(const wchar_t* fileName) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / fileName;
}

std::filesystem::path ProgramUnderTest(const wchar_t* relativePath) {
    return (BesideThisProgram(QUELLIS_PROGRAM_DIR) / relativePath).lexically_normal();
}

std::string Narrow(const std::wstring& text) {
    // The size includes the terminator: "abc" gives 4, hence a string of 3; a failure gives 0 and
    // an empty string.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8.data(), size, nullptr, nullptr);
    return utf8;
}
