// Marks derived from the ladders on screen, remade by the UI thread's tick:
// the Kraken EUR/USD lines (selling or buying a coin on Kraken against the
// same coin in the other currency), the cross-market spread marks of windows
// whose ladders show one coin on several markets (MIN: buy here, MAX: sell
// here), and the mark list of futures ladders that the mark loop polls. The
// shell installs the ladder source; the maps are read by the ladder painter.
// UI thread only, except the EUR/USD rate (written by its ticker thread).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/markets.h"
#include "marketdata/proto.h"

struct Market;

// One ladder panel: its id and the market it shows.
struct LadderRef {
    int32_t panelId = 0;
    std::shared_ptr<Market> market;
    bool replay = false;     // plays a recording
};

// What the shell tells about its panels (empty members: none).
struct LadderSource {
    // Per window of kind 0, the ladders with a market of its shown layout
    // tree: a split's first child, then its second; a leaf's selected tab.
    std::function<std::vector<std::vector<LadderRef>>()> windows;
    // Every ladder panel with a market, in panel id order.
    std::function<std::vector<LadderRef>()> panels;
};
void setLadderSource(LadderSource source);
const LadderSource& ladderSource();

enum class LineTone { Sell, Buy, None };   // theme slots kr_sell, kr_buy, kr_none

struct KrakenLine {
    double price = 0;        // the other pair's price in this ladder's currency
    std::wstring line;
    std::wstring label;
    std::wstring percent;
    LineTone tone = LineTone::None;
};
extern std::map<int32_t, KrakenLine> krakenLineMap;   // panel id -> line

struct SpreadMark {
    bool buyHere = false;    // true: MIN, the cheapest market to buy on; false: MAX
    double spread = 0;       // percent, after taker fees
};
extern std::map<int32_t, SpreadMark> spreadMarks;     // panel id -> mark

// EUR/USD from Kraken's ticker; NaN until the first good reply.
extern std::atomic<double> eurUsd;
constexpr int64_t eurUsdEveryMs = 10000;
// Kraken's costs per side, charged to both margins.
constexpr double krakenCostPerSide = 0.004;

// Taker fee of a market as a fraction; 0.001 outside 0 to 25.
double takerFee(Exch market);
// Price decimals of a tick for the lines: 2 for a tick of 1 or more (or not
// above 0), else 2 + the decimals that make it whole, at most 14.
int lineDecimals(double tick);

// Time and threads of the EUR/USD ticker (tests run it inline).
struct KrakenRateDeps {
    ProtoGet get;                                      // empty: winGet
    std::function<int64_t()> nowMs;                    // empty: uptimeMs
    std::function<void(std::function<void()>)> start;  // empty: a detached thread
};
void setKrakenRateDeps(KrakenRateDeps deps);
const KrakenRateDeps& krakenRateDeps();

// The tick's steps (krakenLines, then crossSpread; markListUpdate from the
// marking step at most once a second).
void krakenLines();
void crossSpread();
void markListUpdate();
// The marking step: markListUpdate when more than markListEveryMs passed
// since its last run (monotonic ms); true when it ran.
constexpr int64_t markListEveryMs = 1000;
bool markListStep(int64_t nowMs);

// The same over given ladders.
void krakenLinesOf(const std::vector<LadderRef>& ladders);
void crossSpreadOf(const std::vector<std::vector<LadderRef>>& windows);
void markListOf(const std::vector<LadderRef>& panels);
