// What one paint of a ladder reads of its market, taken in one short section
// under the market's mutex and drawn afterwards: the symbol and its display
// settings, the visible rows with their bid and ask dollars, the best prices,
// a copy of the newest trades and the position. Built by drawLadder and handed to the painters of its columns
// and lines; dropped at the end of the paint. UI thread only.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/symbols.h"
#include "settings/lad_cfg.h"
#include "ui/canvas.h"
#include "venues/acc_pos.h"

struct TextFormat;

// One trade of the copy: taker side and time (ms since 1970).
struct LadderTrade {
    double price = 0;
    double qty = 0;
    bool buy = false;
    std::int64_t timeMs = 0;
};

// Row index that matches no row (a missing best bid or ask).
constexpr std::int64_t noLadderRow = INT64_MIN;

struct LadderSnap {
    SymbolInfo info;               // the market's symbol as the paint began
    LadView view;                  // its display settings
    double step = 0;               // price per row: compression x tick
    int decimals = 0;              // of a row's price
    std::int64_t top = 0;          // number of the top row: row r holds r x step
    int rows = 1;                  // visible rows, at least 1
    float rowHeight = 11;          // px per row, as used for this paint
    double rate = 1;               // quote currency -> US dollars
    TextFormat* font = nullptr;    // the ladder's text format
    std::vector<double> bidUsd;    // per visible row, index 0 the top row
    std::vector<double> askUsd;
    double bid = NAN, ask = NAN;   // best prices (one side may stand in for the other)
    std::int64_t bidRow = noLadderRow, askRow = noLadderRow;
    std::vector<LadderTrade> trades;   // at most 1500, newest first
    std::int32_t state = 0;        // the market's feed state
    std::wstring status;           // and its status text
    AccPos pos;                    // the panel's position view
    double shownEntry = NAN;       // the entry the ladder shows
    bool hasMarket = false;

    bool hasPosition() const { return std::fabs(pos.qty) > 1e-12; }
    bool bothSides() const { return std::isfinite(bid) && std::isfinite(ask); }
    // Row number of the visible row at index j from the top.
    std::int64_t rowAt(int j) const { return top - j; }
    // The y of the centre of a price's row (not clamped), for a body whose
    // first row starts at bodyTop.
    float rowY(float bodyTop, double price) const {
        return bodyTop + static_cast<float>(static_cast<double>(top) - price / step) * rowHeight + rowHeight / 2;
    }
};
