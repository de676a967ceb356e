// What a Windows test entry is given of the machine it runs on, and the
// global environment that asserts it before the first case of every Windows
// test program (premises.cpp, linked into each by tests/CMakeLists.txt): the
// ANSI code page, the screen's DPI, the monitors, the screen's size where
// the entry needs one, and the face of the dialog template's font. Whoever
// starts the entry says which machine it is and what it is given:
//   QUELLIS_MACHINE    rig (ctest, from tests/pc-settings.txt) or pc (the
//                      test bundle's runner, from the PC itself)
//   QUELLIS_CODE_PAGE  the ANSI code page
//   QUELLIS_DPI        the screen's DPI (96 where unset: Wine's own)
//   QUELLIS_MONITORS   the monitors (1 where unset)
//   QUELLIS_SCREEN     WxH pixels; unchecked where unset
//   QUELLIS_DIALOG_FONT_WINE<N>  on the rig, the face of the dialog font on
//                      Wine N (QUELLIS_WINE); on a PC the face is the one the
//                      PC's own font substitutes give the template's font.
// On the rig, whose machine is made for the entry, a premise that does not
// hold fails the entry, naming it; on a PC, which is as it is, the entry is
// skipped with that reason (the runner counts it a skip of the entry).
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include "not_given.h"

namespace premises {

// The font the dialog template names, which the tests measure texts in.
constexpr const wchar_t* kDialogFontFace = L"MS Shell Dlg";
constexpr WORD kDialogFontPoints = 9;
constexpr DWORD kDialogFontStyle = DS_SETFONT | DS_FIXEDSYS;

bool OnTheRig();
// The screen's DPI as the system gives it to this (DPI-aware) program.
int ScreenDpi();
int GivenCodePage();
int GivenDpi();
int GivenMonitors();
// The players' PC: a Simplified Chinese Windows (ANSI code page 936) at 96
// DPI. An entry given it holds the dialog to the template exactly.
bool GivenThePlayersPc();

}  // namespace premises

// Skips a case for a reason only a PC can have: on the rig, which makes the
// machine it runs the entry on, the same reason fails it.
#define QUELLIS_SKIP_ON_A_PC_ONLY(reason)                                   \
    do {                                                                    \
        if (premises::OnTheRig()) GTEST_FAIL() << "on the rig: " << reason; \
        GTEST_SKIP() << reason;                                             \
    } while (false)
