// The program's entry: hands over to the one application object.
#include "app.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR cmdLine, int) {
    CWinApp* app = AfxGetApp();
    if (!app) return -1;
    app->InitFramework(instance, cmdLine);
    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}
