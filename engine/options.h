// The two choices the user makes in the dialog, as the install action sees them.
#pragma once

// The interface language: the index of the language list and the value of the
// dialog's language flag.
enum UiLanguage : int {
    English = 0,
    SimplifiedChinese = 1,
};

// The voice option is the index of the voice list's selection: 0, 1 or 2.
using VoiceOption = int;
