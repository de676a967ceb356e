// Expectations on the texts a window shows. When they fail they print both
// texts as UTF-8, so that Chinese reads as Chinese, not as escaped bytes or
// code units.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_process.h"

// EXPECT_TEXT(got, expected): two wide texts are equal.
#define EXPECT_TEXT(got, expected) EXPECT_PRED_FORMAT2(SameText, got, expected)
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
