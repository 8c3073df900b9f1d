#include "ladder/ladder_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "accounts/acc.h"
#include "core/format.h"
#include "core/market.h"
#include "ladder/ladder_geom.h"
#include "ladder/ladder_hash.h"
#include "ladder/ladder_snap.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/panel_lookups.h"
#include "marketdata/ladder_marks.h"
#include "net/clock.h"
#include "settings/lad_cfg.h"
#include "settings/settings_values.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

std::map<std::string, std::vector<double>> userLevels;
std::map<std::string, std::vector<double>> alertLevels;
YRuler yRuler;

LadderLineHooks& ladderLineHooks() {
    static LadderLineHooks hooks;
    return hooks;
}

namespace {

constexpr float badgeHeight = 30;
constexpr float badgeGap = 4;
constexpr float badgeBelowBadge = 34;
constexpr float bellWidth = 16;
constexpr int pingFastBelowMs = 300;
constexpr int pingSlowFromMs = 700;
constexpr float pingBoxMaxWidth = 44;

// "%..." of doubles as a wide text.
std::wstring printed(const char* fmt, ...) {
    char buf[96];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    if (n <= 0) return {};
    return std::wstring(buf, buf + std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

float measure(TextFormat* f, const std::wstring& text) {
    if (ladderMeasureHook) return ladderMeasureHook(f, text);
    return measureText(text, f);
}

float otherFontSize() { return settings::values.plqfs[2]; }

// The panel's whole rectangle: header, body, clock band and position bar.
RectF panelRect(const LadderGeom& g) {
    return {g.body.left, g.body.top - ladderHeaderHeight, g.body.right, g.posBar.bottom};
}

bool holds(const RectF& r, float x, float y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// The pointer when w is the hovered window and this panel the hovered panel.
bool hoveredHere(const Win& w, const LadderGeom& g, LadderPointer& at) {
    const LadderHashHooks& h = ladderHashHooks();
    return h.pointer && h.pointer(w, at) && holds(panelRect(g), at.x, at.y);
}

// Places prices on the rows of this paint.
struct Rows {
    const LadderGeom& g;
    const LadderSnap& s;
    bool usable() const {
        return s.step > 0 && std::isfinite(s.step) && s.rowHeight > 0 && std::isfinite(s.rowHeight);
    }
    float y(double price) const { return s.rowY(g.body.top, price); }
    bool inBody(float y) const { return y >= g.body.top && y <= g.body.bottom; }
};

void priceLine(Win& w, const LadderGeom& g, float y, ThemeColor c, float width, ID2D1StrokeStyle* stroke,
               float opacity) {
    w.line(g.tapeCol.left, y, g.priceCol.right, y, c, width, stroke, opacity);
}

// The liquidation line and, when it lies inside the body, its label.
void drawLiquidation(Win& w, const LadderGeom& g, const LadderSnap& s, const Rows& rows) {
    if (!s.hasPosition() || !(s.pos.liq > 0) || !std::isfinite(s.pos.liq)) return;
    const float y = rows.y(s.pos.liq);
    if (!std::isfinite(y)) return;
    priceLine(w, g, y, th::liq, 1.5f, dashStroke, 1);
    if (y > g.body.top && y < g.body.bottom)
        drawText(w, L"ликв.", {g.priceCol.right - 40, y - 12, g.priceCol.right - 2, y}, th::liq_text, tinyBold,
                 alignTrailing);
}

void drawMarkLine(Win& w, const LadderGeom& g, Panel& p, const LadderSnap& s, const Rows& rows) {
    double mark = p.market ? p.market->markPrice.load() : NAN;
    if (!(mark > 0) || !std::isfinite(mark)) mark = s.hasPosition() ? s.pos.mark : NAN;
    if (!(mark > 0) || !std::isfinite(mark)) return;
    const float y = rows.y(mark);
    if (!std::isfinite(y)) return;
    const settings::Values& v = settings::values;
    priceLine(w, g, y, th::mark, static_cast<float>(v.markw), nullptr, static_cast<float>(v.markAlpha) / 100.0f);
}

void drawChartLevels(Win& w, const LadderGeom& g, Panel& p, const Rows& rows) {
    const LadderLineHooks& h = ladderLineHooks();
    if (!h.chartLevels || p.key.empty()) return;
    for (const LadderLevel& level : h.chartLevels(p.key)) {
        const float y = rows.y(level.price);
        if (rows.inBody(y)) priceLine(w, g, y, ThemeColor{level.rgb, -1}, 2, nullptr, 1);
    }
}

// A badge under the settings and record buttons, `below` px further down:
// a box with two centred lines of text.
void drawBadge(Win& w, const LadderGeom& g, float below, ThemeColor fill, const std::wstring& upper,
               const std::wstring& lower, ThemeColor text) {
    const float top = std::max(g.settingsBtn.bottom, g.recordBtn.bottom) + badgeGap + below;
    const RectF box{g.settingsBtn.left, top, g.recordBtn.right, top + badgeHeight};
    w.fillRound(box, 3, fill, 0.5f);
    drawText(w, upper, {box.left, top, box.right, top + 15}, text, tinyBold, alignCentre);
    drawText(w, lower, {box.left, top + 14, box.right, top + 30}, text, tinyBold, alignCentre);
}

// The MIN/MAX badge; true when the panel has one.
bool drawMinMax(Win& w, const LadderGeom& g, const Panel& p) {
    const auto it = spreadMarks.find(p.id);
    if (it == spreadMarks.end()) return false;
    const SpreadMark& m = it->second;
    const ThemeColor fill = !(m.spread > 0) ? th::combo_none : m.buyHere ? th::combo_min : th::combo_max;
    drawBadge(w, g, 0, fill, m.buyHere ? L"MIN" : L"MAX", printed("%+.2f%%", m.spread), th::combo_text);
    return true;
}

ThemeColor toneColour(LineTone t) {
    switch (t) {
        case LineTone::Sell: return th::kr_sell;
        case LineTone::Buy: return th::kr_buy;
        case LineTone::None: break;
    }
    return th::kr_none;
}

void drawEurUsd(Win& w, const LadderGeom& g, const Panel& p, const Rows& rows, bool belowMinMax) {
    const auto it = krakenLineMap.find(p.id);
    if (it == krakenLineMap.end()) return;
    const KrakenLine& k = it->second;
    const ThemeColor colour = toneColour(k.tone);
    if (rows.usable() && std::isfinite(k.price)) {
        // Held inside the body (a body shorter than 14 px keeps its bottom).
        const float y = std::min(std::max(rows.y(k.price), g.body.top + 12), g.body.bottom - 2);
        if (!std::isnan(y)) priceLine(w, g, y, colour, 2, dashStroke, 1);
    }
    drawBadge(w, g, belowMinMax ? badgeBelowBadge : 0, colour, k.label, k.percent, th::kr_text);
}

void drawUserLevels(Win& w, const LadderGeom& g, const Panel& p, const Rows& rows) {
    const auto it = userLevels.find(p.key);
    if (it == userLevels.end()) return;
    for (const double price : it->second) {
        const float y = rows.y(price);
        if (rows.inBody(y)) priceLine(w, g, y, th::level, 2, nullptr, 1);
    }
}

void drawAlertLevels(Win& w, const LadderGeom& g, const Panel& p, const LadderSnap& s, const Rows& rows) {
    const auto it = alertLevels.find(p.key);
    if (it == alertLevels.end()) return;
    const float half = s.rowHeight / 2;
    for (const double price : it->second) {
        const float y = rows.y(price);
        if (!rows.inBody(y)) continue;
        priceLine(w, g, y, th::alert, 3, nullptr, 1);
        drawText(w, L"🔔", {g.priceCol.left, y - half - 2, g.priceCol.left + bellWidth, y + half + 2}, th::alert_icon,
                 smallText, alignLeading);
    }
}

// Dollars of the book between two prices (both sides), under the market's lock.
double bookBetween(Market& m, double lo, double hi) {
    double sum = 0;
    std::lock_guard<std::mutex> lock(m.mu);
    for (auto a = m.asks.lower_bound(lo); a != m.asks.end() && a->first <= hi; ++a) sum += a->first * a->second;
    for (auto b = m.bids.lower_bound(hi); b != m.bids.end() && b->first >= lo; ++b) sum += b->first * b->second;
    return sum;
}

// Quote value of one side from the best price up to (asks) or down to (bids)
// a price, under the market's lock.
double bookUpTo(Market& m, double price, bool asks) {
    double sum = 0;
    std::lock_guard<std::mutex> lock(m.mu);
    if (asks) {
        for (const auto& [at, qty] : m.asks) {
            if (at > price + 1e-12) break;
            sum += at * qty;
        }
    } else {
        for (const auto& [at, qty] : m.bids) {
            if (at < price - 1e-12) break;
            sum += at * qty;
        }
    }
    return sum;
}

void drawMouseRuler(Win& w, const LadderGeom& g, Panel& p, const LadderSnap& s) {
    LadderPointer at;
    if (colorPickMode || !hoveredHere(w, g, at)) return;
    if (!(at.y >= g.body.top && at.y < g.body.bottom && at.x >= g.bookCol.left && at.x < g.priceCol.right)) return;
    if (!s.bothSides()) return;

    const float rowTop = g.body.top + std::floor((at.y - g.body.top) / s.rowHeight) * s.rowHeight;
    w.fill({g.bookCol.left, rowTop, g.priceCol.right, rowTop + s.rowHeight}, th::ruler, 0.43f);
    const double price = p.priceAtY(g.body.top, g.body.bottom, at.y);
    if (!std::isfinite(price)) return;

    const auto& show = settings::values.hruler;
    std::vector<std::wstring> lines;
    const bool above = s.ask < price;
    if (show[0]) {
        const double ref = above ? s.ask : s.bid;
        if (ref > 0) lines.push_back(printed("%+.2f%%", (price / ref - 1) * 100));
    }
    if (show[1] && p.market) {
        const double sum = bookUpTo(*p.market, price, above);
        if (sum > 0) {
            const std::string& quote = s.info.quote;
            lines.push_back(shortNum(sum) + (isBusdQuote(quote) ? std::wstring(L"$") : L" " + toWide(quote)));
        }
    }
    if (show[2] && s.hasPosition()) {
        const double pnl = p.pnlAt(s.pos, price, price);
        if (std::isfinite(pnl)) lines.push_back(printed("%+.2f$", pnl));
    }
    if (lines.empty()) return;

    const float size = otherFontSize();
    TextFormat* font = uiFont(size, false);
    const float lineHeight = std::max(14.0f, 1.35f * size);
    float widest = 0;
    for (const std::wstring& t : lines) widest = std::max(widest, measure(font, t));
    const float width = widest + 6;
    const float centre = rowTop + s.rowHeight / 2;
    const float height = static_cast<float>(lines.size()) * lineHeight;
    const RectF box{g.bookCol.left - width, centre - height / 2, g.bookCol.left, centre + height / 2};
    w.fill(box, th::ruler_plq, 0.5f);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const float top = box.top + static_cast<float>(i) * lineHeight;
        drawText(w, lines[i], {box.left + 2, top, g.bookCol.left - 4, top + lineHeight}, th::ruler_text, font,
                 alignTrailing);
    }
}

void drawYRuler(Win& w, const LadderGeom& g, Panel& p, const LadderSnap& s, const Rows& rows) {
    if (yRuler.panelId != p.id || !(yRuler.anchor > 0) || !std::isfinite(yRuler.anchor) || !p.market) return;
    const double anchor = yRuler.anchor;
    const float y0 = rows.y(anchor);
    if (!std::isfinite(y0)) return;
    LadderPointer at;
    const float endY = hoveredHere(w, g, at) ? std::min(std::max(at.y, g.body.top), g.body.bottom) : y0;
    const float midX = (g.bookCol.left + g.bookCol.right) / 2;
    w.line(midX, y0, midX, endY, th::yruler_line, 2, nullptr, 1);
    w.line(g.bookCol.left, y0, g.priceCol.right, y0, th::yruler_line, 1, nullptr, 1);

    const double q = p.priceAtY(g.body.top, g.body.bottom, endY);
    const double sum = bookBetween(*p.market, std::min(q, anchor) - s.step / 2, std::max(q, anchor) + s.step / 2);
    const std::wstring pct = printed("%+.2f%%", (q / anchor - 1) * 100);
    const std::wstring money = shortNum(sum * s.rate) + L"$";
    const int mode = s.view.ruler;
    const std::wstring text = mode == 1 ? pct : mode == 2 ? money : pct + L"   " + money;

    const float size = otherFontSize();
    const RectF box{g.bookCol.left, endY - std::max(15.0f, 1.45f * size), g.priceCol.right, endY - 1};
    w.fillRound(box, 3, th::yruler_bg, 0.85f);
    drawText(w, text, box, th::yruler_text, uiFont(size, false), alignCentre);
}

// The size box's dollars: the reference price by the rule of the averaging
// mode, times the quantity and the rate.
double positionDollars(const Panel& p, const LadderSnap& s) {
    const double entry = s.shownEntry;
    double ref;
    if (p.avgMode == 1 && !std::isnan(entry))
        ref = entry;
    else if (!s.bothSides())
        ref = std::isnan(entry) ? 0 : entry;
    else if (entry > 0)
        ref = entry;
    else {
        ref = (s.bid + s.ask) / 2;
        if (std::isnan(ref)) ref = 0;
    }
    return ref * std::fabs(s.pos.qty) * s.rate;
}

}  // namespace

void drawPriceLines(Win& w, const LadderGeom& g, Panel& p, const LadderSnap& s) {
    const Rows rows{g, s};
    const bool placed = rows.usable();
    if (placed) {
        drawLiquidation(w, g, s, rows);
        drawMarkLine(w, g, p, s, rows);
        drawChartLevels(w, g, p, rows);
    }
    const bool minMax = drawMinMax(w, g, p);
    drawEurUsd(w, g, p, rows, minMax);
    if (!placed) return;
    drawUserLevels(w, g, p, rows);
    drawAlertLevels(w, g, p, s, rows);
    drawMouseRuler(w, g, p, s);
    drawYRuler(w, g, p, s, rows);
}

void drawInfoStrip(Win& w, const LadderGeom& g, Panel& p) {
    const RectF& strip = g.infoStrip;
    w.fill(strip, th::time_row, 1);
    SymbolInfo s;
    if (!panelSymbol(p, s)) return;
    const std::vector<int> ms = servingAccount(s).latencies(s);
    const float box = std::min(pingBoxMaxWidth, (strip.right - strip.left) / 3);
    for (std::size_t k = 0; k < ms.size() && k < 3; ++k) {
        const float left = strip.left + 2 + static_cast<float>(k) * box;
        const RectF r{left + 1, strip.top + 1, left + box - 1, strip.bottom - 1};
        const int v = ms[k];
        w.fillRound(r, 2, v < pingFastBelowMs ? th::ping_fast : v < pingSlowFromMs ? th::ping_mid : th::ping_slow, 1);
        drawText(w, std::to_wstring(v), r, th::ping_text, tinyBold, alignCentre);
    }
}

void drawPositionBar(Win& w, const LadderGeom& g, Panel& p, const LadderSnap& s) {
    const RectF bar = g.posBar;
    if (!(bar.bottom - bar.top > 2)) return;
    w.fill(bar, th::posbar_bg, 1);
    if (!s.hasPosition()) return;
    if (w.cv) w.cv->pushClip(bar);

    const float third = (bar.right - bar.left) / 3;
    TextFormat* font = uiFont(settings::values.plqfs[0], true);
    const double entry = s.shownEntry;

    std::wstring entryText = L"—";
    if (std::isfinite(entry)) {
        const SymbolInfo& info = s.info;
        const int d = stepDecimals(info.sigDigits ? sigStep(info.maxDecimals, entry) : info.tick);
        entryText = numText(entry, d);
    }
    drawText(w, entryText, {bar.left + 4, bar.top, bar.left + third - 4, bar.bottom}, th::posbar_entry, font,
             alignCentre);

    const double usd = positionDollars(p, s);
    const std::wstring sizeText =
        std::isfinite(usd) ? (usd < 0 ? L"−" : L"") + intText(std::fabs(usd)) + L"$" : std::wstring(L"—");
    const RectF sizeBox{bar.left + third + 1, bar.top + 1, bar.left + 2 * third - 1, bar.bottom - 1};
    w.fillRound(sizeBox, 3, s.pos.qty > 0 ? th::posbar_long : th::posbar_short, 1);
    drawText(w, sizeText, sizeBox, th::posbar_text, font, alignCentre);

    const double pnl = p.pnlAt(s.pos, s.bid, s.ask);
    std::wstring result = L"—";
    ThemeColor fill = th::posbar_plus;
    if (std::isfinite(pnl)) {
        const double base = std::fabs(s.pos.qty) * entry * s.rate;
        if (p.pnlPercent && entry > 0 && base > 0)
            result = printed("%+.2f%%", pnl / base * 100);
        else
            result = printed("%.2f$", pnl);
        if (pnl < 0) fill = th::posbar_minus;
    }
    const RectF resultBox{bar.left + 2 * third + 1, bar.top + 1, bar.right - 1, bar.bottom - 1};
    w.fillRound(resultBox, 3, fill, 1);
    drawText(w, result, resultBox, th::posbar_text, font, alignCentre);

    if (w.cv) w.cv->popClip();
}
