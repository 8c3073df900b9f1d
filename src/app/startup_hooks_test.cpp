#include "app/startup_hooks.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>

#include "core/day_log.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/symbols.h"
#include "marketdata/book_snapshot.h"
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

// Where each log route sends a line: the network log lists bans and
// deferrals as errors, the request-limit notices only bans; the market-data
// log reaches the day log through the journal's listener, never the list,
// and is dropped while no listener is set.
TEST(StartupHooks, LogRoutesListOnlyWhatTheUserMustSee) {
    TempDataDir dir;
    installStartupHooks(appJournal);
    struct Case {
        std::function<void(const std::string&)>* hook;
        const char* line;
        bool listed;
    };
    const Case cases[] = {
        {&netLogHook, "api.example.com: адрес заблокирован на 60 с", true},
        {&netLogHook, "запросы к api.example.com отложены на 2 с", true},
        {&netLogHook, "api.example.com: 429", false},
        {&hostNoticeHook, "api.example.com: адрес заблокирован биржей на 60 с", true},
        {&hostNoticeHook, "запросы к api.example.com отложены на 2 с", false},
        {&feedLogHook, "снимок книги: заблокирован ответ", false},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lock(appJournal.mu);
            appJournal.entries.clear();
        }
        ASSERT_TRUE(*c.hook) << c.line;
        (*c.hook)(c.line);
        std::lock_guard<std::mutex> lock(appJournal.mu);
        ASSERT_EQ(appJournal.entries.size(), c.listed ? 1u : 0u) << c.line;
        if (c.listed) {
            EXPECT_TRUE(appJournal.entries[0].error);
            EXPECT_TRUE(appJournal.entries[0].key.empty());
        }
    }
    const std::string log = dir.logText();
    for (const Case& c : cases) EXPECT_NE(log.find(c.line), std::string::npos) << c.line;

    const auto listener = appJournal.listener;
    appJournal.listener = nullptr;
    feedLogHook("строка без слушателя");
    appJournal.listener = listener;
    EXPECT_EQ(dir.logText().find("строка без слушателя"), std::string::npos);
}
