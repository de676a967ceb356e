// Grows a dialog's controls until each shows its whole text in the font it
// draws with (WM_GETFONT, measured with DrawTextW and the control's own
// wrapping), on whatever fonts and DPI the system has.
//
// Every call starts from the layout the dialog had at the first call, its
// template's, so that texts that fit there give that layout back exactly:
// controls grow, never shrink. The rule, in pixels of the client area:
//
// 1. Controls that share a left edge, or a right edge, in the template
//    share it after growing too: a column's edge moves as one. Every edge
//    keeps at least the distance the template has to the edges left of it:
//    a control's right edge its width from its left edge, and a control's
//    left edge the template's gap from the right edge of the controls before
//    it in the same row. So when a control grows wider, the others in its
//    columns grow with it, the controls to its right move right by as much,
//    and no gap between neighbours gets smaller than the template's.
// 2. A push button, or a drop-down list's closed box, too narrow for its
//    caption or for its widest item grows wider. (Whichever item the user
//    picks then shows whole, and the dropped list, never narrower than its
//    box and without its arrow, holds every item too.)
// 3. Then, from the top down, a word-wrapping static that cuts its text
//    grows wider as far as its right edge can move without moving another
//    control: up to the template's gap before the next control to the right
//    of it or of a control in its column or, with none, up to their own
//    distances to the dialog's right edge (as far as the dialog has grown so
//    far); then as much taller as its text needs, and every control below it
//    moves down by as much. A single word wider than that room widens it
//    further and moves its neighbours right.
// 4. The dialog grows to hold its controls: one with nothing beyond it keeps
//    its own distance to that edge, the others the smallest distance any
//    control had in the template (so none comes closer to an edge than the
//    template's margin). If it was centred on the work area of the monitor
//    that holds it, it is centred there again, and it is kept inside that
//    work area where it fits.
//
// Other controls keep their size, but widen with a column they are in, and
// move.
#pragma once

#include <windows.h>

#include <cstddef>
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
        std::size_t leftEdge;  // its left and right edges in m_edges
        std::size_t rightEdge;
    };
    // One vertical edge that controls share: the left edges at one x, or
    // the right edges at one x.
    struct Edge {
        LONG x;
        bool right;
    };
    // Edge `to` stays at least `distance` right of edge `from`.
    struct Spacing {
        std::size_t from;
        std::size_t to;
        LONG distance;
    };
    void Capture(HWND dialog);
    std::size_t EdgeAt(LONG x, bool right);

    std::vector<Child> m_children;  // in the template's layout
    std::vector<Edge> m_edges;
    std::vector<Spacing> m_rowGaps;  // between neighbours in a row, as the template has them
    SIZE m_clientSize{};
    SIZE m_windowSize{};
};
