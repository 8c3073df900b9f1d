/*
 * Paints one candle chart panel from top to bottom in a single call and holds the small
 * calculations behind it as free functions that the tests call directly. drawChart first copies
 * the series, then settles the visible index range, from that the price range, and from both the
 * PanelView that maps prices and times to pixels. Grid, candles, volume profile and time labels
 * are drawn with that mapping before the view is published for other code. Tools, deal marks,
 * ruler and crosshair come afterwards, because they need the finished view.
 */
#include "ladder/chart_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwctype>
#include <ctime>
#include <memory>
#include <mutex>

#include "core/dates.h"
#include "core/format.h"
#include "core/market.h"
#include "ladder/chart_deals.h"
#include "ladder/chart_series.h"
#include "ladder/chart_tools.h"
#include "ladder/drawing_mouse.h"
#include "ladder/chart_view.h"
#include "ladder/ladder_hash.h"
#include "ladder/panel.h"
#include "settings/settings_values.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

namespace {

// Pairs with unclip, which undoes both settings in reverse order. Between the two, edges are drawn
// without antialiasing. Without a canvas both do nothing.
void clip(Win& w, const RectF& r) {
    if (!w.cv) return;
    w.cv->pushClip(r);
    w.cv->antialias(false);
}
void unclip(Win& w) {
    if (!w.cv) return;
    w.cv->antialias(true);
    w.cv->popClip();
}

float widthOf(const std::wstring& s, TextFormat* f) { return measureText(s, f); }

// Volume is left out of the test, so callers that use it have to check it themselves.
bool usable(const Candle& c) {
    return std::isfinite(c.open) && std::isfinite(c.high) && std::isfinite(c.low) && std::isfinite(c.close);
}

// What the chart's paint reads of the market besides the series.
struct ChartMarket {
    double tick = 0;
};

// The lock ends with the return, so drawing runs on the copied value without holding the market's
// mutex.
ChartMarket chartMarketOf(Market& m) {
    ChartMarket out;
    std::lock_guard<std::mutex> lock(m.mu);
    out.tick = m.info.tick;
    return out;
}

// The volume profile: 48 bins of close x volume over lo..hi.
void drawVolumeProfile(Win& w, std::span<const Candle> shown, const PriceRange& r, const PanelView& v) {
    constexpr int bins = 48;
    double bin[bins] = {};
    const double range = r.hi - r.lo;
    for (const Candle& c : shown) {
        // Written as a negated comparison so that a NaN volume is dropped together with zero and
        // negative ones.
        if (!usable(c) || !(c.close * c.volume > 0)) continue;
        const double low = std::min(c.low, c.high), high = std::max(c.low, c.high);
        if (high < r.lo || low > r.hi) continue;
        // Spreads a candle evenly over the bins its low..high touches. With lo 100 and hi 148 a
        // bin is 1 wide, so a candle from 101.5 to 103.2 covers bins 1 to 3 and each gets a third
        // of its value.
        const int a = std::clamp(static_cast<int>((std::max(low, r.lo) - r.lo) / range * bins), 0, bins - 1);
        // A high at or above hi gives exactly 48, one past the end, so the comparison caps it at
        // the last bin before the cast.
        const double zr = (std::min(high, r.hi) - r.lo) / range * bins;
        const int z = zr >= bins - 1 ? bins - 1 : std::max(0, static_cast<int>(zr));
        if (z < a) continue;
        const double share = c.close * c.volume / (z - a + 1);
        for (int m = a; m <= z; ++m) bin[m] += share;
    }
    // The fullest bin; on a tie the lowest price wins, since only a strictly greater value
    // replaces it.
    int poc = 0;
    for (int m = 1; m < bins; ++m)
        if (bin[m] > bin[poc]) poc = m;
    // Ends here when no candle contributed, which also keeps the division by bin[poc] below away
    // from zero.
    if (!(bin[poc] > 0)) return;
    const float priceH = v.priceBottomY - v.priceTopY;
    const float rowH = priceH / bins;
    for (int m = 0; m < bins; ++m) {
        if (!(bin[m] > 0)) continue;
        // Bin 0 holds the lowest prices, so rows are counted upwards from the bottom edge.
        const float y0 = v.priceBottomY - static_cast<float>(m + 1) * rowH;
        // Widths are relative to the fullest bin, whose bar reaches 22 % of the plot width.
        const float right = v.plotLeft + (v.plotRight - v.plotLeft) * 0.22f * static_cast<float>(bin[m] / bin[poc]);
        if (m == poc)
            w.fill({v.plotLeft, y0 + 0.5f, right, y0 + rowH - 0.5f}, th::ch_vprof_poc, 0.75f);
        else
            w.fill({v.plotLeft, y0 + 0.5f, right, y0 + rowH - 0.5f}, th::ch_vprof, 0.35f);
    }
    const float y = v.priceBottomY - (static_cast<float>(poc) + 0.5f) * rowH;
    w.line(v.plotLeft, y, v.plotRight, y, th::ch_vprof_poc, 1, dashStroke, 1);
}

void drawRuler(Win& w, const PanelView& v, int decimals) {
    const ChartRuler& r = chartRuler;
    // Any end that is not finite means there is nothing to measure, and such a value must not
    // reach the pixel mapping.
    if (!std::isfinite(r.t0) || !std::isfinite(r.p0) || !std::isfinite(r.t1) || !std::isfinite(r.p1)) return;
    clip(w, v.plot());
    // The colour follows price alone; equal prices count as up, and the direction in time plays no
    // part.
    const ThemeColor c = r.p0 <= r.p1 ? th::ch_ruler_up : th::ch_ruler_dn;
    const float x0 = v.xOfTime(r.t0), y0 = v.yOfPrice(r.p0), x1 = v.xOfTime(r.t1), y1 = v.yOfPrice(r.p1);
    // The second point can lie on any side of the first, so the corners are sorted before filling.
    w.fill({std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)}, c, 0.12f);
    w.line(x0, y0, x1, y1, c, 2, nullptr, 1);
    const std::wstring label = rulerLabel(r.p0, r.p1, r.t0, r.t1, v.periodMs, decimals);
    // The box width is estimated from the character count, not measured: 20 characters give 20 x
    // 6.8 + 16 = 152.
    const RectF box{x1 + 8, y1 - 12, x1 + 8 + static_cast<float>(label.size()) * 6.8f + 16, y1 + 12};
    w.fillRound(box, 4, c, 0.92f);
    drawText(w, label, box, th::ch_ruler_text, uiBold, alignCentre);
    unclip(w);
}

std::wstring crossTimeText(std::int64_t ms) {
    std::tm t{};
    // Integer division rounds towards zero, so times before 1970 need one second less to round
    // down: -1500 ms gives -1 - 1 = -2 seconds.
    if (!localFields(ms / 1000 - (ms % 1000 < 0 ? 1 : 0), t)) return {};
    char b[32];
    std::snprintf(b, sizeof b, "%02d.%02d %02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_hour, t.tm_min);
    return toWide(b);
}

}  // namespace

bool chartPriceRange(std::span<const Candle> shown, double tick, double zoom, double shift, PriceRange& out) {
    // Starts inverted, so that lo <= hi holds below only if at least one candle was taken in.
    double lo = INFINITY, hi = -INFINITY;
    for (const Candle& c : shown) {
        if (!std::isfinite(c.low) || !std::isfinite(c.high)) continue;
        lo = std::min(lo, std::min(c.low, c.high));
        hi = std::max(hi, std::max(c.low, c.high));
    }
    if (!(lo <= hi)) return false;
    const double pad = (hi - lo) * 0.06 + 1e-12;
    lo -= pad;
    hi += pad;
    // A flat range: wide enough that the grid steps move the value and the
    // price mapping never divides by zero.
    const double mid = (lo + hi) / 2;
    // The least width allowed. A flat price of 65000 with a tick of 0.1 gives max(0.1, 6.5, 1e-9)
    // = 6.5, hence 64996.75 to 65003.25. The 1e-9 remains for a price of zero without a usable
    // tick.
    const double floor = std::max({tick > 0 && std::isfinite(tick) ? tick : 0.0, std::fabs(mid) * 1e-4, 1e-9});
    if (hi - lo < floor) {
        lo = mid - floor / 2;
        hi = mid + floor / 2;
    }
    // Zoom scales the width about the middle, so 2 shows twice the price span and candles look
    // half as tall. Zero, negative and non-finite factors are ignored.
    if (zoom != 1 && std::isfinite(zoom) && zoom > 0) {
        const double m = (lo + hi) / 2, half = zoom * (hi - lo) / 2;
        lo = m - half;
        hi = m + half;
    }
    // The shift is a fraction of the width after zooming, so it has to come second: 0.5 moves both
    // ends up by half of what is on screen.
    if (shift != 0 && std::isfinite(shift)) {
        const double d = shift * (hi - lo);
        lo += d;
        hi += d;
    }
    // Very large prices or zoom factors can overflow to infinity; out is then left untouched.
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) return false;
    out = {lo, hi};
    return true;
}

double chartGridStep(double range, double priceH) {
    if (!(range > 0) || !std::isfinite(range)) return 1;
    // The power of ten at or below a fifth of the range, so range / base lies between 5 and 50. A
    // range of 12 gives log10(2.4), hence base 1, and since 12 / 1 exceeds 10 the step starts at
    // 2.
    const double base = std::pow(10.0, std::floor(std::log10(range / 5)));
    double step = range / base > 10 ? 2 * base : base;
    if (priceH / (range / step) < 30) {
        step *= 2;
        const double factors[3] = {2.5, 2, 2};
        for (int i = 0; i < 11 && priceH / (range / step) < 30; ++i) step *= factors[i % 3];
    }
    return step;
}

std::vector<double> chartGridLines(double lo, double hi, double step) {
    std::vector<double> out;
    if (!(step > 0) || !std::isfinite(lo) || !std::isfinite(hi)) return out;
    // The first multiple of the step at or above lo: from 99.4 with step 2 it is ceil(49.7) x 2 =
    // 100.
    double v = std::ceil(lo / step) * step;
    while (v < hi && static_cast<int>(out.size()) < chartGridMax) {
        out.push_back(v);
        const double next = v + step;
        // At large values a tiny step is lost in rounding and next equals v; without this test the
        // same line would repeat until the cap.
        if (!(next > v)) break;
        v = next;
    }
    return out;
}

std::wstring chartTimeLabel(std::int64_t ms, int minutes) {
    std::tm t{};
    // A time that cannot be converted gives an empty label.
    if (!localFields(ms / 1000, t)) return {};
    char b[16];
    if (minutes >= 1440)
        std::snprintf(b, sizeof b, "%02d.%02d", t.tm_mday, t.tm_mon + 1);
    else
        std::snprintf(b, sizeof b, "%02d:%02d", t.tm_hour, t.tm_min);
    return toWide(b);
}

std::wstring rulerLabel(double p0, double p1, double t0, double t1, std::int64_t periodMs, int decimals) {
    // A start price of zero or below has no meaningful percentage and shows 0.
    const double pct = p0 > 0 ? (p1 / p0 - 1) * 100 : 0;
    const double bars = std::round((t1 - t0) / static_cast<double>(std::max<std::int64_t>(periodMs, 1)));
    // The magnitude is checked before the cast, because converting a double that does not fit an
    // integer is undefined. The count is negative when the ruler runs back in time.
    const long long n = std::isfinite(bars) && std::fabs(bars) < 9e15 ? static_cast<long long>(bars) : 0;
    wchar_t b[512];
    std::swprintf(b, 512, L"%+.2f%%   %ls   %lld свечей", std::isfinite(pct) ? pct : 0.0,
                  fixedText2(p1 - p0, decimals).c_str(), n);
    return b;
}

std::wstring compactMoney(double usd) {
    if (!std::isfinite(usd)) return L"0";
    // The threshold is tested before rounding, so 999.6 becomes "1000" and not a short form.
    if (std::fabs(usd) < 1000) return std::to_wstring(std::llround(usd));
    std::wstring s = shortNum(usd);
    const std::size_t dot = s.find(L".0");
    // Only a ".0" that no digit follows is cut: "2.0K" turns into "2K", while the zero in "1.05K"
    // stays.
    if (dot != std::wstring::npos && (dot + 2 >= s.size() || !std::iswdigit(s[dot + 2]))) s.erase(dot, 2);
    return s;
}

// The early returns for a missing market, loading candles or an unusable price range come before
// publishing, so they leave panelViews and visibleCandles as they were.
void drawChart(Win& w, LayoutNode& leaf, Panel& p) {
    const bool alone = chartAlone(w, leaf);
    const ChartPane pane =
        chartPane(leaf.rect, p.chartScaleWidth, alone && chartTools.open ? ToolBar::Open : ToolBar::Closed);
    const RectF& plot = pane.plot;
    w.fill(pane.pane, th::ch_bg, 1);
    if (!p.market) {
        drawText(w, L"Нет монеты", plot, th::ch_empty_text, uiText, alignCentre);
        return;
    }
    const std::int32_t tf = std::max(p.chartTf, 1);
    const std::int64_t period = static_cast<std::int64_t>(tf) * 60000;
    std::vector<Candle> series;
    if (chartSeries(p.market, tf, series) == Series::Loading) {
        drawText(w, L"загрузка свечей…", plot, th::ch_empty_text, uiText, alignCentre);
        return;
    }
    const ChartMarket cm = chartMarketOf(*p.market);

    // Visible range.
    const auto n = static_cast<std::int64_t>(series.size());
    // A bar width that is not finite falls back to 7; the lower bound also keeps the divisions by
    // barW below well defined.
    const float barW = std::clamp(std::isfinite(p.barWidth) ? p.barWidth : 7.0f, 2.0f, 30.0f);
    // Number of candle slots, at least two. A plot 538 wide with bars of 7 gives 532 / 7 = 76.
    const std::int64_t visible = std::max<std::int64_t>(2, static_cast<std::int64_t>((plot.right - plot.left - 6) / barW));
    // Upper bound n - 2 keeps two candles in view at the old end; lower bound 2 - visible does so
    // at the new end, where negative scroll leaves empty slots on the right. With 100 candles and
    // 76 slots, scroll runs from -74 to 98.
    const std::int64_t scroll = std::max<std::int64_t>(std::min<std::int64_t>(p.chartScroll, n - 2), 2 - visible);
    p.chartScroll = static_cast<std::int32_t>(scroll);
    // Index that belongs to the rightmost slot. With negative scroll it lies past the newest
    // candle, which is why last is capped separately.
    const std::int64_t rightIdx = n - 1 - scroll;
    const std::int64_t last = std::min(rightIdx, n - 1);
    std::int64_t first = rightIdx + 1 - visible;
    // Passed before clamping: a negative first tells that history does not fill the plot. Only
    // afterwards is it raised to 0 for indexing.
    olderTrigger(p.market, tf, first);
    first = std::max<std::int64_t>(first, 0);
    const std::span<const Candle> shown(series.data() + first, static_cast<std::size_t>(std::max<std::int64_t>(last - first + 1, 0)));

    PriceRange range;
    if (!chartPriceRange(shown, cm.tick, p.priceZoom, p.priceShift, range)) {
        drawText(w, L"загрузка свечей…", plot, th::ch_empty_text, uiText, alignCentre);
        return;
    }
    const double lo = range.lo, hi = range.hi, span = hi - lo;
    double maxVol = 0;
    for (const Candle& c : shown)
        if (std::isfinite(c.volume)) maxVol = std::max(maxVol, c.volume);
    const int decimals = chartDecimals(cm.tick);

    // The cap of 0.6 leaves at least 40 % of the plot height for prices.
    const float volPane = std::clamp(std::isfinite(p.volPane) ? p.volPane : 0.16f, 0.0f, 0.6f);
    const float volH = volPane * (plot.bottom - plot.top);
    PanelView v;
    v.plotLeft = plot.left;
    v.plotTop = plot.top;
    v.plotRight = plot.right;
    v.plotBottom = plot.bottom;
    v.priceTopY = plot.top;
    v.priceBottomY = plot.bottom - volH;
    v.barWidth = barW;
    v.priceTop = hi;
    v.priceBottom = lo;
    v.periodMs = period;
    const float priceH = v.priceBottomY - v.priceTopY;
    const auto yOf = [&](double price) { return v.yOfPrice(price); };

    // Grid and price axis.
    clip(w, pane.pane);
    const double step = chartGridStep(span, priceH);
    float widest = 0;
    for (const double g : chartGridLines(lo, hi, step)) {
        const float y = static_cast<float>(v.priceTopY + (hi - g) / span * priceH);
        w.line(plot.left, y, plot.right, y, th::ch_grid, 1, nullptr, 1);
        const std::wstring label = numText(g, decimals);
        drawText(w, label, {pane.priceAxis.left + 4, y - 7, pane.priceAxis.right - 2, y + 7}, th::ch_axis_text, tinyBold,
                 alignLeading);
        widest = std::max(widest, widthOf(label, tinyBold));
    }
    // Includes the label of the top price, so the width is sensible even if no grid line was
    // drawn.
    const float axisW = std::max(std::ceil(std::max(widest, widthOf(numText(hi, decimals), tinyBold))) + 10, 30.0f);
    const float shownAxis = p.chartScaleWidth > 0 ? p.chartScaleWidth : 62;
    // This paint keeps the old width and the next one lays out with the new. Differences of up to
    // 1 are tolerated, otherwise small changes in the labels would keep requesting repaints.
    if (std::fabs(axisW - shownAxis) > 1) {
        p.chartScaleWidth = axisW;
        w.invalidate();
    }

    // Candles and volumes.
    for (std::int64_t i = first; i <= last; ++i) {
        const Candle& c = series[static_cast<std::size_t>(i)];
        if (!usable(c)) continue;
        // Slots are counted from the right edge, less a margin of 3, so the newest side stays
        // fixed when the plot width changes.
        const float x = plot.right - 3 - static_cast<float>(rightIdx - i + 1) * barW;
        const bool up = c.close >= c.open;
        w.line(x + barW / 2, yOf(c.high), x + barW / 2, yOf(c.low), up ? th::ch_wick_up : th::ch_wick_dn, 1, nullptr, 1);
        // Leaves a gap of 1 between bodies but keeps them at least 1 wide: bars of 7 give 5, bars
        // of 2 give 1.
        const float right = x + std::max(barW - 1, 2.0f);
        const float top = yOf(std::max(c.open, c.close));
        // The body is at least 1 high, so a candle with equal open and close stays visible.
        w.fill({x + 1, top, right, std::max(yOf(std::min(c.open, c.close)), top + 1)}, up ? th::ch_up : th::ch_dn, 1);
        if (maxVol > 0 && std::isfinite(c.volume) && c.volume > 0)
            w.fill({x + 1, plot.bottom - static_cast<float>(c.volume / maxVol) * volH, right, plot.bottom},
                   up ? th::ch_vol_up : th::ch_vol_dn, 0.45f);
    }
    if (volH > 0) w.line(plot.left, v.priceBottomY, plot.right, v.priceBottomY, th::ch_grid, 1, nullptr, 1);
    if (settings::values.volprof && first < last) drawVolumeProfile(w, shown, range, v);

    // Time labels.
    const std::int64_t every = std::max<std::int64_t>(1, static_cast<std::int64_t>(90 / barW));
    for (std::int64_t i = last; i >= first; i -= every) {
        const float x = plot.right - 3 - static_cast<float>(rightIdx - i + 1) * barW + barW / 2;
        drawText(w, chartTimeLabel(series[static_cast<std::size_t>(i)].openMs, tf),
                 {x - 22, pane.timeAxis.top, x + 22, pane.timeAxis.bottom}, th::ch_axis_text, tinyBold, alignCentre);
    }
    w.line(plot.left, v.priceBottomY, plot.right, v.priceBottomY, th::ch_vol_edge, 1, nullptr, 1);

    // Publish the view.
    v.rightTime = series[static_cast<std::size_t>(last)].openMs + (rightIdx - last) * period;
    v.valid = 1;
    panelViews[p.id] = v;
    visibleCandles[p.id].assign(shown.begin(), shown.end());
    unclip(w);
    drawChartTools(w, p, v, pane.pane, decimals, alone ? ToolBarShown::Yes : ToolBarShown::No);
    if (settings::values.chfills) drawDealMarks(w, p, v);

    // The ruler state is shared by all panels, so only the panel named in it draws it.
    if (chartRuler.panel == p.id) drawRuler(w, v, decimals);

    // Crosshair.
    clip(w, pane.pane);
    LadderPointer mouse;
    const LadderHashHooks& hooks = ladderHashHooks();
    if (hooks.pointer && hooks.pointer(w, mouse) && mouse.x >= plot.left && mouse.x < plot.right &&
        mouse.y >= plot.top && mouse.y < plot.bottom) {
        const float mx = mouse.x, my = mouse.y;
        w.line(plot.left, my, plot.right, my, th::ch_cross, 1, dashStroke, 1);
        w.line(mx, plot.top, mx, plot.bottom, th::ch_cross, 1, dashStroke, 1);
        std::wstring tag;
        if (my > v.priceBottomY && volH > 0) {
            // Inverse of the slot formula used for the candles: 3.5 pixels left of the margin with
            // bars of 7 gives ceil(0.5) = 1 and so rightIdx. Empty slots fall outside first..last
            // and show $0.
            const std::int64_t i = rightIdx + 1 - static_cast<std::int64_t>(std::ceil((plot.right - 3 - mx) / barW));
            double usd = 0;
            if (i >= first && i <= last) {
                const Candle& c = series[static_cast<std::size_t>(i)];
                usd = c.volume * c.close;
            }
            tag = L"$" + compactMoney(usd);
        } else {
            tag = numText(v.priceAtY(my), decimals);
        }
        const RectF& ax = pane.priceAxis;
        w.fillRound({ax.left + 1, my - 8, ax.right - 1, my + 8}, 2, th::ch_cross_bg, 1);
        drawText(w, tag, {ax.left + 4, my - 8, ax.right - 2, my + 8}, th::ch_cross_text, tinyBold, alignLeading);
        const double t = v.timeAtX(mx);
        // Keeps the cast to an integer within range.
        if (std::isfinite(t) && std::fabs(t) < 9e15) {
            auto ms = static_cast<std::int64_t>(t);
            // Rounds down to the period's start. The extra addition makes the remainder positive
            // for negative times too: -1 with a period of 60000 gives 59999, so ms becomes -60000.
            ms -= ((ms % period) + period) % period;
            w.fillRound({mx - 40, pane.timeAxis.top, mx + 40, pane.timeAxis.bottom}, 2, th::ch_cross_bg, 1);
            drawText(w, crossTimeText(ms), {mx - 40, pane.timeAxis.top, mx + 40, pane.timeAxis.bottom},
                     th::ch_cross_text, tinyBold, alignCentre);
        }
    }

    // The timeframe buttons.
    const wchar_t* const tfNames[6] = {L"1м", L"5м", L"15м", L"1ч", L"4ч", L"1д"};
    const float tfShift = alone ? 30.0f : 0.0f;
    for (int i = 0; i < 6; ++i) {
        const RectF& b0 = pane.timeframes[i];
        const RectF b{b0.left + tfShift, b0.top, b0.right + tfShift, b0.bottom};
        // Buttons that would begin left of the plot are dropped when the panel is too narrow for
        // the row.
        if (b.left < plot.left) continue;
        const bool current = chartHeaderTimeframes[i] == tf;
        w.fillRound(b, 3, current ? th::accent : th::btn, current ? 1 : 0.8f);
        drawText(w, tfNames[i], b, th::text, tinyBold, alignCentre);
    }

    // Last price, from the newest candle even when it is scrolled away.
    const Candle& newest = series.back();
    if (usable(newest)) {
        const ThemeColor c = newest.close >= newest.open ? th::ch_last_up : th::ch_last_dn;
        const float y = yOf(newest.close);
        const RectF& ax = pane.priceAxis;
        w.line(plot.left, y, plot.right, y, c, 1, dashStroke, 1);
        w.fillRound({ax.left + 1, y - 8, ax.right - 1, y + 8}, 2, c, 1);
        drawText(w, numText(newest.close, decimals), {ax.left + 4, y - 8, ax.right - 2, y + 8}, th::ch_last_text,
                 tinyBold, alignLeading);
    }
    unclip(w);
}
