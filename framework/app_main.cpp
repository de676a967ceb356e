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

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR cmdLine, int) {
    HardenProcess();  // first: nothing has loaded a DLL by name yet
    CWinApp* app = AfxGetApp();
    if (!app) return -1;
    app->InitFramework(instance, cmdLine);
    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}
