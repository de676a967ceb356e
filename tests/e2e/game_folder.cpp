#include "game_folder.h"

#include "file_bytes.h"
#include "test_process.h"

namespace fs = std::filesystem;

namespace {

const std::string kNul(1, '\0');

// The install script's cmd of a run may still be ending inside the folder for
// a moment after writing its arguments, which keeps the folder in use; it
// goes once the script has let go.
void RemoveOnceReleased(const fs::path& path) {
    WaitUntil(
        [&] {
            std::error_code error;
            fs::remove_all(path, error);
            return !error;
        },
        kDeadlineMs);
}

}  // namespace

const std::string kArchiveBefore = "\x34\x12\xaa\x55" + kNul + "vmdl" + kNul + "models/heroes/juggernaut" + kNul +
                                   "juggernaut" + kNul + "models/heroes/axe" + kNul + "axe" + kNul +
                                   "models/items/juggernaut/sword" + kNul + "blade" + kNul +
                                   "Models/Heroes/Juggernaut" + kNul + "models/items/juggernaut";
const std::string kArchiveAfter = "\x34\x12\xaa\x55" + kNul + "vmdl" + kNul + "models/heroes/juggornaut" + kNul +
                                  "juggernaut" + kNul + "models/heroes/axe" + kNul + "axe" + kNul +
                                  "models/items/juggornaut/sword" + kNul + "blade" + kNul + "Models/Heroes/Juggernaut" +
                                  kNul + "models/items/juggornaut";

GameFolder::GameFolder(const std::wstring& name) : path_(scratch_.path() / name) { fs::create_directories(path_); }

GameFolder::GameFolder(const std::wstring& name, const std::string& archiveContent) : GameFolder(name) {
    WriteArchive(archiveContent);
    WriteRecordingScript();
}

GameFolder::~GameFolder() { RemoveOnceReleased(path_); }

void GameFolder::WriteArchive(const std::string& content) const { WriteFileBytes(archive(), content); }

void GameFolder::WriteRecordingScript() const {
    WriteFileBytes(path_ / L"tavik_install.bat", "@echo [%*]>args.txt\r\n");
}

std::string GameFolder::ReadArchive() const { return ReadFileBytes(archive()); }

bool GameFolder::ScriptRan() const { return fs::exists(path_ / L"args.txt"); }

std::string GameFolder::WaitForScriptArguments(int timeoutMs) const {
    std::string line;
    // cmd writes the whole line at once; wait for its line end.
    WaitUntil(
        [&] {
            const std::string text = ReadFileBytes(path_ / L"args.txt");
            const std::size_t end = text.find("\r\n");
            if (end != std::string::npos) line = text.substr(0, end);
            return end != std::string::npos;
        },
        timeoutMs);
    return line;
}
