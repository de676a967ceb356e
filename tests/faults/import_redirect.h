// Redirection of the calls the executable makes through its import table.
#pragma once

// Replaces the address the executable calls for dll!function with
// replacement; returns the address it called until now (the system's
// function, or an earlier replacement), or null when the executable does not
// import it. Calls from the system DLLs themselves are not affected.
void* RedirectImport(const char* dll, const char* function, void* replacement);
