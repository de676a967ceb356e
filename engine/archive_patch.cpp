#include "archive_patch.h"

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

// The scan examines only every kStride-th pair of adjacent bytes: each
// occurrence of the shared end holds exactly one of them. A pair tells which
// of the shared end's pairs it can be (bit k: the one at index k), and so where
// the occurrence would start; only there are the bytes compared.
constexpr std::size_t kStride = kSharedEndLength - 1;

struct PairTables {
    std::uint16_t first[256];   // bit k set: the shared end's byte k is this one
    std::uint16_t second[256];  // bit k set: the shared end's byte k + 1 is this one
};

constexpr PairTables MakePairTables() {
    PairTables tables{};
    for (std::size_t k = 0; k < kStride; ++k) {
        tables.first[static_cast<unsigned char>(kSharedEnd[k])] |= static_cast<std::uint16_t>(1u << k);
        tables.second[static_cast<unsigned char>(kSharedEnd[k + 1])] |= static_cast<std::uint16_t>(1u << k);
    }
    return tables;
}
constexpr PairTables kPairs = MakePairTables();

// Calls found(start) for every start in [from, end - kSharedEndLength] at
// which the shared end lies in data, by increasing start.
template <class Found>
void FindSharedEnds(const unsigned char* data, std::size_t from, std::size_t end, Found found) {
    for (std::size_t i = from; i + 1 < end; i += kStride) {
        unsigned candidates = kPairs.first[data[i]] & kPairs.second[data[i + 1]];
        for (std::size_t k = 0; candidates != 0; ++k, candidates >>= 1) {
            if (!(candidates & 1) || i < from + k) continue;
            const std::size_t start = i - k;
            if (start + kSharedEndLength <= end && std::memcmp(data + start, kSharedEnd, kSharedEndLength) == 0)
                found(start);
        }
    }
}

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
        FindSharedEnds(buffer.get(), from, filled,
                       [&](std::size_t sharedEnd) { NoteMatches(buffer.get(), sharedEnd, bufferPosition, matches); });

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
