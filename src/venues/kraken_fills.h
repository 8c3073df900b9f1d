// The Kraken fill store: the newest own trade executions of each pair as the
// private stream reported them, kept for the fills read of KrakenLive, which
// falls back on it when Kraken's trades history cannot be read. One store for
// the process; the stream's parser writes it on its receive thread (holding
// the mutex for a whole message), readers on any thread take the mutex to
// copy.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "marketdata/exchange_helpers.h"

struct KrakenFillStore {
    static constexpr std::size_t maxPerPair = 500;

    std::mutex mu;
    // Pair ("BTC/USD": base, "/", quote) -> its fills by time, those of one
    // time in arrival order; the fee in quote money, never negative.
    std::map<std::string, std::deque<OwnFill>> byPair;

    // Under mu: adds the fill unless the pair holds one of equal time,
    // price, quantity and side; then the oldest (of one time, the first to
    // arrive) go until maxPerPair remain. False for a duplicate.
    bool addLocked(const std::string& pair, const OwnFill& fill);
};
KrakenFillStore& krakenFills();

// The store's key of a pair: both assets as krakenAsset names them ("XBT",
// "xbt" and "BTC" are one), joined by "/".
std::string krakenFillPair(std::string_view base, std::string_view quote);

// The stored fills of the pair ("BTC/USD", keyed as krakenFillPair keys it)
// at or after sinceMs, oldest first; empty when the store has none. Takes the
// store's mutex.
std::vector<OwnFill> krakenStoredFills(const std::string& pair, std::int64_t sinceMs);
