// Files: CFile for reading and writing an existing file, CFileFind for asking
// whether a name exists.
//
// CFile opens only files that already exist; it never creates one. Open()
// reports failure by returning false (and filling the optional exception);
// every later failure throws CFileException naming the file's full path:
// a length query, a read, a seek, a write that stores fewer bytes than asked
// (disk full), a close. Read() reads on while the system brings fewer bytes
// than asked (as a network drive may), so returning fewer than asked means
// the end of the file was reached; it is not an error by itself.
//
// Two implementations share this header: file_win32.cpp over the wide Win32
// file API, and file_posix.cpp, which lets the engine build and run natively
// for unit tests, sanitizers, fuzzing and benchmarks.
#pragma once

#include <cstdint>
#include <string>

#include "exceptions.h"

class CFile {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareExclusive = 0x0010,  // share mode 0: no other opener at all
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
    };
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    CFile() = default;
    ~CFile();  // closes a file still open, without throwing
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens an existing file. Returns false when it cannot be opened; then
    // *error (if given) holds the cause.
    bool Open(const wchar_t* fileName, unsigned openFlags, CFileException* error = nullptr);

    std::uint64_t GetLength() const;
    // Reads up to count bytes; returns how many were read (fewer at the end).
    unsigned Read(void* buffer, unsigned count);
    std::uint64_t Seek(std::int64_t offset, SeekPosition from);
    // Writes all count bytes or throws.
    void Write(const void* buffer, unsigned count);
    void Close();

    bool IsOpen() const { return m_hFile != hFileNull; }
    // The full path of the open file.
    const std::wstring& GetFilePath() const { return m_strFilePath; }

private:
    static constexpr std::intptr_t hFileNull = -1;

    [[noreturn]] void ThrowOsError(long osError) const;

    std::intptr_t m_hFile = hFileNull;  // HANDLE on Windows, descriptor elsewhere
    std::wstring m_strFilePath;
};

// Looks up one name relative to the current directory, without wildcards and
// without filtering on the kind of entry: a directory of that name, or a file
// that another process holds open, is found as well; IsDirectory() tells
// which kind was found. The search handle is kept until Close() or
// destruction.
class CFileFind {
public:
    CFileFind() = default;
    ~CFileFind() { Close(); }
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    bool FindFile(const wchar_t* name);
    // Whether the entry found is a directory; false when none is found.
    bool IsDirectory() const { return m_bDirectory; }
    void Close();

private:
    std::intptr_t m_hContext = -1;  // find handle on Windows, unused elsewhere
    bool m_bDirectory = false;
};
