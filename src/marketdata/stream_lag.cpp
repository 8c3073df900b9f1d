#include "marketdata/stream_lag.h"

#include <algorithm>
#include <atomic>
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

// One floor per (exchange market, kind), each behind its own mutex: the feed
// threads of different markets never wait for each other. Most samples
// change nothing (a delay no smaller than the least of its second leaves
// that second's least and the floor as they are), and those are answered
// from a published copy without the mutex. The copy is a sequence lock: its
// number is odd while the holder of the mutex writes it, and a reader that
// sees the number change tries again under the mutex.
struct Slot {
    std::mutex mu;
    Floor f;   // under mu
    std::atomic<uint32_t> seq{0};
    std::atomic<int64_t> second{INT64_MIN};   // the newest bucket's second
    std::atomic<int64_t> least{INT64_MIN};    // that bucket's smallest delay
    std::atomic<int64_t> floor{INT64_MAX};

    // The floor after a sample that cannot change it; false when it may.
    bool unchanged(int64_t delayMs, int64_t wallMs, int64_t& out) const {
        const uint32_t before = seq.load(std::memory_order_acquire);
        if (before & 1) return false;
        const int64_t s = second.load(std::memory_order_acquire);
        const int64_t l = least.load(std::memory_order_acquire);
        const int64_t fl = floor.load(std::memory_order_acquire);
        if (seq.load(std::memory_order_relaxed) != before) return false;
        // Floor::note's own test for the newest bucket, with nothing to lower.
        if (s < wallMs / bucketMs || delayMs < l) return false;
        out = fl;
        return true;
    }
    // Under mu, after f changed.
    void publish() {
        const uint32_t n = seq.load(std::memory_order_relaxed);
        seq.store(n + 1, std::memory_order_relaxed);
        // release: a reader that sees a new value also sees the odd number
        const bool any = !f.buckets.empty();
        second.store(any ? f.buckets.back().first : INT64_MIN, std::memory_order_release);
        least.store(any ? f.buckets.back().second : INT64_MIN, std::memory_order_release);
        floor.store(f.floor, std::memory_order_release);
        seq.store(n + 2, std::memory_order_release);
    }
    int64_t note(int64_t delayMs, int64_t wallMs) {
        int64_t out;
        if (unchanged(delayMs, wallMs, out)) return out;
        std::lock_guard lock(mu);
        out = f.note(delayMs, wallMs);
        publish();
        return out;
    }
    void clear() {
        std::lock_guard lock(mu);
        f = Floor{};
        publish();
    }
};

struct Floors {
    Slot known[marketCount][2];                    // [market][book]
    std::mutex othersMu;                           // guards the map, not its slots
    std::map<std::pair<int, bool>, Slot> others;   // indexes outside the table

    Slot& of(int market, bool book) {
        if (market >= 0 && market < marketCount) return known[market][book ? 1 : 0];
        std::lock_guard lock(othersMu);
        return others[{market, book}];   // a map's elements stay where they are
    }
    void clear() {
        for (auto& row : known)
            for (Slot& s : row) s.clear();
        std::lock_guard lock(othersMu);
        for (auto& [key, s] : others) s.clear();
    }
};
Floors& floors() {
    static Floors* f = new Floors;   // feed threads use it up to exit
    return *f;
}
}  // namespace

void noteStreamDelay(int market, Market& m, int64_t delayMs, bool book, int64_t wallMs) {
    // A frame time a day or more ahead of ours is a damaged field, not a
    // clock offset: it would only wreck the minute's floor.
    if (delayMs <= -frameAheadLimitMs) return;
    const int64_t floor = floors().of(market, book).note(delayMs, wallMs);
    const int64_t excess = std::clamp<int64_t>(delayMs - floor, 0, INT32_MAX);
    // Release is all the readers need: each figure is read on its own.
    (book ? m.bookDelayMs : m.tradeDelayMs).store(static_cast<int32_t>(excess), std::memory_order_release);
    m.delayAtMs.store(wallMs, std::memory_order_release);
    if (streamLagHook) streamLagHook(marketLag(market), m, delayMs, book);
}

void noteFrameTime(int market, Market& m, int64_t exchangeMs, bool book) {
    if (exchangeMs <= 0) return;
    const int64_t now = systemCoarseNowMs();
    noteStreamDelay(market, m, now - exchangeMs, book, now);
}

void forgetStreamDelays() {
    floors().clear();
}
