/*
 * Encodes the dialog's two choices as one parameter string.
 */
#include "install_arguments.h"

#include "framework/decimal_text.h"

std::wstring BuildInstallArguments(int nLanguage, VoiceOption nVoice) {
    const wchar_t* languageCode = nLanguage == SimplifiedChinese ? L"cn" : L"en";
    // Language 1 with voice 2 gives "cn snd2".
    return std::wstring(languageCode) + L" snd" + DecimalText(nVoice);
}
