// The settings of one algorithm for one coin or one market, as far as their
// text form goes: 38 values in this field order, and the reader of that text.
// The owner of the algorithms gives the defaults of a new entry and the writer.
// UI thread only.
#pragma once
#include <cstdint>
#include <iosfwd>

// The value `kind`: read clamped to 0..4; 3 and 4 have no name.
enum AlgoKind : int32_t { algoFlip = 0, algoStrel = 1, algoExitKind = 2 };

struct AlgoCfg {
    double minDensityUsd = 0;         // 1: density threshold, $ (0 or less: not set)
    double spare = 0;                 // 2: stored, never used; not kept from the file
    uint8_t zoneSet = 1;              // 3: when 0 the search zone is reset
    double zonePct = 0.5;             // 4: search zone around the click, %
    int32_t offsetTicks = 1;          // 5: offset from the density, ticks
    uint8_t placeWithoutDensity = 1;  // 6: no density: place at the click
    uint8_t followDensity = 1;        // 7: density moved: re-place behind it
    uint8_t dropWhenGone = 1;         // 8: density gone or eaten below the threshold: cancel
    int32_t delayMs = 100;            // 9: reaction delay, ms
    uint8_t reverseWithPosition = 0;  // 10: reverse with position + working volume
    uint8_t autoMode = 0;             // 11: automatic entry and exit without a click
    int32_t autoSide = 0;             // 12: side of the automatic mode: 0 buy, 1 sell, 2 both
    int32_t stopMode = 0;             // 13: 0 no stop, 1 stop in ticks, 2 stop in %
    double stopValue = 20;            // 14: stop distance in the unit of stopMode
    uint8_t demo = 0;                 // 15: trade the demo account even on a live market
    int32_t kind = 0;                 // 16: algorithm kind, 0 to 4
    int32_t ladderSide = 2;           // 17: side of the ladder: 0 buy, 1 sell, 2 both
    int32_t levelCount = 3;           // 18: ladder levels, 1 to 6
    double replacePct = 0.5;          // 19: re-place when the price moved more, %
    int32_t afterFill = 1;            // 20: after a fill: 0 cancel the rest, 1 keep, 2 move on
    double levelPct[6] = {3, 5, 8, 12, 16, 20};   // 21, 23, ... 31: distance of each level, %
    double levelUsd[6] = {0, 0, 0, 0, 0, 0};      // 22, 24, ... 32: volume of each level, $
    double rangePct = 0;              // 33: range, % (0: everywhere), at least 0
    double tuneRatio = 5;             // 34: kept for the decision logic, at least 1.1
    double tuneUsd = 5000;            // 35: kept for the decision logic, at least 0
    double tuneLimit = 20;            // 36: kept for the decision logic, at least 0
    uint8_t countHeldCoins = 1;       // 37: spot: count the coins already held
    uint8_t fastMoves = 0;            // 38: fast moves and cancels
};

// Reads one algorithm-settings record of 38 blank-separated values. False
// when any of the first 10 is missing (the record is then dropped).
bool readAlgoCfg(std::istream& in, AlgoCfg& cfg);
