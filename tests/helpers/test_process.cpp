#include "test_process.h"

std::filesystem::path BesideThisProgram(const wchar_t* fileName) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / fileName;
}

std::filesystem::path ProgramUnderTest(const wchar_t* relativePath) {
    return (BesideThisProgram(QUELLIS_PROGRAM_DIR) / relativePath).lexically_normal();
}
