#include "install_arguments.h"

std::wstring BuildInstallArguments(int nLanguage, VoiceOption nVoice) {
    const wchar_t* languageCode = nLanguage == SimplifiedChinese ? L"cn" : L"en";
    return std::wstring(languageCode) + L" snd" + std::to_wstring(nVoice);
}
