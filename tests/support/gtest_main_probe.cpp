// Cases of every outcome for the test of GoogleTest's main
// (gtest_main_test.py), which picks them with --gtest_filter; with
// PROBE_ENVIRONMENT_SKIPS set, a global environment whose SetUp skips; with
// PROBE_ENVIRONMENT_FAILS, one whose SetUp fails fatally.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class SkipsWhenAsked : public testing::Environment {
public:
    void SetUp() override {
        if (std::getenv("PROBE_ENVIRONMENT_SKIPS")) GTEST_SKIP() << "the machine lacks what every case needs";
        if (std::getenv("PROBE_ENVIRONMENT_FAILS")) GTEST_FAIL() << "the machine could not be set up";
    }
};

testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new SkipsWhenAsked);

}  // namespace

TEST(Probe, Passes) { EXPECT_EQ(1 + 1, 2); }

TEST(Probe, Skips) { GTEST_SKIP() << "the machine lacks what this case needs"; }

TEST(Probe, SkipsToo) { GTEST_SKIP() << "the machine lacks this as well"; }

TEST(Probe, Fails) { EXPECT_EQ(1 + 1, 3) << "one\tline\\and another"; }
