// Live state of one instrument in use: book, trade tape, feed state, candles.
// Held by shared ownership (map of markets, its feed, panels, workers).
// Feed threads write book/tape/state, the interface thread reads; the plain
// fields are guarded by `mu`, the rest are atomics read without it.
#pragma once
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/candle.h"
#include "core/symbols.h"

struct Trade {
    double price = 0;
    double qty = 0;
    bool buy = false;               // the taker bought
    int64_t timeMs = 0;             // exchange's trade time; 0 when not given
    int64_t recvMs = 0;             // set by Market::addTrades
    int64_t seq = 0;                // set by Market::addTrades: rises along the tape (nextTradeSeq)
};

enum class HistState : int32_t { More = 0, Loading = 1, None = 2 };

// Best prices a fast top-of-book stream has just set; NaN for a side it did not.
struct FreshTop {
    double bid = NAN;
    double ask = NAN;
};

// When the stages of a market's first book came, in ms of the feed clock
// (marketdata/feed_clock.h); 0 while a stage has not come. Each is stamped
// once in the market's life by the feed threads (stampStage of
// marketdata/book_stages.h) and read by the ladder that waits for the book.
struct BookStages {
    std::atomic<int64_t> snapAsked{0};     // the snapshot request went out
    std::atomic<int64_t> snapAnswered{0};  // its body came
    std::atomic<int64_t> subscribed{0};    // the stream's subscribe texts were queued
    std::atomic<int64_t> firstFrame{0};    // the stream's first frame came
    std::atomic<int64_t> seeded{0};        // the book was whole (snapshot applied, or the stream's own)
};

struct Market {
    static constexpr size_t tapeMax = 3000;
    static constexpr size_t tapeTrim = 1000;

    SymbolInfo info;
    std::mutex mu;                  // guards info, bids, asks, tape, status, dayOpen, candles, candleHist
    std::map<double, double, std::greater<double>> bids;   // best (highest) first
    std::map<double, double> asks;                         // best (lowest) first
    std::vector<Trade> tape;        // oldest first
    int64_t tradeSeq = 0;           // seq of the newest trade appended, 0 before any; guarded by mu
    std::atomic<uint32_t> version{0};
    std::atomic<int64_t> bookMs{0};
    std::atomic<int64_t> watchdogMs{0};
    std::atomic<bool> resubscribe{false};
    std::atomic<int32_t> bookDelayMs{-1};
    std::atomic<int32_t> tradeDelayMs{-1};
    std::atomic<int64_t> delayAtMs{0};
    std::atomic<int32_t> state{0};  // 1 online, 0 connecting, -1 off or failed
    std::wstring status = L"подключение…";
    std::atomic<double> markPrice{NAN};
    std::atomic<double> fundingRate{NAN};
    std::atomic<int64_t> nextFundingMs{0};
    double dayOpen = NAN;
    std::map<int32_t, std::vector<Candle>> candles;        // interval minutes -> oldest first
    std::map<int32_t, int32_t> candleHist;                 // interval -> HistState value
    BookStages stages;

    Market() = default;
    explicit Market(const SymbolInfo& s) : info(s) {}
    Market(const Market&) = delete;
    Market& operator=(const Market&) = delete;

    // After a book message, with `mu` held: stamps bookMs, drops crossed levels.
    void uncross();
    // The same for a book that lays a fast top-of-book stream over a slower
    // depth stream: `fresh` holds the best prices the fast one has just set
    // (NaN: that side not set). Levels of the other side that cross a fresh
    // level are the slower stream's and go, whatever the last trade says.
    void uncross(FreshTop fresh);
    // Takes `mu` itself. Sorts the batch by trade time, keeping arrival order
    // among equal times, stamps the receive time and the next sequence numbers
    // and appends to the tape; then drops the oldest trades tapeTrim at a time
    // until at most tapeMax remain. Readers that must see every trade once
    // follow `seq`, not the time: trades of one millisecond come in several
    // frames, and a late frame may carry an older time.
    void addTrades(std::vector<Trade> batch);
    // With `mu` held. Best bid and ask, filled in for a thin book: a missing
    // side comes from the last trade price (the instrument's last price on an
    // empty tape) or one tick off the other side; NaN when nothing is known.
    void bidAsk(double& bid, double& ask) const;
};

// The next trade sequence number, process-wide, so that a market rebuilt
// under the same key never numbers a trade below one a reader already
// passed. Callers that append to a tape themselves stamp with it, under the
// market's mutex.
int64_t nextTradeSeq();

// Best bid for buy == false, best ask for buy == true; NaN for an empty side.
// Takes the market's mutex.
double bestPrice(Market& m, bool ask);
