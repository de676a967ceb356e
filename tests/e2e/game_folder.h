// A game folder prepared for one run of Quellis.exe: an archive directory
// fixture and a recording tavik_install.bat that writes the arguments it
// receives to args.txt.
#pragma once

#include <filesystem>
#include <string>

#include "scratch_folder.h"
#include "test_process.h"

class GameFolder {
public:
    // Creates a folder named name in a scratch folder of its own.
    explicit GameFolder(const std::wstring& name);
    // The same, holding an archive of the given content and the recording
    // script: a game folder ready to install in.
    GameFolder(const std::wstring& name, const std::string& archiveContent);
    ~GameFolder();
    GameFolder(const GameFolder&) = delete;
    GameFolder& operator=(const GameFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path archive() const { return path_ / L"pak01_dir.vpk"; }

    void WriteArchive(const std::string& content) const;
    void WriteRecordingScript() const;
    std::string ReadArchive() const;

    // What the script wrote, "[<arguments>]"; empty when it has not run
    // within the deadline.
    std::string WaitForScriptArguments(int timeoutMs = kDeadlineMs) const;
    bool ScriptRan() const;

private:
    ScratchFolder scratch_;
    std::filesystem::path path_;
};

// An archive fixture with both path texts among other paths, and the same
// bytes as they must read after the patch (written out by hand).
extern const std::string kArchiveBefore;
extern const std::string kArchiveAfter;
