/*
 * Wraps the Win32 file calls the runner needs, with failure told by the return value: an empty
 * string or false. Temporary folders are made here under a name that is new, and later removed
 * with a retry over the whole tree, since a file still held open blocks the removal of every
 * folder above it.
 */
#include "files.h"

#include <windows.h>

std::wstring ThisProgram() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// A path without a separator comes back whole, as find_last_of then gives npos.
std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadAll(const std::wstring& path) {
    // Sharing for writing lets a file be read while another process still has it open to write.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "";
    std::string text;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read);
    CloseHandle(file);
    return text;
}

bool WriteText(const std::wstring& path, const std::string& text) {
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool whole =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    // CloseHandle stands first so that the handle is closed even after a short write.
    return CloseHandle(file) && whole;
}

std::wstring MakeTemporaryFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // The attempt is added to the tick count, so the next try has another name even within the
        // same tick.
        const std::wstring folder = std::wstring(temp) + L"Quellis-tests-" + std::to_wstring(GetCurrentProcessId()) +
                                    L"-" + std::to_wstring(GetTickCount() + attempt);
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    }
    return L"";
}

namespace {

bool RemoveTree(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    // A junction or directory link is removed itself and not entered; otherwise what it points to,
    // outside this tree, would be deleted.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    }
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    bool removed = true;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // The call stands before the && so that one failure does not keep the remaining
            // entries from being removed.
            if (name != L"." && name != L"..") removed = RemoveTree(path + L"\\" + name) && removed;
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return RemoveDirectoryW(path.c_str()) && removed;
}

}  // namespace

bool RemoveTreeOnceReleased(const std::wstring& path) {
    // About ten seconds of pauses at most; each try has only what the last one left.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (RemoveTree(path)) return true;
        Sleep(100);
    }
    return false;
}
