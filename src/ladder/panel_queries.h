// Small market queries the panels and windows share: the mid price, shown
// coin name and price check of an instrument, the working-order tests of the
// tabs and list rows, the symbols that hold orders, and the per-minute
// clusters a ladder gathers from the tape, live and while a replay seeks.
// UI thread; the price reads take a market's mutex (then the day-open lock).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/market.h"
#include "core/markets.h"
#include "core/symbols.h"

struct LayoutNode;
struct Panel;

// Market::dayOpen when the exchange has no day open to give: the day change
// is then unknown, the day-open cache is not asked.
constexpr double noDayOpen = -1;

// The middle of the live book when the key's market in use has both sides
// above 0; else the watch-list poll's last price; else the catalogue's.
double symbolMidPrice(const SymbolInfo& s);
// symbolMidPrice for one coin: a size-prefixed base's price divided by the
// coins in its unit (1000PEPE at 0.012 is 0.000012 a coin).
double coinMidPrice(const SymbolInfo& s);

// The coin name the combo windows compare: the base as it stands for a key
// the user excluded from combos, else coinName of the base (a leading U or
// O goes only on Hyperliquid spot, and only when `known` takes the rest).
std::string symbolShownName(const KnownCoin& known, const SymbolInfo& s);

// What the price check compares against: the reference instrument, the keys
// waved through, the reference price and the candidates counted per market
// (filled by the caller; a market asked about is entered with 0).
struct PriceCheck {
    std::string refKey;
    std::set<std::string> pass;
    double refPrice = 0;
    std::map<Exch, int> perMarket;
};
// An instrument priced too far from the reference (a price per coin) to be
// the same coin, compared by coinMidPrice: more
// than 20 % off, or 3 % off on a market with more than one candidate. Never
// the reference, a passed key, a quote that is not a USD stable coin or an
// instrument without a mid price above 0.
bool priceMismatch(PriceCheck& check, const SymbolInfo& s);

// The serving account lists an order of the symbol that rests as a plain
// order: not a stop, not the whole-position stop-loss, not still pending.
bool hasWorkingOrders(const SymbolInfo& s);
// Sets `found` when a ladder of any leaf under `node` (first child, then
// second) shows a symbol with a working order; never clears it.
void treeHasWorkingOrders(const LayoutNode* node, bool& found);
// Every market in use whose serving account (replay symbols: the replay
// account) lists orders of the symbol, in key order: what the
// cancel-everything hot keys walk.
std::vector<SymbolInfo> symbolsWithOrders();

// The main tick's pass over the tape for every ladder with a market: each
// trade newer than the panel's last cluster trade and not before its
// cluster start goes into its minutes (Panel::addClusterTrade) and its
// current bar (at most 24 bars kept).
void panelClusterStep();
constexpr std::size_t clusterBarsMax = 24;

// One trade of a recording as the replay reader hands it over.
struct RecordedTrade {
    double price = 0;
    double qty = 0;
    bool buy = false;
    std::int64_t timeMs = 0;   // exchange time
    std::int64_t recvMs = 0;   // received, on the recording's clock
};
constexpr std::size_t seekTapeMax = 3000;
// What a replay seek calls for each recorded trade, bound to the replay
// panel, its replay tape (which outlives the callable) and the shift from
// the recording's clock to the replay's: the trade goes into the panel's
// clusters and onto the tape with its receive time shifted, and the tape's
// oldest trade goes beyond 3000. A trade without a usable price or quantity
// goes nowhere.
std::function<void(const RecordedTrade&)> seekClusterTrade(Panel& panel, std::deque<Trade>& tape,
                                                           std::int64_t shiftMs);
