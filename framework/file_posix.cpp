// CFile and CFileFind over POSIX, so that the engine runs natively for tests,
// sanitizers, fuzzing and benchmarks. Share modes have no POSIX meaning and
// are ignored here; the exclusive open is exercised under Wine instead.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "file.h"

namespace {

// File names are handed to the system as UTF-8.
std::string ToUtf8(const wchar_t* text) {
    // Takes each wchar_t as one whole code point, which fits systems where it has 32 bits;
    // surrogate pairs are not joined.
    std::string out;
    for (; *text; ++text) {
        const auto c = static_cast<std::uint32_t>(*text);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits of the code point: U+4E2D becomes E4 B8 AD.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Reverses ToUtf8() and expects well-formed UTF-8, since continuation bytes are not checked.
std::wstring FromUtf8(const std::string& text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The range of the first byte tells how many bytes follow: E4 lies from E0 up to F0, so
        // two do.
        const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        // The mask strips the length marker: for E4, 0x3F >> 2 is 0x0F and leaves 4. Adding six
        // bits each from B8 and AD gives 0x138 and then 0x4E2D.
        std::uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out += static_cast<wchar_t>(c);
        i += 1 + extra;
    }
    return out;
}

std::wstring FullPathOf(const std::string& name) {
    // Given a null buffer, realpath() allocates the result, which has to be released with free().
    // It fails for a name that does not exist, as after a failed open, and the name is then
    // returned as it was given.
    char* resolved = realpath(name.c_str(), nullptr);
    if (!resolved) return FromUtf8(name);
    std::wstring path = FromUtf8(resolved);
    std::free(resolved);
    return path;
}

int AccessOf(unsigned flags) {
    // Only the two access bits count here; the share flags start at 0x10 and are masked off.
    // modeRead is 0 and so arrives at the default.
    switch (flags & 0x3) {
        case CFile::modeWrite: return O_WRONLY;
        case CFile::modeReadWrite: return O_RDWR;
        default: return O_RDONLY;
    }
}

}  // namespace

CFileException::Cause CFileException::OsErrorToCause(long osError) {
    switch (osError) {
        case 0: return none;
        case ENOENT: return fileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG: return badPath;
        case EMFILE:
        case ENFILE: return tooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return accessDenied;
        case EBADF: return invalidFile;
        case ESPIPE:
        // lseek() gives EINVAL for a position before the start of the file, and ESPIPE for a pipe
        // or socket.
        case EINVAL: return badSeek;
        case EIO: return hardIO;
        case ENOSPC:
        case EFBIG: return diskFull;
        default: return genericException;
    }
}

CFile::~CFile() {
    // The result of close() is dropped, because a destructor must not throw. Code that needs to
    // know of a failed close calls Close() itself.
    if (IsOpen()) ::close(static_cast<int>(m_hFile));
}

bool CFile::Open(const wchar_t* fileName, unsigned openFlags, CFileException* error) {
    const std::string name = ToUtf8(fileName);
    // Without O_CREAT a missing file is an error and is not created. O_CLOEXEC keeps the
    // descriptor from passing to a program started with exec.
    const int fd = ::open(name.c_str(), AccessOf(openFlags) | O_CLOEXEC);
    struct stat info;
    // open() succeeds on a directory when only reading is asked for, so the kind of entry is
    // checked before the descriptor is stored in the object.
    if (fd >= 0 && (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
        // Windows refuses to open a directory as a file; so do we.
        ::close(fd);
        // Set after close(), which may change errno itself; the error report below reads it.
        errno = EISDIR;
    } else if (fd >= 0) {
        m_hFile = fd;
        m_strFilePath = FullPathOf(name);
        return true;
    }
    if (error) *error = CFileException(CFileException::OsErrorToCause(errno), errno, FullPathOf(name));
    return false;
}

void CFile::ThrowOsError(long osError) const {
    throw CFileException(CFileException::OsErrorToCause(osError), osError, m_strFilePath);
}

std::uint64_t CFile::GetLength() const {
    struct stat info;
    if (fstat(static_cast<int>(m_hFile), &info) != 0) ThrowOsError(errno);
    return static_cast<std::uint64_t>(info.st_size);
}

unsigned CFile::Read(void* buffer, unsigned count) {
    unsigned total = 0;
    // Asked for 100 bytes and given 60 and then 40, the loop returns 100; given 60 and then 0, it
    // returns 60.
    while (total < count) {
        // read() may return less than asked (Linux caps one call near 2 GiB).
        const ssize_t got = ::read(static_cast<int>(m_hFile), static_cast<char*>(buffer) + total, count - total);
        if (got < 0) {
            // A signal came before any byte was read, so the same request is simply repeated.
            if (errno == EINTR) continue;
            ThrowOsError(errno);
        }
        if (got == 0) break;  // end of file
        total += static_cast<unsigned>(got);
    }
    return total;
}

std::uint64_t CFile::Seek(std::int64_t offset, SeekPosition from) {
    const int whence = from == begin ? SEEK_SET : from == current ? SEEK_CUR : SEEK_END;
    const off_t position = ::lseek(static_cast<int>(m_hFile), static_cast<off_t>(offset), whence);
    if (position < 0) ThrowOsError(errno);
    return static_cast<std::uint64_t>(position);
}

void CFile::Write(const void* buffer, unsigned count) {
    unsigned total = 0;
    while (total < count) {
        const ssize_t put = ::write(static_cast<int>(m_hFile), static_cast<const char*>(buffer) + total, count - total);
        if (put < 0) {
            if (errno == EINTR) continue;
            ThrowOsError(errno);
        }
        // Without this check, a write that stores nothing and reports no error would repeat
        // forever. There is no errno value to pass on, hence -1.
        if (put == 0) throw CFileException(CFileException::diskFull, -1, m_strFilePath);
        total += static_cast<unsigned>(put);
    }
}

void CFile::Close() {
    if (!IsOpen()) return;
    const int fd = static_cast<int>(m_hFile);
    // Cleared before close(), so that after a throw the destructor does not close the same number
    // again; by then it could belong to another file.
    m_hFile = hFileNull;
    if (::close(fd) != 0) ThrowOsError(errno);
}

bool CFileFind::FindFile(const wchar_t* name) {
    Close();
    struct stat info;
    // stat() follows symbolic links: a link to a directory counts as a directory, and a link whose
    // target is gone is not found.
    if (::stat(ToUtf8(name).c_str(), &info) != 0) return false;
    m_bDirectory = S_ISDIR(info.st_mode);
    return true;
}

void CFileFind::Close() {
    m_hContext = -1;
    m_bDirectory = false;
}
