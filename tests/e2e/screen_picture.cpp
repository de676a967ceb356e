/*
 * Copies screen pixels into memory, decides when a dialog's picture has stopped changing, and
 * describes how two pictures differ. SettledPicture repeats WaitUntilPainted and CaptureScreen
 * until two rounds agree, and Difference compares such results. Empty pixels stand for a failed or
 * unsettled capture throughout.
 */
#include "screen_picture.h"

#include <algorithm>
#include <climits>

#include "quellis_window.h"

namespace {

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(Width(r)) + "x" +
           std::to_string(Height(r));
}

BOOL CALLBACK FindUpdate(HWND window, LPARAM param) {
    if (!GetUpdateRect(window, nullptr, FALSE)) return TRUE;
    *reinterpret_cast<bool*>(param) = true;
    return FALSE;
}

// Controls have update regions of their own, so the dialog's being empty is not enough.
bool AnythingToPaint(HWND dialog) {
    bool found = GetUpdateRect(dialog, nullptr, FALSE) != FALSE;
    if (!found) EnumChildWindows(dialog, &FindUpdate, reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace

ScreenPicture CaptureScreen(const RECT& rect) {
    ScreenPicture picture{rect, {}};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = Width(rect);
    info.bmiHeader.biHeight = -Height(rect);  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap) {
        const HGDIOBJ old = SelectObject(memory, bitmap);
        // CAPTUREBLT takes in layered windows lying over the area too.
        if (BitBlt(memory, 0, 0, Width(rect), Height(rect), screen, rect.left, rect.top, SRCCOPY | CAPTUREBLT)) {
            // GDI may batch its drawing, so the copy must be flushed before the bitmap's memory is
            // read directly.
            GdiFlush();
            const auto* pixels = static_cast<const DWORD*>(bits);
            picture.pixels.assign(pixels, pixels + static_cast<std::size_t>(Width(rect)) * Height(rect));
            // The top byte of a 32-bit BI_RGB pixel carries no colour, and leaving it in could
            // make equal colours compare unequal.
            for (DWORD& pixel : picture.pixels) pixel &= 0xFFFFFF;
        }
        // A bitmap cannot be deleted while it is selected into a device context.
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return picture;
}

bool WaitUntilPainted(HWND dialog) {
    // A sent message is answered once the program is back in its message
    // loop: the handler it was in has ended, and so has any paint.
    SendToProgram(dialog, WM_NULL);
    if (!WaitUntil([&] { return !AnythingToPaint(dialog); }, kDeadlineMs)) return false;
    // The update region is emptied when painting begins, not when it ends, so a second answer is
    // needed to know that the last paint handler has returned.
    SendToProgram(dialog, WM_NULL);
    return true;
}

ScreenPicture SettledPicture(HWND dialog) {
    ScreenPicture last, now;
    const bool settled = WaitUntil(
        [&] {
            if (!WaitUntilPainted(dialog)) return false;
            RECT rect;
            GetWindowRect(dialog, &rect);
            now = CaptureScreen(rect);
            // The first round cannot match, because last is still empty, so at least two captures
            // are made.
            const bool same = !now.pixels.empty() && EqualRect(&now.rect, &last.rect) && now.pixels == last.pixels;
            last = now;
            return same;
        },
        kDeadlineMs);
    return settled ? now : ScreenPicture{};
}

std::string Difference(const ScreenPicture& got, const ScreenPicture& expected) {
    if (got.pixels.empty() || expected.pixels.empty()) return "no settled picture to compare";
    if (!EqualRect(&got.rect, &expected.rect))
        return "the dialog moved from " + Describe(expected.rect) + " to " + Describe(got.rect);
    const int width = Width(got.rect);
    long differing = 0;
    // Starts inside out so that the first differing pixel sets all four edges. Right and bottom
    // are exclusive: in a window 300 wide, index 605 alone is x 5, y 2, and reads "5,2 1x1".
    RECT where{INT_MAX, INT_MAX, INT_MIN, INT_MIN};  // in the dialog's window
    for (std::size_t i = 0; i < got.pixels.size(); ++i) {
        if (got.pixels[i] == expected.pixels[i]) continue;
        ++differing;
        const int x = static_cast<int>(i % width), y = static_cast<int>(i / width);
        where = {std::min<LONG>(where.left, x), std::min<LONG>(where.top, y), std::max<LONG>(where.right, x + 1),
                 std::max<LONG>(where.bottom, y + 1)};
    }
    if (differing == 0) return "";
    return std::to_string(differing) + " of " + std::to_string(got.pixels.size()) + " pixels differ, within " +
           Describe(where) + " of the window " + Describe(got.rect);
}
