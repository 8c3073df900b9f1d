/*
 * Holds the chart state shared by painting and mouse handling, and the mapping between screen
 * points and time and price. chartPane divides a panel's rectangle into its parts, and PanelView's
 * four methods convert through the plot edges, bar width and price range kept in the view. Each
 * pair must stay an exact inverse, or a drawing would not land where the mouse put it.
 */
#include "ladder/chart_view.h"

#include "core/format.h"

std::map<std::int32_t, PanelView> panelViews;
std::map<std::int32_t, std::vector<Candle>> visibleCandles;
ChartRuler chartRuler;
ChartTools chartTools;

const PanelView* panelViewOf(std::int32_t panelId) {
    const auto it = panelViews.find(panelId);
    // A view that exists but is not marked valid counts as missing, so callers need only test for
    // null.
    return it != panelViews.end() && it->second.valid ? &it->second : nullptr;
}

float PanelView::xOfTime(double timeMs) const {
    // This is the centre of the rightmost candle, where rightTime lies: a right edge of 500 and
    // bars of 10 give 492, and one period earlier gives 482.
    const double c = plotRight - 3 - barWidth / 2.0;
    return static_cast<float>(c - (static_cast<double>(rightTime) - timeMs) / static_cast<double>(periodMs) * barWidth);
}

double PanelView::timeAtX(float x) const {
    const double c = plotRight - 3 - barWidth / 2.0;
    return static_cast<double>(rightTime) - (c - x) / barWidth * static_cast<double>(periodMs);
}

float PanelView::yOfPrice(double price) const {
    return static_cast<float>(priceTopY + (priceTop - price) / (priceTop - priceBottom) * (priceBottomY - priceTopY));
}

double PanelView::priceAtY(float y) const {
    return priceTop - (y - priceTopY) / static_cast<double>(priceBottomY - priceTopY) * (priceTop - priceBottom);
}

ChartPlot PanelView::chartPlot() const {
    ChartPlot g;
    g.rect = plot();
    g.plotTop = priceTopY;
    g.plotBottom = priceBottomY;
    g.candleWidth = barWidth;
    g.priceTop = priceTop;
    g.priceBottom = priceBottom;
    g.lastTime = static_cast<double>(rightTime);
    g.durationMs = periodMs;
    return g;
}

ChartPane chartPane(const RectF& r, float scaleWidth, ToolBar bar) {
    const float w = scaleWidth > 0 ? scaleWidth : 62;
    // The shift equals the width of the open tool bar's strip, so the plot starts beside it.
    const float shift = bar == ToolBar::Open ? 30 : 0;
    ChartPane out;
    out.pane = {r.left, r.top + 22, r.right, r.bottom};
    out.plot = {r.left + shift, r.top + 26, r.right - w, r.bottom - 14};
    out.priceAxis = {r.right - w, r.top + 22, r.right, r.bottom - 14};
    out.timeAxis = {r.left + shift, r.bottom - 14, r.right - w, r.bottom};
    const float right = r.right - (scaleWidth > 0 ? scaleWidth : 62) - 34;
    for (int i = 0; i < 6; ++i) {
        // Six buttons of 30 stand in steps of 32: with right at 466 the first starts at 274 and
        // the last ends at 464.
        const float left = right - static_cast<float>(6 - i) * 32;
        out.timeframes[i] = {left, r.top + 25, left + 30, r.top + 41};
    }
    return out;
}

int chartDecimals(double tick) { return stepDecimals(tick); }

double chartPointAt(std::int32_t panelId, const PanelView& v, float x, float y, double& timeMs) {
    const auto it = visibleCandles.find(panelId);
    // The span stays empty when the panel has no candles; otherwise it borrows the map's vector
    // for this call.
    std::span<const Candle> candles;
    if (it != visibleCandles.end()) candles = it->second;
    return chartPointAt(v.chartPlot(), candles, chartTools.magnet ? Magnet::On : Magnet::Off, x, y, timeMs);
}
