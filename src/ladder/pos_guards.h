// What the ladders do on their own about the positions they show: the fill tone,
// the automatic stop-loss and take when a position opens, cancelling the
// coin's orders when it closes, and the trailing stop of the main tick; the
// fill marks of the current position and the FIFO and LIFO entries worked out
// from them. The main tick runs the guards and the trailing stop. Tables live
// in memory for the run. UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "venues/acc_pos.h"

struct Panel;

// The last position the guards saw of a symbol key ({0, 0} before the first).
struct LastPos {
    double qty = 0;
    double entry = 0;
};

// One fill of the current position; value in dollars. adds: the fill grew
// the position (false: it reduced it).
struct FillMark {
    std::int64_t timeMs = 0;   // ms since 1970
    double price = 0;
    double usd = 0;
    bool buy = false;
    bool adds = false;
};
constexpr std::size_t fillMarksMax = 200;

// The trailing stop of a symbol key: the best price reached in the
// position's direction and the stop last set (NaN: none), moved at a shell
// tick (ms, 0 never).
struct TrailState {
    bool isLong = false;
    double extreme = NAN;
    double lastStop = NAN;
    std::int64_t movedAtMs = 0;
};

// By symbol key.
extern std::map<std::string, LastPos> lastPos;
extern std::map<std::string, std::vector<FillMark>> fillMarks;      // oldest first
extern std::map<std::string, std::int64_t> posOpenedAt;             // ms since 1970, 10 s before the opening
extern std::map<std::string, TrailState> trailStates;
// By panel id: the price of the tranche the next sale closes under FIFO or
// LIFO averaging, NaN when none is open; the ladder outlines its fill label.
extern std::map<std::int32_t, double> nextTranchePrice;

// The clocks of the guards; empty: the system clock (fill times) and the
// shell tick (the trailing stop's pace). Tests pin them.
struct GuardClocks {
    std::function<std::int64_t()> wallMs;
    std::function<std::int64_t()> tickMs;
};
GuardClocks& guardClocks();

// Acts on a change of the position view of a ladder with a market. A view
// that is not known, or a position its account hides until «Синхр.», changes
// nothing: the key keeps the last position seen. The first sight of a key
// plays no tone and places only what the position lacks: no stop while a
// closing stop rests, a take only for what the closing limits leave uncovered.
void positionGuards(Panel& panel, const AccPos& view);

// The main tick's step: positionGuards once for every symbol key a ladder
// panel shows (the first such panel in id order), whether or not it is on
// screen, with its cached position view. The painter only draws.
void positionGuardsStep();

// The main tick's trailing stop, at most every 250 ms: for each coin that a
// ladder shows, the whole-position stop follows the best price reached by the
// "trailOff" distance, moving at most every 1.5 s and only in the position's
// favour.
void trailingStop();

// The fills the ladder marks: a replay's recorded fills, the socket's fills
// of a live market since the position opened, else the marks the guards
// kept. Empty when not wanted or without a market.
std::vector<FillMark> fillHistory(const Panel& panel, bool wanted);

// Tests: every table empty and the trailing stop's pace restarted.
void guardsRestart();
