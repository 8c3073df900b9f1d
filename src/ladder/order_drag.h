// The press on an order label of a ladder: a release within a few pixels of
// the press is the cancel click of the label's orders; a press that travels
// farther is a drag, and its release over the ladder's rows moves the orders
// to the row under it (one Acc::move, or one Acc::moveMany for a label of
// several orders). While dragged the label follows the mouse. UI thread only.
#pragma once
#include <cstdint>

#include "ladder/ladder_orders.h"

struct Panel;

// How far (px) the mouse may go from the press and the release still be a click.
constexpr float orderDragSlopPx = 6;

// The press on a label being held; panelId 0: none.
struct OrderDrag {
    std::int32_t panelId = 0;
    OrderLabelHit label;          // the pressed label with its orders
    float pressX = 0, pressY = 0;
    float x = 0, y = 0;           // the mouse now
    bool moved = false;           // the mouse went farther than the slop: a drag
};
extern OrderDrag orderDrag;

bool orderDragHeld();
// A left press at (x, y) on one of the panel's order labels starts holding
// it; false (nothing held) when no label of the panel holds the point.
bool orderDragPress(const Panel& p, float x, float y);
// The mouse at (x, y) while the button is held.
void orderDragMove(float x, float y);
// The release at (x, y) over the ladder panel p laid out in (left, top,
// right, bottom): within the slop the cancel of the label's orders; after a
// drag the move of them to the row under the point, refused with a journal
// entry for a stop or for a limit that would fill at once; off the rows
// nothing. Ends the hold.
void orderDragRelease(float left, float top, float right, float bottom, Panel& p, float x, float y);
// Esc, the mouse taken by another window or a release nobody saw: the hold
// ends without a cancel or a move.
void orderDragDrop();
// The y of the middle of the row the dragged label is drawn on: the row under
// the mouse, kept within the rows (body top and bottom, rows rowHeight high).
float orderDragRowY(float bodyTop, float bodyBottom, float rowHeight);
