// The screener's price store: one process-wide ScanStore with a short, thinned
// price history per instrument of the watched markets and a queue of recent
// trade events. The public trade streams and the HTX ticker polls feed it on
// their threads (it is their TradeSink); the scans, the screener step and the
// signal history read it on the UI thread. Everything in it is guarded by its
// one mutex, held for each whole operation and never while calling out.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/markets.h"
#include "core/symbols.h"
#include "marketdata/trade_streams.h"

class ScanStore final : public TradeSink {
public:
    struct Sample {
        std::int64_t timeMs = 0;   // local receive time, ms since 1970
        double price = 0;
        double vol24 = 0;          // 24-hour quote volume of a ticker poll; 0 otherwise
    };
    struct Sym {
        SymbolInfo info;
        double usdRate = 1;        // dollars per unit of the quote
        std::deque<Sample> history;   // in time order
    };
    struct Event {
        std::int64_t seq = 0;      // lastSeq after this event
        std::string key;
        std::int64_t timeMs = 0;   // receive time
        double price = 0;
        double prevPrice = 0;      // the instrument's newest sample before it (its own price without one)
        double usd = 0;            // price x quantity x usdRate
        std::int64_t prevTimeMs = 0;
        std::int32_t side = 0;     // 1 the side flag was set, 2 not
    };
    static constexpr std::size_t maxEvents = 200000;

    // Guards every member below; readers take it too.
    std::mutex mu;
    // Minutes kept: the screener step sets it to the longest running window
    // (15 to 1440).
    std::int32_t retentionMin = 15;
    std::deque<Event> events;
    std::int64_t lastSeq = 0;
    std::unordered_map<std::string, Sym> instruments;   // by symbol key; never removed

    // The three feeds (each takes the lock). A poll of a market's 24-hour
    // tickers with the catalogue rows of the market; the minute price of a
    // trade-stream market; one trade of a trade stream at most 10 s old.
    void scanAddTickers(Exch market, std::int64_t nowMs, const Tickers24& tickers, const std::vector<SymbolInfo>& rows);
    void scanSeedPrice(const SymbolInfo& info, std::int64_t nowMs, double price, double usdRate);
    void scanAddTrade(const SymbolInfo& info, std::int64_t nowMs, double price, double qty, double usdRate, int side);

    void addTrade(const SymbolInfo& row, std::int64_t nowMs, double price, double qty, double quoteUsd,
                  int side) override {
        scanAddTrade(row, nowMs, price, qty, quoteUsd, side);
    }
    void addPrice(const SymbolInfo& row, std::int64_t nowMs, double last, double quoteUsd) override {
        scanSeedPrice(row, nowMs, last, quoteUsd);
    }
    void addTickers(Exch market, std::int64_t nowMs, const Tickers24& tickers,
                    const std::vector<SymbolInfo>& rows) override {
        scanAddTickers(market, nowMs, tickers, rows);
    }

    // The markets scanned through trade events; the others (HTX futures and
    // spot) through their ticker histories.
    static bool fedByTrades(Exch market);
    // The newest sample's price of the key, 0 without one (takes the lock).
    double currentPrice(const std::string& key);

private:
    // Per market: the catalogue rows it was built from and the exchange
    // symbols quoted in a USD-stable coin per base coin.
    struct QuoteIndex {
        std::size_t rows = static_cast<std::size_t>(-1);
        std::unordered_map<std::string, std::vector<std::string>> stableByBase;
    };
    std::array<QuoteIndex, marketCount> quotes_;

    std::int64_t spanMs() const { return static_cast<std::int64_t>(retentionMin) * 60000 + 120000; }
    void trimAndThin(std::deque<Sample>& h, std::int64_t nowMs) const;
};

// The one store of the run (shared: the feed threads hold it as their sink).
ScanStore& scanStore();
std::shared_ptr<ScanStore> scanStoreShared();
