// The application: registers the common controls and runs the main dialog.
#pragma once

#include "framework/app.h"

class CQuellisApp : public CWinApp {
public:
    CQuellisApp();

    BOOL InitInstance() override;

    static const MessageMapEntry messageEntries[];
    static const MessageMap messageMap;
    const MessageMap* GetMessageMap() const override { return &messageMap; }
};

extern CQuellisApp theApp;
