#include "stack_protector.h"

#include <windows.h>
#include <ntsecapi.h>

extern "C" {

std::uintptr_t __stack_chk_guard = 0;

// The C runtime's entry, which runs the static initialisers and wWinMain.
int WinMainCRTStartup();

// The label keeps the name the same for every target's symbol decoration.
int StartWithRandomGuard() __asm__("quellis_start");

}  // extern "C"

namespace {

// What Windows reports for a process ended on a stack buffer overrun.
constexpr UINT kStackBufferOverrun = 0xC0000409;

// Where RtlGenRandom fails: what differs from start to start, the stack's
// address (random on every system that places it so) included.
__attribute__((no_stack_protector)) std::uintptr_t GuardFromTheProcess() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    std::uintptr_t guard = static_cast<std::uintptr_t>(counter.QuadPart) ^ now.dwLowDateTime;
    guard ^= static_cast<std::uintptr_t>(now.dwHighDateTime) << 16;
    guard ^= GetCurrentProcessId() ^ (static_cast<std::uintptr_t>(GetCurrentThreadId()) << 8) ^ GetTickCount();
    return guard ^ reinterpret_cast<std::uintptr_t>(&counter);
}

[[noreturn]] void EndAtOnce(const char* report) {
    OutputDebugStringA(report);
    TerminateProcess(GetCurrentProcess(), kStackBufferOverrun);
    __builtin_trap();
}

}  // namespace

// Nothing protected may be on the stack while the guard changes, this
// function least of all.
__attribute__((no_stack_protector)) int StartWithRandomGuard() {
    if (!RtlGenRandom(&__stack_chk_guard, sizeof(__stack_chk_guard))) __stack_chk_guard = GuardFromTheProcess();
    return WinMainCRTStartup();
}

extern "C" [[noreturn]] void __stack_chk_fail() { EndAtOnce("*** stack smashing detected ***\n"); }

extern "C" [[noreturn]] void __chk_fail() { EndAtOnce("*** buffer overflow detected ***\n"); }
