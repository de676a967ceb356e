// Redirection of the calls the executable makes through its import table.
#pragma once

// Replaces the address the executable calls for dll!function with
// replacement; returns the address it called until now (the system's
// function, or an earlier replacement), or null when the executable does not
// import it. Calls from the system DLLs themselves are not affected.
void* RedirectImport(const char* dll, const char* function, void* replacement);

// Replaces what GetProcAddress hands the executable for the function of that
// name, from any DLL: replacement from now on, and *found receives what the
// system would have handed over (or an earlier replacement) when the program
// looks the function up. So calls to functions the program looks up at run
// time, in DLLs it loads late, are seen as imported ones are. Redirections of
// one name chain as RedirectImport's do: the later wraps the earlier.
void RedirectLookup(const char* function, void* replacement, void** found);
