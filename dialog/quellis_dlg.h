// The main dialog: language list, voice list, information text, Install and
// Cancel. Starts in Simplified Chinese; Install hands over to RunInstall().
#pragma once

#include "framework/dialog.h"
#include "framework/grow_to_fit.h"
#include "resources/resource.h"

class CQuellisDlg : public CDialogEx {
public:
    explicit CQuellisDlg(CWnd* pParent = nullptr);

    static const MessageMapEntry messageEntries[];
    static const MessageMap messageMap;
    const MessageMap* GetMessageMap() const override { return &messageMap; }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnBnClickedInstall();
    void OnCbnSelchangeLanguage();

    int m_nLanguage;  // UiLanguage; set by OnInitDialog
    HICON m_hIcon;
    CComboBox m_comboLanguage;
    CComboBox m_comboVoice;
    CStatic m_staticVoice;
    CStatic m_staticInfo;
    CButton m_buttonInstall;
    CButton m_buttonCancel;
    CGrowToFitLayout m_layout;  // keeps every text whole; starts from the template
};
