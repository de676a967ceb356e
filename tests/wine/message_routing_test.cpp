// The framework's message routing on a real dialog: what a sender of a
// message gets back.
#include <gtest/gtest.h>
#include <windows.h>

#include <iterator>

#include "framework/dialog.h"
#include "message_routing_test.h"

namespace {

constexpr UINT WM_ASK = WM_APP;      // answered by its handler
constexpr UINT WM_RUN = WM_APP + 1;  // sends WM_ASK, then ends the dialog
constexpr INT_PTR kAnswer = 0x5A5A;

// Its WM_ASK handler has a paint handled inside it, which leaves itself to
// the default processing, before it answers.
class NestingDialog : public CDialog {
public:
    NestingDialog() : CDialog(IDD_ROUTING) {}

    LRESULT m_lAnswerSeen = 0;

    static const MessageMapEntry messageEntries[];
    static const MessageMap messageMap;
    const MessageMap* GetMessageMap() const override { return &messageMap; }

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::PostMessageW(m_hWnd, WM_RUN, 0, 0);
        return TRUE;
    }
    void OnPaint() { Default(); }
    HANDLE OnAsk() {
        SendMessage(WM_PAINT);
        return reinterpret_cast<HANDLE>(kAnswer);
    }
    void OnRun() {
        m_lAnswerSeen = SendMessage(WM_ASK);
        EndDialog(IDOK);
    }
};

const MessageMapEntry NestingDialog::messageEntries[] = {
    OnMessage<&NestingDialog::OnPaint>(WM_PAINT),
    OnMessage<&NestingDialog::OnAsk>(WM_ASK),
    OnMessage<&NestingDialog::OnRun>(WM_RUN),
};
const MessageMap NestingDialog::messageMap = {&CDialog::messageMap, messageEntries, std::size(messageEntries)};

// Catches the mark "leave to default processing" of a message handled
// inside a handler carried over to the outer message, whose sender then
// gets the default answer instead of the handler's.
TEST(MessageRouting, AnswerSurvivesAMessageLeftToDefaultInsideItsHandler) {
    NestingDialog dialog;
    ASSERT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.m_lAnswerSeen, kAnswer);
}

}  // namespace
