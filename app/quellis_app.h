// The application: registers the common controls and runs the main dialog.
#pragma once

#include "framework/app.h"

// The exit code of a start whose dialog could not be made or initialised:
// not 0, which says a normal close, and positive, so that a batch file's
// "if errorlevel 1" sees it. Why is said to a debugger (CDialog::DoModal).
constexpr int kExitWithoutDialog = 1;

class CQuellisApp : public CWinApp {
public:
    CQuellisApp();

    BOOL InitInstance() override;

    static const MessageMapEntry messageEntries[];
    static const MessageMap messageMap;
    const MessageMap* GetMessageMap() const override { return &messageMap; }
};

extern CQuellisApp theApp;
