#include "marketdata/diff_proto.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/market.h"
#include "marketdata/feed_clock.h"

namespace {

struct TestProto : DiffProto {
    std::vector<SockSpec> sockSpecs(Market&) override { return {}; }
    bool onMessage(int, const char*, std::size_t, Market&, std::vector<std::string>&) override { return true; }
};

DepthUpd upd(int64_t first, int64_t last, int64_t prev, std::vector<BookLevel> bids = {},
             std::vector<BookLevel> asks = {}) {
    DepthUpd u;
    u.firstId = first;
    u.lastId = last;
    u.prevId = prev;
    u.bids = std::move(bids);
    u.asks = std::move(asks);
    return u;
}

// A book seeded at 100 with bid 10 and ask 11.
void seed(TestProto& p, Market& m, int32_t mode) {
    p.mode = mode;
    ASSERT_TRUE(p.takeSnapshot(100, {{10, 1}}, {{11, 1}}, m));
}

TEST(DiffProto, ContinuityModes) {
    struct Case {
        const char* name;
        int32_t mode;
        DepthUpd first, second;
        bool firstOk, secondOk;
    };
    const Case cases[] = {
        {"mode 0 overlap", 0, upd(95, 105, 0), upd(100, 110, 0), true, true},
        {"mode 0 gap", 0, upd(101, 105, 0), upd(107, 110, 0), true, false},
        {"mode 1 first overlaps, any prev", 1, upd(95, 105, 7), upd(106, 110, 105), true, true},
        {"mode 1 second needs prev", 1, upd(95, 105, 7), upd(106, 110, 104), true, false},
        {"mode 1 first beyond seed", 1, upd(102, 105, 7), upd(106, 110, 105), false, false},
        {"mode 2 exact", 2, upd(101, 101, 0), upd(102, 102, 0), true, true},
        {"mode 2 overlap refused", 2, upd(101, 101, 0), upd(101, 103, 0), true, false},
        {"mode 3 anything newer", 3, upd(500, 501, 0), upd(900, 901, 0), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestProto p;
        Market m;
        seed(p, m, c.mode);
        EXPECT_EQ(p.apply(c.first, m), c.firstOk);
        if (!c.firstOk) continue;
        const int64_t before = p.lastId;
        EXPECT_EQ(p.apply(c.second, m), c.secondOk);
        EXPECT_EQ(p.lastId, c.secondOk ? c.second.lastId : before);
    }
}

TEST(DiffProto, ContainedUpdateChangesNothingInEveryMode) {
    for (int32_t mode = 0; mode <= 3; ++mode) {
        SCOPED_TRACE(mode);
        TestProto p;
        Market m;
        seed(p, m, mode);
        const uint32_t v = m.version;
        EXPECT_TRUE(p.apply(upd(1, 100, 0, {{10, 0}}), m));
        EXPECT_EQ(m.version, v);
        EXPECT_EQ(m.bids.count(10), 1u);
    }
}

TEST(DiffProto, LevelsSetRemoveAndSkipOldPerLevelIds) {
    TestProto p;
    Market m;
    seed(p, m, 0);
    DepthUpd u = upd(101, 102, 0, {{10, 0}, {9, 2}, {8, 3}}, {{11, 5}});
    u.bidIds = {101, 102, 100};   // the last one is not newer than the book
    u.askIds = {99};
    ASSERT_TRUE(p.apply(u, m));
    EXPECT_EQ(m.bids.count(10), 0u);
    EXPECT_EQ(m.bids.at(9), 2);
    EXPECT_EQ(m.bids.count(8), 0u);
    EXPECT_EQ(m.asks.at(11), 1);
}

TEST(DiffProto, GapLeavesBookUntouchedAndReopenResets) {
    TestProto p;
    Market m;
    seed(p, m, 2);
    EXPECT_FALSE(p.apply(upd(105, 105, 0, {{10, 7}}), m));
    EXPECT_EQ(m.bids.at(10), 1);
    p.onOpen(0, m);
    EXPECT_EQ(p.lastId, -1);
    EXPECT_FALSE(p.streamReady());
    EXPECT_TRUE(p.apply(upd(200, 200, 0), m));
    EXPECT_TRUE(p.streamReady());
    EXPECT_EQ(p.pending.size(), 1u);
}

TEST(DiffProto, FirstSeedReplaysBufferSortedByFirstId) {
    TestProto p;
    Market m;
    EXPECT_TRUE(p.apply(upd(104, 106, 0, {{9, 4}}), m));
    EXPECT_TRUE(p.apply(upd(99, 103, 0, {{9, 3}}), m));
    EXPECT_TRUE(p.apply(upd(90, 95, 0, {{9, 1}}), m));   // older than the snapshot
    EXPECT_TRUE(p.takeSnapshot(100, {{10, 1}, {10, 2}, {8, 0}}, {{11, 1}}, m));
    EXPECT_EQ(p.lastId, 106);
    EXPECT_EQ(m.bids.at(9), 4);
    EXPECT_EQ(m.bids.at(10), 2);   // of two levels with one price the later counts
    EXPECT_EQ(m.bids.count(8), 0u);
    EXPECT_TRUE(p.pending.empty());
}

TEST(DiffProto, FirstSeedOlderThanBufferIsRefused) {
    for (int32_t mode = 0; mode <= 3; ++mode) {
        SCOPED_TRACE(mode);
        TestProto p;
        Market m;
        p.mode = mode;
        p.apply(upd(110, 112, 109), m);
        EXPECT_EQ(p.takeSnapshot(100, {{10, 1}}, {}, m), mode == 3);
        EXPECT_EQ(p.pending.empty(), mode == 3);
    }
}

// A lost update inside the buffer used to be replayed over, leaving a book
// that nothing but a reconnect would mend.
TEST(DiffProto, GapInsideBufferFailsFirstSeed) {
    struct Case {
        const char* name;
        int32_t mode;
        std::vector<DepthUpd> buffered;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"mode 0 gap", 0, {upd(99, 102, 0), upd(104, 106, 0)}, false},
        {"mode 0 overlap", 0, {upd(99, 102, 0), upd(101, 106, 0)}, true},
        {"mode 1 broken prev", 1, {upd(99, 102, 98), upd(103, 106, 101)}, false},
        {"mode 1 chained prev", 1, {upd(99, 102, 98), upd(103, 106, 102)}, true},
        {"mode 2 gap", 2, {upd(101, 101, 0), upd(103, 103, 0)}, false},
        {"mode 2 exact", 2, {upd(101, 101, 0), upd(102, 102, 0)}, true},
        {"mode 3 always", 3, {upd(101, 101, 0), upd(150, 150, 0)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestProto p;
        Market m;
        p.mode = c.mode;
        for (const DepthUpd& u : c.buffered) p.apply(u, m);
        EXPECT_EQ(p.takeSnapshot(100, {{10, 1}}, {}, m), c.ok);
        EXPECT_EQ(p.lastId, c.ok ? c.buffered.back().lastId : -1);
        EXPECT_EQ(m.bids.empty(), !c.ok);
        EXPECT_EQ(p.pending.size(), c.ok ? 0u : c.buffered.size());
    }
    // A later snapshot beyond the gap seeds.
    TestProto p;
    Market m;
    p.apply(upd(99, 102, 0), m);
    p.apply(upd(104, 106, 0), m);
    EXPECT_FALSE(p.takeSnapshot(100, {}, {}, m));
    EXPECT_TRUE(p.takeSnapshot(104, {}, {}, m));
    EXPECT_EQ(p.lastId, 106);
}

TEST(DiffProto, PendingKeepsNewest5000) {
    TestProto p;
    Market m;
    for (int64_t i = 1; i <= 5001; ++i) p.apply(upd(i, i, 0), m);
    EXPECT_EQ(p.pending.size(), 5000u);
    EXPECT_EQ(p.pending.front().firstId, 2);
}

TEST(DiffProto, RefreshWhileNotSeededIsIgnored) {
    TestProto p;
    Market m;
    p.refreshing = true;
    EXPECT_TRUE(p.takeSnapshot(500, {{10, 1}}, {}, m));
    EXPECT_FALSE(p.refreshing);
    EXPECT_TRUE(m.bids.empty());
    EXPECT_EQ(p.lastId, -1);
}

TEST(DiffProto, RefreshAheadOfStreamWaitsThenMerges) {
    TestProto p;
    Market m;
    p.refreshPeriodMs = 3000;
    seed(p, m, 0);
    ASSERT_TRUE(p.apply(upd(101, 480, 0, {{9, 1}}), m));
    p.refreshing = true;
    ASSERT_TRUE(p.takeSnapshot(500, {{10, 5}, {8, 1}}, {{11, 2}}, m));
    EXPECT_EQ(p.pendingSnapId, 500);
    EXPECT_EQ(m.bids.at(10), 1);   // unchanged until the stream reaches 500
    ASSERT_TRUE(p.apply(upd(481, 505, 0, {{7, 3}}), m));
    EXPECT_EQ(p.pendingSnapId, -1);
    EXPECT_EQ(m.bids.at(10), 5);
    EXPECT_EQ(m.bids.at(7), 3);    // kept change newer than the snapshot
    EXPECT_EQ(m.bids.count(9), 0u);  // the snapshot knows better
    EXPECT_EQ(m.asks.at(11), 2);
}

TEST(DiffProto, ReplayMergeCases) {
    struct Case {
        const char* name;
        int32_t mode;
        bool snapshotting;
        int64_t snapId;
        bool merged;   // book replaced by snapshot + newer history
        bool deepened; // only deeper snapshot levels added
    };
    // History after the seed at 100: (101..110), (111..120, prev 110).
    const Case cases[] = {
        {"joins", 0, false, 105, true, false},
        {"mode 2 joins at edge", 2, false, 110, true, false},
        {"mode 2 breaks", 2, false, 105, false, false},
        {"breaks while snapshotting deepens", 2, true, 105, false, true},
        {"mode 1 prev joins", 1, false, 110, true, false},
        {"nothing newer", 0, false, 120, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestProto p;
        Market m;
        p.refreshPeriodMs = 1000;
        p.mode = c.mode;
        ASSERT_TRUE(p.takeSnapshot(100, {{10, 1}, {9, 1}}, {{11, 1}}, m));
        ASSERT_TRUE(p.apply(upd(101, 110, 100, {{10, 2}}), m));
        ASSERT_TRUE(p.apply(upd(111, 120, 110, {{9, 4}}), m));
        if (c.snapshotting) p.snapshotBegin();
        p.refreshing = true;
        ASSERT_TRUE(p.takeSnapshot(c.snapId, {{10, 7}, {5, 1}}, {{11, 3}, {12, 1}}, m));
        if (c.merged) {
            EXPECT_EQ(m.bids.at(5), 1);
            EXPECT_EQ(m.asks.at(11), 3);
            if (c.snapId < 120) {
                EXPECT_EQ(m.bids.at(9), 4);  // newer history applied on top
            } else {
                EXPECT_EQ(m.bids.count(9), 0u);  // inside the snapshot's depth, which lacks it
            }
            EXPECT_EQ(m.bids.at(10), c.snapId < 110 ? 2 : 7);
        } else {
            EXPECT_EQ(m.asks.at(11), 1);
            EXPECT_EQ(m.bids.at(10), 2);
            EXPECT_EQ(m.bids.count(5), c.deepened ? 1u : 0u);
            EXPECT_EQ(m.asks.count(12), c.deepened ? 1u : 0u);
        }
    }
}

TEST(DiffProto, MergeKeepsBookDepthBeyondSnapshot) {
    TestProto p;
    Market m;
    p.refreshPeriodMs = 1000;
    ASSERT_TRUE(p.takeSnapshot(100, {{10, 1}, {3, 1}}, {{11, 1}, {20, 1}}, m));
    p.refreshing = true;
    ASSERT_TRUE(p.takeSnapshot(100, {{10, 2}, {9, 1}}, {{11, 2}}, m));
    EXPECT_EQ(m.bids.at(3), 1);
    EXPECT_EQ(m.asks.at(20), 1);
    EXPECT_EQ(m.bids.at(10), 2);
}

TEST(DiffProto, DepthLimitedStreamDropsLevelsBeyondTheRefresh) {
    TestProto p;
    Market m;
    p.refreshPeriodMs = 1000;
    p.depthLimited = true;
    ASSERT_TRUE(p.takeSnapshot(100, {{10, 1}, {3, 1}}, {{11, 1}, {20, 1}}, m));
    ASSERT_TRUE(p.apply(upd(101, 101, 0, {{9, 2}}), m));
    p.refreshing = true;
    ASSERT_TRUE(p.takeSnapshot(100, {{10, 2}, {8, 1}}, {{11, 2}}, m));
    // No update covers 3 or 20 any more: they would stay in the book for good.
    EXPECT_EQ(m.bids.count(3), 0u);
    EXPECT_EQ(m.asks.count(20), 0u);
    EXPECT_EQ(m.bids.at(9), 2);   // the kept update newer than the snapshot
    EXPECT_EQ(m.bids.at(8), 1);
}

// A fake feed clock for the history's age.
struct Clock {
    int64_t nowMs = 1'000'000;
    Clock() { setFeedClock({[this] { return nowMs; }, {}, {}}); }
    ~Clock() { setFeedClock({}); }
};

TEST(DiffProto, ReseedDropsTheHistoryItHolds) {
    Clock clock;
    TestProto p;
    Market m;
    p.refreshPeriodMs = 3000;
    seed(p, m, 0);
    for (int64_t i = 101; i <= 110; ++i) ASSERT_TRUE(p.apply(upd(i, i, 0, {{9, double(i)}}), m));
    p.refreshing = true;
    ASSERT_TRUE(p.takeSnapshot(105, {{10, 5}}, {{11, 1}}, m));
    ASSERT_EQ(p.history.size(), 5u);
    EXPECT_EQ(p.history.front().upd.lastId, 106);
    EXPECT_EQ(m.bids.at(9), 110);
    // A later re-seed still joins the rest.
    p.refreshing = true;
    ASSERT_TRUE(p.takeSnapshot(108, {{10, 6}}, {{11, 1}}, m));
    EXPECT_EQ(p.history.size(), 2u);
    EXPECT_EQ(m.bids.at(10), 6);
    EXPECT_EQ(m.bids.at(9), 110);
}

TEST(DiffProto, HistoryKeepsAboutTwoRefreshPeriods) {
    Clock clock;
    TestProto p;
    Market m;
    p.refreshPeriodMs = 3000;
    seed(p, m, 0);
    ASSERT_TRUE(p.apply(upd(101, 101, 0), m));
    clock.nowMs += 6000;
    ASSERT_TRUE(p.apply(upd(102, 102, 0), m));
    EXPECT_EQ(p.history.size(), 2u);   // exactly two periods old: still kept
    clock.nowMs += 1;
    ASSERT_TRUE(p.apply(upd(103, 103, 0), m));
    ASSERT_EQ(p.history.size(), 2u);
    EXPECT_EQ(p.history.front().upd.lastId, 102);
    // A re-seed older than everything kept no longer joins: ignored, book kept.
    p.refreshing = true;
    ASSERT_TRUE(p.takeSnapshot(100, {{10, 9}}, {}, m));
    EXPECT_EQ(m.bids.at(10), 1);
}

TEST(DiffProto, ReseedBehindABookWithNothingKeptIsIgnored) {
    TestProto p;   // no refresh period and no snapshot sequence: nothing is kept
    Market m;
    seed(p, m, 0);
    ASSERT_TRUE(p.apply(upd(101, 110, 0, {{9, 2}}), m));
    ASSERT_TRUE(p.history.empty());
    p.refreshing = true;
    ASSERT_TRUE(p.takeSnapshot(105, {{10, 7}}, {{11, 1}}, m));
    EXPECT_EQ(m.bids.at(9), 2);   // the update after 105 is not lost
    EXPECT_EQ(m.bids.at(10), 1);
}

// Memory a busy book keeps for its re-seeds, with refreshes that arrive and
// with a REST side that never answers. Update rates are each stream's
// fastest documented push; 20 changed levels per update.
TEST(DiffProto, RetainedHistoryPerBookStaysBounded) {
    constexpr std::size_t maxHistoryBytesPerBook = 1 << 20;
    struct Case {
        const char* name;
        int32_t refreshMs;
        int32_t updateEveryMs;
        bool refreshAnswers;
    };
    const Case cases[] = {
        {"Binance spot depth@100ms", 30000, 100, true},
        {"Binance spot, REST down", 30000, 100, false},
        {"Gate futures 100ms", 3000, 100, true},
        {"KuCoin spot level2", 3000, 10, true},
        {"KuCoin spot, REST down", 3000, 10, false},
        {"MEXC futures", 30000, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clock clock;
        TestProto p;
        Market m;
        p.refreshPeriodMs = c.refreshMs;
        seed(p, m, 0);
        std::size_t peak = 0;
        int64_t id = 100, nextRefreshMs = clock.nowMs + c.refreshMs;
        const int64_t endMs = clock.nowMs + 120'000;
        for (; clock.nowMs < endMs; clock.nowMs += c.updateEveryMs) {
            DepthUpd u = upd(id + 1, id + 1, id);
            ++id;
            for (int k = 0; k < 20; ++k) {
                u.bids.push_back({1000.0 - k - (id % 7), 1.0 + k});
                u.asks.push_back({1001.0 + k + (id % 7), 1.0 + k});
            }
            ASSERT_TRUE(p.apply(std::move(u), m));
            if (c.refreshAnswers && clock.nowMs >= nextRefreshMs) {
                nextRefreshMs += c.refreshMs;
                p.refreshing = true;   // the REST answer reflects the book ~300 ms ago
                ASSERT_TRUE(p.takeSnapshot(id - 300 / c.updateEveryMs, {{999, 1}}, {{1002, 1}}, m));
            }
            peak = std::max(peak, p.history.bytes());
        }
        EXPECT_LE(peak, maxHistoryBytesPerBook);
        EXPECT_FALSE(p.history.empty());   // what a re-seed in flight needs is still there
    }
}

TEST(DiffProto, SnapshotEndClearsHistoryOnlyWithoutRefreshAndPendingSnapshot) {
    TestProto p;
    Market m;
    p.snapshotBegin();
    seed(p, m, 0);
    ASSERT_TRUE(p.apply(upd(101, 102, 0), m));
    EXPECT_EQ(p.history.size(), 1u);
    p.refreshing = true;
    ASSERT_TRUE(p.takeSnapshot(200, {}, {}, m));   // waits
    p.snapshotEnd();
    EXPECT_TRUE(p.historyWanted);
    ASSERT_TRUE(p.apply(upd(103, 205, 0), m));      // merges and ends the sequence
    EXPECT_FALSE(p.historyWanted);
    EXPECT_TRUE(p.history.empty());
}

TEST(DiffProto, CrossedBookIsUncrossed) {
    TestProto p;
    Market m;
    seed(p, m, 0);
    ASSERT_TRUE(p.apply(upd(101, 101, 0, {{12, 1}}), m));
    ASSERT_FALSE(m.bids.empty());
    if (!m.asks.empty()) {
        EXPECT_LT(m.bids.begin()->first, m.asks.begin()->first);
    }
}

TEST(DiffProto, NanLevelsNeverEnterTheBook) {
    TestProto p;
    Market m;
    seed(p, m, 0);
    ASSERT_TRUE(p.apply(upd(101, 101, 0, {{NAN, 1}, {9, NAN}}), m));
    EXPECT_EQ(m.bids.size(), 1u);
    EXPECT_EQ(m.bids.count(9), 0u);
}

}  // namespace

namespace {

// Frames filled into the protocol's reused update: vectors that come back
// from the history carry nothing of their earlier frame, per-level ids of
// one frame do not filter the next, and the kept updates still replay onto
// a re-seed as they came.
TEST(DiffProto, ReusedUpdatesCarryNothingOver) {
    Clock clock;
    TestProto p;
    Market m;
    p.refreshPeriodMs = 3000;
    seed(p, m, 0);
    for (int64_t i = 101; i <= 160; ++i) {
        clock.nowMs += 500;   // the history keeps about twelve: the rest come back
        DepthUpd& u = p.nextUpd();
        EXPECT_TRUE(u.bids.empty() && u.asks.empty() && u.bidIds.empty() && u.askIds.empty());
        u.firstId = u.lastId = i;
        u.bids.emplace_back(9, double(i));
        if (i % 2 == 0) {
            u.bids.emplace_back(8, double(i));
            u.bidIds = {i, i};   // numbered levels on every other frame
        }
        u.asks.emplace_back(20 + double(i % 3), double(i));
        ASSERT_EQ(p.applyNext(m), DiffProto::Applied::Yes);
        ASSERT_EQ(m.bids.at(9), double(i));
    }
    ASSERT_GT(p.history.size(), 5u);
    ASSERT_LT(p.history.size(), 20u);
    for (const KeptUpd& k : p.history) {
        const int64_t i = k.upd.lastId;
        ASSERT_EQ(k.upd.bids.size(), i % 2 == 0 ? 2u : 1u) << i;
        EXPECT_EQ(k.upd.bids[0], BookLevel(9, double(i)));
        EXPECT_EQ(k.upd.bidIds.size(), i % 2 == 0 ? 2u : 0u) << i;
        ASSERT_EQ(k.upd.asks.size(), 1u) << i;
        EXPECT_EQ(k.upd.asks[0], BookLevel(20 + double(i % 3), double(i)));
    }
    p.refreshing = true;
    ASSERT_TRUE(p.takeSnapshot(157, {{10, 5}, {9, 1}}, {{30, 1}}, m));
    EXPECT_EQ(m.bids.at(10), 5);
    EXPECT_EQ(m.bids.at(9), 160);
    EXPECT_EQ(m.bids.at(8), 160);
    EXPECT_EQ(m.asks.at(20), 159);
    EXPECT_EQ(m.asks.at(21), 160);
    EXPECT_EQ(m.asks.at(22), 158);
    // Contracts become coins with the market's multiplier under the lock.
    m.info.multiplier = 0.5;
    DepthUpd& u = p.nextUpd();
    u.firstId = u.lastId = 161;
    u.bids.emplace_back(9, 4);
    ASSERT_EQ(p.applyNext(m, DiffProto::Qty::Contracts), DiffProto::Applied::Yes);
    EXPECT_EQ(m.bids.at(9), 2);
    DepthUpd& gap = p.nextUpd();
    gap.firstId = gap.lastId = 170;
    EXPECT_EQ(p.applyNext(m), DiffProto::Applied::Gap);
    m.info.multiplier = std::numeric_limits<double>::infinity();
    DepthUpd& bad = p.nextUpd();
    bad.firstId = bad.lastId = 162;
    bad.bids.emplace_back(9, 4);
    EXPECT_EQ(p.applyNext(m, DiffProto::Qty::Contracts), DiffProto::Applied::BadLevel);
    EXPECT_EQ(m.bids.at(9), 2);
    EXPECT_EQ(p.lastId, 161);
}

// A long run of kept updates of uneven sizes, the oldest trimmed by age as
// new ones come and the store reusing their space: each re-seed still
// replays every kept level as it came, per-level ids included, onto the
// snapshot, as the same updates applied to plain maps give.
TEST(DiffProto, ReseedAfterALongTrimmedHistoryReplaysEveryKeptLevel) {
    Clock clock;
    TestProto p;
    Market m;
    p.refreshPeriodMs = 3000;   // two periods keep the last 1200 updates
    p.mode = 0;
    ASSERT_TRUE(p.takeSnapshot(100, {{1, 1}}, {{1000, 1}}, m));
    std::vector<DepthUpd> sent;
    int64_t id = 100;
    auto stream = [&](int count) {
        for (int n = 0; n < count; ++n) {
            clock.nowMs += 5;
            DepthUpd& u = p.nextUpd();
            u.firstId = id + 1;
            u.lastId = id + 3;   // three ids per update, per-level ids among them
            const int nBids = n % 8, nAsks = (n * 5) % 7;
            for (int k = 0; k < nBids; ++k) u.bids.emplace_back(100 + (n * 3 + k) % 20, (n + k) % 4);
            for (int k = 0; k < nAsks; ++k) u.asks.emplace_back(130 + (n * 7 + k) % 20, 1 + (n + k) % 3);
            if (n % 3 == 0) {
                // Odd levels carry an id older than any book: always skipped.
                for (int k = 0; k < nBids; ++k) u.bidIds.push_back(k % 2 ? 50 : id + 1 + k % 3);
                for (int k = 0; k < nAsks; ++k) u.askIds.push_back(k % 2 ? 50 : id + 3 - k % 3);
            }
            id += 3;
            sent.push_back(u);
            ASSERT_EQ(p.applyNext(m), DiffProto::Applied::Yes);
        }
    };
    // What a re-seed at `snapId` with these levels must give; a snapId of -1
    // gives the book the stream itself built, each update on the one before.
    auto expected = [&](int64_t snapId, DiffProto::BidMap bids, DiffProto::AskMap asks) {
        for (const DepthUpd& u : sent) {
            if (u.lastId <= snapId) continue;
            const int64_t ref = snapId < 0 ? u.firstId - 1 : snapId;
            for (int side = 0; side < 2; ++side) {
                const auto& lv = side ? u.asks : u.bids;
                const auto& ids = side ? u.askIds : u.bidIds;
                for (std::size_t i = 0; i < lv.size(); ++i) {
                    if (!ids.empty() && ids[i] <= ref) continue;
                    if (side) {
                        lv[i].second > 0 ? void(asks[lv[i].first] = lv[i].second) : void(asks.erase(lv[i].first));
                    } else {
                        lv[i].second > 0 ? void(bids[lv[i].first] = lv[i].second) : void(bids.erase(lv[i].first));
                    }
                }
            }
        }
        return std::make_pair(bids, asks);
    };
    stream(3000);
    ASSERT_EQ(p.history.size(), 1201u);
    EXPECT_EQ(p.history.front().upd.lastId, id - 1200 * 3);
    auto live = expected(-1, {{1, 1}}, {{1000, 1}});
    ASSERT_EQ(m.bids, live.first);
    ASSERT_EQ(m.asks, live.second);
    // A re-seed inside one kept update: its older per-level ids are skipped.
    int64_t snapId = id - 700 * 3 - 1;
    p.refreshing = true;
    ASSERT_TRUE(p.takeSnapshot(snapId, {{1, 2}, {105, 9}}, {{1000, 2}, {140, 9}}, m));
    auto want = expected(snapId, {{1, 2}, {105, 9}}, {{1000, 2}, {140, 9}});
    EXPECT_EQ(m.bids, want.first);
    EXPECT_EQ(m.asks, want.second);
    EXPECT_EQ(p.history.size(), 701u);
    // More frames on the trimmed history, then a re-seed of their own.
    stream(2500);
    snapId = id - 400 * 3;
    p.refreshing = true;
    ASSERT_TRUE(p.takeSnapshot(snapId, {{1, 5}}, {{1000, 5}}, m));
    want = expected(snapId, {{1, 5}}, {{1000, 5}});
    EXPECT_EQ(m.bids, want.first);
    EXPECT_EQ(m.asks, want.second);
    EXPECT_EQ(p.history.size(), 400u);
}

}  // namespace
