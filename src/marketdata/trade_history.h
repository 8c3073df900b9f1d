// The public trades of one symbol in a time range, fetched over the
// exchange's REST interface (paths and paging from its TradeHistoryRest in
// net/exchanges.h). No state; runs on the cluster history load threads,
// several at once.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "core/market.h"
#include "core/symbols.h"
#include "marketdata/proto.h"   // ProtoGet, ProtoPost

constexpr int tradePagesMax = 300;            // requests of one paged walk
constexpr int64_t krakenPageGapMs = 1100;     // between two Kraken pages
constexpr int64_t krakenRetryMs = 3000;       // before Kraken's one repeat of a failed page

// Trades with startMs <= time < endMs, price and quantity above 0, ascending
// by time. A failed request or an error reply ends the walk with what the
// pages before it gave. Markets without history (HTX, Poloniex) send nothing.
// Only the Hyperliquid markets POST. May throw what get/post throw.
std::vector<Trade> loadTradeHistory(const SymbolInfo& s, int64_t startMs, int64_t endMs, const ProtoGet& get,
                                    const ProtoPost& post);
// As above with the pause between Kraken pages given (tests pass one that
// only counts).
using PauseMs = std::function<void(int64_t ms)>;
std::vector<Trade> loadTradeHistory(const SymbolInfo& s, int64_t startMs, int64_t endMs, const ProtoGet& get,
                                    const ProtoPost& post, const PauseMs& pause);
