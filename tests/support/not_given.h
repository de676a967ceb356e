// The start of the reason a Windows test program gives where it skips every
// case because the PC it runs on is not what it was told (premises.h): the
// test bundle's runner counts such a run a skip of the test, with that
// reason, as it counts a need the PC lacks (tests/bundle/test_run.cpp).
#pragma once

namespace premises {

constexpr const char* kNotGiven = "this PC is not what the entry is given: ";

}  // namespace premises
