// Grows a dialog's controls until each shows its whole text in the font it
// draws with (WM_GETFONT, measured with DrawTextW and the control's own
// wrapping), on whatever fonts and DPI the system has.
//
// Every call starts from the layout the dialog had at the first call, its
// template's, so that texts that fit there give that layout back exactly:
// controls grow, never shrink. The rule, in pixels of the client area:
//
// 1. A push button, or a drop-down list's closed box, too narrow for its
//    caption or for its widest item grows wider; the controls to its right
//    in the same row move right by as much. (Whichever item the user picks
//    then shows whole, and the dropped list, never narrower than its box
//    and without its arrow, holds every item too.)
// 2. Then, from the top down, a word-wrapping static that cuts its text
//    grows wider as far as there is room: up to the next control to its
//    right or, with none, up to its own distance to the dialog's right edge
//    (as far as step 1 widened the dialog); then as much taller as its text
//    needs, and every control below it moves down by as much. A single word
//    wider than that room widens it further and moves its neighbours right.
// 3. The dialog grows to hold its controls: one with nothing beyond it keeps
//    its own distance to that edge, the others the smallest distance any
//    control had in the template. If it was centred on the work area it is
//    centred again, and it is kept inside the work area where it fits.
//
// Other controls keep their size and only move.
#pragma once

#include <windows.h>

#include <vector>

class CGrowToFitLayout {
public:
    void Apply(HWND dialog);

private:
    struct Child {
        HWND hWnd;
        RECT rect;         // window rectangle in the dialog's client coordinates
        int sizeHeight;    // the height SetWindowPos takes: a combo box's includes its dropped list
        LONG rightMargin;  // distances to keep to the dialog's right and bottom edges
        LONG bottomMargin;
    };
    void Capture(HWND dialog);

    std::vector<Child> m_children;  // in the template's layout
    SIZE m_clientSize{};
    SIZE m_windowSize{};
};
