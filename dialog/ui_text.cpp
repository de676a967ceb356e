// Saved as UTF-8.
#include "ui_text.h"

// Both sets must list the voice items in the same order, since the dialog carries the selected
// index over when the language changes; index 1, the recommended one, is selected at start. At
// start the dialog takes only the voice items from here, so a change to another Chinese text
// belongs in the dialog template too.
const UiTextSet kUiTextSets[2] = {
    // English
    {
        L"Custom Responses",
        {L"Disabled", L"Enabled(Recommended)", L"Enabled with volume up"},
        L"You need install every time the game is updated or verified\nPlease exit any dota2 related games or tools before install this!\n\nTo uninstall this mod, right click dota2 in your steam library, choose properties, click on LOCAL FILES then press the VERIFY INTEGRITY OF GAME CACHE button\n\nIf there is a failure warning during the installation, verify the game cache and try again. Check the original post for more information.\n\nDotA2 Tavik MOD\nBy Fennimoor",
        L"Install",
        L"Cancel",
    },
    // SimplifiedChinese
    {
        L"修改语音",
        {L"否", L"是（推荐）", L"是，并且增大音量"},
        L"每次游戏更新或者验证文件后都需要重新安装\n安装前务必退出DOTA2和与DOTA2相关的其他工具！\n\n要卸载，请在STEAM中右击DOTA2， 选择属性->本地文件->验证游戏缓存的完整性 即可\n\n若安装过程中提示安装失败，则请验证游戏缓存的完整性后再试安装。\n\nDota2 Tavik补丁 \n作者 Fennimoor",
        L"安装",
        L"取消",
    },
};
