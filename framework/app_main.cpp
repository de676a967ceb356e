// The program's entry: hands over to the one application object.
#include <cstdlib>

#include "app.h"
#include "process_hardening.h"

// Replaces the C++ runtime's default handler for an exception that nothing
// catches. That one writes the exception's type, demangled, to the standard
// error stream, which a Windows GUI program does not have, and then aborts;
// its demangler and printf are about 60 KB of the program. This one aborts.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

// The hardening runs before every static initialiser of default priority,
// the runtime's own included, so before any of them can have a DLL loaded
// by name. Priorities 101 to 109 are left to what must watch the program
// from its first call on. (The stack protector's guard is drawn earlier
// still, at the entry: stack_protector.h.)
__attribute__((constructor(110))) static void HardenBeforeAnythingElse() { HardenProcess(); }

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR cmdLine, int) {
    CWinApp* app = AfxGetApp();
    if (!app) return -1;
    app->InitFramework(instance, cmdLine);
    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}
