// Expectations on the texts a window shows, and waits for what it comes to
// show. When they fail they print what they read (texts as UTF-8, so that
// Chinese reads as Chinese, not as escaped bytes or code units), not only
// that they waited.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <type_traits>
#include <vector>

#include "quellis_window.h"
#include "test_process.h"

// EXPECT_TEXT(got, expected): two wide texts are equal.
#define EXPECT_TEXT(got, expected) EXPECT_PRED_FORMAT2(SameText, got, expected)
// ASSERT_TEXT(got, expected): the same, and the case ends where it fails.
#define ASSERT_TEXT(got, expected) ASSERT_PRED_FORMAT2(SameText, got, expected)
// EXPECT_TEXTS(got, expected): two lists of wide texts are equal.
#define EXPECT_TEXTS(got, expected) EXPECT_PRED_FORMAT2(SameTexts, got, expected)

inline std::string Readable(const std::wstring& text) { return "\"" + Narrow(text) + "\""; }

inline std::string Readable(const std::vector<std::wstring>& texts) {
    std::string list = "{";
    for (std::size_t i = 0; i < texts.size(); ++i) list += (i ? ", " : "") + Readable(texts[i]);
    return list + "}";
}

template <class Text>
testing::AssertionResult SameTextAs(const char* gotExpression, const char* expectedExpression, const Text& got,
                                    const Text& expected) {
    if (got == expected) return testing::AssertionSuccess();
    return testing::AssertionFailure() << gotExpression << " reads\n  " << Readable(got) << "\nbut "
                                       << expectedExpression << " is\n  " << Readable(expected);
}

inline testing::AssertionResult SameText(const char* gotExpression, const char* expectedExpression,
                                         const std::wstring& got, const std::wstring& expected) {
    return SameTextAs(gotExpression, expectedExpression, got, expected);
}

inline testing::AssertionResult SameTexts(const char* gotExpression, const char* expectedExpression,
                                          const std::vector<std::wstring>& got,
                                          const std::vector<std::wstring>& expected) {
    return SameTextAs(gotExpression, expectedExpression, got, expected);
}

// What a failed wait read, as its message names it.
inline std::string Shown(const std::wstring& text) { return Readable(text); }
inline std::string Shown(int value) { return std::to_string(value); }

// Waits until read() gives expected, within the deadline; a failure names
// what it read last:
//   ASSERT_TRUE(Reads("the voice list's selection", [&] { return quellis.Selection(IDC_COMBO_VOICE); }, 2));
template <class Read>
testing::AssertionResult Reads(const std::string& what, Read read, const std::invoke_result_t<Read>& expected,
                               int timeoutMs = kDeadlineMs) {
    std::invoke_result_t<Read> last{};
    if (WaitUntil([&] { return (last = read()) == expected; }, timeoutMs)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << what << " reads " << Shown(last) << " after " << timeoutMs / 1000
                                       << " s of waiting, not " << Shown(expected);
}

// Moves the selection of the list comboId one step with key, as a user
// does, and waits until it reads selection and the program has handled the
// change. The handler of the change runs as the selection changes, and the
// program answers a sent message only once it is back in its message loop:
// so then the handler has returned, and what it set reads as it will stay.
// A text it left wrong fails at once, not at the deadline.
inline testing::AssertionResult StepsTo(const QuellisProcess& quellis, int comboId, UINT key, int selection) {
    quellis.Key(quellis.Item(comboId), key);
    testing::AssertionResult stepped = Reads(
        "list " + std::to_string(comboId) + "'s selection", [&] { return quellis.Selection(comboId); }, selection);
    if (stepped) quellis.WaitUntilHandled();
    return stepped;
}
