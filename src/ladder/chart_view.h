// The geometry of a chart panel as last painted, published for the drawing
// tools, the own-deal marks and the window procedure: the plot, the price
// area, the candle step and the time and price at its edges; the candles the
// paint showed; the one chart ruler of the program; the pane rectangles of a
// chart leaf. UI thread only.
#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "core/candle.h"
#include "ui/canvas.h"
#include "ui/panel_formulas.h"

struct LayoutNode;

struct PanelView {
    float plotLeft = 0, plotTop = 0, plotRight = 0, plotBottom = 0;
    float priceTopY = 0, priceBottomY = 0;   // the price area: plot top to the volume block's top
    float barWidth = 7;
    double priceTop = 0, priceBottom = 0;    // prices at priceTopY and priceBottomY
    std::int64_t rightTime = 0;              // open time (ms) of the rightmost candle slot
    std::int64_t periodMs = 60000;
    std::uint8_t valid = 0;

    RectF plot() const { return {plotLeft, plotTop, plotRight, plotBottom}; }
    // The view's mappings (c = plotRight - 3 - barWidth / 2); time not rounded.
    float xOfTime(double timeMs) const;
    double timeAtX(float x) const;
    float yOfPrice(double price) const;
    double priceAtY(float y) const;
    // The same mapping in the drawing layer's terms.
    ChartPlot chartPlot() const;
};

// Panel id -> the view of its last paint that showed candles.
extern std::map<std::int32_t, PanelView> panelViews;
// Panel id -> copy of the candles that paint showed.
extern std::map<std::int32_t, std::vector<Candle>> visibleCandles;
// The published view of a panel, null when none was painted yet.
const PanelView* panelViewOf(std::int32_t panelId);

// The ruler of a chart: set by a press with the ruler key held, its end by
// the moves; it stays after the release until Space clears it.
struct ChartRuler {
    std::int32_t panel = 0;   // 0: none
    bool dragging = false;
    double t0 = 0, p0 = 0;    // start time (ms) and price
    double t1 = 0, p1 = 0;    // end
};
extern ChartRuler chartRuler;

// The drawing switches shared by every chart: the tool bar expanded, the
// tool chosen (0 the cursor, 1..16 a drawing kind), points snapping to the
// candles, drawings pinned and drawings hidden. Not saved.
struct ChartTools {
    bool open = false;
    std::int32_t tool = 0;
    bool magnet = false;
    bool pinAll = false;
    bool hideAll = false;
};
extern ChartTools chartTools;

// Time (ms, not rounded) and price at a point of a panel's view; with the
// magnet on, snapped to the visible candle of that time and its nearest
// price within 12 DIP.
double chartPointAt(std::int32_t panelId, const PanelView& v, float x, float y, double& timeMs);

// The four rectangles of a chart leaf (pane, plot, price axis, time axis) for
// a price axis of scaleWidth (not above 0: 62); with the tool bar open on a
// chart alone in its window the plot and the time axis start 30 further right.
// The six timeframe buttons (1, 5, 15, 60, 240 and 1440 minutes) lie at the
// plot's top right; on a chart alone in its window they are drawn and hit 30
// further right.
struct ChartPane {
    RectF pane, plot, priceAxis, timeAxis;
    RectF timeframes[6];
};
constexpr std::int32_t chartHeaderTimeframes[6] = {1, 5, 15, 60, 240, 1440};
enum class ToolBar { Closed, Open };
ChartPane chartPane(const RectF& leaf, float scaleWidth, ToolBar bar);

// Price decimals of a tick: 0 for a tick of 1 or more or not above 0.
int chartDecimals(double tick);
