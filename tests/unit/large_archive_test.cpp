// Archives at the 2 GiB boundary, as sparse files: what is patched and what
// is refused before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/archive_patch.h"
#include "framework/exceptions.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t k2GiB = 1ull << 31;

class SparseArchive : public testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.path() / "pak01_dir.vpk";
        std::ofstream(path_, std::ios::binary).close();
    }

    void Create(std::uint64_t size) { fs::resize_file(path_, size); }
    void Put(std::uint64_t at, const std::string& text) {
        std::fstream file(path_, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(static_cast<std::streamoff>(at));
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    std::string Get(std::uint64_t at, std::size_t length) {
        std::ifstream file(path_, std::ios::binary);
        file.seekg(static_cast<std::streamoff>(at));
        std::string text(length, '\0');
        file.read(text.data(), static_cast<std::streamsize>(length));
        return text;
    }

    ScratchFolder dir_;
    fs::path path_;
};

// Catches a length that wraps in 32-bit arithmetic, a limit off by one, and
// a large file patched only in part: occurrences before the 2 GiB mark and
// (where there is room) after it stay as they are.
TEST_F(SparseArchive, TwoGiBOrMoreIsRefusedBeforeAnyWrite) {
    for (const std::uint64_t size : {k2GiB, k2GiB + 4096}) {
        SCOPED_TRACE(size);
        Create(size);
        Put(1000, "models/heroes/juggernaut");
        Put(k2GiB - 23, "models/items/juggernaut");
        if (size > k2GiB + 100) Put(k2GiB + 100, "models/items/juggernaut");

        try {
            PatchArchiveDirectory(path_.wstring().c_str());
            ADD_FAILURE() << "no exception";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.m_cause, CFileException::fileTooLarge);
            EXPECT_EQ(fs::path(e.m_strFileName), fs::absolute(path_));
        }
        EXPECT_EQ(Get(1000, 24), "models/heroes/juggernaut");
        EXPECT_EQ(Get(k2GiB - 23, 23), "models/items/juggernaut");
        if (size > k2GiB + 100) {
            EXPECT_EQ(Get(k2GiB + 100, 23), "models/items/juggernaut");
        }
        EXPECT_EQ(fs::file_size(path_), size);
    }
}

// Catches an off-by-one at the largest accepted length: an occurrence ending
// at the last byte of a file one byte short of 2 GiB is patched, also in a
// 32-bit process, which has no room for a buffer of the file's length.
TEST_F(SparseArchive, JustUnderTwoGiBIsPatchedUpToItsLastByte) {
    const std::uint64_t size = k2GiB - 1;
    Create(size);
    Put(size - 23, "models/items/juggernaut");

    EXPECT_TRUE(PatchArchiveDirectory(path_.wstring().c_str()));
    EXPECT_EQ(Get(size - 23, 23), "models/items/juggornaut");
    EXPECT_EQ(fs::file_size(path_), size);
}

}  // namespace
