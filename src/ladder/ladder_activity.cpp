#include "ladder/ladder_activity.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "core/dates.h"
#include "core/format.h"
#include "core/market.h"
#include "core/texts.h"
#include "ladder/ladder_hash.h"
#include "ladder/panel.h"
#include "settings/lad_cfg.h"
#include "ui/edit_state.h"
#include "ui/font_width.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

namespace {

// Rows can be placed only with a step and a row height that are numbers above 0.
bool rowsUsable(const LadderSnap& s) {
    return s.step > 0 && std::isfinite(s.step) && s.rowHeight > 0 && std::isfinite(s.rowHeight) && s.rows > 0;
}

// The nearest row of a price; false for a price whose row no 64-bit number holds.
bool nearestRow(double price, double step, std::int64_t& row) {
    const double q = price / step;
    if (!std::isfinite(q) || std::fabs(q) > 9e18) return false;
    row = std::llround(q);
    return true;
}

// The number rule of the cluster column: shortNum from 1000 on, else the
// nearest integer.
std::wstring clusterNum(double v) {
    if (!std::isfinite(v)) v = 0;
    if (std::fabs(v) >= 1000) return shortNum(v);
    return std::to_wstring(std::llround(v));
}

double finiteOr0(double v) { return std::isfinite(v) ? v : 0; }

struct Side {
    double buy = 0, sell = 0;
};

// Over every price level of the bar, the rows shown or not.
Side totalsOf(const ClusterBar& bar) {
    Side t;
    for (const auto& [price, cell] : bar.cells) {
        t.buy += finiteOr0(cell.buyUsd);
        t.sell += finiteOr0(cell.sellUsd);
    }
    return t;
}

// The lines of the totals band of one slot; bar null for an empty slot.
void drawTotals(Win& w, const LadderSnap& s, float left, float c, float top, float lineH, const ClusterBar* bar,
                double scale) {
    const Side t = bar ? totalsOf(*bar) : Side{};
    const double total = t.buy + t.sell, most = std::max(t.buy, t.sell);
    const RectF first{left + 1, top, left + c - 1, top + lineH};
    w.fill(first, th::cl_sum_bg, 1);
    drawText(w, clusterNum(total), first, th::cl_sum_text, s.font, alignCentre);
    const RectF second{left + 1, top + lineH, left + c - 1, top + 2 * lineH};
    if (total > 0) {
        const ThemeColor side = t.buy >= t.sell ? th::cl_side_buy : th::cl_side_sell;
        w.fill(second, side, 0.25f);
        const float length = std::max(2.0f, (c - 2) * static_cast<float>(std::min(1.0, most / scale)));
        w.fill({second.left, second.top, second.left + length, second.bottom}, side, 1);
    } else {
        w.fill(second, th::cl_side_empty, 1);
    }
    drawText(w, clusterNum(most), second, th::cl_side_text, s.font, alignCentre);
}

// The y of a price's row centre, kept a margin inside the body.
struct TapeY {
    const LadderGeom& g;
    const LadderSnap& s;
    float margin = 0;
    float operator()(double price) const {
        const float y = s.rowY(g.body.top, price);
        const float lo = g.body.top + margin, hi = g.body.bottom - margin;
        // A body shorter than both margins puts every bubble on its middle.
        if (lo > hi) return (g.body.top + g.body.bottom) / 2;
        return std::clamp(y, lo, hi);
    }
};

}  // namespace

void drawClusterColumn(Win& w, const LadderGeom& g, Panel& p, const LadderSnap& s) {
    const RectF& area = g.clusterArea;
    const float width = area.right - area.left;
    if (!(width > 8)) return;
    // A bar width under 1 px is taken as 1 px: slots stay fewer than pixels.
    float c = p.clusterBarWidth > 0 && std::isfinite(p.clusterBarWidth) ? std::max(1.0f, p.clusterBarWidth)
                                                                         : std::max(width / 5, 18.0f);
    const int n = std::max(1, static_cast<int>(std::ceil(width / c - 0.001f)));
    if (w.cv) w.cv->pushClip(area);

    std::vector<const ClusterBar*> bars;
    for (const ClusterBar& b : p.clusterBars)
        if (!b.cells.empty()) bars.push_back(&b);
    std::stable_sort(bars.begin(), bars.end(),
                     [](const ClusterBar* a, const ClusterBar* b) { return a->startMs > b->startMs; });
    if (bars.size() > static_cast<std::size_t>(n)) bars.resize(n);
    // slot k (0 the leftmost) holds bars[n - 1 - k]
    const auto barAt = [&](int k) -> const ClusterBar* {
        const auto i = static_cast<std::size_t>(n - 1 - k);
        return i < bars.size() ? bars[i] : nullptr;
    };
    const float slot0 = area.right - static_cast<float>(n) * c;

    const bool rows = rowsUsable(s);
    const std::int64_t bottomRow = s.top - (s.rows - 1);
    const auto visible = [&](std::int64_t row) { return row <= s.top && row >= bottomRow; };

    double scale = 1;
    if (s.hasMarket && s.view.clFill) {
        scale = s.view.clFull;
    } else if (rows) {
        for (const ClusterBar* b : bars)
            for (const auto& [price, cell] : b->cells) {
                std::int64_t row = 0;
                if (nearestRow(price, s.step, row) && visible(row))
                    scale = std::max(scale, finiteOr0(cell.buyUsd) + finiteOr0(cell.sellUsd));
            }
    }
    scale = std::max(scale, 1e-9);
    if (!std::isfinite(scale)) scale = 1;

    const float lineH = p.rowHeight > 10 ? p.rowHeight : 10;
    const float bandTop = area.bottom - 2 * lineH;

    for (int k = 0; k < n; ++k) {
        const float left = slot0 + static_cast<float>(k) * c;
        w.line(left, g.body.top, left, g.body.bottom, th::cl_line, 1, nullptr, 1);
        const ClusterBar* bar = barAt(k);
        if (!bar || !rows) continue;
        std::map<std::int64_t, Side> byRow;
        for (const auto& [price, cell] : bar->cells) {
            std::int64_t row = 0;
            if (!nearestRow(price, s.step, row) || !visible(row)) continue;
            Side& side = byRow[row];
            side.buy += finiteOr0(cell.buyUsd);
            side.sell += finiteOr0(cell.sellUsd);
        }
        for (const auto& [row, side] : byRow) {
            const auto j = static_cast<float>(s.top - row);
            const float top = g.body.top + j * s.rowHeight, bottom = top + s.rowHeight;
            if (bottom > bandTop) continue;
            const ThemeColor colour = side.buy >= side.sell ? th::cl_buy : th::cl_sell;
            const double sum = side.buy + side.sell;
            w.fill({left + 1, top, left + c - 1, bottom}, colour, 0.22f);
            const float length = std::max(2.0f, (c - 2) * static_cast<float>(std::min(1.0, sum / scale)));
            w.fill({left + 1, top, left + 1 + length, bottom}, colour, 0.85f);
            if (s.rowHeight >= 7)
                drawText(w, clusterNum(sum), {left + 2, top, left + c - 1, bottom}, th::cl_text, s.font,
                         alignLeading);
        }
    }

    double most = 1;
    for (const ClusterBar* b : bars) {
        const Side t = totalsOf(*b);
        most = std::max({most, t.buy, t.sell});
    }
    if (!std::isfinite(most)) most = 1;
    for (int k = 0; k < n; ++k)
        drawTotals(w, s, slot0 + static_cast<float>(k) * c, c, bandTop, lineH, barAt(k), most);

    const wchar_t* history = nullptr;
    if (p.clsState == 1) history = L"история…";
    else if (p.clsState == 3 && p.clusterBars.size() <= 1) history = L"нет истории";
    if (history)
        drawText(w, history, {area.left + 3, g.body.top + 2, area.right - 2, g.body.top + 16}, th::cl_hist_text,
                 tinyBold, alignLeading);

    if (w.cv) w.cv->popClip();
}

std::vector<TapeBubble> groupTrades(const std::vector<LadderTrade>& trades, double rate) {
    if (!std::isfinite(rate)) rate = 1;
    std::vector<TapeBubble> out;
    std::map<std::pair<std::int64_t, bool>, std::size_t> open;
    for (auto it = trades.rbegin(); it != trades.rend(); ++it) {
        const LadderTrade& t = *it;
        if (!std::isfinite(t.price) || !std::isfinite(t.qty)) continue;
        const double usd = t.price * t.qty * rate;
        if (!std::isfinite(usd)) continue;
        const auto key = std::make_pair(t.timeMs / bubbleWindowMs, t.buy);
        const auto found = open.find(key);
        if (found == open.end()) {
            open.emplace(key, out.size());
            out.push_back({t.price, t.price, t.price, t.price, usd, t.buy, t.timeMs});
            continue;
        }
        TapeBubble& b = out[found->second];
        b.low = std::min(b.low, t.price);
        b.high = std::max(b.high, t.price);
        b.last = t.price;
        b.usd += usd;
    }
    return out;
}

void drawTape(Win& w, const LadderGeom& g, const LadderSnap& s) {
    const RectF& area = g.tapeArea;
    if (!(area.right - area.left > 8)) return;
    if (w.cv) w.cv->pushClip(area);
    if (!rowsUsable(s)) {
        if (w.cv) w.cv->popClip();
        return;
    }

    // Rows 0..rows (the one just below the last too) whose number is a multiple of 10.
    std::int64_t j = ((s.top % 10) + 10) % 10;
    for (; j <= s.rows; j += 10) {
        const float y = g.body.top + static_cast<float>(j) * s.rowHeight;
        w.line(area.left, y, area.right, y, th::tape_grid, 1, nullptr, 1);
    }

    std::vector<TapeBubble> bubbles = groupTrades(s.trades, s.rate);
    const float f = rowFontSize(s.rowHeight);
    const float charWidth = f * fontWidthFactor();
    // Placed from the newest back; the older ones that do not fit are dropped.
    std::size_t firstKept = bubbles.size();
    float right = area.right - 4;
    for (std::size_t i = bubbles.size(); i-- > 0;) {
        TapeBubble& b = bubbles[i];
        const float chars = static_cast<float>(volText(b.usd).size());
        float r = static_cast<float>(std::sqrt(std::max(0.0, b.usd))) / 14 * f / 9 + 3 * f / 9;
        r = std::min(r, 16 * f / 9);
        r = std::max(r, (chars * charWidth + 4) / 2);
        b.r = r;
        b.x = right - r;
        firstKept = i;
        right = b.x - r - 2;
        if (right < area.left - 40) break;
    }
    bubbles.erase(bubbles.begin(), bubbles.begin() + static_cast<std::ptrdiff_t>(firstKept));

    const TapeY y{g, s, std::max(8.0f, f)};
    for (std::size_t i = 1; i < bubbles.size(); ++i) {
        const TapeBubble& older = bubbles[i - 1];
        const TapeBubble& newer = bubbles[i];
        w.line(older.x, y(older.last), newer.x, y(newer.first), th::tape_link, 1, nullptr, 1);
    }

    LadderPointer at;
    const auto& pointer = ladderHashHooks().pointer;
    const bool hovering = pointer && pointer(w, at);
    const TapeBubble* hovered = nullptr;
    for (const TapeBubble& b : bubbles) {
        const float y1 = y(b.high), y2 = y(b.low), span = y2 - y1;
        const float tall = s.rowHeight / 2 + span / 2;
        const float ry = std::max(5.0f, span >= 1 && tall > b.r ? tall : b.r);
        const float cy = (y1 + y2) / 2;
        const Win::Ellipse e{b.x, cy, b.r, ry};
        w.ellipse(e, b.buy ? th::buy_bubble : th::sell_bubble, 1, 0);
        w.ellipse(e, th::tape_edge, 1, 1);
        drawText(w, volText(b.usd), {b.x - b.r - 2, cy - f / 2 - 2, b.x + b.r + 2, cy + f / 2 + 2}, th::tape_text,
                 s.font, alignCentre);
        // Oldest first, so the newest bubble under the pointer is the last one kept.
        if (hovering && std::fabs(at.x - b.x) <= b.r && std::fabs(at.y - cy) <= ry) hovered = &b;
    }

    // Above the unclamped centre of the highest price's row.
    const float top = hovered ? s.rowY(g.body.top, hovered->high) : NAN;
    if (std::isfinite(top)) {
        const float x = hovered->x;
        const RectF box{x - 30, top - 26, x + 30, top - 10};
        w.fillRound(box, 3, th::tape_time_bg, 0.85f);
        drawText(w, hmsText(hovered->firstMs, true), box, th::tape_time_text, smallText, alignCentre);
    }

    if (w.cv) w.cv->popClip();
}
