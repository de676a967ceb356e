// The parameters the install script is started with.
#pragma once

#include <string>

#include "options.h"

// "<language code> snd<voice index>": the code is "cn" for Simplified Chinese
// and "en" for any other flag; the index is written as given, so a list
// without a selection (-1) gives "snd-1".
std::wstring BuildInstallArguments(int nLanguage, VoiceOption nVoice);
