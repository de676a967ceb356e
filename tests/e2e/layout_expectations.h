// What the text-fit tests expect of the real dialog's layout, each against
// the template dialog and this test's own measures (layout_measures.h).
#pragma once

#include <windows.h>

#include "layout_measures.h"
#include "quellis_window.h"
#include "template_dialog.h"

// Every text of the dialog whole, in either kind of control.
void ExpectEveryTextWhole(const QuellisProcess& quellis, const TemplateDialog& templ);

// The dialog inside the work area, as far as it fits there.
void ExpectKeptIn(const RECT& window, const RECT& work);
// The dialog centred on the area, to a pixel.
void ExpectCentredOn(const RECT& window, const RECT& area, const char* areaName);
// No control overlaps another or leaves the client area, and the dialog
// stays inside the work area of its monitor.
void ExpectLaidOutInside(const QuellisProcess& quellis);

// Every control where it was.
void ExpectSameLayout(const Layout& got, const Layout& expected);
// The template's columns, its gaps across and down, and its margins.
void ExpectTemplateSpacing(const Layout& got, const Layout& templ);
// No larger than the texts need, by this test's bounds.
void ExpectNoLargerThanItsTextsNeed(const QuellisProcess& quellis, const TemplateDialog& templateDialog,
                                    const Layout& got);
// On the players' PC: the template exactly.
void ExpectTheTemplateExactly(const QuellisProcess& quellis, const TemplateDialog& templateDialog, const Layout& got);
