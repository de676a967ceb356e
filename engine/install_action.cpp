#include "install_action.h"

#include <shellapi.h>

#include <cstdlib>

#include "archive_patch.h"
#include "framework/file.h"
#include "framework/system_library.h"
#include "install_arguments.h"

namespace {

struct InstallError {
    const wchar_t* caption;
    const wchar_t* text;
};

const InstallError kArchiveUnavailable = {
    L"错误Error",
    L"文件未找到或文件被占用，请确认安装路径正确,或退出DOTA2或STEAM再试\n"
    L"File not found or the file is in use, please check the installation directory, exit dota2 and steam then try "
    L"again",
};

const InstallError kScriptMissing = {
    L"错误Error",
    L"未找到安装脚本tavik_install.bat，请确认安装路径正确\n"
    L"The install script tavik_install.bat was not found, please check the installation directory",
};

const InstallError kScriptNotStarted = {
    L"错误Error",
    L"无法启动安装脚本tavik_install.bat，请重试；若要还原，请验证游戏缓存的完整性\n"
    L"The install script tavik_install.bat could not be started. Try again, or verify the game cache to undo the "
    L"change",
};

void Report(const CWnd* owner, const InstallError& error) { owner->MessageBox(error.text, error.caption, MB_OK); }

}  // namespace

void RunInstall(CWnd* pOwner, int nLanguage, VoiceOption nVoice) {
    CFileFind archive;
    if (!archive.FindFile(kArchiveDirectoryFile)) {
        Report(pOwner, kArchiveUnavailable);
        return;
    }
    // Without the script the patched paths would point at nothing; a
    // directory of its name would only be opened as a folder.
    CFileFind script;
    if (!script.FindFile(kInstallScript) || script.IsDirectory()) {
        Report(pOwner, kScriptMissing);
        return;
    }

    if (!PatchArchiveDirectory(kArchiveDirectoryFile)) {
        Report(pOwner, kArchiveUnavailable);
        return;
    }

    const std::wstring arguments = BuildInstallArguments(nLanguage, nVoice);
    // The shell is loaded only now, for the hand-over alone.
    const auto shellExecute = SystemFunction<decltype(&ShellExecuteW)>(L"shell32.dll", "ShellExecuteW");
    const HINSTANCE started =
        shellExecute ? shellExecute(pOwner->GetSafeHwnd(), L"open", kInstallScript, arguments.c_str(), L"", SW_SHOW)
                     : nullptr;
    if (reinterpret_cast<INT_PTR>(started) <= 32) {
        // The archive stays patched; the next Install finds nothing to patch
        // and tries the script again.
        Report(pOwner, kScriptNotStarted);
        return;
    }

    std::exit(0);  // the script runs on by itself
}
