// Linked after every other object of the fault build (CMakeLists.txt): the
// last of the program's static initialisers of default priority in the link
// (static_init_load.h).
#include "static_init_load.h"

namespace {

const bool g_loadedByNameLast = LoadByNameInStaticInit();

}  // namespace
