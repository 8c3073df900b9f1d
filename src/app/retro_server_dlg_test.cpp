/*
 * Tests what the dialog's inputs mean, without a window. The fixture puts a single BTC/USDT row
 * into the catalogue for the BNF market and clears the hooks, flags and market slots afterwards,
 * because all of these are global. The two tests on running work replace the server call and the
 * probe's callbacks with their own, then use a mutex and a condition variable to hold or await the
 * background side at a known point.
 */
#include "app/retro_server_dlg.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "core/dates.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/markets.h"
#include "features/replay/retro_server.h"
#include "marketdata/feed_starter.h"
#include "marketdata/relay_link.h"
#include "marketdata/route_measure.h"

namespace {

Exch marketOf(const char* code) {
    // Looks the number up by its code, so the tests don't depend on the order of the market table;
    // -1 when the code is missing.
    for (Exch m = 0; m < marketCount; ++m)
        if (std::strcmp(marketTable[m].code, code) == 0) return m;
    return -1;
}

// Seconds since 1970 of a local date and time.
std::int64_t localSec(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
}

struct ServerDialog : ::testing::Test {
    Exch bnf = marketOf("BNF");
    std::uint32_t journalBefore = 0;

    void SetUp() override {
        SymbolInfo s;
        s.market = bnf;
        s.symbol = "BTCUSDT";
        s.base = "BTC";
        s.quote = "USDT";
        replaceMarketRows(bnf, {s});
        // The journal is shared and not emptied here, so journalAdds counts the changes since this
        // point.
        journalBefore = appJournal.changes.load();
    }
    void TearDown() override {
        replaceMarketRows(bnf, {});
        rwHooks() = RwHooks{};
        setRouteHooks({});
        // The probe test ends with the flag still set; left that way, later probes would not
        // start.
        routeProbeBusy.store(false);
        marketSlots.clear();
    }
    std::uint32_t journalAdds() const { return appJournal.changes.load() - journalBefore; }
};

TEST_F(ServerDialog, TheCoinBoxReadsAsAKeyOfTheCatalogue) {
    EXPECT_EQ(retroCoinKey(L"bnf:btcusdt more text"), "BNF:BTCUSDT");
    EXPECT_EQ(retroCoinKey(L"bnf:btcusdt\tx"), "BNF:BTCUSDT");
    SymbolInfo s;
    EXPECT_TRUE(retroCoin(L"bnf:btcusdt extra", s));
    EXPECT_EQ(s.key(), "BNF:BTCUSDT");
    // In order: no market part, a symbol the catalogue lacks, an empty text, a leading blank that
    // cuts the key to nothing, and an unknown market.
    for (const wchar_t* bad : {L"btcusdt", L"BNF:NOSUCH", L"", L" BNF:BTCUSDT", L"ZZZ:BTCUSDT"}) {
        SCOPED_TRACE(toUtf8(bad));
        EXPECT_FALSE(retroCoin(bad, s));
        EXPECT_EQ(retroServerLoad(bad, 0, 10, 11, 1700000000), retroCoinHint);
        EXPECT_EQ(retroServerProbe(bad), retroCoinHint);
    }
    // A refused coin must leave both flags free, or the next valid request would be turned away as
    // a second one.
    EXPECT_FALSE(rwBusy.load());
    EXPECT_FALSE(routeProbeBusy.load());
    EXPECT_EQ(journalAdds(), 0u);
}

TEST_F(ServerDialog, DaysHoursAndRanges) {
    // 14:25 lies inside an hour, so the preset covers the full hour before it and the running one,
    // 13:00 to 15:00.
    const std::int64_t now = localSec(2026, 10, 16, 14, 25);
    const RetroHourPreset p = retroHourPreset(now);
    EXPECT_EQ(p.from, 13);   // 13:00
    EXPECT_EQ(p.to, 14);     // the entry "15:00"
    EXPECT_EQ(retroHourPreset(localSec(2026, 10, 16, 0, 10)).from, 0);

    const std::vector<std::wstring> days = retroDayList(now);
    ASSERT_EQ(days.size(), 7u);
    EXPECT_EQ(days[0], L"сегодня, 16.10");
    EXPECT_EQ(days[1], L"вчера, 15.10");
    EXPECT_EQ(days[6], L"10.10");

    // 23:00-24:00 of the day shown: the last hour of that date.
    std::int64_t from = 0, to = 0;
    ASSERT_TRUE(retroDayRange(now, 2, 23, 24, from, to));
    EXPECT_EQ(from, localSec(2026, 10, 14, 23, 0) * 1000);
    EXPECT_EQ(to, localSec(2026, 10, 15, 0, 0) * 1000);
    ASSERT_TRUE(retroDayRange(now, 0, 0, 1, from, to));
    EXPECT_EQ(from, localSec(2026, 10, 16, 0, 0) * 1000);
    // An empty range is refused, not only a reversed one.
    EXPECT_FALSE(retroDayRange(now, 0, 10, 10, from, to));
    // To index 9 means 10:00, the same as from index 10, so the range is empty. The refusal comes
    // before the busy flag is taken.
    EXPECT_EQ(retroServerLoad(L"BNF:BTCUSDT", 0, 10, 9, now), L"«по» — позже, чем «с»");
    EXPECT_FALSE(rwBusy.load());
}

TEST_F(ServerDialog, ASecondLoadWhileOneRunsOnlySaysSo) {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    J asked;
    // Stands in for the server call and blocks until the test releases it, which keeps the first
    // download running for as long as needed. It refers to locals of this test, so the test must
    // not end before the download has.
    rwHooks().call = [&](const std::string&, const J& a, std::int64_t) {
        std::unique_lock lock(mu);
        asked = a;
        cv.wait(lock, [&] { return release; });
        RelayLink::CallReply r;
        r.error = "сервер не ответил";
        return r;
    };
    const std::int64_t now = localSec(2026, 10, 16, 14, 25);
    const std::wstring started = L"Загрузка… (ход — в окне «Ретроспектива» и в уведомлениях)";
    EXPECT_EQ(retroServerLoad(L"bnf:btcusdt extra", 0, 10, 11, now), started);
    EXPECT_TRUE(rwBusy.load());
    // The same text as for the first call: the dialog's status doesn't tell the two apart, the
    // journal entry checked next does.
    EXPECT_EQ(retroServerLoad(L"BNF:BTCUSDT", 0, 10, 11, now), started);
    {
        std::lock_guard lock(appJournal.mu);
        ASSERT_EQ(journalAdds(), 1u);
        EXPECT_EQ(appJournal.entries.back().text, "Ретроспектива с сервера: уже идёт загрузка");
        EXPECT_EQ(appJournal.entries.back().error, 1);
    }
    {
        // The flag changes under the mutex the hook waits with, so the wake-up can't be lost
        // between its check and its sleep.
        std::lock_guard lock(mu);
        release = true;
        cv.notify_all();
    }
    while (rwBusy.load()) std::this_thread::yield();
    // Read after the busy flag has dropped, when the hook is done writing. From index 10 is 10:00,
    // to index 11 is 12:00.
    EXPECT_EQ(asked.get("from").int64(), localSec(2026, 10, 16, 10, 0) * 1000);
    EXPECT_EQ(asked.get("to").int64(), localSec(2026, 10, 16, 12, 0) * 1000);
    EXPECT_FALSE(asked.has("detail"));
}

TEST_F(ServerDialog, ASecondProbeWhileOneRunsStartsNothing) {
    // Without a link the probe ends at once; a link another test left would
    // make it measure for its whole minute.
    const std::shared_ptr<RelayLink> link = relayLink();
    setRelayLink(nullptr);
    // Puts the link back on every way out of the test, including a failed ASSERT.
    struct Restore {
        std::shared_ptr<RelayLink> link;
        ~Restore() { setRelayLink(link); }
    } restore{link};
    std::mutex mu;
    std::condition_variable cv;
    int posts = 0;
    bool done = false;
    // The first callback counts the texts the probe posts, the second marks its end.
    setRouteHooks({[&](const std::wstring&) {
                       std::lock_guard lock(mu);
                       ++posts;
                   },
                   [&] {
                       std::lock_guard lock(mu);
                       done = true;
                       cv.notify_all();
                   }});
    EXPECT_EQ(retroServerProbe(L"bnf:btcusdt"), L"");
    {
        std::unique_lock lock(mu);
        // The condition also covers a probe that finished before the wait began.
        cv.wait(lock, [&] { return done; });
    }
    // The hook above leaves the flag set, as a probe still running would.
    ASSERT_TRUE(routeProbeBusy.load());
    const int after = posts;
    // An empty result again: a probe already running is not reported as an error. The unchanged
    // count below shows that no second one posted anything.
    EXPECT_EQ(retroServerProbe(L"bnf:btcusdt"), L"");
    std::lock_guard lock(mu);
    EXPECT_EQ(posts, after);
    EXPECT_GT(after, 0);
}

TEST_F(ServerDialog, TheCoinListHoldsTheMarketsInUse) {
    auto market = [this](const char* sym) {
        SymbolInfo s;
        s.market = bnf;
        s.symbol = sym;
        return std::make_shared<Market>(s);
    };
    // Added in reverse alphabetical order, so the expected list also checks the sorting.
    marketSlots["BNF:ETHUSDT"].market = market("ETHUSDT");
    marketSlots["BNF:BTCUSDT"].market = market("BTCUSDT");
    // Indexing the map is enough to create a slot, here one with an empty market pointer that the
    // list has to skip.
    marketSlots["BNF:XRPUSDT"];   // no market
    EXPECT_EQ(retroCoinList(), (std::vector<std::string>{"BNF:BTCUSDT", "BNF:ETHUSDT"}));
}

}  // namespace
