// Windows file semantics of the file layer and the patch: sharing, kinds of
// entry, names outside ASCII.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "engine/archive_patch.h"
#include "file_bytes.h"
#include "file_holder.h"
#include "framework/file.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string kUnpatched = "x models/heroes/juggernaut y models/items/juggernaut z";
const std::string kPatched = "x models/heroes/juggornaut y models/items/juggornaut z";

// A fresh game folder, made the current directory for the test's length.
class GameFolder : public testing::Test {
protected:
    void SetUp() override { Enter(L"quellis-wine"); }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }
    void Enter(const std::wstring& name) {
        previous_ = fs::current_path();
        dir_ = scratch_.path() / name;
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    ScratchFolder scratch_;
    fs::path previous_;
    fs::path dir_;
};

// Catches a patch that goes ahead while the game holds the archive open.
TEST_F(GameFolder, ArchiveHeldByAnotherProcessIsFoundButNotOpened) {
    WriteFileBytes("pak01_dir.vpk", kUnpatched);
    {
        FileHolder holder((dir_ / "pak01_dir.vpk").wstring());
        ASSERT_TRUE(holder.held());
        CFileFind find;
        EXPECT_TRUE(find.FindFile(L"pak01_dir.vpk"));
        EXPECT_FALSE(find.IsDirectory());
        EXPECT_FALSE(PatchArchiveDirectory(L"pak01_dir.vpk"));
    }
    EXPECT_EQ(ReadFileBytes("pak01_dir.vpk"), kUnpatched);
    // Once the holder lets go, the same call patches.
    EXPECT_TRUE(PatchArchiveDirectory(L"pak01_dir.vpk"));
    EXPECT_EQ(ReadFileBytes("pak01_dir.vpk"), kPatched);
}

// Catches an open that lets the game (or anyone) in while we hold the file.
TEST_F(GameFolder, OpenForPatchingSharesWithNobody) {
    WriteFileBytes("pak01_dir.vpk", kUnpatched);
    CFile file;
    ASSERT_TRUE(file.Open(L"pak01_dir.vpk", CFile::modeReadWrite | CFile::shareExclusive));
    HANDLE other = CreateFileW(L"pak01_dir.vpk", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    const DWORD error = GetLastError();
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
}

// Catches a presence check that filters on the kind of entry or does not
// tell it, or a patch that treats a directory as the archive.
TEST_F(GameFolder, DirectoryOfThatNameIsFoundButNotOpened) {
    fs::create_directory("pak01_dir.vpk");
    CFileFind find;
    EXPECT_TRUE(find.FindFile(L"pak01_dir.vpk"));
    EXPECT_TRUE(find.IsDirectory());
    EXPECT_FALSE(PatchArchiveDirectory(L"pak01_dir.vpk"));
    EXPECT_TRUE(fs::is_directory("pak01_dir.vpk"));
}

// Catches a presence check that finds what is not there, or an open that
// creates the file.
TEST_F(GameFolder, MissingArchiveIsNotFoundAndNotCreated) {
    CFileFind find;
    EXPECT_FALSE(find.FindFile(L"pak01_dir.vpk"));
    EXPECT_FALSE(PatchArchiveDirectory(L"pak01_dir.vpk"));
    EXPECT_FALSE(fs::exists("pak01_dir.vpk"));
}

// Catches narrow-character file handling: the game folder's path holds
// Chinese characters and spaces.
TEST_F(GameFolder, ChineseFolderWithSpacesIsPatchedAndNamedInFullPath) {
    fs::current_path(previous_);
    fs::remove_all(dir_);
    Enter(L"游戏 目录 Dota 2");
    WriteFileBytes("pak01_dir.vpk", kUnpatched);

    EXPECT_TRUE(PatchArchiveDirectory(L"pak01_dir.vpk"));
    EXPECT_EQ(ReadFileBytes("pak01_dir.vpk"), kPatched);

    CFile file;
    ASSERT_TRUE(file.Open(L"pak01_dir.vpk", CFile::modeRead | CFile::shareExclusive));
    EXPECT_EQ(fs::path(file.GetFilePath()), fs::absolute("pak01_dir.vpk"));
}

// What a read-only archive does here: Wine maps the read-only attribute to
// the Unix permission bits, and tests may run as root, who may write anyway.
// Whatever the open decides, the patch must agree with it: no write without
// an open, no half-patched file.
TEST_F(GameFolder, ReadOnlyArchiveIsEitherRefusedUntouchedOrPatchedWhole) {
    WriteFileBytes("pak01_dir.vpk", kUnpatched);
    ASSERT_TRUE(SetFileAttributesW(L"pak01_dir.vpk", FILE_ATTRIBUTE_READONLY));

    HANDLE probe = CreateFileW(L"pak01_dir.vpk", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool writable = probe != INVALID_HANDLE_VALUE;
    if (writable) CloseHandle(probe);
    RecordProperty("read_only_archive_writable", writable ? "yes" : "no");

    EXPECT_EQ(PatchArchiveDirectory(L"pak01_dir.vpk"), writable);
    EXPECT_EQ(ReadFileBytes("pak01_dir.vpk"), writable ? kPatched : kUnpatched);
    SetFileAttributesW(L"pak01_dir.vpk", FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
