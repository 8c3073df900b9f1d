// Candles of one symbol over the exchange's public REST interface, and the
// day-open price read from them. No state; any thread, several at once.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "core/candle.h"
#include "core/symbols.h"
#include "marketdata/proto.h"   // ProtoGet, ProtoPost

constexpr int64_t dayMs = 86400000;
constexpr int64_t hourMs = 3600000;
constexpr int64_t dayOpenNearMs = 43200000;   // a daily candle this close to midnight opens the day

// One request of `count` candles of `minutes` each, oldest first; endMs below 1
// asks up to the present. A failed request gives an empty vector; may throw.
// FIXME: the per-exchange requests and reply readers are not written yet; until
// they are, every market answers with no candles (the day open stays unknown).
std::vector<Candle> loadCandles(const SymbolInfo& s, int minutes, int count, const ProtoGet& get,
                                const ProtoPost& post, int64_t endMs);

// What the day-open rule asks of a candle source: `count` candles of `minutes`.
using CandleSource = std::function<std::vector<Candle>(int minutes, int count)>;

// The open of the current UTC day at wall time nowMs (ms since 1970): the
// hourly candle opening exactly at midnight, else the newest daily candle
// opening within 12 h of midnight, else NaN. Asks hours + 2 hourly candles
// (at least 3), then 2 daily ones.
double dayOpenFrom(const CandleSource& load, int64_t nowMs);
// dayOpenFrom over loadCandles at the system clock.
double dayOpenPrice(const SymbolInfo& s, const ProtoGet& get, const ProtoPost& post);
