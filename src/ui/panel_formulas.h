// Arithmetic the ladder, chart and list painters and the chart drawing tools
// share: prices and times to screen positions and back, the stale-book
// decision of a ladder, and two value texts. UI thread only (the stale-book
// timers are plain globals).
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/candle.h"
#include "ui/canvas.h"

// The row mapping of a ladder: which price step is on top and how tall a row is.
struct LadderRowMap {
    std::int64_t topRow = 0;   // price step index of the topmost visible row
    double rowStep = 1;        // price per row: tick x compression
    float rowHeight = 11;
    float top = 0;             // y of the first row
};
// Y of the centre of a price's row.
float ladderRowY(const LadderRowMap& g, double price);

// Points the user places for a chart drawing of that kind: 1, 2 or 3.
int toolPoints(int kind);

// Moves (x2, y2) to where the ray from (x1, y1) through it leaves the plot;
// a zero-length or edge-parallel ray that never leaves leaves it unchanged.
void rayToEdge(const RectF& plot, float x1, float y1, float& x2, float& y2);

// Chart plot geometry of one frame.
struct ChartPlot {
    RectF rect;
    float plotTop = 0, plotBottom = 1;   // vertical extent of the price scale
    float candleWidth = 1;
    double priceTop = 0, priceBottom = 0;
    double lastTime = 0;                 // ms of the candle drawn rightmost
    std::int64_t durationMs = 60000;
};
enum class Magnet { Off, On };
// The price at (x, y), the time through timeOut; with the magnet on, snapped
// to the candle of that time and to its nearest price within 12 px.
double chartPointAt(const ChartPlot& g, std::span<const Candle> candles, Magnet magnet, float x, float y,
                    double& timeOut);

// What a ladder's book shows now, read under the market's lock: NaN for a
// missing side.
struct BookTop {
    double bid = 0, ask = 0;
    double last = 0;     // newest trade's price, else the instrument's last price
    double tick = 0;
};
// True when a usable price could be drawn from it.
bool bookUsable(const BookTop& t);
constexpr std::uint64_t bookStaleMs = 5000;
// Has the connected market (state 1) of a panel shown no usable price for more
// than bookStaleMs? The first unusable sight starts the panel's timer
// (diagTickMs); a usable book or another state forgets it.
bool bookStale(const void* panel, int connState, const BookTop& t);
// What bookStale decided at the panel's last sight, without a new one: the
// market is connected and the panel's timer ran longer than bookStaleMs.
bool bookStaleNow(const void* panel, int connState);
// Timers kept now (for tests and the panel's removal).
std::size_t bookStaleTimers();
void bookStaleForget(const void* panel);

// A chart drawing as the ladder reads it.
struct LevelDrawing {
    int kind = 0;
    double price = 0;      // of its first point
    std::int32_t rgb = 0;
};
struct LadderLevel {
    double price = 0;
    std::int32_t rgb = 0;
};
enum class DrawingsHidden { No, Yes };
// The levels drawings of kinds 4 and 5 put on the ladder, in stored order.
std::vector<LadderLevel> ladderLevels(std::span<const LevelDrawing> drawings, DrawingsHidden hidden);

// Local "%H:%M:%S" or "%H:%M" of ms since 1970; empty when it cannot convert.
std::string hmText(std::int64_t ms, bool withSeconds);
// "%+.2f%%" of the change from one price to another; +0.00% when from is not above 0.
std::wstring pctChange(double from, double to);

// The spot entry price of a symbol key; start-up installs the PnL's own.
// Until then it knows no entry and answers 0.
extern std::function<double(const std::string& key)> spotEntryHook;
