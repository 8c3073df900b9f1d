/*
 * Runs newsTick against a rig that supplies the clock, the state files and the journal.
 * Announcements are put straight into the store and coins into the catalogue; tickAt then sets the
 * time and ticks, and the tests read back journal texts, file contents and ST flags. The ST check
 * is paced by the monotonic clock, not by the rig's time, so a test that needs a second check sets
 * lastStCheckMs back first.
 */
#include "features/news/news_step.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "core/market.h"
#include "features/news/news_text.h"
#include "listed_market.h"
#include "marketdata/feed_starter.h"
#include "news_rig.h"
#include "settings/settings_values.h"

namespace {

constexpr std::int64_t noon = 1742040000000;   // 2025-03-15 12:00 UTC
constexpr std::int64_t minuteMs = 60000;

NewsItem event(const std::string& id, Exch market, std::int32_t kind, std::int64_t at, std::vector<std::string> coins) {
    NewsItem n;
    n.id = id;
    n.market = market;
    n.kind = kind;
    n.eventMs = at;
    n.publishMs = at - 3600000;
    n.coins = std::move(coins);
    n.title = "Title";
    return n;
}

// The step's ST check runs at its first call; later calls of a test only
// give notices, until the check is due again.
void tickAt(NewsRig& rig, std::int64_t at) {
    rig.now = at;
    // 1 << 30 ms is about 12 days. At a smaller uptime the elapsed time in newsTick is negative,
    // below newsPassEveryMs, and newsFetch is not called.
    newsStore().lastPassMs = 1 << 30;   // no pass of the step's own
    newsTick();
}

TEST(NewsStep, AdvanceNoticesComeOnceAtTheLeadTime) {
    NewsRig rig(noon);
    settings::values.newslead = 10;
    // With a lead of 10 minutes the first event is due for notice at 11:50 and the second, at
    // 12:20, from 12:10. The second has no market number, so its text must take the name from
    // exchName.
    NewsRig::put({event("bn:1", 0, newsDelisting, noon, {"ABC"}),
                  event("by:2", -1, newsMaintenance, noon + 20 * minuteMs, {})});
    {
        std::lock_guard lock(newsStore().mu);
        newsStore().list[1].exchName = "Bybit";
    }
    // One millisecond before the window opens nothing may be written; the next two ticks both fall
    // inside it and must give a single notice between them.
    tickAt(rig, noon - 10 * minuteMs - 1);
    EXPECT_TRUE(rig.state.journalTexts().empty());
    tickAt(rig, noon - 10 * minuteMs);
    tickAt(rig, noon - 9 * minuteMs);
    EXPECT_EQ(rig.state.journalTexts(), std::vector<std::string>{"Новости: Binance: Futures ABC — Делистинг через 10 мин"});
    // Here 599999 ms are left, and (599999 + 59999) / 60000 is still 10 after rounding up.
    tickAt(rig, noon + 10 * minuteMs + 1);
    EXPECT_EQ(rig.state.journalTexts().back(), "Новости: Bybit — Техработы через 10 мин");
    EXPECT_EQ(rig.state.journalTexts().size(), 2u);
    // The notices are kept in news.txt.
    EXPECT_NE(rig.state.file("news.txt").find("\tTitle\t\t1\t-\t0\r\n"), std::string::npos);
    {
        std::lock_guard lock(newsStore().mu);
        EXPECT_EQ(newsStore().notified, (std::set<std::string>{"bn:1", "by:2"}));
    }
}

TEST(NewsStep, ListedLateTheMinutesCountUp) {
    NewsRig rig(noon);
    settings::values.newslead = 10;
    // The cases sit around the end of the window: 30 s before the event rounds up to 1 minute, the
    // event's own instant still gives a notice with 0, and one millisecond later gives none.
    struct Case {
        std::int64_t listedAt;
        const char* text;   // empty: no notice
    } cases[] = {
        {noon - 30000, "через 1 мин"},
        {noon, "через 0 мин"},
        {noon + 1, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A fresh id per case keeps the notified set from silencing the later ones.
        const std::string id = "kc:" + std::to_string(++n);
        NewsRig::put({event(id, 17, newsListing, noon, {"NEW"})});
        const std::size_t before = rig.state.journalTexts().size();
        tickAt(rig, c.listedAt);
        const std::vector<std::string> texts = rig.state.journalTexts();
        if (*c.text) {
            ASSERT_EQ(texts.size(), before + 1);
            EXPECT_EQ(texts.back(), std::string("Новости: KuCoin: Spot NEW — Листинг ") + c.text);
        } else {
            EXPECT_EQ(texts.size(), before);
        }
    }
}

SymbolInfo marked(const char* base, bool st) {
    SymbolInfo s = listedCoin(base, "USDT");
    s.st = st;
    return s;
}

TEST(NewsStep, StMarksOfTheExchangesBecomeItems) {
    NewsRig rig(noon);
    std::vector<SymbolInfo> rows;
    for (int i = 0; i < 20; ++i) rows.push_back(marked(("C" + std::to_string(i)).c_str(), true));
    rows.push_back(marked("NEW", false));
    {
        ListedMarket gate("GTS", rows);
        tickAt(rig, noon);   // the first run: recorded silently
        // With no stored keys the step is not primed, so twenty existing marks fill seenSt and the
        // file but make no items.
        EXPECT_TRUE(NewsRig::list().empty());
        const std::string file = rig.state.file("news_st.txt");
        EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 20);
        EXPECT_NE(file.find("11:C0\r\n"), std::string::npos);

        // C1 to C19 stay marked, which keeps market 11 among the markets with marks and so allows
        // the key of C0 to be erased.
        rows.back().st = true;   // NEW gets its mark
        rows[0].st = false;      // C0 loses it
        // stMarks builds its keys from the market number in the row, so the local rows need it
        // before they replace the catalogue's.
        for (SymbolInfo& s : rows) s.market = gate.market;
        replaceMarketRows(gate.market, rows);
        // The check is due again once uptime passes 30001 ms, whatever time the rig shows.
        newsStepState().lastStCheckMs = 1;
        tickAt(rig, noon + 60000);
        const std::vector<NewsItem> list = NewsRig::list();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].id, "st:11:NEW:" + std::to_string(noon / newsDayMs));
        EXPECT_EQ(list[0].kind, newsStMark);
        EXPECT_EQ(list[0].market, gate.market);
        EXPECT_EQ(list[0].title, "Gate: Spot: NEW — метка ST (под наблюдением, возможен делистинг)");
        const std::string after = rig.state.file("news_st.txt");
        EXPECT_EQ(after.find("11:C0\r\n"), std::string::npos);
        EXPECT_NE(after.find("11:NEW\r\n"), std::string::npos);
    }
    // Every mark of the market gone (its list empty): the keys stay.
    newsStepState().lastStCheckMs = 1;
    // Without a single marked row, market 11 gives no evidence that a mark was lifted, so its
    // stored keys must survive the check.
    tickAt(rig, noon + 120000);
    EXPECT_NE(rig.state.file("news_st.txt").find("11:NEW\r\n"), std::string::npos);
}

TEST(NewsStep, PendingDelistingsMarkTheirInstruments) {
    NewsRig rig(noon);
    ListedMarket futures("BNF", {marked("ABC", false), marked("XYZ", false)});
    ListedMarket spot("BNS", {marked("ABC", false)});
    ListedMarket bybit("BYS", {marked("ABC", false)});
    // A live market in use: its record is set under its own mutex.
    auto live = std::make_shared<Market>(symbolByCoin(futures.market, "ABC"));
    // The global slots are set aside so that the tick sees just the live market made here; the
    // last line of the test puts them back.
    auto savedSlots = std::move(marketSlots);
    marketSlots.clear();
    marketSlots["BNF:ABCUSDT"].market = live;

    NewsItem abc = event("bn:1", 0, newsDelisting, noon + 3600000, {"ABC"});
    abc.title = "Binance Futures Will Delist ABCUSDT Perpetual Contract";
    NewsItem past = event("bn:2", 0, newsDelisting, noon - 2 * 3600000, {"XYZ"});   // over an hour past
    NewsRig::put({abc, past});
    // A feed thread reads the record meanwhile, under the market's mutex.
    std::atomic<bool> seen{false};
    std::thread feed([&] {
        // The deadline ends the thread even if the mark never comes, so a failure shows in the
        // expectation below instead of hanging the join.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!seen && std::chrono::steady_clock::now() < end) {
            // The lock is released at the end of each turn, which lets the tick's thread take the
            // mutex and set the flag.
            std::lock_guard lock(live->mu);
            if (live->info.st) seen = true;
        }
    });
    tickAt(rig, noon);
    feed.join();
    EXPECT_TRUE(seen.load());
    EXPECT_TRUE(symbolByCoin(futures.market, "ABC").st);
    // Both announcements carry market 0; the titles differ. This one names Futures and must leave
    // the spot row alone, while the later one names Spot and Futures and must mark it.
    EXPECT_FALSE(symbolByCoin(spot.market, "ABC").st);
    // BYS publishes its own flag, so delistingMarks passes over it whatever is pending.
    EXPECT_FALSE(symbolByCoin(bybit.market, "ABC").st);
    EXPECT_FALSE(symbolByCoin(futures.market, "XYZ").st);
    {
        std::lock_guard lock(live->mu);
        EXPECT_TRUE(live->info.st);
    }
    abc.id = "bn:3";
    abc.title = "Binance Will Delist ABC on Spot and Futures";
    NewsRig::put({abc});
    newsStepState().lastStCheckMs = 1;
    tickAt(rig, noon + 60000);
    EXPECT_TRUE(symbolByCoin(spot.market, "ABC").st);
    marketSlots = std::move(savedSlots);
}

}  // namespace
