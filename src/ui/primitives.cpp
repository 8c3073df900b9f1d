#include "ui/primitives.h"

#include <algorithm>
#include <cmath>

#include "settings/settings_values.h"
#include "ui/text_formats.h"
#include "ui/text_table.h"
#include "ui/theme_slots.h"

bool colorPickMode = false;
ID2D1StrokeStyle* dashStroke = nullptr;

namespace {
bool drawable(const RectF& r) {
    // NaN fails every comparison, so it is refused as well.
    return r.right > r.left && r.bottom > r.top;
}
}  // namespace

void Win::addHit(const RectF& r, std::int32_t slot) {
    if (!colorPickMode || slot < 0) return;
    if (kind == 1 || kind == 4) return;
    if (hits.size() >= maxHitsPerFrame) return;
    hits.push_back({r, slot});
}

void Win::fill(const RectF& r, ThemeColor c, float opacity) {
    addHit(r, c.slot);
    if (cv) cv->fillRect(r, colorF(c.rgb, opacity));
}

void Win::fillRound(const RectF& r, float radius, ThemeColor c, float opacity) {
    addHit(r, c.slot);
    if (cv) cv->fillRound(r, radius, colorF(c.rgb, opacity));
}

void Win::strokeRound(const RectF& r, float radius, ThemeColor c, float width, ID2D1StrokeStyle* stroke) {
    if (c.slot >= 0) {
        // Only the edges are a hit, so a pick inside an outlined box finds the fill under it.
        const float h = std::max(width, 2.0f);
        addHit({r.left - h, r.top - h, r.right + h, r.top + h}, c.slot);
        addHit({r.left - h, r.bottom - h, r.right + h, r.bottom + h}, c.slot);
        addHit({r.left - h, r.top, r.left + h, r.bottom}, c.slot);
        addHit({r.right - h, r.top, r.right + h, r.bottom}, c.slot);
    }
    if (cv) cv->strokeRound(r, radius, colorF(c.rgb, 1), width, stroke);
}

void Win::line(float x1, float y1, float x2, float y2, ThemeColor c, float width, ID2D1StrokeStyle* stroke,
               float opacity) {
    if (c.slot >= 0) {
        const float m = std::max(width, 3.0f);
        addHit({std::min(x1, x2) - m, std::min(y1, y2) - m, std::max(x1, x2) + m, std::max(y1, y2) + m}, c.slot);
    }
    if (cv) cv->line({x1, y1}, {x2, y2}, colorF(c.rgb, opacity), width, stroke);
}

void Win::ellipse(const Ellipse& e, ThemeColor c, float opacity, float strokeWidth) {
    addHit({e.x - e.rx, e.y - e.ry, e.x + e.rx, e.y + e.ry}, c.slot);
    if (cv) cv->ellipse({e.x, e.y}, e.rx, e.ry, colorF(c.rgb, opacity), strokeWidth);
}

void Win::drawArrow(float x, float y, bool open) {
    if (!cv) return;
    if (open) {
        const PointF p[3] = {{x - 5, y - 3}, {x + 5, y - 3}, {x, y + 3}};
        cv->fillTriangle(p, colorF(th::dim.rgb, 1));
    } else {
        const PointF p[3] = {{x - 3, y - 5}, {x + 3, y}, {x - 3, y + 5}};
        cv->fillTriangle(p, colorF(th::dim.rgb, 1));
    }
}

void drawArrowHead(Win& w, float x1, float y1, float x2, float y2, std::int32_t rgb, float width) {
    const float angle = std::atan2(y2 - y1, x2 - x1);
    const float length = 2 * width + 10;
    for (float a : {angle - 0.45f, angle + 0.45f})
        w.line(x2, y2, x2 - length * std::cos(a), y2 - length * std::sin(a), {rgb, -1}, width, nullptr, 1);
}

void drawText(Win& w, const std::wstring& text, const RectF& r, ThemeColor c, TextFormat* f, int align) {
    w.addHit(r, c.slot);
    if (!f) return;
    setTextAlign(*f, align);
    if (!w.cv || text.empty() || !drawable(r)) return;
    if (settings::values.lang == 1)
        w.cv->text(tr(text), r, colorF(c.rgb, 1), *f);
    else
        w.cv->text(text, r, colorF(c.rgb, 1), *f);
}
