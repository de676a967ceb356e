#include "grow_to_fit.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <numeric>
#include <string>

#include "wnd.h"

namespace {

enum class TextKind { None, WrappingStatic, PushButton, DropDownList };

TextKind KindOf(HWND control) {
    wchar_t className[16] = L"";
    GetClassNameW(control, className, 16);
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    if (lstrcmpiW(className, L"Static") == 0) {
        const LONG type = style & SS_TYPEMASK;
        return type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT ? TextKind::WrappingStatic : TextKind::None;
    }
    if (lstrcmpiW(className, L"Button") == 0) {
        const LONG type = style & BS_TYPEMASK;
        return (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) && !(style & BS_MULTILINE) ? TextKind::PushButton
                                                                                              : TextKind::None;
    }
    if (lstrcmpiW(className, L"ComboBox") == 0)
        return (style & 3) == CBS_DROPDOWNLIST ? TextKind::DropDownList : TextKind::None;  // 3: the combo type bits
    return TextKind::None;
}

// The DrawTextW flags a static draws its text with.
UINT StaticFormat(HWND control) {
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    const LONG type = style & SS_TYPEMASK;
    UINT format = DT_WORDBREAK | DT_EXPANDTABS |
                  (type == SS_CENTER  ? DT_CENTER
                   : type == SS_RIGHT ? DT_RIGHT
                                      : DT_LEFT);
    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    if (style & SS_EDITCONTROL) format |= DT_EDITCONTROL;
    return format;
}

// Room a drop-down list draws around an item (the text's inset), in average
// character widths of its font.
constexpr int kComboPadding = 1;

// Measures texts in the font a control draws with.
class TextMeter {
public:
    explicit TextMeter(HWND control) : m_hWnd(control), m_hDC(GetDC(control)) {
        const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
        m_hOldFont = SelectObject(m_hDC, font ? font : GetStockObject(SYSTEM_FONT));
    }
    ~TextMeter() {
        SelectObject(m_hDC, m_hOldFont);
        ReleaseDC(m_hWnd, m_hDC);
    }
    TextMeter(const TextMeter&) = delete;
    TextMeter& operator=(const TextMeter&) = delete;

    // The rectangle DrawTextW needs for text laid out within width; wider
    // than width when a word does not fit on a line.
    SIZE Extent(const std::wstring& text, UINT format, int width = 0) const {
        RECT rect{0, 0, width, 0};
        DrawTextW(m_hDC, text.c_str(), static_cast<int>(text.size()), &rect, format | DT_CALCRECT);
        return {rect.right, rect.bottom};
    }
    int AverageCharWidth() const {
        TEXTMETRICW metrics{};
        GetTextMetricsW(m_hDC, &metrics);
        return metrics.tmAveCharWidth;
    }

private:
    HWND m_hWnd;
    HDC m_hDC;
    HGDIOBJ m_hOldFont;
};

// Room a push button draws around its caption: its frame and the focus
// rectangle inside it, two edges each side whatever the font, and half an
// average character of air.
int ButtonPadding(const TextMeter& meter) { return 4 * GetSystemMetrics(SM_CXEDGE) + meter.AverageCharWidth() / 2; }

std::wstring WindowText(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

int WidestItem(HWND combo, const TextMeter& meter) {
    int widest = 0;
    const auto count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        const auto length = static_cast<int>(SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0));
        if (length <= 0) continue;
        std::wstring item(static_cast<std::size_t>(length) + 1, L'\0');
        SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item.data()));
        item.resize(static_cast<std::size_t>(length));
        widest = std::max(widest, static_cast<int>(meter.Extent(item, DT_SINGLELINE | DT_NOPREFIX).cx));
    }
    return widest;
}

RECT WindowRectInParent(HWND window, HWND parent) {
    RECT rect;
    GetWindowRect(window, &rect);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }
bool RowsOverlap(const RECT& a, const RECT& b) { return a.top < b.bottom && b.top < a.bottom; }
bool ColumnsOverlap(const RECT& a, const RECT& b) { return a.left < b.right && b.left < a.right; }

// The window width at which a single-line control shows its text whole.
int SingleLineWidth(HWND control, TextKind kind) {
    const TextMeter meter(control);
    RECT window, client;
    GetWindowRect(control, &window);
    GetClientRect(control, &client);
    if (kind == TextKind::PushButton) {
        const int text = meter.Extent(WindowText(control), DT_SINGLELINE).cx;
        return text + ButtonPadding(meter) + Width(window) - Width(client);
    }
    // Every item, not only the selected one: the user may pick any of them.
    COMBOBOXINFO info{};
    info.cbSize = sizeof(info);
    if (!GetComboBoxInfo(control, &info)) return Width(window);
    const int chrome = Width(window) - Width(info.rcItem);
    return WidestItem(control, meter) + kComboPadding * meter.AverageCharWidth() + chrome;
}

// Where a window at `now` goes when it takes the size `size`: centred on the
// work area again if it was centred on it, otherwise where it is; in both
// cases kept inside the work area as far as it fits.
POINT GrownWindowPosition(const RECT& now, SIZE size, const RECT& workArea) {
    const POINT centred = CentredIn(workArea, Width(now), Height(now));
    const bool wasCentred = std::abs(now.left - centred.x) <= 1 && std::abs(now.top - centred.y) <= 1;
    return wasCentred ? CentredIn(workArea, size.cx, size.cy) : KeptIn(workArea, {now.left, now.top}, size.cx, size.cy);
}

}  // namespace

std::size_t CGrowToFitLayout::EdgeAt(LONG x, bool right) {
    for (std::size_t e = 0; e < m_edges.size(); ++e)
        if (m_edges[e].x == x && m_edges[e].right == right) return e;
    m_edges.push_back({x, right});
    return m_edges.size() - 1;
}

void CGrowToFitLayout::Capture(HWND dialog) {
    RECT client, window;
    GetClientRect(dialog, &client);
    GetWindowRect(dialog, &window);
    m_clientSize = {Width(client), Height(client)};
    m_windowSize = {Width(window), Height(window)};
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        Child c{child, WindowRectInParent(child, dialog), 0, 0, 0, 0, 0};
        c.sizeHeight = Height(c.rect);
        RECT dropped;
        if (KindOf(child) == TextKind::DropDownList &&
            SendMessageW(child, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped)))
            c.sizeHeight = Height(dropped);
        c.leftEdge = EdgeAt(c.rect.left, false);
        c.rightEdge = EdgeAt(c.rect.right, true);
        m_children.push_back(c);
    }

    // A control with nothing beyond it keeps its own distance to that edge
    // of the dialog; the others keep the smallest distance any control had.
    LONG smallestRight = m_clientSize.cx, smallestBottom = m_clientSize.cy;
    for (const Child& c : m_children) {
        smallestRight = std::min(smallestRight, m_clientSize.cx - c.rect.right);
        smallestBottom = std::min(smallestBottom, m_clientSize.cy - c.rect.bottom);
    }
    for (Child& c : m_children) {
        c.rightMargin = m_clientSize.cx - c.rect.right;
        c.bottomMargin = m_clientSize.cy - c.rect.bottom;
        for (const Child& other : m_children) {
            if (RowsOverlap(other.rect, c.rect) && other.rect.left >= c.rect.right) {
                c.rightMargin = smallestRight;
                m_rowGaps.push_back({c.rightEdge, other.leftEdge, other.rect.left - c.rect.right});
            }
            if (ColumnsOverlap(other.rect, c.rect) && other.rect.top >= c.rect.bottom) c.bottomMargin = smallestBottom;
        }
    }
}

void CGrowToFitLayout::Apply(HWND dialog) {
    if (m_children.empty()) Capture(dialog);
    const std::size_t count = m_children.size();
    std::vector<RECT> rects(count);
    std::vector<TextKind> kinds(count);
    std::vector<LONG> widths(count);  // the least width each control needs
    for (std::size_t i = 0; i < count; ++i) {
        rects[i] = m_children[i].rect;
        kinds[i] = KindOf(m_children[i].hWnd);
        widths[i] = Width(rects[i]);
    }
    const auto rightMargin = [&](std::size_t i) { return m_children[i].rightMargin; };
    const auto bottomMargin = [&](std::size_t i) { return m_children[i].bottomMargin; };
    const auto clientWidth = [&] {
        LONG width = m_clientSize.cx;
        for (std::size_t i = 0; i < count; ++i) width = std::max(width, rects[i].right + rightMargin(i));
        return width;
    };
    const auto clientHeight = [&] {
        LONG height = m_clientSize.cy;
        for (std::size_t i = 0; i < count; ++i) height = std::max(height, rects[i].bottom + bottomMargin(i));
        return height;
    };

    // 1. Every edge as far left as the template has it and as the
    // widths and gaps before it allow. Each distance points right, so pulling
    // edges along until a pass moves none settles them all.
    std::vector<LONG> x(m_edges.size());
    const auto placeEdges = [&] {
        for (std::size_t e = 0; e < x.size(); ++e) x[e] = m_edges[e].x;
        for (bool moved = true; moved;) {
            moved = false;
            const auto keep = [&](std::size_t from, std::size_t to, LONG distance) {
                if (x[to] >= x[from] + distance) return;
                x[to] = x[from] + distance;
                moved = true;
            };
            for (std::size_t i = 0; i < count; ++i) keep(m_children[i].leftEdge, m_children[i].rightEdge, widths[i]);
            for (const Spacing& gap : m_rowGaps) keep(gap.from, gap.to, gap.distance);
        }
        for (std::size_t i = 0; i < count; ++i) {
            rects[i].left = x[m_children[i].leftEdge];
            rects[i].right = x[m_children[i].rightEdge];
        }
    };
    const auto moveBelow = [&](std::size_t grown, LONG oldBottom, int by) {
        for (std::size_t j = 0; j < count; ++j)
            if (j != grown && rects[j].top >= oldBottom) OffsetRect(&rects[j], 0, by);
    };

    // 2. Single-line controls.
    for (std::size_t i = 0; i < count; ++i)
        if (kinds[i] == TextKind::PushButton || kinds[i] == TextKind::DropDownList)
            widths[i] = std::max(widths[i], static_cast<LONG>(SingleLineWidth(m_children[i].hWnd, kinds[i])));
    placeEdges();

    // 3. Wrapping statics, top down.
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return rects[a].top != rects[b].top ? rects[a].top < rects[b].top : rects[a].left < rects[b].left;
    });
    for (std::size_t i : order) {
        if (kinds[i] != TextKind::WrappingStatic) continue;
        const HWND control = m_children[i].hWnd;
        const TextMeter meter(control);
        const std::wstring text = WindowText(control);
        const UINT format = StaticFormat(control);
        const SIZE needed = meter.Extent(text, format, Width(rects[i]));
        if (needed.cx <= Width(rects[i]) && needed.cy <= Height(rects[i])) continue;

        // Room: how far its right edge moves before it moves another control.
        const std::size_t edge = m_children[i].rightEdge;
        const LONG dialogRight = clientWidth();
        LONG room = LONG_MAX;
        for (std::size_t j = 0; j < count; ++j)
            if (m_children[j].rightEdge == edge) room = std::min(room, dialogRight - rightMargin(j) - x[edge]);
        for (const Spacing& gap : m_rowGaps)
            if (gap.from == edge) room = std::min(room, x[gap.to] - gap.distance - x[edge]);
        // A word wider than the room pushes the controls beside it along.
        widths[i] = std::max(widths[i], meter.Extent(text, format, static_cast<int>(Width(rects[i]) + room)).cx);
        placeEdges();
        const LONG oldBottom = rects[i].bottom;
        rects[i].bottom =
            rects[i].top + std::max<LONG>(Height(rects[i]), meter.Extent(text, format, Width(rects[i])).cy);
        if (rects[i].bottom > oldBottom) moveBelow(i, oldBottom, rects[i].bottom - oldBottom);
    }

    for (std::size_t i = 0; i < count; ++i) {
        const RECT& r = rects[i];
        const int sizeHeight = kinds[i] == TextKind::DropDownList ? m_children[i].sizeHeight : Height(r);
        SetWindowPos(m_children[i].hWnd, nullptr, r.left, r.top, Width(r), sizeHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // 4. The dialog, on the monitor that holds it.
    const SIZE size{m_windowSize.cx + clientWidth() - m_clientSize.cx,
                    m_windowSize.cy + clientHeight() - m_clientSize.cy};
    RECT now;
    GetWindowRect(dialog, &now);
    const POINT at = GrownWindowPosition(now, size, WorkAreaOf(dialog));
    SetWindowPos(dialog, nullptr, at.x, at.y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    // Statics do not repaint all of themselves when they only grow, and moved
    // controls leave their old picture behind.
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}
