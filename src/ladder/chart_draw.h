// The candle chart panel: candles with wicks, volumes, the volume profile,
// the price grid and axis, the time axis, the last price, the crosshair and
// the ruler; each paint publishes the panel's view (chart_view.h). Reads the
// market in one short section under its mutex and draws from the copy. UI
// thread only.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/candle.h"

struct LayoutNode;
struct Panel;
struct Win;

// Paints the chart panel of a leaf (below its tab strip). Clamps the panel's
// scroll, sets its price-axis width (invalidating the window when it moved),
// publishes its view and visible candles and starts candle loads.
void drawChart(Win& w, LayoutNode& leaf, Panel& p);

// The price range of the candles shown, padded by 6 %, a flat range widened
// to a floor relative to the price (at least one tick), then zoomed about its
// middle and shifted. Candles without finite prices are left out; a high
// below its low counts as the other way round. False when none is usable.
struct PriceRange {
    double lo = 0, hi = 1;
};
bool chartPriceRange(std::span<const Candle> shown, double tick, double zoom, double shift, PriceRange& out);
// The grid step over a range drawn priceH high: a round step, doubled and
// then grown until lines are 30 apart (at most 11 times).
double chartGridStep(double range, double priceH);
// The grid prices of a range: multiples of the step from lo up to below hi,
// ending where a step no longer moves the value, at most chartGridMax.
constexpr int chartGridMax = 64;
std::vector<double> chartGridLines(double lo, double hi, double step);
// A time label of the axis: "%02d.%02d" (day, month) from 1440 minutes, else
// "%02d:%02d" (hour, minute), local time.
std::wstring chartTimeLabel(std::int64_t ms, int minutes);
// The ruler's label: change in percent, price difference, candles between.
std::wstring rulerLabel(double p0, double p1, double t0, double t1, std::int64_t periodMs, int decimals);
// Dollar text of the crosshair over the volumes: below 1000 the rounded
// integer, from 1000 the short form without a ".0" before a letter.
std::wstring compactMoney(double usd);
