// The order-book ladder panel: rows of a fixed price step with the resting
// dollars of each row, the best bid and ask, volume bars with large-volume
// marks, the recent trades, the user's orders and position, and the price
// lines, buttons and bars over them. UI thread only.
#pragma once
#include <cstdint>
#include <functional>

#include "ladder/ladder_snap.h"

struct LadderGeom;
struct SymbolInfo;
struct Panel;
struct Win;

// Paints the ladder panel occupying (left, top, right, bottom); also for
// screenshots and video frames. Reads the market in one short section under
// its mutex and draws from a copy. Writes the panel's centre (the first known
// price, the automatic centring), its position-bar slide-in and, through the
// geometry, its price-column width.
void drawLadder(Win& w, float left, float top, float right, float bottom, Panel& p);

// The snapshot of one paint (steps before any drawing): row layout, row
// sums, best prices, trade copy, feed state. False when the panel has no
// market. Sets the panel's centre when it was not known.
bool takeLadderSnap(const LadderGeom& g, Panel& p, LadderSnap& out);
// The same with the symbol the caller copied from the market.
bool takeLadderSnap(const LadderGeom& g, Panel& p, const SymbolInfo& info, LadderSnap& out);

// The row scale of a paint: the large-volume levels and the bar scale.
struct LadderMarks {
    double big = 0, huge = 0, giant = 0;
    double scale = 1;   // a bar of the scale's dollars fills the book column
};
// From the visible rows' max(bid, ask) dollars, the symbol's display values
// and its fill factor (NaN or 0: none stored).
LadderMarks ladderMarks(const LadderSnap& s, int fillMode, int bigN, double bigK, double bigUsd, double big2Usd,
                        double fullUsd, double fillFactor);

// What the ladder calls of other services; installed at start-up.
struct LadderDrawHooks {
    // Sounds tone 1 or 2: a large-volume notice of that level; tone 1 also
    // for a fill of the shown position.
    std::function<void(int level)> playTone;
};
LadderDrawHooks& ladderDrawHooks();
