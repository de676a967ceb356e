#include "archive_patch.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "framework/file.h"

// The table's lengths and offsets agree with its texts.
static_assert(std::char_traits<char>::length(kPatchRules[0].searchText) == kPatchRules[0].length);
static_assert(std::char_traits<char>::length(kPatchRules[1].searchText) == kPatchRules[1].length);
static_assert(kPatchRules[0].searchText[kPatchRules[0].offset] == 'e');
static_assert(kPatchRules[1].searchText[kPatchRules[1].offset] == 'e');

namespace {

// Writes rule's byte at every match in data, by increasing position. memchr
// only skips positions whose first byte cannot match; every position is still
// examined in order.
void ApplyRule(CFile& file, const unsigned char* data, std::size_t size, const PatchRule& rule) {
    if (size < rule.length) return;
    const std::size_t lastStart = size - rule.length;
    const auto first = static_cast<unsigned char>(rule.searchText[0]);
    std::size_t start = 0;
    while (start <= lastStart) {
        const void* hit = std::memchr(data + start, first, lastStart - start + 1);
        if (!hit) return;
        start = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - data);
        if (std::memcmp(data + start, rule.searchText, rule.length) == 0) {
            file.Seek(static_cast<std::int64_t>(start + rule.offset), CFile::begin);
            file.Write(&rule.replacement, 1);
        }
        ++start;
    }
}

}  // namespace

bool PatchArchiveDirectory(const wchar_t* fileName) {
    CFile file;
    if (!file.Open(fileName, CFile::modeReadWrite | CFile::shareExclusive)) return false;

    const std::uint64_t length = file.GetLength();
    if (length >= kMaxArchiveLength) throw CFileException(CFileException::fileTooLarge, -1, file.GetFilePath());
    const auto size = static_cast<unsigned>(length);

    // The buffer is only read after this; patches go to the file alone, so
    // every rule scans the content as it was on disk before the first write.
    std::unique_ptr<unsigned char[]> content(new (std::nothrow) unsigned char[size == 0 ? 1 : size]);
    if (!content) throw CMemoryException();
    if (file.Read(content.get(), size) != size)
        throw CFileException(CFileException::endOfFile, -1, file.GetFilePath());

    for (const PatchRule& rule : kPatchRules) ApplyRule(file, content.get(), size, rule);

    file.Close();
    return true;
}
