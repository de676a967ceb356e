// Cases of every outcome for the test of GoogleTest's main
// (gtest_main_test.py), which picks them with --gtest_filter.
#include <gtest/gtest.h>

TEST(Probe, Passes) { EXPECT_EQ(1 + 1, 2); }

TEST(Probe, Skips) { GTEST_SKIP() << "the machine lacks what this case needs"; }

TEST(Probe, SkipsToo) { GTEST_SKIP() << "the machine lacks this as well"; }

TEST(Probe, Fails) { EXPECT_EQ(1 + 1, 3); }
