/*
 * Drives the cluster history of ladder panels by hand, with a clock the tests move themselves. The
 * environment passed to clusterHistory only collects load jobs and records, and finish() posts a
 * result to the shared clsResults for the next clusterHistory call to take up. A typical test
 * therefore goes ladder(), clusterHistory(env()), finish(), clusterHistory(env()). The store, its
 * cache, the in-flight count and the results are process-wide, so the fixture clears them before
 * and after each test.
 */
#include "features/clusters/cluster_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "core/data_folder.h"
#include "core/format.h"
#include "core/market.h"
#include "features/clusters/cls_day_cache.h"
#include "features/clusters/cls_store.h"
#include "ladder/panel.h"
#include "temp_data_dir.h"

namespace fs = std::filesystem;

namespace {

// Dividing epoch milliseconds by this gives the minute number that keys ClsMinutes; multiplying
// back gives the start of that minute.
constexpr std::int64_t minMs = 60000;
// 2023-11-14 12:00 UTC, a whole hour.
constexpr std::int64_t now0 = 1699963200000;

class ClusterHistory : public ::testing::Test {
protected:
    TempDataDir dir;
    std::vector<ClsHistoryJob> jobs;
    std::vector<std::pair<std::string, ClsMinutes>> records;
    std::int64_t now = now0;
    bool server = false;

    // The folder has to exist and be set before a test calls writeDay, or its minutes would not
    // land in the temporary directory.
    void SetUp() override {
        reset();
        makeDir(dir.path() + L"\\clusters");
        clsStore().setFolder(toUtf8(dir.path() + L"\\clusters"));
    }
    // The registry is emptied so that panels made by ladder() do not carry over into the next
    // test.
    void TearDown() override {
        panelRegistry.clear();
        reset();
        clsStore().setFolder("");
    }
    static void reset() {
        ClsStore& s = clsStore();
        {
            // The inner block lets go of s.mu before clsCacheClear runs and before clsResultsMu is
            // taken, so this function holds one of the two mutexes at a time.
            std::lock_guard lock(s.mu);
            s.live.clear();
            s.onDisk.clear();
            s.indexedDays.clear();
            // StoreOffReadsNothing turns the store off; without this line the tests after it would
            // run with no store.
            s.on.store(true);
        }
        clsCacheClear();
        // A test may end with jobs it did not finish, so the count goes back to zero instead of
        // carrying over.
        clsInFlight.store(0);
        std::lock_guard lock(clsResultsMu);
        clsResults.clear();
    }
    // The time is copied when env() is called, so a test that moves `now` has to call env() again.
    // The callbacks append to this fixture's vectors and do no loading or recording.
    ClsHistoryEnv env() {
        ClsHistoryEnv e;
        e.nowMs = now;
        e.startLoad = [this](ClsHistoryJob j) { jobs.push_back(std::move(j)); };
        e.startRecord = [this](const std::string& key, ClsMinutes m) { records.emplace_back(key, std::move(m)); };
        e.fromServer = [this](Exch) { return server; };
        return e;
    }
    // The panel key comes from the symbol: "A" on market 0 gives "BNF:A", the key expected in
    // jobs, records and day files.
    Panel* ladder(const std::string& symbol, std::int32_t barMinutes = 1) {
        SymbolInfo s;
        s.market = 0;
        s.symbol = symbol;
        s.base = symbol;
        s.quote = "USDT";
        s.tick = 0.1;
        Panel* p = panelCreate("");
        p->key = s.key();
        p->market = std::make_shared<Market>(s);
        p->market->state.store(1);
        p->clusterMinutes = barMinutes;
        return p;
    }
    // The load of a panel hands back its result.
    void finish(const ClsHistoryJob& j, ClsMinutes minutes = {}, std::vector<Trade> trades = {}) {
        // The key is taken from the job and not from the panel, so a result still names the symbol
        // it was loaded for after the panel has moved on. The lock is held until the count is
        // lowered too.
        std::lock_guard lock(clsResultsMu);
        clsResults.push_back({j.panelId, j.panelKey, std::move(minutes), std::move(trades)});
        clsInFlight.fetch_sub(1);
    }
    void writeDay(const std::string& key, const ClsMinutes& m) {
        clsAppendDay(key, m);
    }
};

// The window is 24 bars held between 6 hours and 5 days. 24 x 15 minutes is exactly 6 hours, 24 x
// 60 minutes is one day, 24 x 300 minutes is exactly 5 days, and 1440-minute bars would need 24
// days, so they are cut to 5.
TEST(ClusterWindow, SizesAndReach) {
    EXPECT_EQ(clsWindowMs(1), 21600000);        // 24 bars would be 24 minutes: 6 hours
    EXPECT_EQ(clsWindowMs(15), 21600000);
    EXPECT_EQ(clsWindowMs(60), 86400000);
    EXPECT_EQ(clsWindowMs(300), 432000000);     // 5 days
    EXPECT_EQ(clsWindowMs(1440), 432000000);
    // Bars shorter than a day reach 4 back. From 1440 minutes up it is 1, unless the second
    // argument is true.
    EXPECT_EQ(clsBackBars(1439, false), 4);
    EXPECT_EQ(clsBackBars(1440, false), 1);
    EXPECT_EQ(clsBackBars(1440, true), 4);
}

TEST_F(ClusterHistory, AFourthLadderWaitsForOneOfThreeLoads) {
    std::vector<Panel*> p;
    for (const char* s : {"A", "B", "C", "D"}) p.push_back(ladder(s));
    clusterHistory(env());
    ASSERT_EQ(jobs.size(), 3u);
    // State 0 is a ladder still waiting, 1 one that is loading, 2 one whose data has arrived, and
    // 3, in the retry test, one that has given up.
    EXPECT_EQ(p[3]->clsState, 0);
    EXPECT_EQ(p[0]->clsState, 1);
    // The start is the later of two moments: 4 bars before the current minute, and 5 days back.
    // With 1-minute bars the first wins, at now0 - 240000.
    EXPECT_EQ(jobs[0].startMs, std::max(minMs * (now / minMs - 4), now - 432000000));
    EXPECT_EQ(jobs[0].endMs, now);
    clusterHistory(env());
    EXPECT_EQ(jobs.size(), 3u);
    finish(jobs[1], {}, {Trade{}});   // a trade without a price: data all the same
    now += 1000;
    clusterHistory(env());
    ASSERT_EQ(jobs.size(), 4u);
    // The freed place goes to the ladder that was waiting, not to a second load for one of the
    // first three.
    EXPECT_EQ(jobs[3].panelKey, "BNF:D");
    EXPECT_EQ(p[1]->clsState, 2);
}

TEST_F(ClusterHistory, EmptyResultsRetryThenGiveUp) {
    Panel* p = ladder("A");
    clusterHistory(env());
    ASSERT_EQ(jobs.size(), 1u);
    // Each delay counts from the clusterHistory call that took up the empty result, not from the
    // start of the load.
    const std::int64_t delays[] = {5000, 15000, 60000};
    for (int i = 0; i < 3; ++i) {
        finish(jobs.back());
        clusterHistory(env());
        EXPECT_EQ(p->clsState, 0);
        EXPECT_EQ(p->clsRetryAt, now + delays[i]);
        // One millisecond short of the delay must start nothing; the one added below must start
        // the retry.
        now += delays[i] - 1;
        clusterHistory(env());
        EXPECT_EQ(jobs.size(), static_cast<std::size_t>(i + 1)) << "not before the delay";
        now += 1;
        clusterHistory(env());
        ASSERT_EQ(jobs.size(), static_cast<std::size_t>(i + 2));
        // By the third retry the clock has moved on 80 seconds. A start worked out afresh would be
        // a minute later, so this shows the first start is kept.
        EXPECT_EQ(jobs.back().startMs, jobs.front().startMs);   // the same range again
    }
    finish(jobs.back());
    clusterHistory(env());
    EXPECT_EQ(p->clsState, 3);
    // Two minutes is longer than the longest delay, yet the count stays at 4: the first load and
    // three retries.
    now += 120000;
    clusterHistory(env());
    EXPECT_EQ(jobs.size(), 4u);
}

TEST_F(ClusterHistory, ASymbolChangeDropsTheRunningLoad) {
    Panel* p = ladder("A");
    clusterHistory(env());
    ASSERT_EQ(jobs.size(), 1u);
    p->key = "BNF:B";
    ClsMinutes m;
    // A minute well before the start, with data in it, would show up in the clusters if the old
    // symbol's result were merged.
    m[static_cast<std::uint32_t>(now / minMs - 10)][100] = {5, 0};
    finish(jobs[0], m);
    clusterHistory(env());
    EXPECT_TRUE(p->clusters.empty());
    EXPECT_TRUE(records.empty());
    // The new symbol's own load.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].panelKey, "BNF:B");
}

TEST_F(ClusterHistory, MergedHistoryStopsAtTheStartAndIsRecorded) {
    Panel* p = ladder("A");
    now = now0 + 30000;   // half a minute in
    clusterHistory(env());
    ASSERT_EQ(jobs.size(), 1u);
    // The current minute runs from now0 to now0 + 60000 and so ends 30 seconds after the load
    // began, while cur - 2 ended a minute before now0.
    const std::uint32_t cur = static_cast<std::uint32_t>(now / minMs);
    ClsMinutes m;
    // A cell holds the buy dollars first and the sell dollars second, which is why sellUsd is 2
    // below.
    m[cur - 2][100] = {1, 2};
    m[cur][101] = {3, 4};   // ends after the start: not merged
    finish(jobs[0], m);
    clusterHistory(env());
    EXPECT_EQ(p->clsState, 2);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first, "BNF:A");
    EXPECT_EQ(records[0].second.size(), 1u);
    ASSERT_FALSE(p->clusterBars.empty());
    EXPECT_EQ(p->clusterBars.front().startMs, std::int64_t(cur - 2) * minMs);
    EXPECT_EQ(p->clusterBars.front().cells.at(100).sellUsd, 2);
}

TEST_F(ClusterHistory, TradesAtTheStartAreNotMerged) {
    Panel* p = ladder("A");
    clusterHistory(env());
    Trade at, before;
    at.price = before.price = 100;
    at.qty = before.qty = 1;
    at.buy = true;
    // The limit is exclusive: a trade at clsSince itself is left out, and one a millisecond
    // earlier is taken.
    at.timeMs = p->clsSince;
    before.timeMs = p->clsSince - 1;
    finish(jobs[0], {}, {at, before});
    clusterHistory(env());
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].second.size(), 1u);
    EXPECT_EQ(records[0].second.begin()->second.at(100)[1], 100);   // the sell before the start
    double buy = 0;
    for (const ClusterBar& b : p->clusterBars)
        for (const auto& [price, c] : b.cells) buy += c.buyUsd;
    EXPECT_EQ(buy, 0);
}

TEST_F(ClusterHistory, AnOpenedLadderReadsTheDayFiles) {
    const std::uint32_t cur = static_cast<std::uint32_t>(now / minMs);
    ClsMinutes night;
    night[cur - 600][100] = {10, 0};   // 10 hours back: outside the 6-hour window
    night[cur - 300][100] = {1, 0};
    night[cur - 5][101] = {2, 3};
    writeDay("BNF:A", night);
    // Four 15-minute bars back from 12:00 is 11:00, so of the three minutes written only cur - 5
    // falls in the range read on opening.
    Panel* p = ladder("A", 15);
    clusterHistory(env());
    EXPECT_EQ(p->clsLoaded.size(), 1u);   // from 4 bars before the current one
    ASSERT_FALSE(p->clusterBars.empty());
    // The trim reads the 6-hour window: the minute 5 hours back makes its bar too.
    double sell = 0, buy = 0;
    for (const ClusterBar& b : p->clusterBars)
        for (const auto& [price, c] : b.cells) {
            sell += c.sellUsd;
            buy += c.buyUsd;
        }
    // The sell is the 3 of cur - 5. The buys are its 2 and the 1 of cur - 300; had the minute 10
    // hours back been read, they would come to 13.
    EXPECT_EQ(sell, 3);
    EXPECT_EQ(buy, 2 + 1);
}

// A 1-minute ladder reads 6 hours but keeps its newest 24 bars; the store's
// minutes it does not hold are rebuilt from the day files.
TEST_F(ClusterHistory, TrimKeepsTheNewest24Bars) {
    const std::uint32_t cur = static_cast<std::uint32_t>(now / minMs);
    ClsMinutes m;
    // Each minute has its own price, 100 + i, so a cell shows which minute it came from.
    for (std::uint32_t i = 1; i <= 360; ++i) m[cur - i][100 + i] = {1, 0};
    m[cur - 400][1] = {1, 0};   // before the window
    writeDay("BNF:A", m);
    Panel* p = ladder("A", 1);
    p->clusters[std::int64_t(cur) * minMs][99].buyUsd = 5;
    p->clusters[std::int64_t(cur - 500) * minMs][98].buyUsd = 5;   // before the window: trimmed
    // Called directly, without clusterHistory, so the bars come from the day file and the panel's
    // own minutes with no load involved.
    clusterTrim(*p, now);
    ASSERT_EQ(p->clusterBars.size(), 24u);
    EXPECT_EQ(p->clusterBars.back().startMs, std::int64_t(cur) * minMs);
    EXPECT_EQ(p->clusterBars.back().cells.at(99).buyUsd, 5);
    EXPECT_EQ(p->clusterBars.front().startMs, std::int64_t(cur - 23) * minMs);
    // Price 123 belongs to minute cur - 23, which the panel did not hold itself, so this bar was
    // rebuilt from the file.
    EXPECT_EQ(p->clusterBars.front().cells.count(100 + 23), 1u);
    EXPECT_EQ(p->clusters.size(), 1u);   // only the newest bar's minutes stay in memory
    EXPECT_EQ(p->clsFrom, now - 21600000);
    // 300-minute bars reach over 5 days; the same file read through the cache.
    p->clusterMinutes = 300;
    const std::int32_t before = p->clusterVersion;
    clusterTrim(*p, now);
    EXPECT_EQ(p->clusterVersion, before + 1);
    double total = 0;
    for (const ClusterBar& b : p->clusterBars)
        for (const auto& [price, c] : b.cells) total += c.buyUsd;
    // The file gives 361 minutes of 1 each, now including cur - 400, and the panel's current
    // minute adds 5. The 5 at cur - 500 was trimmed from memory by the first call and was not in
    // the file, so it does not come back.
    EXPECT_EQ(total, 361 + 5);
}

// With the store off nothing is read: only the panel's own minutes make bars.
TEST_F(ClusterHistory, StoreOffReadsNothing) {
    const std::uint32_t cur = static_cast<std::uint32_t>(now / minMs);
    writeDay("BNF:A", [&] {
        ClsMinutes m;
        m[cur - 3][100] = {1, 0};
        return m;
    }());
    // The day is written while the store is still on, so the file has data and only this switch
    // keeps it from being read.
    clsStore().on.store(false);
    Panel* p = ladder("A", 1);
    clusterHistory(env());
    EXPECT_TRUE(p->clsLoaded.empty());
    clusterTrim(*p, now);
    EXPECT_TRUE(p->clusterBars.empty());
    finish(jobs[0], [&] {
        ClsMinutes m;
        m[cur - 2][100] = {1, 0};
        return m;
    }());
    clusterHistory(env());
    EXPECT_TRUE(records.empty());
    // A finished load still makes bars with the store off; it is just not passed on for recording.
    EXPECT_EQ(p->clusterBars.size(), 1u);
}

}  // namespace
