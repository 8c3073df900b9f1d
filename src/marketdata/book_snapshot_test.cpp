#include "marketdata/book_snapshot.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/market.h"
#include "marketdata/feed_clock.h"
#include "net/http.h"

namespace {

// Fake time: sleeping moves the clock; fetches answer from a script.
struct SnapFixture : ::testing::Test {
    int64_t now = 1'000'000;
    int64_t slept = 0;
    std::vector<std::string> lines;
    std::vector<std::string> bodies;   // one per fetch, "" = failure
    std::vector<std::string> paths;
    std::vector<bool> refreshFlags;    // of each fetch
    int64_t fetchCostMs = 0;
    bool keepStats = false;

    void SetUp() override {
        // The snapshot tables live for the run: every test starts far past the
        // times earlier ones left in them.
        static int64_t epoch = 0;
        now = epoch += 1'000'000'000;
        setSnapClock({[this] { return now; }, [this](int64_t ms) { now += ms; slept += ms; }});
        setSnapFetch([this](const std::string&, const std::string& path, bool refresh) {
            paths.push_back(path);
            refreshFlags.push_back(refresh);
            now += fetchCostMs;
            std::string b = paths.size() <= bodies.size() ? bodies[paths.size() - 1] : std::string();
            if (b.empty()) lastNetError.set("нет ответа");
            return b;
        });
        // The statistics line comes whenever the fake clock has jumped past a
        // period; only the test of that line looks at it.
        feedLogHook = [this](const std::string& l) {
            if (keepStats || l.rfind("Загрузка стаканов", 0) != 0) lines.push_back(l);
        };
    }
    void TearDown() override {
        setSnapClock({});
        setSnapFetch({});
        feedLogHook = nullptr;
    }
};

struct FakeProto : Proto {
    std::string quickHost;
    std::string host;
    int begins = 0, ends = 0;
    std::vector<std::pair<std::string, bool>> applied;   // body, refreshing
    std::vector<SockSpec> sockSpecs(Market&) override { return {}; }
    bool onMessage(int, const char*, std::size_t, Market&, std::vector<std::string>&) override { return true; }
    SnapReq snapshotUrl(Market&) override { return {host, "/depth?limit=1000"}; }
    SnapReq quickUrl(Market&) override { return {quickHost, "/depth?limit=20"}; }
    bool applySnapshot(const std::string& body, Market&) override {
        applied.emplace_back(body, refreshing);
        return body != "old";
    }
    void snapshotBegin() override { ++begins; }
    void snapshotEnd() override { ++ends; }
};

Market& testMarket(const char* symbol) {
    static std::map<std::string, std::unique_ptr<Market>> all;
    auto& m = all[symbol];
    if (!m) {
        m = std::make_unique<Market>();
        m->info.symbol = symbol;
    }
    return *m;
}

TEST_F(SnapFixture, FullOnlyNeverBeginsOrEnds) {
    FakeProto p;
    p.host = "a.test";
    bodies = {"ok"};
    std::mutex mu;
    std::atomic<bool> stop{false};
    EXPECT_TRUE(bookSnapshot(p, mu, testMarket("FULL"), stop, [] { return true; }));
    EXPECT_EQ(p.begins, 0);
    EXPECT_EQ(p.ends, 0);
    ASSERT_EQ(p.applied.size(), 1u);
    EXPECT_FALSE(p.applied[0].second);
}

// The market's stages on the feed clock: asked at the first attempt,
// answered and seeded by the attempt that brought a book.
TEST_F(SnapFixture, StagesOfTheFirstBookAreStamped) {
    setFeedClock({[this] { return now; }, {}, {}});
    FakeProto p;
    p.host = "stages.test";
    bodies = {"", "ok"};
    fetchCostMs = 40;
    Market& m = testMarket("STAGES");
    std::mutex mu;
    std::atomic<bool> stop{false};
    const int64_t start = now;
    EXPECT_TRUE(bookSnapshot(p, mu, m, stop, [] { return true; }));
    setFeedClock({});
    EXPECT_EQ(m.stages.snapAsked.load(), start);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_GT(m.stages.snapAnswered.load(), start + fetchCostMs);   // after the failed try and its wait
    EXPECT_EQ(m.stages.seeded.load(), m.stages.snapAnswered.load());
    EXPECT_EQ(m.stages.firstFrame.load(), 0);                       // the stream's, not the loader's
}

TEST_F(SnapFixture, QuickThenFullAsRefresh) {
    FakeProto p;
    p.host = "b.test";
    p.quickHost = "b.test";
    bodies = {"quick", "deep"};
    std::mutex mu;
    std::atomic<bool> stop{false};
    EXPECT_TRUE(bookSnapshot(p, mu, testMarket("QUICK"), stop, [] { return true; }));
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], "/depth?limit=20");
    EXPECT_EQ(paths[1], "/depth?limit=1000");
    ASSERT_EQ(p.applied.size(), 2u);
    EXPECT_FALSE(p.applied[0].second);
    EXPECT_TRUE(p.applied[1].second);
    EXPECT_FALSE(p.refreshing);
    EXPECT_EQ(p.ends, 1);
}

// The deep book after the quick seed is a snapshot of its own: it waits in
// the host's snapshot queue however long the refresh queue is (about 15
// ladders of one host opening at once), and a failed request is retried
// with the loader's back-off instead of leaving the quick seed's depth.
TEST_F(SnapFixture, DeepBookAfterTheQuickSeedIsRetriedNotSkipped) {
    struct Case {
        const char* name;
        int refreshesQueued;                // ahead of it on the host's refresh queue
        std::vector<std::string> bodies;    // quick, then the deep attempts
        int64_t retryWaitMs;                // the back-off between the deep attempts
    };
    const Case cases[] = {
        {"busy refresh queue", 20, {"quick", "deep"}, 0},
        {"two failures", 0, {"quick", "", "", "deep"}, 1000 + 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string host = std::string("deep-") + (c.refreshesQueued ? "q" : "f") + ".test";
        bodies.assign(static_cast<std::size_t>(c.refreshesQueued), "r");
        bodies.insert(bodies.end(), c.bodies.begin(), c.bodies.end());
        paths.clear();
        refreshFlags.clear();
        for (int i = 0; i < c.refreshesQueued; ++i) {
            // Taken while the clock stands: each holds its slot of 150 ms.
            const int64_t at = now;
            setSnapClock({[this] { return now; }, [](int64_t) {}});
            snapGet(host, "/depth?limit=1000", true);
            now = at;
        }
        setSnapClock({[this] { return now; }, [this](int64_t ms) { now += ms; slept += ms; }});
        FakeProto p;
        p.host = host;
        p.quickHost = host;
        std::mutex mu;
        std::atomic<bool> stop{false};
        slept = 0;
        EXPECT_TRUE(bookSnapshot(p, mu, testMarket(c.name), stop, [] { return true; }));
        ASSERT_EQ(p.applied.size(), 2u);
        EXPECT_EQ(p.applied[1], std::make_pair(std::string("deep"), true));
        EXPECT_EQ(p.ends, 1);
        for (std::size_t i = static_cast<std::size_t>(c.refreshesQueued); i < refreshFlags.size(); ++i)
            EXPECT_FALSE(refreshFlags[i]) << "fetch " << i;
        EXPECT_GE(slept, 500 + c.retryWaitMs);
    }
}

TEST_F(SnapFixture, RetriesBackOffAndLogOncePerMinute) {
    FakeProto p;
    p.host = "c.test";
    bodies = {"", "", "old", "ok"};
    std::mutex mu;
    std::atomic<bool> stop{false};
    Market& m = testMarket("RETRY");
    EXPECT_TRUE(bookSnapshot(p, mu, m, stop, [] { return true; }));
    // 1 s and 2 s after the failures, 300 ms after the stale snapshot (plus spacing).
    EXPECT_GE(slept, 3300);
    EXPECT_LT(slept, 3300 + 4 * 150);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], m.info.key() + ": снимок стакана не загружен — нет ответа");
}

TEST_F(SnapFixture, GivesUpAfterTwelveAndEnds) {
    FakeProto p;
    p.host = "d.test";
    bodies.assign(20, "old");
    std::mutex mu;
    std::atomic<bool> stop{false};
    EXPECT_FALSE(bookSnapshot(p, mu, testMarket("GIVEUP"), stop, [] { return true; }));
    EXPECT_EQ(paths.size(), 12u);
    EXPECT_EQ(p.ends, 1);
}

TEST_F(SnapFixture, ReplacedLoaderStopsWithoutLogging) {
    FakeProto p;
    p.host = "e.test";
    bodies = {""};
    std::mutex mu;
    std::atomic<bool> stop{false};
    int calls = 0;
    EXPECT_FALSE(bookSnapshot(p, mu, testMarket("GONE"), stop, [&] { return ++calls < 3; }));
    EXPECT_TRUE(lines.empty());
}

TEST_F(SnapFixture, SlowLoadLineAfterFiveSeconds) {
    for (int64_t cost : {5000, 5001}) {
        SCOPED_TRACE(cost);
        lines.clear();
        paths.clear();
        FakeProto p;
        p.host = "f.test";
        bodies = {"ok"};
        fetchCostMs = cost;
        now += 1000;   // past the host's spacing
        std::mutex mu;
        std::atomic<bool> stop{false};
        Market& m = testMarket("SLOW");
        EXPECT_TRUE(bookSnapshot(p, mu, m, stop, [] { return true; }));
        if (cost == 5000) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], m.info.key() + ": стакан загружен за 5 с");
        }
    }
}

TEST_F(SnapFixture, StatsLineAfterTenMinutes) {
    keepStats = true;
    now += 100'000'000;             // closes the period other tests opened
    snapshotStats("ZZA:X", 0);
    lines.clear();
    snapshotStats("ZZA:X", 1000);
    snapshotStats("ZZB:Y", 500);
    now += 600000;
    snapshotStats("ZZA:Z", 2000);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Загрузка стаканов за 10 мин: ZZA — 2, в среднем 1.5 с, дольше всех 2.0 с;"
                        " ZZB — 1, в среднем 0.5 с, дольше всех 0.5 с;");
}

TEST_F(SnapFixture, EmptyReasonAndQuietMinute) {
    snapshotFail("ZZC:Q", "");
    snapshotFail("ZZC:Q", "x");
    now += 60000;
    snapshotFail("ZZC:Q", "y");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ZZC:Q: снимок стакана не загружен — пустой ответ");
    EXPECT_EQ(lines[1], "ZZC:Q: снимок стакана не загружен — y");
}

TEST_F(SnapFixture, SpacingPerHostAndSkippedRefresh) {
    bodies.assign(10, "b");
    snapGet("g.test", "/a?limit=1000", false);
    const int64_t t0 = now;
    snapGet("g.test", "/a", false);
    EXPECT_EQ(now - t0, 150);
    // A refresh queue of its own: more than 2 s behind is skipped.
    for (int i = 0; i < 20; ++i) snapGet("h.test", "/a?limit=1000", true);
    now -= 2950;   // 3 s of queue ahead again
    EXPECT_EQ(snapGet("h.test", "/a", true), "");
    EXPECT_EQ(lastHttpStatus, -1);
    EXPECT_EQ(lastNetError.view(), "обновление пропущено — очередь");
}

TEST_F(SnapFixture, ANewClockForgetsSlotsTakenOnTheOldOne) {
    // A slot taken on a clock far ahead must not hold the host back once
    // another clock (the real one after a test, say) is in place.
    bodies.assign(4, "b");
    for (int i = 0; i < 3; ++i) snapGet("k.test", "/a?limit=1000", false);
    int64_t later = 5000;
    int64_t waited = 0;
    setSnapClock({[&] { return later; }, [&](int64_t ms) { later += ms; waited += ms; }});
    EXPECT_EQ(snapGet("k.test", "/a", false), "b");
    EXPECT_EQ(waited, 0);
}

TEST(SnapGet, GapAndEncoding) {
    EXPECT_EQ(snapGapMs("/d?limit=100"), 50);
    EXPECT_EQ(snapGapMs("/d?limit=101"), 150);
    EXPECT_EQ(snapGapMs("/d?symbol=X&limit=1000"), 150);
    EXPECT_EQ(snapGapMs("/d?limit="), 50);
    EXPECT_EQ(encodePath("/d?s=\xC3\xA9 x"), "/d?s=%C3%A9 x");
}

TEST(SnapPings, IdleSnapshotHostsOfTheLastHalfHour) {
    const int64_t t = 10'000'000;
    SnapPings pings;
    std::map<std::string, int64_t> used{{"a.test", t}, {"b.test", t}};
    EXPECT_TRUE(pings.takeDue(used, t + 24999).empty());
    EXPECT_EQ(pings.takeDue(used, t + 25000), (std::vector<std::string>{"a.test", "b.test"}));
    // Pinged 20 s ago, requested 10 s ago: not yet; 25 s after the later one: due.
    used["a.test"] = t + 35000;
    EXPECT_EQ(pings.takeDue(used, t + 45000), std::vector<std::string>{});
    EXPECT_EQ(pings.takeDue(used, t + 50000), std::vector<std::string>{"b.test"});
    EXPECT_EQ(pings.takeDue(used, t + 35000 + 25000), std::vector<std::string>{"a.test"});
    // Requested 30 minutes ago: left to close, until its next request.
    EXPECT_EQ(pings.takeDue(used, t + 1799999), (std::vector<std::string>{"a.test", "b.test"}));
    EXPECT_EQ(pings.takeDue(used, t + 1799999 + 25000), std::vector<std::string>{"a.test"});
    used["b.test"] = t + 2'000'000;
    EXPECT_EQ(pings.takeDue(used, t + 2'000'000 + 25000), std::vector<std::string>{"b.test"});
}

TEST(BookLevels, ArrayElements) {
    const J v = J::parse(R"([["1.5","2"],[2,true],["x","1"],[3],"bad",[4,null]])");
    const auto lv = bookLevels(v, 10);
    ASSERT_EQ(lv.size(), 6u);
    EXPECT_EQ(lv[0], BookLevel(1.5, 20));
    EXPECT_EQ(lv[1], BookLevel(2, 10));
    EXPECT_TRUE(std::isnan(lv[2].first));
    EXPECT_TRUE(std::isnan(lv[3].second));   // no quantity: the book code drops it
    EXPECT_TRUE(std::isnan(lv[4].first));
    EXPECT_TRUE(std::isnan(lv[5].second));
}

// Stream frames arrive in pieces: any prefix of a depth frame must read as a
// failed or short side, never as a level that was not sent.
TEST(BookLevels, FrameCutAtEveryPosition) {
    const std::string frame = R"({"U":101,"u":102,"b":[["10.5","1"],["10.4","x"]],"a":[["11","2"]]})";
    for (std::size_t cut = 0; cut <= frame.size(); ++cut) {
        SCOPED_TRACE(cut);
        const J j = J::parseBook(std::string_view(frame).substr(0, cut));
        LevelScan scan;
        const auto bids = bookLevels(j.get("b"), 1, &scan);
        for (const auto& [p, q] : bids) {
            EXPECT_EQ(p, 10.5);
            EXPECT_EQ(q, 1);
        }
        if (cut == frame.size()) {
            EXPECT_EQ(bids.size(), 1u);
            EXPECT_FALSE(scan.ok);
            EXPECT_STREQ(scan.why, levelWhyQty);
        }
    }
}

TEST(MarketLag, OnePerMarketWithAsciiName) {
    MarketLag& a = marketLag(0);
    EXPECT_EQ(&a, &marketLag(0));
    EXPECT_EQ(a.minBookLagMs, LLONG_MAX);
    for (char c : a.name) EXPECT_LE(static_cast<unsigned char>(c), 127);
}

}  // namespace
