// One signal of a screener panel as its list and the history read it; a
// screener list panel keeps its active signals by symbol key.
#pragma once
#include <cstdint>

#include "core/symbols.h"

struct ScrSignal {
    SymbolInfo info;              // a copy of the coin's record
    double changePct = 0;         // change that raised or last confirmed it, %
    double volumeUsd = 0;         // dollar volume of that move
    std::int64_t firstSeenMs = 0; // when the signal (re)appeared, ms since 1970
    std::int64_t expiresMs = 0;   // when it lapses unless confirmed again, ms since 1970
    std::int64_t delayMs = -1;    // trade signals: ms from the trade's arrival to its scan; -1 none
    bool beep = false;            // it qualifies for the screener tone
    bool beeped = false;          // the tone for it was given
    std::int32_t kind = 0;        // 0 price move, 1 volume burst, 2 after a purchase
    bool hidden = false;
    double qty = 0;               // kind 2: the quantity bought, at price
    double price = 0;
    std::int32_t count = 0;       // kind 1: purchases counted
    std::int64_t boughtMs = 0;    // kind 2: the purchase and the move after it
    std::int64_t movedMs = 0;
};
