// The exact parameter string the install script receives.
#include <gtest/gtest.h>

#include "engine/install_arguments.h"

namespace {

struct ArgumentsCase {
    int language;
    int voice;
    const wchar_t* expected;
};

const ArgumentsCase kArgumentsCases[] = {
    {1, 0, L"cn snd0"}, {1, 1, L"cn snd1"}, {1, 2, L"cn snd2"},  {0, 0, L"en snd0"},
    {0, 2, L"en snd2"}, {7, 1, L"en snd1"}, {-1, 1, L"en snd1"}, {1, -1, L"cn snd-1"},
};

// Catches a wrong language code, separator, quoting or voice number.
TEST(BuildInstallArguments, GivesLanguageCodeSpaceAndVoiceText) {
    for (const ArgumentsCase& c : kArgumentsCases) {
        EXPECT_EQ(BuildInstallArguments(c.language, c.voice), c.expected)
            << "language " << c.language << ", voice " << c.voice;
    }
}

}  // namespace
