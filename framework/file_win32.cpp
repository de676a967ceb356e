// CFile and CFileFind over the wide Win32 file API.
#include <windows.h>

#include <vector>

#include "file.h"

namespace {

// INVALID_HANDLE_VALUE is -1 as an integer, the same value that the header uses for a closed file
// and for no search.
HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

std::wstring FullPathOf(const wchar_t* name) {
    // With no buffer, the call returns the size needed including the terminating null; the second
    // call returns the length without it. For C:\a.txt that is 9 and then 8. A second result of 9
    // or more means the buffer no longer suffices, and the name is returned as given.
    const DWORD needed = GetFullPathNameW(name, 0, nullptr, nullptr);
    if (needed == 0) return name;
    std::vector<wchar_t> path(needed);
    const DWORD written = GetFullPathNameW(name, needed, path.data(), nullptr);
    if (written == 0 || written >= needed) return name;
    return std::wstring(path.data(), written);
}

DWORD ShareModeOf(unsigned flags) {
    // The flags say what is denied, while Win32 takes what is allowed, so denying writes means
    // sharing reads. The field is compared as a whole because shareDenyRead (0x30) contains the
    // bits of both shareExclusive and shareDenyWrite.
    switch (flags & 0x70) {
        case CFile::shareDenyWrite: return FILE_SHARE_READ;
        case CFile::shareDenyRead: return FILE_SHARE_WRITE;
        case CFile::shareDenyNone: return FILE_SHARE_READ | FILE_SHARE_WRITE;
        default: return 0;  // shareExclusive, and no share flag at all
    }
}

DWORD AccessOf(unsigned flags) {
    switch (flags & 0x3) {
        case CFile::modeWrite: return GENERIC_WRITE;
        case CFile::modeReadWrite: return GENERIC_READ | GENERIC_WRITE;
        default: return GENERIC_READ;
    }
}

}  // namespace

CFileException::Cause CFileException::OsErrorToCause(long osError) {
    // Undoes the cast to long made where the code was fetched; both types have 32 bits on Windows,
    // so the value is unchanged.
    switch (static_cast<DWORD>(osError)) {
        case ERROR_SUCCESS: return none;
        case ERROR_FILE_NOT_FOUND: return fileNotFound;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME: return badPath;
        case ERROR_TOO_MANY_OPEN_FILES: return tooManyOpenFiles;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT: return accessDenied;
        case ERROR_INVALID_HANDLE: return invalidFile;
        case ERROR_CURRENT_DIRECTORY: return removeCurrentDir;
        case ERROR_NEGATIVE_SEEK:
        case ERROR_SEEK: return badSeek;
        case ERROR_CRC:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_GEN_FAILURE: return hardIO;
        case ERROR_SHARING_VIOLATION: return sharingViolation;
        case ERROR_LOCK_VIOLATION: return lockViolation;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return diskFull;
        case ERROR_HANDLE_EOF: return endOfFile;
        default: return genericException;
    }
}

CFile::~CFile() {
    if (IsOpen()) CloseHandle(AsHandle(m_hFile));
}

bool CFile::Open(const wchar_t* fileName, unsigned openFlags, CFileException* error) {
    // OPEN_EXISTING makes a missing file an error and never creates one. Failure is
    // INVALID_HANDLE_VALUE, not null.
    HANDLE h = CreateFileW(fileName, AccessOf(openFlags), ShareModeOf(openFlags), nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) {
            // Fetched before FullPathOf() runs, since its system calls may replace the last error.
            const long osError = static_cast<long>(GetLastError());
            *error = CFileException(CFileException::OsErrorToCause(osError), osError, FullPathOf(fileName));
        }
        return false;
    }
    m_hFile = reinterpret_cast<std::intptr_t>(h);
    m_strFilePath = FullPathOf(fileName);
    return true;
}

void CFile::ThrowOsError(long osError) const {
    throw CFileException(CFileException::OsErrorToCause(osError), osError, m_strFilePath);
}

std::uint64_t CFile::GetLength() const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(AsHandle(m_hFile), &size)) ThrowOsError(static_cast<long>(GetLastError()));
    return static_cast<std::uint64_t>(size.QuadPart);
}

unsigned CFile::Read(void* buffer, unsigned count) {
    unsigned total = 0;
    while (total < count) {
        DWORD got = 0;
        if (!ReadFile(AsHandle(m_hFile), static_cast<char*>(buffer) + total, count - total, &got, nullptr))
            ThrowOsError(static_cast<long>(GetLastError()));
        // A successful read of zero bytes marks the end of the file; a shorter read that brought
        // something only leads to another round.
        if (got == 0) break;  // end of file
        total += got;
    }
    return total;
}

std::uint64_t CFile::Seek(std::int64_t offset, SeekPosition from) {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    // The cast relies on begin, current and end being 0, 1 and 2, the values of FILE_BEGIN,
    // FILE_CURRENT and FILE_END. A target before the start of the file fails and is reported as
    // badSeek.
    if (!SetFilePointerEx(AsHandle(m_hFile), distance, &position, static_cast<DWORD>(from)))
        ThrowOsError(static_cast<long>(GetLastError()));
    return static_cast<std::uint64_t>(position.QuadPart);
}

void CFile::Write(const void* buffer, unsigned count) {
    DWORD written = 0;
    if (!WriteFile(AsHandle(m_hFile), buffer, count, &written, nullptr))
        ThrowOsError(static_cast<long>(GetLastError()));
    // The call succeeded but stored too little, so there is no system error to pass on and the
    // code is -1.
    if (written != count) throw CFileException(CFileException::diskFull, -1, m_strFilePath);
}

void CFile::Close() {
    if (!IsOpen()) return;
    HANDLE h = AsHandle(m_hFile);
    // Cleared first, so that if the close fails and throws, the destructor does not close the
    // handle a second time.
    m_hFile = hFileNull;
    if (!CloseHandle(h)) ThrowOsError(static_cast<long>(GetLastError()));
}

bool CFileFind::FindFile(const wchar_t* name) {
    // Releases the handle of an earlier search before it is overwritten, and leaves IsDirectory()
    // false if this search finds nothing.
    Close();
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(name, &data);
    if (h == INVALID_HANDLE_VALUE) return false;
    m_hContext = reinterpret_cast<std::intptr_t>(h);
    m_bDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
}

void CFileFind::Close() {
    // Reset ahead of the early return, so the flag is cleared even when no search handle is held.
    m_bDirectory = false;
    if (m_hContext == -1) return;
    // A search handle has to be released with FindClose(); CloseHandle() is not meant for it.
    FindClose(AsHandle(m_hContext));
    m_hContext = -1;
}
