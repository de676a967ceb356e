#include "archive_patch.h"

#include <cpuid.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "framework/file.h"

// The table's lengths and offsets agree with its texts.
static_assert(std::char_traits<char>::length(kPatchRules[0].searchText) == kPatchRules[0].length);
static_assert(std::char_traits<char>::length(kPatchRules[1].searchText) == kPatchRules[1].length);
static_assert(kPatchRules[0].searchText[kPatchRules[0].offset] == 'e');
static_assert(kPatchRules[1].searchText[kPatchRules[1].offset] == 'e');

namespace {

// Both texts end in this. The scan looks for it alone and then compares what
// stands before it with each rule's text.
constexpr char kSharedEnd[] = "/juggernaut";
constexpr std::size_t kSharedEndLength = sizeof kSharedEnd - 1;

constexpr bool EndsWithSharedEnd(const PatchRule& rule) {
    if (rule.length < kSharedEndLength) return false;
    for (std::size_t i = 0; i < kSharedEndLength; ++i) {
        if (rule.searchText[rule.length - kSharedEndLength + i] != kSharedEnd[i]) return false;
    }
    return true;
}
static_assert(EndsWithSharedEnd(kPatchRules[0]) && EndsWithSharedEnd(kPatchRules[1]));

// Kept from the end of one piece in front of the next, so that a match across
// the boundary lies whole in the next piece.
constexpr std::size_t kKeptBytes = std::max(kPatchRules[0].length, kPatchRules[1].length) - 1;

// The file positions of the bytes to replace, one list per rule, each by
// increasing position.
using MatchLists = std::vector<std::uint32_t>[std::size(kPatchRules)];

// Notes each rule whose text ends with the shared end at sharedEnd in buffer.
// Bytes before buffer[0] are never needed: buffer holds the file from its
// start, or kKeptBytes before any shared end that is examined.
void NoteMatches(const unsigned char* buffer, std::size_t sharedEnd, std::uint64_t bufferPosition,
                 MatchLists& matches) {
    for (std::size_t r = 0; r < std::size(kPatchRules); ++r) {
        const PatchRule& rule = kPatchRules[r];
        const std::size_t before = rule.length - kSharedEndLength;
        if (sharedEnd < before || std::memcmp(buffer + sharedEnd - before, rule.searchText, before) != 0) continue;
        matches[r].push_back(static_cast<std::uint32_t>(bufferPosition + sharedEnd - before + rule.offset));
    }
}

bool IsSharedEnd(const unsigned char* bytes) { return std::memcmp(bytes, kSharedEnd, kSharedEndLength) == 0; }

// Blocks in which no byte pair equals the shared end's first two bytes ("/j",
// rare in an archive directory) are passed over whole; only in the others is
// every position compared.
constexpr std::size_t kBlock = 256;

// Notes every match whose shared end starts in [from, end - kSharedEndLength]
// of buffer, by increasing position. The pair test of a block is written so
// that the compiler can run it sixteen bytes at a time where the processor
// allows.
[[gnu::always_inline]] inline void ScanPiece(const unsigned char* buffer, std::size_t from, std::size_t end,
                                             std::uint64_t bufferPosition, MatchLists& matches) {
    const auto first = static_cast<unsigned char>(kSharedEnd[0]);
    const auto second = static_cast<unsigned char>(kSharedEnd[1]);
    std::size_t start = from;
    for (; start + kBlock + kSharedEndLength - 1 <= end; start += kBlock) {
        const unsigned char* block = buffer + start;
        unsigned char pairFound = 0;
        for (std::size_t k = 0; k < kBlock; ++k) pairFound |= (block[k] == first) & (block[k + 1] == second);
        if (!pairFound) continue;
        for (std::size_t k = 0; k < kBlock; ++k) {
            if (IsSharedEnd(block + k)) NoteMatches(buffer, start + k, bufferPosition, matches);
        }
    }
    for (; start + kSharedEndLength <= end; ++start) {
        if (IsSharedEnd(buffer + start)) NoteMatches(buffer, start, bufferPosition, matches);
    }
}

// The scan compiled twice: for the processor the build assumes, and with SSE2
// for those that have it (every 64-bit one; of the 32-bit ones that Windows XP
// runs on, all but the oldest), chosen when the program runs.
void ScanPieceAsBuilt(const unsigned char* buffer, std::size_t from, std::size_t end, std::uint64_t bufferPosition,
                      MatchLists& matches) {
    ScanPiece(buffer, from, end, bufferPosition, matches);
}

[[gnu::target("sse2")]] void ScanPieceWithSse2(const unsigned char* buffer, std::size_t from, std::size_t end,
                                               std::uint64_t bufferPosition, MatchLists& matches) {
    ScanPiece(buffer, from, end, bufferPosition, matches);
}

using ScanPieceFunction = void (*)(const unsigned char*, std::size_t, std::size_t, std::uint64_t, MatchLists&);

ScanPieceFunction ScanPieceForThisProcessor() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool hasSse2 = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & bit_SSE2);
    return hasSse2 ? ScanPieceWithSse2 : ScanPieceAsBuilt;
}

// Chosen when the program starts. A static chosen at the first patch would
// need a guard, and taking that guard may allocate in the runtime (the posix
// thread model's once-objects), where a failure is not reported but crashes.
const ScanPieceFunction kScanPiece = ScanPieceForThisProcessor();

}  // namespace

bool PatchArchiveDirectory(const wchar_t* fileName, std::size_t pieceSize) {
    CFile file;
    if (!file.Open(fileName, CFile::modeReadWrite | CFile::shareExclusive)) return false;

    const std::uint64_t length = file.GetLength();
    if (length >= kMaxArchiveLength) throw CFileException(CFileException::fileTooLarge, -1, file.GetFilePath());

    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kKeptBytes + pieceSize]);
    if (!buffer) throw CMemoryException();

    // Every read comes before the first write, so that a failed read leaves
    // the file as it was, and every rule sees the content as it was on disk.
    MatchLists matches;
    std::uint64_t bufferPosition = 0;  // of buffer[0] in the file
    std::size_t kept = 0;
    for (std::uint64_t done = 0; done < length;) {
        const auto count = static_cast<unsigned>(std::min<std::uint64_t>(pieceSize, length - done));
        if (file.Read(buffer.get() + kept, count) != count)
            throw CFileException(CFileException::endOfFile, -1, file.GetFilePath());
        done += count;
        const std::size_t filled = kept + count;

        // Shared ends that lie wholly in the kept bytes were found in the piece before.
        const std::size_t from = kept < kSharedEndLength ? 0 : kept - kSharedEndLength + 1;
        kScanPiece(buffer.get(), from, filled, bufferPosition, matches);

        kept = std::min(filled, kKeptBytes);
        std::memmove(buffer.get(), buffer.get() + filled - kept, kept);
        bufferPosition += filled - kept;
    }

    for (std::size_t r = 0; r < std::size(kPatchRules); ++r) {
        for (const std::uint32_t position : matches[r]) {
            file.Seek(position, CFile::begin);
            file.Write(&kPatchRules[r].replacement, 1);
        }
    }

    file.Close();
    return true;
}
