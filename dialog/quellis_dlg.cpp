/*
 * Runs the dialog from its first texts to the Install click. The base class's initialisation binds
 * the control members, after which OnInitDialog fills the voice list and selects the defaults. A
 * language change replaces the texts and keeps the chosen voice by its index. Install passes the
 * stored language and the current voice index to RunInstall, so list positions serve as option
 * values throughout.
 */
#include "quellis_dlg.h"

#include <iterator>

#include "engine/install_action.h"
#include "framework/app.h"
#include "ui_text.h"

const MessageMapEntry CQuellisDlg::messageEntries[] = {
    OnMessage<&CQuellisDlg::OnPaint>(WM_PAINT),
    OnMessage<&CQuellisDlg::OnQueryDragIcon>(WM_QUERYDRAGICON),
    OnCommand<&CQuellisDlg::OnBnClickedInstall>(BN_CLICKED, IDC_BUTTON_INSTALL),
    OnCommand<&CQuellisDlg::OnCbnSelchangeLanguage>(CBN_SELCHANGE, IDC_COMBO_LANGUAGE),
};
const MessageMap CQuellisDlg::messageMap = {&CDialogEx::messageMap, messageEntries, std::size(messageEntries)};

CQuellisDlg::CQuellisDlg(CWnd* pParent) : CDialogEx(IDD_MAIN_DIALOG, pParent) {
    m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

void CQuellisDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_COMBO_LANGUAGE, m_comboLanguage);
    DDX_Control(pDX, IDC_COMBO_VOICE, m_comboVoice);
    DDX_Control(pDX, IDC_STATIC_VOICE, m_staticVoice);
    DDX_Control(pDX, IDC_STATIC_INFO, m_staticInfo);
    DDX_Control(pDX, IDC_BUTTON_INSTALL, m_buttonInstall);
    DDX_Control(pDX, IDCANCEL, m_buttonCancel);
}

BOOL CQuellisDlg::OnInitDialog() {
    // Has to come first: it runs DoDataExchange, and until then the control members used below
    // have no window.
    CDialogEx::OnInitDialog();

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    // Selecting by program sends no CBN_SELCHANGE: the other texts stay
    // those of the template.
    m_nLanguage = SimplifiedChinese;
    m_comboLanguage.SetCurSel(SimplifiedChinese);

    for (const wchar_t* item : kUiTextSets[SimplifiedChinese].voiceItems) m_comboVoice.AddString(item);
    m_comboVoice.SetCurSel(1);
    m_layout.Apply(m_hWnd);  // the template where its texts fit, as they do at start on common systems

    return TRUE;  // focus goes to the first tab stop, Cancel
}

// Minimised, the dialog draws its icon centred in the client area.
void CQuellisDlg::OnPaint() {
    if (!IsIconic()) {
        CDialogEx::OnPaint();
        return;
    }
    // Made only on this path, because the base class does its own painting above. It also
    // validates the window; without it Windows would keep sending WM_PAINT.
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    RECT rect;
    GetClientRect(&rect);
    // The + 1 rounds an odd remainder up: a client width of 39 and an icon of 32 give (39 - 32 +
    // 1) / 2 = 4.
    const int x = (rect.right - rect.left - cxIcon + 1) / 2;
    const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CQuellisDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CQuellisDlg::OnBnClickedInstall() { RunInstall(this, m_nLanguage, m_comboVoice.GetCurSel()); }

void CQuellisDlg::OnCbnSelchangeLanguage() {
    // Read before ResetContent, which clears the selection along with the items. Index 2, "Enabled
    // with volume up", is selected again below as "是，并且增大音量".
    const int voice = m_comboVoice.GetCurSel();
    // The row number is used as the language, so the list's rows must stand in UiLanguage order.
    // With nothing selected it is -1, and the return below leaves language and texts as they were.
    const int language = m_comboLanguage.GetCurSel();
    if (language != English && language != SimplifiedChinese) return;  // no selection
    m_nLanguage = language;

    const UiTextSet& texts = kUiTextSets[language];
    m_staticVoice.SetWindowText(texts.voiceLabel);
    m_comboVoice.ResetContent();
    for (const wchar_t* item : texts.voiceItems) m_comboVoice.AddString(item);
    m_comboVoice.SetCurSel(voice);
    m_staticInfo.SetWindowText(texts.infoText);
    m_buttonInstall.SetWindowText(texts.installCaption);
    m_buttonCancel.SetWindowText(texts.cancelCaption);
    // Last, because the layout has to fit the texts just set.
    m_layout.Apply(m_hWnd);
}
