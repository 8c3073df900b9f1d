// Mark prices and funding of futures symbols over REST, and the loop that
// keeps them current in the Market records of the futures ladders on screen
// (mark list, filled by the tick's marking step). Requests and reply shapes
// come from the exchange descriptions (net/exchanges.h). The request
// functions run on any thread; markLoop is one detached thread for the life
// of the program.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/markets.h"
#include "core/symbols.h"
#include "marketdata/proto.h"

struct Market;

// Hyperliquid coin name -> value, from one POST of "metaAndAssetCtxs";
// empty when the request fails.
using HyperTable = std::map<std::string, double>;
// Mark prices above 0.
HyperTable hlMarkTable(const ProtoPost& post);
// Funding rates, any finite number (0 and negative ones too).
HyperTable hlFundTable(const ProtoPost& post);

// Every mark price of one futures market in one request: symbol -> price
// above 0. A market without a bulk source gives an empty map and asks nothing.
std::unordered_map<std::string, double> loadMarkPrices(Exch market, const ProtoGet& get);
// The mark price of one symbol; NaN when unknown or not above 0. Hyperliquid:
// the table's value, no request.
double loadMarkPrice(const SymbolInfo& info, const ProtoGet& get, const HyperTable& hlMarks);
// Funding rate (a fraction per interval) and next funding time (ms since 1970
// UTC, 0 when the reply lacks it); rate NaN and next 0 first. True when the
// rate read is finite.
bool loadFunding(const SymbolInfo& info, const ProtoGet& get, const HyperTable& hlFunds, double& rate,
                 int64_t& next);

// The futures markets shown in live ladders: swapped in whole by the UI
// thread's marking step, copied by the loop at the start of each pass.
struct MarkList {
    std::mutex mu;
    std::vector<std::shared_ptr<Market>> markets;
};
MarkList& markList();

// One loop's counters and the requests it sends through.
struct MarkLoopState {
    uint64_t pass = 0;     // raised at the start of every pass with markets
    ProtoGet get;
    ProtoPost post;
};
constexpr int64_t markPauseMs = 2000;
constexpr int markBulkFrom = 3;        // markets of one exchange before a bulk request pays
constexpr uint64_t markHyperEvery = 5; // Hyperliquid marks: passes 1, 6, 11, ...
constexpr uint64_t markFundEvery = 30; // funding: passes 1, 31, 61, ...

// One pass over a copy of the mark list (steps without the pause); a pass
// over an empty list sends nothing and does not count.
void markPass(MarkLoopState& loop);
// The thread body: passes with markPauseMs (feed clock) between them, over
// winGet and winPost; never returns.
void markLoop();
// The same over the given requests, with pause(markPauseMs) between passes;
// returns once pause gives false (its owner let go). Runs under runGuarded.
void markLoopUntil(MarkLoopState loop, const std::function<bool(int64_t ms)>& pause);
