// The install action behind the dialog's Install button.
#pragma once

#include "framework/wnd.h"
#include "options.h"

// The archive directory file and the install script, relative to the current
// directory (the game folder).
constexpr const wchar_t* kArchiveDirectoryFile = L"pak01_dir.vpk";
constexpr const wchar_t* kInstallScript = L"tavik_install.bat";

// Checks that the archive directory file and the install script are present
// (the script as a file, not a directory), patches the archive, starts the
// script with BuildInstallArguments() through the shell (ShellExecuteW of the
// system folder's shell32.dll, loaded now) and ends the process with exit
// code 0.
//
// Returns, after a box owned by pOwner, when the archive is missing or cannot
// be opened, when the script is missing (nothing written in either case), or
// when the script cannot be started, the shell's DLL not loaded included (the
// archive stays patched). A file or memory failure after the open leaves as
// CFileException or CMemoryException.
void RunInstall(CWnd* pOwner, int nLanguage, VoiceOption nVoice);
