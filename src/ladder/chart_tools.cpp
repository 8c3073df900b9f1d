/*
 * Paints a chart panel's drawings and the controls around them. drawChartTools finds the drawings
 * by the panel's key and paints them, then the handles of the selected one, clipped to the plot;
 * the selection bar and the tool bar follow once the clip is lifted. Drawings hold times and
 * prices, which drawingScreen turns into pixels on each paint, so a moved view needs no change to
 * them. The shared chartTools state decides what is hidden, which tool is lit and whether the bar
 * is open; it is only read here.
 */
#include "ladder/chart_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/format.h"
#include "ladder/chart_view.h"
#include "ladder/drawings.h"
#include "ladder/ladder_hash.h"
#include "ladder/panel.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

// The index is the tool number, which is also the kind of drawing it makes, with 0 for the cursor.
// toolGlyphs must keep the same order, since drawToolBar reads both with one index.
const wchar_t* const drawingToolNames[17] = {
    L"Курсор",          L"Линия тренда",        L"Луч",               L"Продлённая линия",
    L"Горизонтальная линия", L"Горизонтальный луч", L"Вертикальная линия", L"Параллельный канал",
    L"Коррекция Фибоначчи", L"Длинная позиция",  L"Короткая позиция",  L"Диапазон цен",
    L"Диапазон дат",    L"Прямоугольник",       L"Стрелка",           L"Текст",
    L"Метка цены"};

namespace {

const wchar_t* const toolGlyphs[17] = {L"➚", L"╱", L"↗", L"↔", L"─", L"→", L"│", L"▱", L"φ",
                                       L"L", L"S", L"⇕", L"⇔", L"▭", L"➘", L"T", L"$"};
// The order must match switchNames and the on array in drawToolBar.
const wchar_t* const switchGlyphs[4] = {L"🧲", L"🔒", L"👁", L"🗑"};
const wchar_t* const switchNames[4] = {L"Магнит", L"Закрепить все рисунки", L"Скрыть все рисунки",
                                       L"Удалить все рисунки"};
constexpr double fibLevels[7] = {0, 0.236, 0.382, 0.5, 0.618, 0.786, 1};

// The mask drops anything above 24 bits, so 0xFF2962FF paints like 0x2962FF.
ThemeColor rgb(std::uint32_t c) { return {static_cast<std::int32_t>(c & 0xFFFFFF), -1}; }

// Infinity and NaN become 0 and the rest is limited to 100000 either way, so 250000 gives 100000.
// The finite check has to come first, as clamp would let a NaN through.
float band(double v) { return static_cast<float>(std::clamp(std::isfinite(v) ? v : 0.0, -1e5, 1e5)); }

void boxOf(float x0, float y0, float x1, float y1, RectF& r) {
    r = {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

void outline(Win& w, const RectF& r, std::uint32_t c, float width) {
    w.line(r.left, r.top, r.right, r.top, rgb(c), width, nullptr, 1);
    w.line(r.right, r.top, r.right, r.bottom, rgb(c), width, nullptr, 1);
    w.line(r.right, r.bottom, r.left, r.bottom, rgb(c), width, nullptr, 1);
    w.line(r.left, r.bottom, r.left, r.top, rgb(c), width, nullptr, 1);
}

void drawOne(Win& w, const Drawing& d, const PanelView& v, int decimals, bool selected, std::uint64_t tickMs) {
    float x[3], y[3];
    drawingScreen(d, v, x, y);
    const RectF plot = v.plot();
    const ThemeColor c = rgb(d.color);
    const float wd = d.width;
    switch (d.kind) {
        case trendLine:
            w.line(x[0], y[0], x[1], y[1], c, wd, nullptr, 1);
            break;
        case rayLine: {
            float ex = x[1], ey = y[1];
            rayToEdge(plot, x[0], y[0], ex, ey);
            w.line(x[0], y[0], ex, ey, c, wd, nullptr, 1);
            break;
        }
        case extendedLine: {
            // Both calls start from the untouched x and y and change only the copies, so extending
            // one end can't disturb the direction used for the other.
            float ax = x[0], ay = y[0], bx = x[1], by = y[1];
            rayToEdge(plot, x[0], y[0], bx, by);
            rayToEdge(plot, x[1], y[1], ax, ay);
            w.line(ax, ay, bx, by, c, wd, nullptr, 1);
            break;
        }
        case horizontalLine:
            w.line(plot.left, y[0], plot.right, y[0], c, wd, nullptr, 1);
            drawChartLabel(w, fixedText2(d.p[0], decimals), plot.right - 40, y[0], d.color);
            break;
        case horizontalRay:
            w.line(x[0], y[0], plot.right, y[0], c, wd, nullptr, 1);
            break;
        case verticalLine:
            w.line(x[0], plot.top, x[0], plot.bottom, c, wd, nullptr, 1);
            break;
        case parallelChannel: {
            w.line(x[0], y[0], x[1], y[1], c, wd, nullptr, 1);
            // A third point with both time and price 0 has not been placed yet; until then only
            // the base line is painted.
            if (d.t[2] != 0 || d.p[2] != 0) {
                const float dd = y[2] - (y[0] + (x[2] - x[0]) / std::max(x[1] - x[0], 0.001f) * (y[1] - y[0]));
                w.line(x[0], y[0] + dd, x[1], y[1] + dd, c, wd, nullptr, 1);
                w.line(x[0], y[0] + dd / 2, x[1], y[1] + dd / 2, c, 1, dashStroke, 0.6f);
                if (w.cv) {
                    const ColorF f = colorF(c.rgb, 0.12f);
                    // The area between the lines is filled as two triangles that share the
                    // diagonal from the first point to the shifted second one.
                    const PointF a[3] = {{x[0], y[0]}, {x[1], y[1]}, {x[1], y[1] + dd}};
                    const PointF b[3] = {{x[0], y[0]}, {x[1], y[1] + dd}, {x[0], y[0] + dd}};
                    w.cv->fillTriangle(a, f);
                    w.cv->fillTriangle(b, f);
                }
            }
            break;
        }
        case fibRetracement: {
            const float l = std::min(x[0], x[1]), r = std::max(x[0], x[1]);
            for (const double level : fibLevels) {
                // Level 0 is the second point and level 1 the first: with p0 = 100 and p1 = 200,
                // level 0.618 lies at 200 - 100 * 0.618 = 138.2.
                const double price = d.p[1] + (d.p[0] - d.p[1]) * level;
                const float ly = band(v.yOfPrice(price));
                w.line(l, ly, r, ly, c, 1, nullptr, 1);
                wchar_t b[128];
                std::swprintf(b, 128, L"%.3f (%ls)", level, fixedText2(price, decimals).c_str());
                drawText(w, b, {l + 2, ly - 13, l + 160, ly + 1}, c, tinyBold, alignLeading);
            }
            w.line(x[0], y[0], x[1], y[1], c, 1, dashStroke, 0.6f);
            break;
        }
        case longPosition:
        case shortPosition: {
            const bool lng = d.kind == longPosition;
            // min and max order the edges, so the same two fills serve a long, whose target is
            // above the entry, and a short, where it is below.
            w.fill({x[0], std::min(y[0], y[1]), x[1], std::max(y[0], y[1])}, rgb(0x089981), 0.25f);
            w.fill({x[0], std::min(y[0], y[2]), x[1], std::max(y[0], y[2])}, rgb(0xF23645), 0.25f);
            w.line(x[0], y[0], x[1], y[0], rgb(0x787B86), 1, nullptr, 1);
            const float cx = (x[0] + x[1]) / 2;
            // Screen y grows downwards, so a long's target label is shifted 11 up and its stop
            // label 11 down, which puts both outside the boxes; a short mirrors this.
            drawChartLabel(w, L"Цель " + fixedText2(d.p[1], decimals) + L"  " + pctChange(d.p[0], d.p[1]), cx,
                           lng ? y[1] - 11 : y[1] + 11, 0x089981);
            drawChartLabel(w, L"Стоп " + fixedText2(d.p[2], decimals) + L"  " + pctChange(d.p[0], d.p[2]), cx,
                           lng ? y[2] + 11 : y[2] - 11, 0xF23645);
            wchar_t b[64];
            std::swprintf(b, 64, L"Риск/прибыль %.2f", riskReward(d));
            drawChartLabel(w, b, cx, y[0], 0x787B86);
            break;
        }
        case priceRange:
        case dateRange:
        case rectangleShape: {
            RectF r;
            boxOf(x[0], y[0], x[1], y[1], r);
            w.fill(r, c, 0.15f);
            // Only the rectangle uses the drawing's own width; both ranges keep a thin outline.
            outline(w, r, d.color, d.kind == rectangleShape ? wd : 1);
            const float cx = (r.left + r.right) / 2;
            if (d.kind == priceRange) {
                w.line(cx, y[0], cx, y[1], c, 1, nullptr, 1);
                drawArrowHead(w, cx, y[0], cx, y[1], c.rgb, 1);
                // The label goes to the side the range points to: y[0] > y[1] means the second
                // price is higher, so it sits above the box.
                drawChartLabel(w, fixedText2(d.p[1] - d.p[0], decimals) + L"  " + pctChange(d.p[0], d.p[1]), cx,
                               y[0] > y[1] ? r.top - 11 : r.bottom + 11, d.color);
            } else if (d.kind == dateRange) {
                const float my = (r.top + r.bottom) / 2;
                w.line(x[0], my, x[1], my, c, 1, nullptr, 1);
                drawArrowHead(w, x[0], my, x[1], my, c.rgb, 1);
                drawChartLabel(w, dateRangeText(d.t[0], d.t[1], v.periodMs), cx, r.bottom + 11, d.color);
            }
            break;
        }
        case arrowLine:
            w.line(x[0], y[0], x[1], y[1], c, wd, nullptr, 1);
            drawArrowHead(w, x[0], y[0], x[1], y[1], c.rgb, wd);
            break;
        case textNote: {
            std::wstring text = d.text.empty() ? L"Текст" : d.text;
            // The caret shows in every other 530 ms span: on for ticks 0 to 529, off for 530 to
            // 1059. Without a clock hook the tick is 0 and the caret stays on.
            if (selected && drawEdit.typing && (tickMs / 530) % 2 == 0) text += L"▏";
            drawText(w, text, {x[0], y[0] - 10, x[0] + 400, y[0] + 10}, c, uiBold, alignLeading);
            break;
        }
        case priceLabel: {
            const std::wstring text = fixedText2(d.p[0], decimals);
            // The width is estimated at 7 per character plus 14: "150.00" has six characters and
            // gets a box 56 wide.
            const RectF box{x[0] + 8, y[0] - 20, x[0] + 22 + 7 * static_cast<float>(text.size()), y[0] - 2};
            w.fillRound(box, 3, c, 1);
            w.line(x[0], y[0], x[0] + 10, y[0] - 4, c, 1.5f, nullptr, 1);
            drawText(w, text, box, rgb(0xFFFFFF), smallText, alignCentre);
            break;
        }
        default:
            break;
    }
}

void drawHandles(Win& w, const Drawing& d, const PanelView& v) {
    float x[3], y[3];
    drawingScreen(d, v, x, y);
    const int n = drawingHandles(d.kind);
    for (int j = 0; j < n; ++j) {
        // The third handle of a position box sits on the right edge at the stop's price, whatever
        // time the third point holds, because dragging it moves that edge as well as the stop.
        const float hx = (j == 2 && (d.kind == longPosition || d.kind == shortPosition)) ? x[1] : x[j];
        w.ellipse({hx, y[j], 4.5f, 4.5f}, rgb(0xFFFFFF), 1, 0);
        w.ellipse({hx, y[j], 4.5f, 4.5f}, rgb(d.color), 1, 1.5f);
    }
}

// The buttons stand in cells 24 apart starting at L + 40: cells 0 to 6 are the colours, 7 to 9 the
// widths 1 to 3, and cell 10, at L + 280, deletes. The mouse handler relies on the same cells, so
// a change here must be made there too.
void drawSelectionBar(Win& w, const Drawing& d, const PanelView& v) {
    const float L = v.plotLeft, T = v.plotTop;
    w.fillRound({L + 36, T, L + 304, T + 24}, 4, th::panel, 0.95f);
    for (int i = 0; i < 7; ++i) {
        const RectF s{L + 40 + 24.0f * i, T + 2, L + 60 + 24.0f * i, T + 22};
        w.fillRound(s, 3, rgb(drawingPalette[i]), 1);
        if ((d.color & 0xFFFFFF) == drawingPalette[i]) w.strokeRound(s, 3, th::accent, 2, nullptr);
    }
    for (int j = 0; j < 3; ++j) {
        const float x = L + 40 + 24.0f * static_cast<float>(j + 7);
        w.fillRound({x, T + 2, x + 20, T + 22}, 3, d.width == static_cast<float>(j + 1) ? th::accent : th::btn, 1);
        w.line(x + 4, T + 12, x + 16, T + 12, rgb(0xFFFFFF), static_cast<float>(j + 1), nullptr, 1);
    }
    const RectF del{L + 280, T + 2, L + 300, T + 22};
    w.fillRound(del, 3, rgb(0xC5221F), 1);
    drawText(w, L"🗑", del, rgb(0xFFFFFF), smallText, alignCentre);
}

void tooltip(Win& w, const wchar_t* name, float left, const RectF& button) {
    const std::wstring text = name;
    // The box starts 33 from the pane's edge, just clear of the strip of 30, and grows with the
    // estimated text width.
    const RectF box{left + 33, button.top, left + 49 + 6.8f * static_cast<float>(text.size()), button.bottom};
    w.fillRound(box, 4, rgb(0x000000), 0.85f);
    drawText(w, text, box, rgb(0xFFFFFF), smallText, alignCentre);
}

void drawToolBar(Win& w, const RectF& pane) {
    const float l = pane.left, t = pane.top;
    LadderPointer mouse;
    const LadderHashHooks& hooks = ladderHashHooks();
    // The pointer hook is optional. When it is unset or returns false, nothing counts as hovered
    // and the coordinates in mouse are not looked at.
    const bool over = hooks.pointer && hooks.pointer(w, mouse);
    const auto hovered = [&](const RectF& r) {
        return over && mouse.x >= r.left && mouse.x < r.right && mouse.y >= r.top && mouse.y < r.bottom;
    };
    if (chartTools.open) w.fill({l, t, l + 30, pane.bottom}, th::panel, 1);
    const RectF toggle{l + 3, t + 4, l + 21, t + 22};
    w.fillRound(toggle, 3, hovered(toggle) ? th::btn_hot : th::btn, chartTools.open ? 1 : 0.75f);
    drawText(w, chartTools.open ? L"‹" : L"›", toggle, th::text, uiText, alignCentre);
    if (!chartTools.open) return;
    const wchar_t* tip = nullptr;
    RectF tipAt;
    // The loop includes drawingKinds itself because entry 0 is the cursor; the glyph and name
    // arrays have 17 entries, so drawingKinds must not exceed 16.
    for (int i = 0; i <= drawingKinds; ++i) {
        const RectF b{l + 3, t + 28 + 26.0f * i, l + 27, t + 51 + 26.0f * i};
        const bool hot = hovered(b);
        w.fillRound(b, 4, chartTools.tool == i ? th::accent : hot ? th::btn_hot : th::panel, 1);
        drawText(w, toolGlyphs[i], b, th::text, uiText, alignCentre);
        if (hot) tip = drawingToolNames[i], tipAt = b;
    }
    // The last entry stays false because deleting is an action with no state to light up.
    const bool on[4] = {chartTools.magnet, chartTools.pinAll, chartTools.hideAll, false};
    for (int k = 0; k < 4; ++k) {
        // The switches continue as rows 17 to 20 with 8 extra above them: the last tool button
        // ends at t + 467 and the first switch starts at t + 478.
        const RectF b{l + 3, t + 36 + 26.0f * (k + 17), l + 27, t + 59 + 26.0f * (k + 17)};
        const bool hot = hovered(b);
        w.fillRound(b, 4, on[k] ? th::accent : hot ? th::btn_hot : th::panel, 1);
        drawText(w, switchGlyphs[k], b, th::text, uiText, alignCentre);
        if (hot) tip = switchNames[k], tipAt = b;
    }
    if (tip) tooltip(w, tip, l, tipAt);
}

}  // namespace

// The result must not exceed 3, since drawHandles uses it to index arrays of three points.
int drawingHandles(int kind) {
    if (kind == parallelChannel || kind == longPosition || kind == shortPosition) return 3;
    return toolPoints(kind);
}

// All three points are converted whatever the kind uses, so the callers pick the ones that matter.
// A view with a zero period or an empty price range divides by zero; band turns the resulting
// infinity or NaN into 0.
void drawingScreen(const Drawing& d, const PanelView& v, float (&x)[3], float (&y)[3]) {
    for (int i = 0; i < 3; ++i) {
        x[i] = band(v.xOfTime(d.t[i]));
        y[i] = band(v.yOfPrice(d.p[i]));
    }
}

std::wstring dateRangeText(double t0, double t1, std::int64_t periodMs) {
    const double span = std::fabs(t1 - t0);
    // A NaN or a span of 9e18 and more fails the comparison and counts as 0, since converting it
    // to an integer would be undefined.
    const long long d = span < 9e18 ? static_cast<long long>(span) : 0;
    const long long n = d / std::max<long long>(periodMs, 1);
    wchar_t b[128];
    // Under 24 hours the label shows hours and minutes, from exactly 24 hours on days and hours.
    // 5400000 ms on candles of 900000 gives 6 candles, 1 hour and 30 minutes.
    if (d < 86400000)
        std::swprintf(b, 128, L"%lld свечей, %lld ч %lld мин", n, d / 3600000, (d % 3600000) / 60000);
    else
        std::swprintf(b, 128, L"%lld свечей, %lld д %lld ч", n, d / 86400000, (d % 86400000) / 3600000);
    return b;
}

double riskReward(const Drawing& d) {
    if (d.p[2] == d.p[0]) return 0;
    // Absolute values let longs and shorts share the formula: entry 100, target 110 and stop 95
    // give 10 / 5 = 2, as do 100, 90 and 105.
    return std::fabs(d.p[1] - d.p[0]) / std::fabs(d.p[0] - d.p[2]);
}

void drawChartLabel(Win& w, const std::wstring& text, float cx, float cy, std::uint32_t colour) {
    const float half = (static_cast<float>(text.size()) * 6.6f + 10) / 2;
    const RectF box{cx - half, cy - 9, cx + half, cy + 9};
    w.fillRound(box, 3, rgb(colour), 0.9f);
    drawText(w, text, box, rgb(0xFFFFFF), tinyBold, alignCentre);
}

void drawChartTools(Win& w, const Panel& p, const PanelView& v, const RectF& pane, int decimals, ToolBarShown bar) {
    // find is used rather than operator[], so painting a symbol without drawings adds no empty
    // list for it.
    const auto it = drawingsBySymbol.find(p.key);
    if (w.cv) w.cv->pushClip(v.plot());
    const std::uint64_t tick = ladderHashHooks().tickMs ? ladderHashHooks().tickMs() : 0;
    const Drawing* selected = selectedDrawing(p);
    if (!chartTools.hideAll && it != drawingsBySymbol.end()) {
        // The selected drawing is recognised by address, so the list must not be changed or copied
        // between selectedDrawing and this loop.
        for (const Drawing& d : it->second) drawOne(w, d, v, decimals, &d == selected, tick);
        if (selected) drawHandles(w, *selected, v);
    }
    if (w.cv) w.cv->popClip();
    // This stands outside the hideAll test, so the bar of a selected drawing stays reachable while
    // the drawings are hidden.
    if (selected) drawSelectionBar(w, *selected, v);
    if (bar == ToolBarShown::Yes) drawToolBar(w, pane);
}
