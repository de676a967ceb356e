// Modal dialogs built from a dialog template.
//
// DoModal() runs DialogBoxParamW with the object as its parameter; the static
// dialog procedure stores it at WM_INITDIALOG and forwards every message to
// the object's message map. It is also the one exception boundary: a
// CException or std::bad_alloc that leaves a handler is reported in a box
// with the stop icon and the application's name as caption, the message
// counts as handled, and the dialog stays usable. A shortage of memory is
// reported with no allocation on the way, in the memory exception's fixed
// text, which also stands in for any other text that cannot be built.
//
// At WM_INITDIALOG the virtual OnInitDialog() runs; the base version applies
// the template's dialog initialisation data (resource type 240) and binds the
// controls through DoDataExchange(). When it returns and the template sits at
// 0,0 without a centring style and the dialog has no owner, the dialog is
// centred on the primary monitor's work area. IDOK runs OnOK(), which reads
// the controls back and ends the dialog with IDOK; IDCANCEL (Cancel, Esc,
// the close command) runs OnCancel(), which ends it with IDCANCEL. Commands
// the dialog does not handle go on to the application object's map.
#pragma once

#include "exceptions.h"
#include "wnd.h"

class CDataExchange {
public:
    CDataExchange(CWnd* dlgWnd, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dlgWnd) {}
    BOOL m_bSaveAndValidate;  // TRUE: controls to members; FALSE: members to controls
    CWnd* m_pDlgWnd;
};

// Attaches control to the dialog's child with the given ID; throws
// CResourceException when the template has no such control.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& control);

class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

    // Runs the dialog; returns the value given to EndDialog, or -1 when the
    // dialog could not be created or ended as it was initialised (its box
    // has said why). A -1 is also said to a debugger (OutputDebugStringW),
    // the failed creation with the error the system gave for it.
    INT_PTR DoModal();
    void EndDialog(int result);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    static const MessageMapEntry messageEntries[];
    static const MessageMap messageMap;
    const MessageMap* GetMessageMap() const override { return &messageMap; }

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    void OnHelpInfo();

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleInitDialog();
    void ExecuteDlgInit();
    bool CheckAutoCenter() const;
    void CenterWindow();

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;
    bool m_bEndedAtInit = false;  // an exception left WM_INITDIALOG
};

// The dialog class that applications derive from.
class CDialogEx : public CDialog {
public:
    explicit CDialogEx(UINT nIDTemplate, CWnd* pParentWnd = nullptr) : CDialog(nIDTemplate, pParentWnd) {}
};
