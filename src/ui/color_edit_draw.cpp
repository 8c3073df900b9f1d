// The colour editor's popup, drawn over its window after the window's content.
#include <cstdio>
#include <string>

#include "core/step_timer.h"
#include "ui/color_edit.h"
#include "ui/primitives.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

namespace {

constexpr ThemeColor markBlack{0x000000, -1};
constexpr ThemeColor markWhite{0xFFFFFF, -1};
const wchar_t* const fieldLabels[4] = {L"HEX #", L"R", L"G", L"B"};

// Field 0 gives six upper-case hex digits with leading zeros, fields 1 to 3 give one channel in
// decimal: for 0x336699, field 2 shifts by 8, keeps 0x66 and returns "102".
std::wstring fieldValue(int field, std::int32_t rgb) {
    wchar_t b[16];
    if (field == 0)
        std::swprintf(b, 16, L"%06X", static_cast<unsigned>(rgb & 0xFFFFFF));
    else
        std::swprintf(b, 16, L"%u", static_cast<unsigned>((rgb >> (field == 1 ? 16 : field == 2 ? 8 : 0)) & 0xFF));
    return b;
}

// Turns the colour back into positions: saturation runs left to right, while value is measured up
// from the bottom, so value 1 lies on the square's top edge.
void drawMarkers(Win& w, const ColorEditRects& r) {
    const ColorEdit& e = colorEdit;
    const RectF& sq = r.square;
    const float x = sq.left + e.saturation * (sq.right - sq.left), y = sq.top + (1 - e.value) * (sq.bottom - sq.top);
    // The ring is black on the brighter half and white from value 0.5 down, so that it stands out
    // from the colour under it.
    w.ellipse({x, y, 6, 6}, e.value > 0.5f ? markBlack : markWhite, 1, 2);
    const RectF& bar = r.hueBar;
    // Hue 180 lands halfway down. The divisor is the full circle, so hueBarEnd stays just short of
    // the bottom edge.
    const float hy = bar.top + e.hue / 360 * (bar.bottom - bar.top);
    w.line(bar.left - 3, hy, bar.right + 3, hy, markWhite, 2, nullptr, 1);
}

// The focused field shows fieldText, which may differ from rgb until it is applied; the others
// show rgb itself.
void drawFields(Win& w, const ColorEditRects& r, std::int32_t rgb) {
    const ColorEdit& e = colorEdit;
    for (int i = 0; i < 4; ++i) {
        const RectF& f = r.fields[i];
        drawText(w, fieldLabels[i], {f.left - 50, f.top, f.left - 6, f.bottom}, th::dim, uiText, alignTrailing);
        w.fillRound(f, 4, th::bg, 1);
        const bool focused = e.field == i;
        w.strokeRound(f, 4, focused ? th::accent : th::dim, 1, nullptr);
        const RectF in{f.left + 8, f.top, f.right - 4, f.bottom};
        if (focused) {
            // drawTextCaret is passed no alignment, so the shared format is set beforehand.
            if (uiText) setTextAlign(*uiText, alignLeading);
            drawTextCaret(w, in, e.fieldText, e.fieldText.size(), true, th::text, uiText, diagTickMs());
        } else {
            drawText(w, fieldValue(i, rgb), in, th::text, uiText, alignLeading);
        }
    }
}

}  // namespace

void drawColorEditor(Win& w) {
    const ColorEdit& e = colorEdit;
    if (!e.open || (e.host && e.host != &w)) return;
    const float width = w.clientRect.right, height = w.clientRect.bottom;
    // Worked out again at each draw, so the popup stays centred after a resize. Presses need
    // rectangles from the same size, or they miss what is drawn.
    const ColorEditRects r = colorEditRects(width, height);
    w.fill({0, 0, width, height}, markBlack, 0.45f);
    w.fillRound(r.popup, 8, th::panel, 1);
    const float c = r.popup.left, a = r.popup.top, bottom = r.popup.bottom;
    drawText(w, L"Цвет: " + e.title, {c + 16, a + 10, r.popup.right - 16, a + 36}, th::text, uiBold, alignLeading);
    drawColorSquare(w, r);
    drawMarkers(w, r);
    const std::int32_t now = hsvToRgb(e.hue, e.saturation, e.value);
    w.fill(r.was, {e.initial, -1}, 1);
    w.fill(r.now, {now, -1}, 1);
    drawText(w, L"было", {r.was.left, r.was.bottom, r.was.right, r.was.bottom + 16}, th::dim, smallText, alignCentre);
    drawText(w, L"стало", {r.now.left, r.now.bottom, r.now.right, r.now.bottom + 16}, th::dim, smallText,
             alignCentre);
    drawFields(w, r, now);
    drawText(w, L"Enter — применить поле", {c + 16, bottom - 44, c + 240, bottom - 16}, th::dim, smallText,
             alignLeading);
    w.fillRound(r.cancel, 5, th::btn, 1);
    drawText(w, L"Отмена", r.cancel, th::text, uiText, alignCentre);
    w.fillRound(r.done, 5, th::accent, 1);
    drawText(w, L"Готово", r.done, markWhite, uiText, alignCentre);
}
