// What the user must see, written out here rather than taken from the
// program, so that a wrong text in the program cannot pass as right.
#pragma once

constexpr const wchar_t* kTemplateInfoText =
    L"安装前务必退出DOTA2和与DOTA2相关的其他工具！\n\n要卸载，请在STEAM中右击DOTA2， "
    L"选择属性->本地文件->验证游戏缓存的完整性 即可\n\n若安装过程中提示安装失败，则请验证游戏缓存的完整性后再试安装。"
    L"\n\nDota2 Tavik补丁 \n作者 Fennimoor";

constexpr const wchar_t* kArchiveErrorText =
    L"文件未找到或文件被占用，请确认安装路径正确,或退出DOTA2或STEAM再试\nFile not found or the file is in use, please "
    L"check the installation directory, exit dota2 and steam then try again";

constexpr const wchar_t* kScriptMissingText =
    L"未找到安装脚本tavik_install.bat，请确认安装路径正确\nThe install script tavik_install.bat was not found, please "
    L"check the installation directory";

constexpr const wchar_t* kScriptNotStartedText =
    L"无法启动安装脚本tavik_install.bat，请重试；若要还原，请验证游戏缓存的完整性\nThe install script tavik_install.bat "
    L"could not be started. Try again, or verify the game cache to undo the change";

constexpr const wchar_t* kErrorCaption = L"错误Error";

struct ExpectedTexts {
    const wchar_t* voiceLabel;
    const wchar_t* voiceItems[3];
    const wchar_t* infoText;
    const wchar_t* install;
    const wchar_t* cancel;
};

constexpr ExpectedTexts kEnglishTexts = {
    L"Custom Responses",
    {L"Disabled", L"Enabled(Recommended)", L"Enabled with volume up"},
    L"You need install every time the game is updated or verified\nPlease exit any dota2 related games or tools before "
    L"install this!\n\nTo uninstall this mod, right click dota2 in your steam library, choose properties, click on "
    L"LOCAL FILES then press the VERIFY INTEGRITY OF GAME CACHE button\n\nIf there is a failure warning during the "
    L"installation, verify the game cache and try again. Check the original post for more information.\n\nDotA2 "
    L"Tavik MOD\nBy Fennimoor",
    L"Install",
    L"Cancel",
};

constexpr ExpectedTexts kChineseTexts = {
    L"修改语音",
    {L"否", L"是（推荐）", L"是，并且增大音量"},
    L"每次游戏更新或者验证文件后都需要重新安装\n安装前务必退出DOTA2和与DOTA2相关的其他工具！\n\n要卸载，请在STEAM中右击"
    L"DOTA2， 选择属性->本地文件->验证游戏缓存的完整性 即可\n\n若安装过程中提示安装失败，则请验证游戏缓存的完整性后再试"
    L"安装。\n\nDota2 Tavik补丁 \n作者 Fennimoor",
    L"安装",
    L"取消",
};

// What the dialog shows from its start until a language is chosen: the
// Chinese set's texts, but for the template's shorter information text.
constexpr ExpectedTexts kTemplateTexts = {
    kChineseTexts.voiceLabel,
    {kChineseTexts.voiceItems[0], kChineseTexts.voiceItems[1], kChineseTexts.voiceItems[2]},
    kTemplateInfoText,
    kChineseTexts.install,
    kChineseTexts.cancel};
