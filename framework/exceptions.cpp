/*
 * Turns a file error into text in two languages. The constructor only stores the cause, the
 * system's code and the path, so no text is built until GetErrorMessage() is called. That method
 * has TextFor() look the cause up in a constant table and then puts the path after both phrases.
 */
#include "exceptions.h"

#include <utility>

namespace {

struct CauseText {
    CFileException::Cause cause;
    const wchar_t* chinese;  // completed by the file's path
    const wchar_t* english;  // completed by the file's path
};

// One row per cause; the path follows each phrase.
const CauseText kCauseTexts[] = {
    {CFileException::none, L"访问文件时未发生错误：", L"No error occurred while accessing "},
    {CFileException::genericException, L"访问文件时发生未知错误：", L"An unknown error occurred while accessing "},
    {CFileException::fileNotFound, L"找不到文件：", L"The file could not be found: "},
    {CFileException::badPath, L"路径无效：", L"The path is invalid: "},
    {CFileException::tooManyOpenFiles, L"打开的文件过多，无法访问：", L"Too many files are open to access "},
    {CFileException::accessDenied, L"拒绝访问：", L"Access was denied to "},
    {CFileException::invalidFile, L"文件句柄无效：", L"An invalid file handle was used for "},
    {CFileException::removeCurrentDir, L"无法删除当前目录：", L"The current directory cannot be removed: "},
    {CFileException::directoryFull, L"目录已满，无法访问：", L"The directory is full while accessing "},
    {CFileException::badSeek, L"无法定位到文件中的位置：", L"The position could not be set in "},
    {CFileException::hardIO, L"读写文件时发生硬件错误：", L"A hardware I/O error occurred while accessing "},
    {CFileException::sharingViolation, L"文件被占用：", L"A sharing violation occurred while accessing "},
    {CFileException::lockViolation, L"文件区域被锁定：", L"A locked region was accessed in "},
    {CFileException::diskFull, L"磁盘已满，无法写入：", L"The disk is full while writing "},
    {CFileException::endOfFile, L"读取时意外到达文件末尾：",
     L"The end of the file was reached unexpectedly while reading "},
    {CFileException::fileTooLarge, L"文件过大（2 GiB 或以上），无法处理：",
     L"The file is too large (2 GiB or more) to process: "},
};

// Compares causes row by row, so the table need not follow the order of the enum. A cause without
// a row gets row 1, which must therefore stay the genericException row: a row inserted before it
// would change the fallback.
const CauseText& TextFor(CFileException::Cause cause) {
    for (const CauseText& row : kCauseTexts) {
        if (row.cause == cause) return row;
    }
    return kCauseTexts[1];  // genericException
}

}  // namespace

CFileException::CFileException(Cause cause, long osError, std::wstring fileName)
    : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName)) {}

std::wstring CFileException::GetErrorMessage() const {
    const CauseText& text = TextFor(m_cause);
    // An exception made without a path shows a question mark, so that neither phrase ends in
    // nothing.
    const std::wstring name = m_strFileName.empty() ? std::wstring(L"?") : m_strFileName;
    return text.chinese + name + L"\n" + text.english + name;
}
