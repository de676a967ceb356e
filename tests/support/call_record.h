// The record of system calls that the fault-injection build of Quellis.exe
// writes (tests/faults/call_recording.cpp) and the end-to-end tests read.
//
// With QUELLIS_RECORD_CALLS set to a file name, the program writes one line
// per recorded call, in UTF-8, as soon as the call is made:
//
//   <call> <argument> <argument> ...
//
// Strings are in double quotes (null pointers as null), window and icon
// handles as HandleText() gives them, other pointers as null or as
// HandleText() gives them, a device context as "dc:" followed by its
// window's handle, other numbers in decimal. The first line is
// "IconOfResource 128 <handle>": the icon that LoadIconW gives for the
// program's resource 128 at the default size; the second "StackGuard <hex>":
// the stack protector's guard value, as 0x and hexadecimal digits. Where the
// program ends through
// exit, _exit or ExitProcess, the last line is that call with its exit code,
// "exit 0" for instance.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

constexpr const wchar_t* kRecordCallsVariable = L"QUELLIS_RECORD_CALLS";

// Window and icon handles have 32 significant bits in every process, so that
// the program and a test of either bitness write the same text.
inline std::string HandleText(const void* handle) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%lx",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(handle) & 0xFFFFFFFFu));
    return text;
}
