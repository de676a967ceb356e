// What the text-fit tests measure, by their own means: what each text of
// the real dialog needs in the font its control draws with (the template
// dialog's), with the tests' own allowances for what a control draws beside
// its text; where the dialog's controls are; and the work areas it keeps to.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "quellis_window.h"
#include "template_dialog.h"

// ---- What a text needs -------------------------------------------------------

// Room a control's own drawing takes beside a single-line text: a push
// button's frame and focus rectangle, the inset of a list's item text.
inline int ButtonFrame() { return 4 * GetSystemMetrics(SM_CXEDGE); }
constexpr int kItemInset = 2;
// Room a single-line control that grew may have beyond what it needs to
// show its text whole: one average character of its font, for the padding a
// control may want beside its text. More is room for nothing.
constexpr int kSpareCharacters = 1;

// The DrawTextW flags a left-aligned static draws its text with. The layout
// has its own copy; this one is the test's, so that a wrong flag there is
// measured against the system's drawing rule, not agreed with.
UINT StaticFormat(HWND control);

// The rectangle the program's static id needs for its present text laid out
// within width.
SIZE StaticExtent(const QuellisProcess& quellis, const TemplateDialog& templ, int id, int width);

// The texts of a single-line control: a button's caption, or every item of a
// list (not only the selected one: the user may pick any other afterwards,
// and picking an item lays nothing out again).
std::vector<std::wstring> SingleLineTexts(const QuellisProcess& quellis, const Control& c);

// The window width at which a single-line control shows text whole.
int WholeWidth(const TemplateDialog& templ, const Control& c, const std::wstring& text);

// The least window width at which a single-line control shows all its texts.
int WholeWidth(const QuellisProcess& quellis, const TemplateDialog& templ, const Control& c);

// The controls whose present text this test finds cut in their template
// rectangle, each with what it needs there.
std::vector<std::string> CutInTheTemplate(const QuellisProcess& quellis, const TemplateDialog& templ);

// ---- Where the controls are ------------------------------------------------

// Every control's window rectangle in the dialog's client coordinates, the
// client area and the window.
struct Layout {
    std::map<int, RECT> controls;
    RECT client;
    RECT dialog;
};

Layout LayoutOf(HWND dialog);

inline bool RowsOverlap(const RECT& a, const RECT& b) { return a.top < b.bottom && b.top < a.bottom; }
inline bool ColumnsOverlap(const RECT& a, const RECT& b) { return a.left < b.right && b.left < a.right; }
// b stands to the right of a in a row of the template.
inline bool Beside(const RECT& a, const RECT& b) { return RowsOverlap(a, b) && b.left >= a.right; }

inline bool Inside(const RECT& inner, const RECT& outer) {
    RECT common;
    IntersectRect(&common, &inner, &outer);
    return EqualRect(&common, &inner);
}

// ---- The work areas ----------------------------------------------------------

MONITORINFO InfoOf(HMONITOR monitor);
inline RECT MonitorWorkArea(HMONITOR monitor) { return InfoOf(monitor).rcWork; }
inline RECT MonitorRect(HMONITOR monitor) { return InfoOf(monitor).rcMonitor; }
RECT PrimaryWorkArea();

// The window moved inside the area as far as it fits there; where it is
// wider or taller than the area (a small screen at a large DPI), its left or
// top edge lies on the area's. framework/wnd.cpp has its own copy; this one is
// the test's, so that a fault in the program's placement is not repeated here.
RECT KeptIn(RECT window, const RECT& area);

// The window centred on the area, and kept inside it.
RECT Centred(const RECT& window, const RECT& area);
