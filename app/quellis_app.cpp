#include "quellis_app.h"

#include <commctrl.h>

#include <iterator>

#include "dialog/quellis_dlg.h"

const MessageMapEntry CQuellisApp::messageEntries[] = {
    OnCommand<&CWinApp::OnHelp>(0, ID_HELP),
};
const MessageMap CQuellisApp::messageMap = {nullptr, messageEntries, std::size(messageEntries)};

CQuellisApp theApp;

CQuellisApp::CQuellisApp() { m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART; }

BOOL CQuellisApp::InitInstance() {
    // Visual styles (common controls 6, through the manifest) need the
    // classes registered.
    INITCOMMONCONTROLSEX initCtrls;
    initCtrls.dwSize = sizeof(initCtrls);
    initCtrls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&initCtrls);

    CWinApp::InitInstance();

    CShellManager* pShellManager = new CShellManager;

    // Names where profile settings would go; the program keeps none.
    SetRegistryKey(L"应用程序向导生成的本地应用程序");

    CQuellisDlg dlg;
    m_pMainWnd = &dlg;
    // Install ends the process inside; every other close comes back. A
    // dialog that never showed is no close: the start failed.
    if (dlg.DoModal() == -1) m_nExitCode = kExitWithoutDialog;

    delete pShellManager;
    return FALSE;  // no message loop: the application ends here
}
