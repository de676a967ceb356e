// Counts the bytes that operator new hands out in this program, so that a
// benchmark can report the peak of a piece of work.
#pragma once

#include <cstddef>

// Bytes allocated and not yet released.
std::size_t LiveHeapBytes();
// The most that was live at once since the last ResetHeapPeak().
std::size_t PeakHeapBytes();
void ResetHeapPeak();
