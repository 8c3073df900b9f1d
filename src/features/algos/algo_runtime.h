// The running algorithms and the per-panel records of their decision logic:
// which ladders run an algorithm and since when, and what each algorithm
// keeps on the exchange (orders in front of densities, a position stop,
// ladder levels, an exit order, watched instruments). The decision logic
// fills the records; switching off, following a coin, the exit and the
// state text read, clean up and move them. Every table is keyed by panel id,
// lives for the whole run and is touched on the UI thread only.
#pragma once
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/symbols.h"

struct Panel;

// Ids of the panels whose algorithm is on.
extern std::set<std::int32_t> algoOnSet;
// When each algorithm was switched on (shell tick, ms).
extern std::map<std::int32_t, std::uint64_t> algoStartedAt;
// One 8-byte value of the decision logic per panel each; the ladder's redraw
// hash folds algoHighlight in.
extern std::map<std::int32_t, std::uint64_t> algoAux;
extern std::map<std::int32_t, std::uint64_t> algoHighlight;

// A resting order placed in front of a density ("Перекидка"); several per panel.
struct AlgoFrontOrder {
    std::int32_t panelId = 0;
    SymbolInfo symbol;       // the coin as it was when the order went out
    double price = NAN;
};
extern std::vector<AlgoFrontOrder> algoFrontOrders;

struct AlgoPosition {
    bool inPosition = false;
    double stopPrice = NAN;  // the algorithm's stop order, NaN when none
};
extern std::map<std::int32_t, AlgoPosition> algoPositions;

// The ladder of "Прострелы": levels resting on the exchange and levels filled.
struct AlgoLevel {
    bool buy = false;
    double price = NAN;
    double price2 = NAN;     // a second price in use, NaN when none
};
struct AlgoFilledLevel {
    bool buy = false;
    double price = NAN;
};
struct AlgoLadder {
    std::vector<AlgoLevel> resting;
    std::vector<AlgoFilledLevel> filled;
    bool inPosition = false;
};
extern std::map<std::int32_t, AlgoLadder> algoLadders;

// The exit order of "Выход".
struct AlgoExit {
    double price = NAN;            // NaN when none rests
    double lastCancelled = NAN;
    std::uint64_t cancelledAt = 0; // shell tick, ms
    double extra = 0;              // cleared by a cancel
};
extern std::map<std::int32_t, AlgoExit> algoExits;

// Kind 3: an order on the coin and the instruments it watches. Every watched
// instrument whose done flag is clear holds one use of its market slot
// (marketStateFind), given back when the record goes.
struct AlgoWatched {
    SymbolInfo symbol;
    bool done = false;
};
struct AlgoWatch {
    SymbolInfo symbol;
    double price = NAN;
    std::vector<AlgoWatched> watched;
};
extern std::map<std::int32_t, AlgoWatch> algoWatches;
// The watched instruments with a clear flag over every AlgoWatch record.
extern std::vector<SymbolInfo> algoWatchedSymbols;
void algoWatchedRebuild();

// The key of a coin's algorithm settings: the symbol key, with "#R" and the
// replay number for a replayed symbol.
std::string algoCoinKey(const SymbolInfo& s);
// The price step an algorithm's order is matched and cancelled with: sigTick
// at the price for a significant-digits symbol, else the tick. An order at
// p is cancelled over [p - step/2, p + step/2).
double algoStep(const SymbolInfo& s, double price);

// A panel that can carry an algorithm of a coin: a ladder, not a replay
// panel, showing a market under that key.
bool algoLadderOf(const Panel& p, std::string_view key);
// How many ids of algoOnSet still have their panel.
int countAlgoPanels();
// The panel's own id when its algorithm is on; else the first id of
// algoOnSet whose panel shows the same (non-empty) symbol key; else 0.
std::int32_t algoPanelOf(const Panel& panel);
// Some panel with an algorithm on exists and shows a market under the key.
bool algoOnForCoin(std::string_view key);
// The in-position flag of the panel's AlgoPosition when set, else that of its
// AlgoLadder.
bool algoInPosition(std::int32_t panelId);
// Empties every table (tests).
void algoRuntimeClear();
