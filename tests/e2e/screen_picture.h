// The picture a dialog shows on the screen, read back from the screen's own
// pixels, once its program has painted all it had to.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct ScreenPicture {
    RECT rect{};                // on the screen
    std::vector<DWORD> pixels;  // 0xRRGGBB, row by row from the top
};

// What the screen shows in rect.
ScreenPicture CaptureScreen(const RECT& rect);

// Waits until the dialog's program has handled what it was given and has
// painted the dialog and every control in it; false after the deadline.
bool WaitUntilPainted(HWND dialog);

// The dialog's window rectangle as the screen shows it once its program is
// idle: nothing left to paint, and the same picture in two captures in a row
// with the program idle between them (what it drew may reach the screen a
// moment after the paint). Empty after the deadline.
ScreenPicture SettledPicture(HWND dialog);

// Empty when both pictures are of the same rectangle and equal pixel for
// pixel; otherwise how many pixels differ, and where.
std::string Difference(const ScreenPicture& got, const ScreenPicture& expected);
