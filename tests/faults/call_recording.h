// Recording of the program's calls to the system for the end-to-end tests;
// the record's format is in tests/support/call_record.h.
#pragma once

// Starts recording when QUELLIS_RECORD_CALLS names a file; otherwise does
// nothing. Redirects imports, so it wraps whatever was redirected before.
void StartCallRecording();
