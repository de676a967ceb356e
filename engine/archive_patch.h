// The in-place patch of the game's archive directory file.
//
// The file is treated as plain bytes: in every occurrence of each rule's text
// one byte is overwritten, so that the stored paths read "juggornaut". Nothing
// else in the file changes, not even its size.
#pragma once

#include <cstddef>

struct PatchRule {
    const char* searchText;     // ASCII, compared without terminator
    std::size_t length;         // of searchText
    std::size_t offset;         // position of the byte to replace, inside a match
    unsigned char replacement;  // the byte written there
};

// Applied in table order: all of rule 1's occurrences, then rule 2's. The
// offset is the position of the 'e' of "juggernaut" in each text.
inline constexpr PatchRule kPatchRules[2] = {
    {"models/heroes/juggernaut", 24, 18, 'o'},
    {"models/items/juggernaut", 23, 17, 'o'},
};

// Files of this length or more are refused before anything is written.
constexpr unsigned long long kMaxArchiveLength = 0x80000000ull;  // 2 GiB

// The file is read through one buffer of this many bytes, 256 KiB (plus the
// few kept from the piece before), whatever its length.
constexpr std::size_t kPatchPieceSize = std::size_t{1} << 18;

// Opens the file for reading and writing with no sharing, reads it whole,
// piece by piece, noting every match, then writes each rule's replacement
// byte at every match, in rule order and by increasing position, and closes
// it. Returns false, having touched nothing, when the file cannot be opened.
// Every later failure throws CFileException (CMemoryException when the buffer
// cannot be had); a failed or short read writes nothing, bytes already
// written stay written. Tests pass small piece sizes (at least 1) to reach the
// boundaries between pieces.
bool PatchArchiveDirectory(const wchar_t* fileName, std::size_t pieceSize = kPatchPieceSize);
