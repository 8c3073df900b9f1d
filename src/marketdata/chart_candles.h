// Candle loads of a chart: the newest candles of an interval, and older ones
// in front of the list when the chart scrolls past its oldest candle. Each load
// runs on a detached thread of its own, holding the market, and writes the
// market's candle list under its mutex; the chart only reads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/candle.h"
#include "core/market.h"
#include "core/symbols.h"

constexpr int chartBatch = 1000;                 // candles per request
constexpr std::size_t chartMaxBytes = 960000;    // 20000 candles: a list this long loads no more history

// Loads `count` candles of `minutes` up to endMs (below 1: up to now); may
// throw. The default runs loadCandles over HTTPS; tests install another
// (an empty function restores the default).
using CandleLoader = std::function<std::vector<Candle>(const SymbolInfo&, int minutes, int count, int64_t endMs)>;
void setCandleLoader(CandleLoader f);

// Starts the thread that replaces the interval's list with the newest candles.
void chartCandles(std::shared_ptr<Market> m, int minutes);
// Starts the thread that puts the candles before oldestMs (the open time of the
// oldest candle the chart had) in front of the interval's list and sets its
// history state (the caller has set it to loading).
void moreCandles(std::shared_ptr<Market> m, int minutes, int64_t oldestMs);

// The bodies of the two threads, on the calling thread.
void loadChartCandles(Market& m, int minutes, const SymbolInfo& info);
void loadMoreCandles(Market& m, int minutes, const SymbolInfo& info, int64_t oldestMs);
