// Writes one book side of a stream frame (raw or parsed levels) straight into
// a side of the Market's book, for the protocols whose streams carry whole
// books: a quantity above 0 sets the price, any other quantity removes it.
// The caller holds the Market's mutex.
#pragma once
#include "core/json.h"
#include "marketdata/book_snapshot.h"

template <class Side>
LevelScan putLevels(const J& levels, double factor, Side& side) {
    return eachLevel(levels, factor, [&side](double price, double qty) {
        if (!(price == price)) return;   // a NaN key would break the map's order
        if (qty > 0) {
            side[price] = qty;
        } else {
            side.erase(price);
        }
    });
}

// One level of a frame read beforehand (readLevels): a quantity above 0 sets
// the price, any other removes it.
template <class Side>
void setLevel(Side& side, double price, double qty) {
    if (qty > 0) {
        side[price] = qty;
    } else {
        side.erase(price);
    }
}
