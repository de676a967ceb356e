// QUELLIS_LOAD_BY_NAME_IN_STATIC_INIT (fault_injection.cpp): a DLL loaded by
// its bare name from a static initialiser of default priority, as a
// library's or the program's own would load one. Initialisers of one
// priority run in the order of the objects in the link, or in its reverse
// (MinGW's runtime runs them last object first), so the fault build calls
// this from two: in the first of its objects (fault_injection.cpp) and in
// the last (last_static_initialiser.cpp). Whichever runs first loads the DLL;
// the other does nothing. The start-up hardening must have come before
// either.
#pragma once

// Always true, so that it can initialise a constant.
bool LoadByNameInStaticInit();
