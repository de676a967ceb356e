// The application object and the program's entry.
//
// Exactly one CWinApp-derived object exists, a global constructed during
// static initialisation. Before any static initialiser, the entry code
// (app_main.cpp) hardens the process (process_hardening.h). Its wWinMain
// first throws and catches one exception, so that the runtime makes what a
// thread's first throw needs while memory is there; it then records the
// instance and command tail, derives the application's name from the
// executable's file name (without path and extension) unless one was given,
// and calls InitInstance(). When that returns FALSE it calls ExitInstance()
// and ends the process with its result; otherwise it runs a message loop
// until WM_QUIT first.
//
// The base InitInstance() registers the process with the Windows restart
// manager when m_dwRestartManagerSupportFlags asks for restart support: the
// command line is the program's command tail, " /RestartByRestartManager:"
// and a fresh GUID in braces (random, from RtlGenRandom: no COM), with
// restart flags 0. The function is looked up at run
// time, as Windows XP lacks it.
#pragma once

#include <string>

#include "wnd.h"

// m_dwRestartManagerSupportFlags: restart support only.
constexpr DWORD AFX_RESTART_MANAGER_SUPPORT_RESTART = 0x01;

// The command that asks for help; F1 in a dialog sends it.
constexpr UINT ID_HELP = 0xE146;
// Help contexts of dialogs are this base plus the template ID.
constexpr DWORD HID_BASE_RESOURCE = 0x20000;

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(LPCWSTR appName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    virtual int Run();

    // Names the registry key under HKEY_CURRENT_USER\Software where profile
    // settings would be kept. Nothing here reads or writes the registry.
    void SetRegistryKey(LPCWSTR registryKey);
    HICON LoadIcon(UINT nIDResource) const;

    // Opens the help file at the main window's help context; applications
    // bind it to ID_HELP in their message map.
    void OnHelp();

    // Filled by the entry code before InitInstance().
    void InitFramework(HINSTANCE instance, LPWSTR cmdLine);

    HINSTANCE m_hInstance = nullptr;
    LPWSTR m_lpCmdLine = nullptr;
    CWnd* m_pMainWnd = nullptr;
    DWORD m_dwRestartManagerSupportFlags = 0;
    // What ExitInstance() returns, the process's exit code after
    // InitInstance() returned FALSE: 0 unless the application sets another.
    int m_nExitCode = 0;
    std::wstring m_strAppName;       // caption of the framework's own boxes
    std::wstring m_strRegistryKey;   // as given to SetRegistryKey
    std::wstring m_strHelpFilePath;  // the executable's path with .HLP

private:
    void RegisterWithRestartManager();
};

// Placeholder for the shell's object model: the program creates and deletes
// one around its dialog; nothing in it uses shell namespace services.
class CShellManager {
public:
    CShellManager() = default;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetResourceHandle();
// The application's name, or an empty text before the application exists.
LPCWSTR AfxGetAppName();
