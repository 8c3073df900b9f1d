// One signal of a screener panel as its list and the history read it; a
// screener list panel keeps its active signals by symbol key.
#pragma once
#include <cstdint>

#include "core/symbols.h"

struct ScrSignal {
    SymbolInfo info;              // a copy of the coin's record
    double changePct = 0;         // change over the template's window, %
    double volumeUsd = 0;         // volume over the window, $
    std::int64_t timeMs = 0;      // when the signal fired, ms since 1970
    std::int32_t kind = 0;        // 0 price move, 1 volume burst, 2 after a purchase
    bool hidden = false;
    double qty = 0;               // kind 2: the quantity bought, at price
    double price = 0;
    std::int32_t count = 0;       // kind 1: purchases counted
    std::int64_t boughtMs = 0;    // kind 2: the purchase and the move after it
    std::int64_t movedMs = 0;
};
