#include "app/startup_hooks.h"

#include <gtest/gtest.h>

#include "core/day_log.h"
#include "core/journal.h"
#include "core/symbols.h"
#include "marketdata/feed_starter.h"
#include "marketdata/instrument_lists.h"
#include "net/clock.h"
#include "net/host_limits.h"
#include "net/proxies.h"
#include "temp_data_dir.h"

// The hooks keep the journal they were given, as the program's lives for the
// whole run: the tests give them one that outlives every later test too.
Journal& runJournal() {
    static Journal* j = new Journal;
    std::lock_guard<std::mutex> lock(j->mu);
    j->entries.clear();
    return *j;
}

// A hook left empty at start-up silently drops ban notices or makes every
// connector's REST call fail; the routes must reach the journal and the log.
TEST(StartupHooks, RoutesReachTheJournalAndTheLog) {
    TempDataDir dir;
    Journal& journal = runJournal();
    installStartupHooks(journal);
    ASSERT_TRUE(restHook && clockLogHook && bridgeTroubleHook && symbolHook && proxyJournalHook);

    hostNoticeHook("api.example.com: адрес заблокирован биржей на 60 с");
    netStatsHook("статистика запросов");
    proxyJournalHook("прокси не отвечает");
    {
        std::lock_guard<std::mutex> lock(journal.mu);
        ASSERT_EQ(journal.entries.size(), 2u);
        EXPECT_TRUE(journal.entries[0].error);
        EXPECT_TRUE(journal.entries[1].error);
    }
    EXPECT_FALSE(bridgeTroubleHook("api.example.com"));
    const SymbolInfo s = symbolHook(22, "XBTUSD");
    EXPECT_EQ(s.market, 22);
    EXPECT_EQ(s.symbol, "XBTUSD");
}

// The feed starter waits for a market's list: without these two hooks no
// feed would ever start.
TEST(StartupHooks, FeedStarterSeesTheInstrumentLists) {
    TempDataDir dir;
    Journal& journal = runJournal();
    installStartupHooks(journal);
    const FeedStarterHooks& h = feedStarterHooks();
    ASSERT_TRUE(h.connectionOn && h.listLoaded && h.ensureList);
    const bool before = listLoaded[5].load();
    listLoaded[5] = true;
    EXPECT_TRUE(h.listLoaded(5));
    listLoaded[5] = false;
    EXPECT_FALSE(h.listLoaded(5));
    EXPECT_FALSE(h.listLoaded(26));
    listLoaded[5] = before;
}
