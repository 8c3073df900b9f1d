// The ladder's two columns of trading activity: the cluster column (traded
// dollars per row of each recent cluster bar, with the bars' totals in a
// band underneath) and the tape (each burst of trades as a bubble at its
// prices, newest at the right). Drawn by drawLadder from its paint snapshot,
// inside the body clip. UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ladder/ladder_geom.h"
#include "ladder/ladder_snap.h"

struct Panel;
struct Win;

// The cluster bars of the panel (Panel::clusterBars), newest at the right,
// clipped to the cluster area. A snapshot whose rows cannot be laid out (a
// step or row height that is not a number above 0) keeps the slots, the
// totals band and the history text, without rows.
void drawClusterColumn(Win& w, const LadderGeom& g, Panel& p, const LadderSnap& s);

// The trades of the snapshot as bubbles, clipped to the tape area, with the
// hovered bubble's time. Trades without a finite price and quantity are left
// out; rows that cannot be laid out leave the whole tape empty.
void drawTape(Win& w, const LadderGeom& g, const LadderSnap& s);

// One bubble of the tape: trades of one side within one 200-ms window.
struct TapeBubble {
    double low = 0, high = 0, first = 0, last = 0;
    double usd = 0;
    bool buy = false;
    std::int64_t firstMs = 0;   // time of its oldest trade
    float x = 0, r = 0;         // centre and horizontal radius once placed
};
constexpr std::int64_t bubbleWindowMs = 200;

// The trades (newest first) grouped oldest first into bubbles, in the order
// they were opened.
std::vector<TapeBubble> groupTrades(const std::vector<LadderTrade>& trades, double rate);
