// The ladder's price lines (liquidation, mark price, chart levels, the user's
// levels and alert levels, the EUR/USD reference), the MIN/MAX and EUR/USD
// badges, the two rulers that follow the mouse, the exchange response times
// of the info strip and the position bar; plus the level stores they draw.
// UI thread only.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/panel_formulas.h"

struct LadderGeom;
struct LadderSnap;
struct Panel;
struct Win;

// The user's price levels per symbol key, in the order set (hot keys toggle
// and clear them).
extern std::map<std::string, std::vector<double>> userLevels;
// Alert prices per symbol key, in insertion order (set by ladder clicks,
// read by the main tick's alert step); kept for the run only.
extern std::map<std::string, std::vector<double>> alertLevels;

// The Y ruler: the panel it measures on (0 none) and its anchor price, set
// while the chart ruler's key is held and dragged.
struct YRuler {
    std::int32_t panelId = 0;
    double anchor = NAN;
};
extern YRuler yRuler;

// What the lines read from the services above the ladder; installed at
// start-up. An empty member reads as nothing to show.
struct LadderLineHooks {
    // The chart levels of a symbol key marked for the ladder, in stored order.
    std::function<std::vector<LadderLevel>(const std::string& key)> chartLevels;
};
LadderLineHooks& ladderLineHooks();

// The price lines, the badges and the two rulers, in that order, drawn while
// the body is clipped. Rows that cannot be laid out (a step or a row height
// that is not a number above 0) leave out everything placed by price; prices
// that are not numbers are left out.
void drawPriceLines(Win& w, const LadderGeom& g, Panel& p, const LadderSnap& s);
// The info strip: its background and the serving account's last three
// response times of the symbol.
void drawInfoStrip(Win& w, const LadderGeom& g, Panel& p);
// The position bar below the clock band: entry, size and result of the
// position; the background alone when flat, nothing when 2 px high or less.
void drawPositionBar(Win& w, const LadderGeom& g, Panel& p, const LadderSnap& s);
