// The archive patch on real files: what is on disk afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "engine/archive_patch.h"
#include "file_bytes.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;

namespace {

class ArchiveFile {
public:
    explicit ArchiveFile(const std::string& content) : path_(dir_.path() / "pak01_dir.vpk") { Write(content); }

    void Write(const std::string& content) const { WriteFileBytes(path_, content); }

    const fs::path& path() const { return path_; }
    const fs::path& dir() const { return dir_.path(); }
    std::string Read() const { return ReadFileBytes(path_); }

private:
    ScratchFolder dir_;
    fs::path path_;
};

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

struct PatchCase {
    const char* name;
    std::string before;
    std::string after;  // written out by hand, not derived from the rules
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const PatchCase& c, std::ostream* out) { *out << c.name; }

const std::string kNul(1, '\0');

const PatchCase kPatchCases[] = {
    {"EmptyFile", "", ""},
    {"ShorterThanEitherText", "models/items/juggernau", "models/items/juggernau"},
    {"WholeFileIsHeroesText", "models/heroes/juggernaut", "models/heroes/juggornaut"},
    {"ItemsTextEndsAtLastByte", "\x01\x02" + kNul + "models/items/juggernaut",
     "\x01\x02" + kNul + "models/items/juggornaut"},
    {"OtherCaseUntouched", "Models/Heroes/Juggernaut models/items/JUGGERNAUT",
     "Models/Heroes/Juggernaut models/items/JUGGERNAUT"},
    {"BackslashesUntouched", "models\\heroes\\juggernaut", "models\\heroes\\juggernaut"},
    {"PathContinuesAfterText", "models/heroes/juggernaut/juggernaut.vmdl" + kNul,
     "models/heroes/juggornaut/juggernaut.vmdl" + kNul},
    {"TextInsideLongerText", "xmodels/items/juggernaut_arcana", "xmodels/items/juggornaut_arcana"},
    {"FalseStartJustBefore", "models/models/heroes/juggernaut", "models/models/heroes/juggornaut"},
    {"BothTextsAdjacent", "models/heroes/juggernautmodels/items/juggernaut",
     "models/heroes/juggornautmodels/items/juggornaut"},
    {"ManyOccurrencesOfBoth",
     Repeat("vmdl" + kNul + "models/heroes/juggernaut" + kNul + "mdl" + kNul + "models/items/juggernaut/sword" + kNul,
            50),
     Repeat("vmdl" + kNul + "models/heroes/juggornaut" + kNul + "mdl" + kNul + "models/items/juggornaut/sword" + kNul,
            50)},
    {"AlreadyPatched", "models/heroes/juggornaut" + kNul + "models/items/juggornaut",
     "models/heroes/juggornaut" + kNul + "models/items/juggornaut"},
};

// The piece size of the program, and small ones that put piece boundaries
// inside and around the texts.
const std::size_t kPieceSizes[] = {kPatchPieceSize, 1, 2, 10, 11, 12, 22, 23, 24, 25, 47};

class PatchOnDisk : public testing::TestWithParam<PatchCase> {};

// Catches any deviation in what bytes are written where, with any piece size,
// and a second install that changes the file again.
TEST_P(PatchOnDisk, LeavesExpectedBytesAndIsIdempotent) {
    const PatchCase& c = GetParam();
    for (const std::size_t pieceSize : kPieceSizes) {
        SCOPED_TRACE("piece size " + std::to_string(pieceSize));
        ArchiveFile file(c.before);

        EXPECT_TRUE(PatchArchiveDirectory(file.path().wstring().c_str(), pieceSize));
        EXPECT_EQ(file.Read(), c.after);

        EXPECT_TRUE(PatchArchiveDirectory(file.path().wstring().c_str(), pieceSize));
        EXPECT_EQ(file.Read(), c.after);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PatchOnDisk, testing::ValuesIn(kPatchCases),
                         [](const testing::TestParamInfo<PatchCase>& info) { return std::string(info.param.name); });

struct TextPatch {
    std::string before;
    std::string after;  // written out by hand
};
const TextPatch kTexts[] = {
    {"models/heroes/juggernaut", "models/heroes/juggornaut"},
    {"models/items/juggernaut", "models/items/juggornaut"},
};

// Catches a match lost where a piece boundary cuts it, or where the scan
// steps from one block of a piece to the next, or one at the very start or
// end of the file: each text at every position across the first boundaries,
// for every piece size.
TEST(PatchInPieces, FindsEachTextAcrossEveryBoundary) {
    // One file, written whole for each case: thousands of folders made and
    // removed cost as much as the patches, under Wine most of all.
    const ArchiveFile file("");
    for (const TextPatch& text : kTexts) {
        for (const std::size_t pieceSize : kPieceSizes) {
            const std::size_t lastPosition = std::min<std::size_t>(pieceSize, 600) * 2 + text.before.size();
            for (std::size_t at = 0; at <= lastPosition; ++at) {
                // Ending the file, or followed by more than a block.
                for (const std::string& rest : {std::string("/juggernaut"), std::string(600, '/')}) {
                    SCOPED_TRACE(text.before + " at " + std::to_string(at) + " of " +
                                 std::to_string(at + text.before.size() + rest.size()) + ", piece size " +
                                 std::to_string(pieceSize));
                    const std::string padding(at, '/');
                    file.Write(padding + text.before + rest);
                    ASSERT_TRUE(PatchArchiveDirectory(file.path().wstring().c_str(), pieceSize));
                    EXPECT_EQ(file.Read(), padding + text.after + rest);
                }
            }
        }
    }
}

// Catches a rewrite through a new file (temporary plus rename): a hard link
// made before the patch must show the patched bytes.
TEST(PatchInPlace, KeepsTheFileIdentity) {
    ArchiveFile file("models/heroes/juggernaut");
    const fs::path link = file.dir() / "link.vpk";
    fs::create_hard_link(file.path(), link);

    ASSERT_TRUE(PatchArchiveDirectory(file.path().wstring().c_str()));
    EXPECT_EQ(ReadFileBytes(link), "models/heroes/juggornaut");
}

// Catches an open that creates the file, or a missing file reported as done.
TEST(PatchUnopenable, MissingFileGivesFalseAndCreatesNothing) {
    ArchiveFile file("");
    const fs::path missing = file.dir() / "absent.vpk";
    EXPECT_FALSE(PatchArchiveDirectory(missing.wstring().c_str()));
    EXPECT_FALSE(fs::exists(missing));
}

// Catches a directory of that name being taken for the archive.
TEST(PatchUnopenable, DirectoryGivesFalse) {
    ArchiveFile file("");
    const fs::path directory = file.dir() / "folder.vpk";
    fs::create_directory(directory);
    EXPECT_FALSE(PatchArchiveDirectory(directory.wstring().c_str()));
    EXPECT_TRUE(fs::is_directory(directory));
}

}  // namespace
