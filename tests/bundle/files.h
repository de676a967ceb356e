// Files for the runner: reading and writing them whole, and the temporary
// folder that holds everything the tests make, removed at the end.
#pragma once

#include <string>

std::wstring ThisProgram();
std::wstring FolderOf(const std::wstring& path);
bool Exists(const std::wstring& path);
// Empty where the file cannot be read.
std::string ReadAll(const std::wstring& path);
bool WriteText(const std::wstring& path, const std::string& text);
// Made, not just chosen, so that nothing else has it; empty where none could be.
std::wstring MakeTemporaryFolder();
// A folder and all it holds, waiting a moment for a program that has just
// ended to let go of its files.
bool RemoveTreeOnceReleased(const std::wstring& path);
