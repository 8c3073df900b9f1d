// The server route check over market slots with stub feeds on a given tick,
// and the stream delay report's minute.
#include "homeserver/relay_routes.h"

#include <gtest/gtest.h>

#include "core/market.h"
#include "marketdata/book_snapshot.h"
#include "marketdata/feed.h"
#include "marketdata/feed_starter.h"
#include "marketdata/stream_lag.h"

namespace {

// Adds nothing to Feed: the route check only asks whether a slot has a feed at all.
class StubFeed final : public Feed {
public:
    explicit StubFeed(std::shared_ptr<Market> m) : Feed(std::move(m)) {}
};

constexpr int bnf = 0;
constexpr int bns = 1;

// Fixture around global state: the slots, the relay arrays, the deadlines and the log hook outlive
// a test, so they are reset on both sides of it.
struct RouteRig : ::testing::Test {
    std::vector<std::string> lines;
    // Larger than relayFreshAfterMs, so with relayStartedAt at 0 a test's first relay counts as a
    // fresh one and lasts relayBaseMs.
    int64_t now = 10'000'000;

    void SetUp() override {
        home::forgetRelays();
        serverRelayUntil.fill(0);
        home::relayLogHook = [this](const std::string& t) { lines.push_back(t); };
    }
    void TearDown() override {
        marketSlots.clear();
        serverRelayUntil.fill(0);
        home::forgetRelays();
        // The hook holds this fixture's address, so it must go before the fixture does.
        home::relayLogHook = nullptr;
    }
    // A slot in use of market `market` whose book is on-line or not.
    void book(int market, const std::string& symbol, bool online, uint32_t users = 1, bool feed = true) {
        SymbolInfo s;
        s.market = market;
        s.symbol = symbol;
        // Finds the slot again when the symbol was added before, so a second call flips the same
        // market on-line or off-line.
        MarketSlot& slot = marketSlots[s.key()];
        if (!slot.market) slot.market = std::make_shared<Market>(s);
        slot.market->state = online ? 1 : 0;
        slot.users = users;
        if (feed && !slot.feed) slot.feed = std::make_unique<StubFeed>(slot.market);
        if (!feed) slot.feed.reset();
    }
    // Plays the feed starter's part: a slot without a feed is skipped by the check, so no relay
    // could start after a drop.
    void feedsBack() {
        for (auto& [key, slot] : marketSlots)
            if (!slot.feed) slot.feed = std::make_unique<StubFeed>(slot.market);
    }
    int feeds(int market) {
        int n = 0;
        for (auto& [key, slot] : marketSlots) n += slot.feed && slot.market->info.market == market;
        return n;
    }
    // Steps the tick by an interval since the previous check rather than setting it, so the waits
    // in a test add up.
    void check(int64_t after, bool connected = true) {
        now += after;
        home::relayCheckAt(now, connected);
    }
};

}  // namespace

TEST_F(RouteRig, HalfTheBooksDownForOverFortySecondsStartsARelay) {
    book(bnf, "A", false);
    book(bnf, "B", false);
    book(bnf, "C", true);
    book(bnf, "D", true);
    book(bnf, "E", false, 0);          // no panel uses it
    book(bnf, "F", false, 1, false);   // no feed
    book(bns, "A", true);
    // Enters A and B into downSince; the next check finds them 41000 ms down, over the limit of
    // 39999. E and F are left out of both tallies, which makes it 2 down of 4 in use.
    check(0);
    check(41000);
    EXPECT_EQ(home::relayOn[bnf], 1);
    EXPECT_EQ(serverRelayUntil[bnf], now + 300000);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[BNF] биржа ограничила: стаканов не на связи 2 из 4 — стакан и лента через сервер Вартена на 5 мин");
    EXPECT_EQ(feeds(bnf), 0) << "the market's feeds were not dropped";
    EXPECT_EQ(feeds(bns), 1);
    // The relay's start must have removed this market's ticks, so that its books count from zero
    // on the new route.
    for (const auto& [key, since] : home::downSince) EXPECT_NE(key.rfind("BNF:", 0), 0u) << key;
    EXPECT_EQ(home::relayOn[bns], 0);
}

TEST_F(RouteRig, NotBeforeFortySecondsNorWithOneOfFourNorWithoutTheLink) {
    book(bnf, "A", false);
    book(bnf, "B", false);
    book(bnf, "C", true);
    book(bnf, "D", true);
    check(0);
    check(39999);
    EXPECT_EQ(home::relayOn[bnf], 0) << "39999 ms is not over the limit";
    // A and B are now 41999 ms down, so only the missing link holds the relay back.
    check(2000, false);
    EXPECT_EQ(home::relayOn[bnf], 0) << "a relay without the link";
    book(bnf, "B", true);
    // A alone is still down: 2 * 1 < 4, short of half.
    check(2000);
    EXPECT_EQ(home::relayOn[bnf], 0) << "one book of four started a relay";
    EXPECT_TRUE(lines.empty());
}

TEST_F(RouteRig, AtMostEveryTwoSeconds) {
    book(bnf, "A", false);
    check(0);
    check(39000);
    // This check returns early and leaves lastCheck at the 39000 mark, so the next one, 2000 ms
    // after that mark, runs.
    check(1999);   // 40999 ms down, but within 2 s of the last check
    EXPECT_EQ(home::relayOn[bnf], 0);
    check(1);
    EXPECT_EQ(home::relayOn[bnf], 1);
}

TEST_F(RouteRig, ABookBackOnLineStartsItsCountAgain) {
    book(bnf, "A", false);
    check(0);
    check(30000);
    book(bnf, "A", true);
    // Finds the book on-line and erases its tick from downSince.
    check(2000);
    book(bnf, "A", false);
    check(2000);   // down since here
    // 38000 ms since the new tick; counted from the first one it would be 72000 ms and a relay
    // would start here.
    check(38000);
    EXPECT_EQ(home::relayOn[bnf], 0);
    // 40001 ms down, over the limit.
    check(2001);
    EXPECT_EQ(home::relayOn[bnf], 1);
}

// 5, 10, 20, 30, 30 minutes while each relay begins within an hour of the one
// before; more than an hour later 5 again. Each ends on time, with its books
// still off-line.
TEST_F(RouteRig, RelayLengthsAndTheirEnd) {
    book(bnf, "A", false);
    std::vector<int64_t> minutes;
    // One whole relay: the first check notes the book as down, the second starts the relay 41000
    // ms later, and the last two look at it 2000 ms before its deadline and exactly on it.
    auto relay = [&] {
        feedsBack();
        check(2000);
        check(41000);
        EXPECT_EQ(home::relayOn[bnf], 1);
        minutes.push_back((serverRelayUntil[bnf] - now) / 60000);
        feedsBack();   // the starter's relayed feeds
        // Stopping 2000 ms short leaves room for the next check, which would be skipped if it came
        // any sooner.
        check(serverRelayUntil[bnf] - now - 2000);
        EXPECT_EQ(home::relayOn[bnf], 1) << "ended early";
        check(2000);
        EXPECT_EQ(home::relayOn[bnf], 0) << "still relayed after its time";
        EXPECT_EQ(feeds(bnf), 0) << "the relayed feeds were not dropped at the end";
        EXPECT_EQ(lines.back(), "[BNF] стакан и лента — снова напрямую");
    };
    // Starts lie at most 1843000 ms apart (a 30-minute relay and the 43000 ms of checks), within
    // the hour, so relayCount keeps growing and the lengths double up to the cap.
    for (int i = 0; i < 5; ++i) relay();
    EXPECT_EQ(minutes, (std::vector<int64_t>{5, 10, 20, 30, 30}));
    // An hour on-line, then off-line again.
    book(bnf, "A", true);
    // With the book on-line this check clears its tick, and the hour puts the next start past
    // relayFreshAfterMs.
    check(3600000);
    book(bnf, "A", false);
    relay();
    EXPECT_EQ(minutes.back(), 5);
    // The count began again at 1, so this relay gets 300000 << 1, which is 10 minutes.
    relay();
    EXPECT_EQ(minutes.back(), 10);
}

TEST(LagStats, Texts) {
    struct Case {
        std::vector<int32_t> values;
        const char* text;
    };
    std::vector<int32_t> twenty;
    // Filled in descending order, so right answers depend on the sort. Index 10 of the sorted
    // values holds 11 and index 19 holds 20.
    for (int i = 20; i >= 1; --i) twenty.push_back(i);
    const Case cases[] = {
        {{5, 1, 3}, "; стакан: медиана 3, 95% 5, макс 5 мс (3)"},
        {{}, ""},
        {{7}, "; стакан: медиана 7, 95% 7, макс 7 мс (1)"},
        {twenty, "; стакан: медиана 11, 95% 20, макс 20 мс (20)"},
    };
    for (const Case& c : cases) EXPECT_EQ(home::lagStatsText(c.values, "стакан"), c.text);
}

TEST(LagStats, OneReportAMinute) {
    MarketLag rec;
    rec.name = "Binance ?";
    // Must not be 0, which lagSample reads as no minute begun.
    const int64_t t0 = 1'700'000'000'000;
    EXPECT_EQ(home::lagSample(rec, "BTCUSDT", 700, true, t0), "");
    EXPECT_EQ(home::lagSample(rec, "ETHUSDT", 300, true, t0 + 10), "");
    EXPECT_EQ(home::lagSample(rec, "", 50, false, t0 + 20), "");
    // 59999 ms is still within the minute; the sample at 60000 ms completes it and is counted in
    // the report itself.
    EXPECT_EQ(home::lagSample(rec, "", 10, false, t0 + 59999), "");
    EXPECT_EQ(home::lagSample(rec, "", 20, false, t0 + 60000),
              "Binance ? поток: опоздание сверх лучшего; стакан: медиана 700, 95% 700, макс 700 мс (2); сделки: "
              "медиана 20, 95% 50, макс 50 мс (3); дольше всех стакан BTCUSDT — 700 мс");
    EXPECT_TRUE(rec.bookLagsMs.empty() && rec.tradeLagsMs.empty() && rec.worstBookMs.empty());
    // Under 500 ms the slowest book is not named; a tie names the first symbol;
    // the excess is kept within 0 to 600000 ms.
    EXPECT_EQ(home::lagSample(rec, "ZEC", 499, true, t0 + 60001), "");
    EXPECT_EQ(home::lagSample(rec, "ADA", 499, true, t0 + 60002), "");
    // Comes 60001 ms after the last report, which restarted the minute at t0 + 60000. The excess
    // of -5 is raised to 0.
    EXPECT_EQ(home::lagSample(rec, "", -5, false, t0 + 120001),
              "Binance ? поток: опоздание сверх лучшего; стакан: медиана 499, 95% 499, макс 499 мс (2); сделки: "
              "медиана 0, 95% 0, макс 0 мс (1)");
    home::lagSample(rec, "ADA", 700000, true, t0 + 120002);
    EXPECT_EQ(rec.worstBookMs["ADA"], 600000);
}

// Through the stream delay hook: a market's first sample has no floor below
// it, so its excess is 0.
TEST(LagStats, FirstSampleOfAMarketHasNoExcess) {
    forgetStreamDelays();
    // The record is shared by the whole process, so samples left by other code are cleared under
    // its lock.
    MarketLag& rec = marketLag(2);
    {
        std::lock_guard lock(rec.mu);
        rec.bookLagsMs.clear();
        rec.tradeLagsMs.clear();
        rec.worstBookMs.clear();
    }
    SymbolInfo s;
    s.market = 2;
    s.symbol = "BTCUSDT";
    Market m(s);
    streamLagHook = [](MarketLag& stats, Market& mk, int64_t delay, bool b) {
        home::streamLagReport(stats, mk, delay, b);
    };
    noteStreamDelay(2, m, 250, true, 1'700'000'000'000);
    // The first sample set the floor at 250, so this one has an excess of 150.
    noteStreamDelay(2, m, 400, true, 1'700'000'000'100);
    streamLagHook = nullptr;
    // Taken only after both samples are in, because lagSample locks the same mutex.
    std::lock_guard lock(rec.mu);
    EXPECT_EQ(rec.bookLagsMs, (std::vector<int32_t>{0, 150}));
    EXPECT_EQ(rec.worstBookMs["BTCUSDT"], 150);
    forgetStreamDelays();
}
