// Writes the input to a file, patches it (once per piece size), and compares
// the file with what a deliberately naive reference makes of the same bytes.
// Any difference, or a file that cannot be patched, stops the fuzzer.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/archive_patch.h"

namespace {

// Straight from the rules as written: for each text in order, every start
// position s with s + length <= size, compared byte by byte with the bytes as
// they were before any patch; a match gets 'o' at s + offset.
std::vector<unsigned char> ReferencePatch(const std::vector<unsigned char>& before) {
    struct Rule {
        std::string text;
        std::size_t offset;
    };
    const Rule rules[] = {{"models/heroes/juggernaut", 18}, {"models/items/juggernaut", 17}};
    std::vector<unsigned char> after = before;
    for (const Rule& rule : rules) {
        for (std::size_t s = 0; s + rule.text.size() <= before.size(); ++s) {
            bool same = true;
            for (std::size_t i = 0; i < rule.text.size(); ++i) {
                if (before[s + i] != static_cast<unsigned char>(rule.text[i])) {
                    same = false;
                    break;
                }
            }
            if (same) after[s + rule.offset] = 'o';
        }
    }
    return after;
}

std::string WorkFile() {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/quellis-fuzz-" + std::to_string(getpid()) + ".vpk";
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The program's piece size, and small ones, so that piece boundaries fall
// inside and around the matches.
const std::size_t kPieceSizes[] = {kPatchPieceSize, 1, 7, 23, 24};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = WorkFile();
    const std::vector<unsigned char> before(data, data + size);
    const std::vector<unsigned char> expected = ReferencePatch(before);
    for (const std::size_t pieceSize : kPieceSizes) {
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        }

        if (!PatchArchiveDirectory(Wide(path).c_str(), pieceSize)) {
            std::fprintf(stderr, "the work file could not be opened\n");
            std::abort();
        }

        std::ifstream in(path, std::ios::binary);
        const std::vector<unsigned char> after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (after != expected) {
            std::fprintf(stderr, "the patched file differs from the reference (piece size %zu)\n", pieceSize);
            std::abort();
        }
    }
    return 0;
}
