// The stack protector's runtime, the program's own (stack_protector.cpp) in
// place of libssp's, whose guard set-up opens the system's crypto provider
// (CryptGenRandom loads rsaenh, crypt32 and bcrypt) before the dialog can
// show. libssp still provides the checked string and memory calls
// (__memcpy_chk, ...); they report through the __chk_fail here.
//
// - The guard, __stack_chk_guard, which every protected function's frame
//   carries a copy of, is drawn from RtlGenRandom (advapi32's
//   SystemFunction036, Windows XP and later, no crypto provider) at the
//   program's entry, quellis_start (programs link with -e quellis_start),
//   before the C runtime's start-up and so before any protected code runs;
//   should RtlGenRandom fail, from the clock's and the process's state. Then
//   the entry hands over to the C runtime's.
// - __stack_chk_fail, which a protected function calls when its copy has
//   changed, and __chk_fail, which a checked call calls when the destination
//   is too small, say so to a debugger ("*** stack smashing detected ***",
//   "*** buffer overflow detected ***", as libssp's say) and end the process
//   at once with STATUS_STACK_BUFFER_OVERRUN, running nothing of the
//   program's: no exit handler runs on a stack that is not to be trusted.
#pragma once

#include <cstdint>

extern "C" std::uintptr_t __stack_chk_guard;
