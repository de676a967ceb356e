// Framework exceptions.
//
// Failures that the program does not check for itself leave a handler as one
// of these and are reported by the dialog's message dispatch (dialog.h), in a
// box showing GetErrorMessage(). Unlike the classic framework, exceptions are
// thrown by value and caught by const reference; nothing has to be deleted.
//
// A shortage of memory (CMemoryException, std::bad_alloc) is reported in the
// fixed text CMemoryException::kMessage, so that its report needs no memory.
// Every other text is built when it is reported and may need memory; where
// that fails, the shortage is reported instead.
#pragma once

#include <string>
#include <utility>

class CException {
public:
    virtual ~CException() = default;
    // Text for the user: a Chinese line, then an English line. Building it
    // may throw std::bad_alloc.
    virtual std::wstring GetErrorMessage() const = 0;
};

// Raised when memory for a buffer cannot be had.
class CMemoryException : public CException {
public:
    static constexpr const wchar_t* kMessage = L"内存不足。\nOut of memory.";
    std::wstring GetErrorMessage() const override { return kMessage; }
};

// Raised by CFile for every failure after a successful open, and by callers
// that find a file unusable. Carries the cause, the operating system's error
// code (-1 when there is none) and the file's full path.
class CFileException : public CException {
public:
    enum Cause {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile,
        fileTooLarge,  // ours: the file exceeds what its reader supports
    };

    explicit CFileException(Cause cause = none, long osError = -1, std::wstring fileName = {});

    // Maps an operating system error code (GetLastError() on Windows, errno
    // elsewhere) to a cause.
    static Cause OsErrorToCause(long osError);

    std::wstring GetErrorMessage() const override;

    Cause m_cause;
    long m_lOsError;
    std::wstring m_strFileName;
};

// Raised when a dialog's template lacks a control that code binds to.
class CResourceException : public CException {
public:
    explicit CResourceException(std::wstring what) : m_strWhat(std::move(what)) {}
    std::wstring GetErrorMessage() const override { return m_strWhat; }

private:
    std::wstring m_strWhat;
};
