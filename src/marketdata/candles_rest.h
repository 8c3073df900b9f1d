// Candles of one symbol over the exchange's public REST interface, and the
// day-open price read from them. No state; any thread, several at once.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/candle.h"
#include "core/json.h"
#include "core/symbols.h"
#include "marketdata/proto.h"   // ProtoGet, ProtoPost

constexpr int64_t dayMs = 86400000;
constexpr int64_t hourMs = 3600000;
constexpr int64_t dayOpenNearMs = 43200000;   // a daily candle this close to midnight opens the day

// One request of `count` candles of `minutes` each, oldest first; endMs below 1
// asks up to the present (exclusive end otherwise). Paths, interval names,
// caps and reply shapes come from the market's CandleRest (net/exchanges.h).
// A failed request, an error reply or an unknown market gives an empty
// vector; only the Hyperliquid markets POST. May throw what get/post throw.
std::vector<Candle> loadCandles(const SymbolInfo& s, int minutes, int count, const ProtoGet& get,
                                const ProtoPost& post, int64_t endMs);
// loadCandles with the wall clock given (ms since 1970), for the windows
// that end at the present.
std::vector<Candle> loadCandlesAt(const SymbolInfo& s, int minutes, int count, const ProtoGet& get,
                                  const ProtoPost& post, int64_t endMs, int64_t nowMs);

// The exchange's name of an interval of `minutes` in the market's scheme.
std::string candleInterval(Exch market, int minutes);

// Positional rows [open time, open, high, low, close, volume, ...] as candles:
// a missing or non-numeric price is NaN, a missing volume 0; sorted.
std::vector<Candle> parseKlineRows(const J& rows);
// Ascending by open time; of equal open times the first (in the given order) stays.
std::vector<Candle> sortCandles(std::vector<Candle> candles);

// What the day-open rule asks of a candle source: `count` candles of `minutes`.
using CandleSource = std::function<std::vector<Candle>(int minutes, int count)>;

// The open of the current UTC day at wall time nowMs (ms since 1970): the
// hourly candle opening exactly at midnight, else the newest daily candle
// opening within 12 h of midnight, else NaN. Asks hours + 2 hourly candles
// (at least 3), then 2 daily ones.
double dayOpenFrom(const CandleSource& load, int64_t nowMs);
// dayOpenFrom over loadCandles at the system clock.
double dayOpenPrice(const SymbolInfo& s, const ProtoGet& get, const ProtoPost& post);
