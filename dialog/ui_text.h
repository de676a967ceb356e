// The dialog's language-dependent texts: one fixed set per interface
// language, indexed by UiLanguage.
#pragma once

#include "engine/options.h"

constexpr int kVoiceItemCount = 3;

struct UiTextSet {
    const wchar_t* voiceLabel;
    const wchar_t* voiceItems[kVoiceItemCount];  // by VoiceOption
    const wchar_t* infoText;
    const wchar_t* installCaption;
    const wchar_t* cancelCaption;
};

// [English], [SimplifiedChinese]
extern const UiTextSet kUiTextSets[2];
