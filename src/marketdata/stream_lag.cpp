#include "marketdata/stream_lag.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "core/market.h"
#include "core/markets.h"
#include "marketdata/book_snapshot.h"
#include "net/clock.h"

StreamLagHook streamLagHook;

namespace {

constexpr int64_t bucketMs = 1000;

// The smallest delay of each second of the last minute, oldest first, and
// the smallest of them: a sample within the newest second costs no walk over
// the minute (feeds note one with nearly every frame).
struct Floor {
    std::deque<std::pair<int64_t, int64_t>> buckets;   // (second, smallest delay)
    int64_t floor = INT64_MAX;

    int64_t note(int64_t delayMs, int64_t wallMs) {
        const int64_t second = wallMs / bucketMs;
        if (!buckets.empty() && buckets.back().first >= second) {
            buckets.back().second = std::min(buckets.back().second, delayMs);
            floor = std::min(floor, delayMs);
            return floor;
        }
        while (!buckets.empty() && buckets.front().first <= second - streamLagWindowMs / bucketMs)
            buckets.pop_front();
        buckets.emplace_back(second, delayMs);
        floor = INT64_MAX;
        for (const auto& [s, d] : buckets) floor = std::min(floor, d);
        return floor;
    }
};

struct Floors {
    std::mutex mu;
    Floor known[marketCount][2];                       // [market][book]
    std::map<std::pair<int, bool>, Floor> others;      // indexes outside the table

    Floor& of(int market, bool book) {
        if (market >= 0 && market < marketCount) return known[market][book ? 1 : 0];
        return others[{market, book}];
    }
    void clear() {
        for (auto& row : known)
            for (Floor& f : row) f = Floor{};
        others.clear();
    }
};
Floors& floors() {
    static Floors* f = new Floors;   // feed threads use it up to exit
    return *f;
}

}  // namespace

void noteStreamDelay(int market, Market& m, int64_t delayMs, bool book, int64_t wallMs) {
    int64_t floor;
    {
        Floors& f = floors();
        std::lock_guard lock(f.mu);
        floor = f.of(market, book).note(delayMs, wallMs);
    }
    const int64_t excess = std::clamp<int64_t>(delayMs - floor, 0, INT32_MAX);
    (book ? m.bookDelayMs : m.tradeDelayMs).store(static_cast<int32_t>(excess));
    m.delayAtMs.store(wallMs);
    if (streamLagHook) streamLagHook(marketLag(market), m, delayMs, book);
}

void noteFrameTime(int market, Market& m, int64_t exchangeMs, bool book) {
    if (exchangeMs <= 0) return;
    const int64_t now = systemCoarseNowMs();
    noteStreamDelay(market, m, now - exchangeMs, book, now);
}

void forgetStreamDelays() {
    Floors& f = floors();
    std::lock_guard lock(f.mu);
    f.clear();
}
