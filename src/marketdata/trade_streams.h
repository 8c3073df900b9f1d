// The screener's market data of whole markets: per market its own trade-only
// WebSockets over every instrument of the catalogue (a market thread, a thread
// per connection, a ping thread per open connection), and for the markets
// without a trade stream (HTX) a 24-hour ticker poll every 3 s. The screener
// owns one MarketScan per market it watches (its step thread); the threads
// share the scan's state and end by themselves once it is no longer wanted.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/markets.h"
#include "core/symbols.h"
#include "marketdata/proto.h"

// One symbol's 24-hour ticker.
struct Tick24 {
    double last = 0;
    double quoteVol = 0;
    double utcOpen = 0;
};
using Tickers24 = std::unordered_map<std::string, Tick24>;  // exchange symbol -> ticker

// What the scans hand to the screener's store. Called on the scans' threads,
// several markets at once; the store takes its own lock. `nowMs` is the local
// system clock (ms since 1970); `quoteUsd` turns a price in the quote coin into
// US dollars.
class TradeSink {
public:
    virtual ~TradeSink() = default;
    // side 1: the taker bought, 2: sold.
    virtual void addTrade(const SymbolInfo& row, int64_t nowMs, double price, double qty, double quoteUsd,
                          int side) = 0;
    virtual void addPrice(const SymbolInfo& row, int64_t nowMs, double last, double quoteUsd) = 0;
    virtual void addTickers(Exch market, int64_t nowMs, const Tickers24& tickers,
                            const std::vector<SymbolInfo>& rows) = 0;
};

struct ScanHooks {
    // The market's 24-hour tickers (an empty map for a failed request); empty:
    // no ticker polls.
    std::function<Tickers24(Exch market)> tickers;
    // The POST of KuCoin's stream token; empty: winPost.
    ProtoPost post;
};

struct ScanState;

class MarketScan {
public:
    MarketScan(Exch market, std::shared_ptr<TradeSink> sink, ScanHooks hooks = {});
    // Lets go: the threads notice within 200 ms, close their sockets and end.
    ~MarketScan();
    MarketScan(const MarketScan&) = delete;
    MarketScan& operator=(const MarketScan&) = delete;

    // Whether a template wants the market. Wanted again before the threads
    // have ended: they carry on, no second set starts.
    void want(bool on);
    // Starts the market's threads unless they still run; true when it did.
    bool start();
    // The market's threads still run (they clear it as their last step).
    bool running() const;
    // True for a market that is polled for tickers instead of streamed.
    bool polled() const;

private:
    std::shared_ptr<ScanState> state_;
};

// Trades older than this by the exchange's clock are not news for the screener.
constexpr int64_t tradeMaxAgeMs = 10000;
constexpr int64_t tradeReconnectMs = 3000;   // fixed, no growth
constexpr int64_t tickerPollMs = 60000;      // trade-stream markets: last prices
constexpr int64_t scanPollMs = 3000;         // polled markets: every ticker
