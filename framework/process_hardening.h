// Start-up hardening: the first thing the framework's entry code does, before
// the static initialisers, so before anything of the program's can load a
// DLL by name.
//
// - DLLs that system code loads on demand by bare name (the crypto
//   provider's, the shell's, COM's) are looked for in the system folder
//   only, never in the program's folder, the game folder or Downloads, where
//   a planted DLL would run with the player's rights:
//   SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) where kernel32 has
//   it (Windows 8 and later, Vista and 7 with update KB2533623); otherwise,
//   or if it fails, SetDllDirectoryW(L""), which at least takes the current
//   directory out of the search (Windows XP SP1 and later).
// - The process ends on heap corruption instead of running on:
//   HeapSetInformation(HeapEnableTerminationOnCorruption), which Vista and
//   later honour.
// - Data execution prevention is switched on for good:
//   SetProcessDEPPolicy(PROCESS_DEP_ENABLE), Windows XP SP3 and later. Only a
//   32-bit process can be without it; a 64-bit Windows exports the function
//   to 64-bit processes too and fails the call there, so it is simply called
//   wherever it exists.
//
// Every function is looked up at run time; one that is missing is skipped.
#pragma once

void HardenProcess();
