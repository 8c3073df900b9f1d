#include "app/replay_wiring.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/globals.h"
#include "core/journal.h"
#include "features/clusters/cls_store.h"
#include "features/replay/retro_server.h"
#include "temp_data_dir.h"

namespace {

void clearLive() {
    ClsStore& s = clsStore();
    std::lock_guard lock(s.mu);
    s.live.clear();
}

// The store's minutes come keyed by their start in ms, with both volumes;
// the range ends before endMinute, and one reaching before 1970 is cut
// there.
TEST(ReplayWiring, StoredClusterMinutesByTheirStart) {
    clearLive();
    constexpr std::uint32_t m0 = 28333340;   // 14.11.2023 10:20
    {
        ClsStore& s = clsStore();
        std::lock_guard lock(s.mu);
        ClsMinutes& m = s.live["BNF:BTCUSDT"];
        m[m0][100.5] = {250, 40};
        m[m0 + 1][100.0] = {0, 75};
        m[m0 + 2][99.5] = {10, 10};
        s.live["BNF:ETHUSDT"][m0][2000] = {1, 1};
    }
    const RetroMinutes got = retroClusterMinutes("BNF:BTCUSDT", m0, m0 + 2);
    ASSERT_EQ(got.size(), 2u);
    const std::int64_t start = std::int64_t(m0) * 60000;
    ASSERT_EQ(got.count(start), 1u);
    EXPECT_EQ(got.at(start).at(100.5).buyUsd, 250);
    EXPECT_EQ(got.at(start).at(100.5).sellUsd, 40);
    EXPECT_EQ(got.at(start + 60000).at(100.0).sellUsd, 75);

    EXPECT_EQ(retroClusterMinutes("BNF:BTCUSDT", -5, std::int64_t(m0) + 1).size(), 1u);
    EXPECT_EQ(retroClusterMinutes("BNF:BTCUSDT", m0 + 2, m0 + 10).size(), 1u);
    EXPECT_TRUE(retroClusterMinutes("BNF:BTCUSDT", m0 + 2, m0 + 2).empty());
    EXPECT_TRUE(retroClusterMinutes("BNF:BTCUSDT", -10, -1).empty());
    clearLive();
}

// A finished server download's open request is taken once: the segment is
// looked up (here it is not on the computer, which the journal says).
TEST(ReplayWiring, AServerDownloadsOpenRequestIsTakenOnce) {
    TempDataDir tmp;
    {
        std::lock_guard lock(rwMutex);
        rwOpenReq.key = "BNF:BTCUSDT";
        rwOpenReq.ms = 1700042400000;
    }
    rwOpenReq.flag.store(true);
    const std::uint32_t before = appJournal.changes.load();
    retroTakeOpenReq();
    EXPECT_FALSE(rwOpenReq.flag.load());
    ASSERT_EQ(appJournal.changes.load() - before, 1u);
    {
        std::lock_guard lock(appJournal.mu);
        EXPECT_EQ(appJournal.entries.back().text.rfind("Ретроспектива: этого отрезка нет на компьютере", 0), 0u);
    }
    retroTakeOpenReq();
    EXPECT_EQ(appJournal.changes.load() - before, 1u);
}

}  // namespace
