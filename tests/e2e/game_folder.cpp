#include "game_folder.h"

#include <windows.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string kNul(1, '\0');

}  // namespace

const std::string kArchiveBefore = "\x34\x12\xaa\x55" + kNul + "vmdl" + kNul + "models/heroes/juggernaut" + kNul +
                                   "juggernaut" + kNul + "models/heroes/axe" + kNul + "axe" + kNul +
                                   "models/items/juggernaut/sword" + kNul + "blade" + kNul +
                                   "Models/Heroes/Juggernaut" + kNul + "models/items/juggernaut";
const std::string kArchiveAfter = "\x34\x12\xaa\x55" + kNul + "vmdl" + kNul + "models/heroes/juggornaut" + kNul +
                                  "juggernaut" + kNul + "models/heroes/axe" + kNul + "axe" + kNul +
                                  "models/items/juggornaut/sword" + kNul + "blade" + kNul +
                                  "Models/Heroes/Juggernaut" + kNul + "models/items/juggornaut";

GameFolder::GameFolder(const std::wstring& name) : path_(fs::temp_directory_path() / name) {
    fs::remove_all(path_);
    fs::create_directories(path_);
}

GameFolder::~GameFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void GameFolder::WriteArchive(const std::string& content) const {
    std::ofstream(archive(), std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

void GameFolder::WriteRecordingScript() const {
    std::ofstream(path_ / L"tavik_install.bat", std::ios::binary) << "@echo [%*]>args.txt\r\n";
}

std::string GameFolder::ReadArchive() const { return ReadAll(archive()); }

bool GameFolder::ScriptRan() const { return fs::exists(path_ / L"args.txt"); }

std::string GameFolder::WaitForScriptArguments(int timeoutMs) const {
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(timeoutMs);
    const fs::path args = path_ / L"args.txt";
    while (static_cast<LONG>(GetTickCount() - deadline) < 0) {
        std::string text = fs::exists(args) ? ReadAll(args) : std::string();
        // cmd writes the whole line at once; wait for its line end.
        const std::size_t end = text.find("\r\n");
        if (end != std::string::npos) return text.substr(0, end);
        Sleep(50);
    }
    return {};
}
