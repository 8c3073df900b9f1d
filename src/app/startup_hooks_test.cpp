#include "app/startup_hooks.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/demo_acc.h"
#include "app/app_tick.h"
#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/symbols.h"
#include "ladder/ladder_click.h"
#include "ladder/ladder_lines.h"
#include "ladder/pos_view.h"
#include "marketdata/book_snapshot.h"
#include "marketdata/feed_starter.h"
#include "marketdata/instrument_lists.h"
#include "net/clock.h"
#include "net/host_limits.h"
#include "net/proxies.h"
#include "settings/tg_bot_state.h"
#include "temp_data_dir.h"
#include "ui/panel_formulas.h"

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
    // A deleted proxy row that moved the bot's route writes the bot's file.
    int botSaves = 0;
    tgSaveHook = [&botSaves] { ++botSaves; };
    ASSERT_TRUE(tgRouteSaveHook);
    tgRouteSaveHook();
    tgSaveHook = nullptr;
    EXPECT_EQ(botSaves, 1);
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
        HookSlot<void(const std::string&)>* hook;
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

namespace {
// The journal as the routing tests see it.

void clearJournal() {
    std::lock_guard<std::mutex> lock(appJournal.mu);
    appJournal.entries.clear();
}

std::vector<JournalEntry> journalEntries() {
    std::lock_guard<std::mutex> lock(appJournal.mu);
    return {appJournal.entries.begin(), appJournal.entries.end()};
}

}  // namespace

// Every market's minimum order value as the live account gets it; a wrong
// value refuses orders the exchange takes or sends ones it refuses.
TEST(StartupHooks, MinimumOrderValueOfEveryMarket) {
    const std::pair<const char*, double> table[marketCount] = {
        {"BNF", 5}, {"BNS", 5}, {"BYF", 5}, {"BYS", 5}, {"HLF", 10}, {"HLS", 10}, {"OKF", 1},
        {"OKS", 1}, {"BGF", 5}, {"BGS", 1}, {"GTF", 1}, {"GTS", 3},  {"MXF", 1},  {"MXS", 1},
        {"BXF", 2}, {"BXS", 2}, {"KCF", 1}, {"KCS", 1}, {"ASF", 5},  {"ASS", 5},  {"LTF", 1},
        {"LTS", 1}, {"KRS", 1}, {"HXF", 1}, {"HXS", 1}, {"PLS", 1},
    };
    for (const auto& [code, value] : table) {
        Exch e = -1;
        ASSERT_TRUE(parseMarket(code, e)) << code;
        EXPECT_EQ(minNotionalOf(e), value) << code;
    }
}

// A line the user need not see goes to the day log as an ordinary line (no
// "! " mark); a listed one reaches the log as an important line through the
// journal's listener.
TEST(StartupHooks, LogRoutesMarkOnlyListedLinesImportant) {
    TempDataDir dir;
    installStartupHooks(appJournal);
    clearJournal();
    netLogHook("api.example.com: 429 Too Many Requests");
    netLogHook("api.example.com: адрес заблокирован на 60 с");
    hostNoticeHook("запросы к api.example.com отложены на 2 с");
    feedLogHook("BNF:BTCUSDT: снимок книги за 120 мс");
    const std::string log = dir.logText();
    EXPECT_NE(log.find(" api.example.com: 429 Too Many Requests"), std::string::npos);
    EXPECT_EQ(log.find("! api.example.com: 429"), std::string::npos);
    EXPECT_NE(log.find("! api.example.com: адрес заблокирован на 60 с"), std::string::npos);
    EXPECT_NE(log.find(" запросы к api.example.com отложены на 2 с"), std::string::npos);
    EXPECT_EQ(log.find("! запросы к"), std::string::npos);
    EXPECT_NE(log.find(" BNF:BTCUSDT: снимок книги за 120 мс"), std::string::npos);
    EXPECT_EQ(log.find("! BNF:BTCUSDT"), std::string::npos);
    const auto entries = journalEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "api.example.com: адрес заблокирован на 60 с");
    EXPECT_FALSE(entries[0].quiet);
    clearJournal();
}

// The spot entries saved in the last run are what the program knows of the
// coins' entry prices from start on.
TEST(StartupHooks, SpotEntriesOfTheLastRunAreKnownFromStart) {
    TempDataDir dir;
    ASSERT_TRUE(writeFileAtomic(dataDir() + L"\\spot_entry.txt", "BNS:BTCUSDT\t0.5\t88.5\n"));
    const auto saved = spotEntryHook;
    spotEntriesRestart();
    installSpotEntries();
    EXPECT_EQ(spotEntryHook("BNS:BTCUSDT"), 88.5);
    EXPECT_EQ(spotEntryHook("BNS:ETHUSDT"), 0);
    spotEntryHook = saved;
    spotEntriesRestart();
}

// The trade pass of the tick reaches the price alerts: a crossed level goes
// with its journal entry and tone 1 plays (the level sound is on by default).
TEST(StartupHooks, TradesOfTheTickFireThePriceAlerts) {
    TempDataDir dir;
    TickHooks saved = tickHooks();
    installShellTickHooks();
    std::vector<int> tones;
    tickHooks().playTone = [&](int level) { tones.push_back(level); };
    Market m;
    m.info.market = 0;
    m.info.symbol = "BTCUSDT";
    m.info.base = "BTC";
    m.info.quote = "USDT";
    const std::string key = m.info.key();
    alertLevels[key] = {100.5};
    alertLastPrice.erase(key);
    Trade below, above;
    below.price = 100;
    above.price = 101;
    {
        std::lock_guard lock(appJournal.mu);
        appJournal.entries.clear();
    }
    tickHooks().onTrades(key, m, {below, above});
    EXPECT_TRUE(alertLevels[key].empty());
    EXPECT_EQ(tones, std::vector<int>{1});
    {
        std::lock_guard lock(appJournal.mu);
        ASSERT_EQ(appJournal.entries.size(), 1u);
        EXPECT_EQ(appJournal.entries[0].text, "🔔 BNF BTC/USDT: цена 100.5");
        appJournal.entries.clear();
    }
    demoAcc.reset();
    alertLevels.clear();
    alertLastPrice.clear();
    tickHooks() = saved;
}

// The demo's book: the side an order takes, best first, from the market in
// use for the symbol, at most demoBookDepth levels; none without a market.
TEST(StartupHooks, TheDemoTakesTheShownLevelsOfTheMarketInUse) {
    SymbolInfo s;
    s.market = 0;
    s.symbol = "BTCUSDT";
    s.base = "BTC";
    s.quote = "USDT";
    EXPECT_TRUE(shownBookLevels(s, true).empty());
    auto m = std::make_shared<Market>(s);
    {
        std::lock_guard lock(m->mu);
        for (int i = 0; i < 150; ++i) {
            m->asks[100.1 + i * 0.1] = 1 + i;
            m->bids[99.9 - i * 0.1] = 2 + i;
        }
    }
    marketSlots[s.key()].market = m;
    const std::vector<DemoLevel> asks = shownBookLevels(s, true), bids = shownBookLevels(s, false);
    marketSlots.erase(s.key());
    ASSERT_EQ(asks.size(), demoBookDepth);
    ASSERT_EQ(bids.size(), demoBookDepth);
    EXPECT_DOUBLE_EQ(asks[0].price, 100.1);
    EXPECT_EQ(asks[0].qty, 1);
    EXPECT_DOUBLE_EQ(asks[1].price, 100.2);
    EXPECT_DOUBLE_EQ(bids[0].price, 99.9);
    EXPECT_EQ(bids[0].qty, 2);
    EXPECT_LT(bids[1].price, bids[0].price);
}
