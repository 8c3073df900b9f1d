// The user's own orders on a ladder: one label per row and kind left of the
// book column with the dollar value of that row's orders, faded labels for
// orders whose cancel is in flight, and counters at the top and bottom edges
// for orders outside the visible rows, and the parts of the current position
// beside them. The order labels drawn are published in
// orderLabelHits, which the ladder's clicks read. UI thread only.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "core/uorder.h"
#include "ladder/ladder_geom.h"
#include "ui/canvas.h"

struct Panel;
struct Win;

// One order label as last drawn: a click on rect cancels the orders at price
// (stops only when stop is set); a drag of it moves its orders.
struct OrderLabelHit {
    std::int32_t panelId = 0;
    RectF rect;
    double price = 0;
    bool stop = false;
    bool buy = false;
    std::vector<UOrder> orders;   // the orders the label stands for
};
// Every ladder's labels; a panel's entries live from one paint of that panel
// to its next.
extern std::vector<OrderLabelHit> orderLabelHits;

// Which rows the body shows: row k holds the prices of k x step; the top row
// of the body is top, every row rowHeight px high.
struct OrderRows {
    double step = 0;
    std::int64_t top = 0;
    float rowHeight = 0;
};

// Where the labels of the position's parts end on the right, per label
// bucket: left of every order label drawn in that bucket (2 px apart), else
// 1 px left of the book column.
struct PartsEdge {
    float bookRight = 0;
    std::map<std::int64_t, float> byBucket;
    float at(std::int64_t bucket) const {
        const auto it = byBucket.find(bucket);
        return it == byBucket.end() ? bookRight : it->second;
    }
};

// Draws the orders of the panel (Panel::ordersCached) and the cancelling
// orders of its serving account, replacing the panel's entries in
// orderLabelHits. Rows that cannot be laid out (a step or a row height that
// is not a number above 0) draw nothing; orders without a finite price or
// quantity are left out.
// Ends with the position's parts (drawPositionParts).
PartsEdge drawOwnOrders(Win& w, const LadderGeom& g, Panel& panel, const OrderRows& rows);

// The parts of the panel's position, per row of its fill marks: "+" the
// dollars that added to it, "−" those that reduced it, right-aligned on the
// edge's bucket left of the order labels; under FIFO or LIFO averaging the
// row of the tranche the next sale closes is outlined. Nothing without a
// position or fill marks.
void drawPositionParts(Win& w, const LadderGeom& g, Panel& panel, const OrderRows& rows, const PartsEdge& edge);

// The label bucket of a row centred at y: its whole rows below the body's
// top (whole pixels when rows are 1 px high or less).
std::int64_t labelBucket(const LadderGeom& g, const OrderRows& rows, double y);

// One edge's counters of orders outside the body, per side (0 buy, 1 sell):
// stacked down from the body's top when above, up from the info strip's top
// otherwise; a side without orders draws nothing.
void drawEdgeCounters(Win& w, const LadderGeom& g, const int (&counts)[2], const double (&usd)[2], bool above);

// The row of an order's price: floor for a buy, ceiling for a sell.
double orderRow(double price, double step, bool buy);
