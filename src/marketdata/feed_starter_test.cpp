/*
 * Drives startFeeds and krakenModes by hand under a fake tick and checks which slots hold feeds,
 * what the market shows and what was asked of the hooks. StarterFixture supplies sets of
 * switched-on and loaded markets and routes feed creation to StubFeed, whose births and deaths
 * FeedCount records across threads. One test swaps in a real ProtoFeed with a protocol that blocks
 * inside its snapshot, to hit the moment of switching off. MakeFeed stands apart: it calls
 * makeFeed directly with a scripted protocol and compares the class of the result.
 */
#include "marketdata/feed_starter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <set>
#include <typeinfo>

#include "core/market.h"
#include "core/symbols.h"
#include "feed_fakes.h"
#include "marketdata/book_snapshot.h"
#include "marketdata/feed.h"
#include "marketdata/feed_clock.h"
#include "marketdata/hub_feed.h"
#include "marketdata/hyper_feed.h"
#include "marketdata/proto_feed.h"
#include "marketdata/sock_hub.h"
#include "ws_script.h"

namespace {

// Counts the feeds the starter made and the ones destroyed (on the starter's
// detached threads).
struct FeedCount {
    std::mutex mu;
    std::condition_variable cv;
    int made = 0;
    int gone = 0;
    // Needed because feeds die on detached threads some time after startFeeds returns. The
    // predicate also covers feeds already gone before the call; false means that 20 s passed.
    bool waitGone(int n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return gone >= n; });
    }
};

class StubFeed final : public Feed {
public:
    StubFeed(std::shared_ptr<Market> m, std::shared_ptr<FeedCount> count)
        : Feed(std::move(m)), count_(std::move(count)) {
        std::lock_guard lock(count_->mu);
        ++count_->made;
    }
    ~StubFeed() override {
        // The lock is released at the end of this body, before count_ is destroyed, so the mutex
        // is still alive when it is unlocked even if this feed holds the last reference.
        std::lock_guard lock(count_->mu);
        ++count_->gone;
        count_->cv.notify_all();
    }

private:
    std::shared_ptr<FeedCount> count_;
};

// The starter's world: a fake tick, the connections that are on, the lists
// that are loaded, and feeds that are stubs (the home-server route of every
// market is "on", so the starter asks serverFeed for each feed).
struct StarterFixture : ::testing::Test {
    std::atomic<int64_t> now{0};
    std::set<int> on;
    std::set<int> loaded;
    std::vector<std::tuple<int, bool, bool>> ensured;
    // Shared with the detached destroying threads, which may outlive a test
    // that failed.
    std::shared_ptr<FeedCount> count = std::make_shared<FeedCount>();
    // Indexed by market index; only the entries for 12 and 22 are filled, the two markets whose
    // rows the tests replace.
    std::vector<SymbolInfo> savedRows[marketCount];

    void SetUp() override {
        // The kraken state lives for the run: every test starts far past the
        // times earlier ones left in it.
        static int64_t epoch = 0;
        // The step of 1,000,000,000 ms dwarfs both kraken intervals (300000 and 9999 ms), so a
        // timer left by an earlier test is already due.
        now = epoch += 1'000'000'000;
        setFeedClock({[this] { return now.load(); }, {}, {}});
        for (int m : {12, 22}) savedRows[m] = rowsOf(m);
        FeedStarterHooks h;
        h.connectionOn = [this](int m) { return on.count(m) > 0; };
        h.listLoaded = [this](int m) { return loaded.count(m) > 0; };
        h.ensureList = [this](int m, bool force, bool quiet) { ensured.emplace_back(m, force, quiet); };
        // Captures the counter by value and not the fixture, so a feed that outlives the test
        // still has somewhere to count.
        h.serverFeed = [c = count](std::shared_ptr<Market> m) -> std::unique_ptr<Feed> {
            return std::make_unique<StubFeed>(std::move(m), c);
        };
        setFeedStarterHooks(std::move(h));
        // With the largest tick as the limit, now is below it for each market index and the relay
        // branch is taken.
        serverRelayUntil.fill(INT64_MAX);
        catalogueChanged = false;
    }
    void TearDown() override {
        // Feeds still in slots are destroyed here directly, on the test's thread, not through the
        // starter's detached path.
        marketSlots.clear();
        serverRelayUntil.fill(0);
        // The hooks and the clock capture this fixture, so both are replaced before it goes away.
        setFeedStarterHooks({});
        setFeedClock({});
        for (int m : {12, 22}) replaceMarketRows(m, savedRows[m]);
        catalogueChanged = false;
    }

    static std::vector<SymbolInfo> rowsOf(int market) {
        SymbolCatalogue& c = symbolCatalogue();
        std::lock_guard lock(c.mu);
        std::vector<SymbolInfo> rows;
        for (const SymbolInfo& s : c.rows)
            if (s.market == market) rows.push_back(s);
        return rows;
    }
    static SymbolInfo row(int market, const char* symbol, const char* status = "", double tick = 0.5) {
        SymbolInfo s;
        s.market = market;
        s.symbol = symbol;
        s.status = status;
        s.tick = tick;
        return s;
    }
    bool hasFeed(const std::string& key) {
        // Uses find because operator[] would create an empty slot, and a slot without a market
        // breaks the next startFeeds.
        auto it = marketSlots.find(key);
        return it != marketSlots.end() && it->second.feed != nullptr;
    }
    int made() {
        std::lock_guard lock(count->mu);
        return count->made;
    }
};

TEST_F(StarterFixture, IdleMarketKeepsItsFeedForFiveSeconds) {
    on = {12};
    loaded = {12};
    const std::string key = "MXF:BTC_USDT";
    marketStateFind(key);
    // Raises users to 2 on the same slot, so it takes two releases to make the market idle.
    marketStateFind(key);   // a second panel
    startFeeds();
    ASSERT_TRUE(hasFeed(key));

    marketStateRelease(key);
    // Far more than 5000 ms, which shows that time does not count while a user remains.
    now += 60000;           // one panel is still open
    startFeeds();
    ASSERT_TRUE(hasFeed(key));

    const int64_t closedAt = now;
    marketStateRelease(key);
    // Exactly 5000 ms after the last release: the comparison is "<=", so the feed stays.
    now = closedAt + marketIdleReleaseMs;
    startFeeds();
    EXPECT_TRUE(hasFeed(key));

    // At 5001 ms the slot itself goes, not only its feed.
    now = closedAt + marketIdleReleaseMs + 1;
    startFeeds();
    EXPECT_EQ(marketSlots.count(key), 0u);
    EXPECT_TRUE(count->waitGone(1));
    // One feed made over the whole test: the earlier passes kept it and did not rebuild it.
    EXPECT_EQ(made(), 1);
}

TEST_F(StarterFixture, SwitchedOffConnectionEmptiesTheBookAndOnAgainStartsANewFeed) {
    on = {12};
    loaded = {12};
    const std::string key = "MXF:BTC_USDT";
    std::shared_ptr<Market> m = marketStateFind(key);
    startFeeds();
    ASSERT_TRUE(hasFeed(key));
    {
        std::lock_guard lock(m->mu);
        // The stub delivers no data, so the book and the online state are set by hand to give the
        // switch-off something to clear.
        m->bids[100] = 1;
        m->asks[101] = 2;
    }
    m->state = 1;

    on.clear();
    // Taken before the pass, because switching off must also raise the version, not just empty the
    // book.
    uint32_t version = m->version;
    startFeeds();
    EXPECT_FALSE(hasFeed(key));
    EXPECT_TRUE(count->waitGone(1));
    {
        std::lock_guard lock(m->mu);
        EXPECT_EQ(m->state.load(), -1);
        EXPECT_EQ(m->status, L"подключение отключено");
        EXPECT_TRUE(m->bids.empty());
        EXPECT_TRUE(m->asks.empty());
    }
    EXPECT_GT(m->version.load(), version);
    // The slot has no feed now, so this pass takes the early way out; the count of made feeds
    // stays at 1 until the connection is back.
    startFeeds();   // stays off, nothing more happens
    EXPECT_EQ(made(), 1);

    on = {12};
    startFeeds();
    EXPECT_TRUE(hasFeed(key));
    EXPECT_EQ(made(), 2);
}

// A snapshot that lands while the connection is being switched off: the feed
// is stopped before the hand-off, so the book stays empty and the market
// never shows online again.
struct HeldSnapshotProto final : Proto {
    // Handshake between the test and the feed's thread, all under mu: the protocol sets inApply,
    // the test answers with release, and the protocol's destructor sets gone.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool inApply = false;
        bool release = false;
        bool gone = false;
    };
    std::shared_ptr<Gate> gate;
    explicit HeldSnapshotProto(std::shared_ptr<Gate> g) : gate(std::move(g)) {}
    ~HeldSnapshotProto() override {
        std::lock_guard lock(gate->mu);
        gate->gone = true;
        gate->cv.notify_all();
    }
    std::vector<SockSpec> sockSpecs(Market&) override {
        SockSpec s;
        s.host = "a.switch-off.example";
        s.path = "/ws";
        return {s};
    }
    bool wantsSnapshot() override { return true; }
    SnapReq snapshotUrl(Market&) override { return {"rest.switch-off.example", "/depth"}; }
    bool applySnapshot(const std::string&, Market& m) override {
        std::unique_lock lock(gate->mu);
        gate->inApply = true;
        gate->cv.notify_all();
        // Holds the feed in the middle of a snapshot until the test lets it go. m.mu is locked
        // only after the wait: taken earlier, it would block startFeeds when that clears the book,
        // and release would never be set.
        gate->cv.wait(lock, [&] { return gate->release; });
        std::lock_guard ml(m.mu);
        m.bids[100] = 1;
        m.asks[101] = 1;
        return true;
    }
    bool onMessage(int, const char*, std::size_t, Market&, std::vector<std::string>&) override { return true; }
};

TEST_F(StarterFixture, SnapshotLandingWhileSwitchingOffLeavesTheBookEmpty) {
    HostScripts peers;
    NetLines quiet;
    setSnapFetch([](const std::string&, const std::string&, bool) { return std::string("body"); });
    auto gate = std::make_shared<HeldSnapshotProto::Gate>();
    // Starts from the fixture's hooks and replaces only the feed maker, so the connection and list
    // sets keep working.
    FeedStarterHooks h = feedStarterHooks();
    h.serverFeed = [gate](std::shared_ptr<Market> m) -> std::unique_ptr<Feed> {
        // A real ProtoFeed, since the stub has no snapshot that could land late.
        return std::make_unique<ProtoFeed>(std::move(m), std::make_unique<HeldSnapshotProto>(gate));
    };
    setFeedStarterHooks(h);
    on = {12};
    loaded = {12};
    const std::string key = "MXF:BTC_USDT";
    std::shared_ptr<Market> m = marketStateFind(key);
    startFeeds();
    {
        std::unique_lock lock(gate->mu);
        // Without this wait the switch-off could come before the snapshot began, and the test
        // would pass without testing the overlap.
        ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(20), [&] { return gate->inApply; }));
    }
    on.clear();
    // Has to return while the feed's thread is still blocked in applySnapshot. A join on this
    // thread would hang, as release is set only further down.
    startFeeds();   // switched off while the snapshot is being applied
    {
        std::unique_lock lock(gate->mu);
        gate->release = true;
        gate->cv.notify_all();
        // The wait gives up gate->mu, which both applySnapshot and the protocol's destructor need.
        // Once gone is set the protocol has finished, so the checks below cannot run ahead of a
        // late write.
        ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(20), [&] { return gate->gone; }));
    }
    setSnapFetch({});
    std::lock_guard lock(m->mu);
    EXPECT_EQ(m->state.load(), -1);
    EXPECT_EQ(m->status, L"подключение отключено");
    EXPECT_TRUE(m->bids.empty());
    EXPECT_TRUE(m->asks.empty());
}

TEST_F(StarterFixture, NeverEnabledConnectionKeepsConnecting) {
    loaded = {12};
    on = {22};   // another market's connection
    std::shared_ptr<Market> m = marketStateFind("MXF:BTC_USDT");
    // Several passes, to show that an unconnected market is left alone each time: no feed, no list
    // request, and the initial "подключение…" instead of the switched-off text, which appears only
    // when a feed was taken away.
    for (int pass = 0; pass < 3; ++pass) startFeeds();
    EXPECT_FALSE(hasFeed("MXF:BTC_USDT"));
    EXPECT_TRUE(ensured.empty());
    std::lock_guard lock(m->mu);
    EXPECT_EQ(m->state.load(), 0);
    EXPECT_EQ(m->status, L"подключение…");
}

TEST_F(StarterFixture, FeedWaitsForTheListAndTakesTheCatalogueRecord) {
    on = {12};
    // The rows are there but the market is not in loaded, so the pass must ask for the list and
    // still hold the feed back.
    replaceMarketRows(12, {row(12, "BTC_USDT", "", 0.1)});
    std::shared_ptr<Market> m = marketStateFind("MXF:BTC_USDT");
    startFeeds();
    EXPECT_FALSE(hasFeed("MXF:BTC_USDT"));
    ASSERT_EQ(ensured.size(), 1u);
    EXPECT_EQ(ensured[0], std::make_tuple(12, false, false));

    // The tick changes from 0.1, which the market took at creation, to 0.25. Finding 0.25 at the
    // end proves that startFeeds copied the record anew before making the feed.
    replaceMarketRows(12, {row(12, "BTC_USDT", "", 0.25)});   // the list arrived
    loaded = {12};
    startFeeds();
    EXPECT_TRUE(hasFeed("MXF:BTC_USDT"));
    EXPECT_EQ(ensured.size(), 1u);
    std::lock_guard lock(m->mu);
    EXPECT_EQ(m->info.tick, 0.25);
    EXPECT_EQ(m->info.market, 12);
}

TEST_F(StarterFixture, KrakenStatusesOnlyWithAKrakenConnection) {
    replaceMarketRows(22, {row(22, "XBTUSD", "PO")});
    std::shared_ptr<Market> m = marketStateFind("KRS:XBTUSD");
    {
        std::lock_guard lock(m->mu);
        // The market was created from a row that already says "PO"; clearing it makes a later copy
        // visible.
        m->info.status = "";
    }
    krakenModes();
    // The reload is due by now, yet with the connection off krakenModes returns before it looks at
    // the interval.
    now += krakenListReloadMs + 1;
    krakenModes();
    EXPECT_TRUE(ensured.empty());
    EXPECT_FALSE(catalogueChanged.load());
    {
        std::lock_guard lock(m->mu);
        EXPECT_EQ(m->info.status, "");
    }

    on = {22};
    // The overdue reload and the status look both happen in this one call, because neither timer
    // moved forward while the connection was off.
    krakenModes();
    ASSERT_EQ(ensured.size(), 1u);
    EXPECT_EQ(ensured[0], std::make_tuple(22, true, true));
    EXPECT_TRUE(catalogueChanged.exchange(false));
    {
        std::lock_guard lock(m->mu);
        EXPECT_EQ(m->info.status, "PO");
    }

    // The next status look comes only after 9999 ms; the list waits 300000 ms.
    replaceMarketRows(22, {row(22, "XBTUSD", "CO")});
    // At 9999 ms the look is not due yet; the one extra millisecond below makes it due.
    now += krakenStatusRefreshMs;
    krakenModes();
    EXPECT_FALSE(catalogueChanged.load());
    now += 1;
    krakenModes();
    EXPECT_TRUE(catalogueChanged.exchange(false));
    // Only 10000 ms have passed since the list was requested, so no second request.
    EXPECT_EQ(ensured.size(), 1u);
    {
        std::lock_guard lock(m->mu);
        EXPECT_EQ(m->info.status, "CO");
    }
    // The look is due again but finds "CO" on both sides, and an equal status must not raise the
    // flag.
    now += krakenStatusRefreshMs + 1;   // nothing changed: no flag
    krakenModes();
    EXPECT_FALSE(catalogueChanged.load());
}

// A protocol that needs `sockets` sockets on a host of its own.
struct CountProto : Proto {
    int sockets = 1;
    std::vector<SockSpec> sockSpecs(Market&) override {
        SockSpec s;
        s.host = "feed-kind.test";
        s.path = "/ws";
        s.subscribe = {R"({"op":"subscribe"})"};
        return std::vector<SockSpec>(sockets, s);
    }
    bool onMessage(int, const char*, std::size_t, Market&, std::vector<std::string>&) override { return true; }
};

bool hubHasGroups() {
    // Matched by substring in the group keys: the test's own host and two exchange names.
    for (const auto& [key, size] : SockHub::instance().groupSizes())
        if (key.find("feed-kind.test") != std::string::npos || key.find("binance") != std::string::npos ||
            key.find("aster") != std::string::npos)
            return true;
    return false;
}

TEST(MakeFeed, FeedClassPerMarket) {
    ScriptedLinks links;
    int sockets = 1;
    // Holds sockets by reference, so the value each row sets below reaches the next protocol made.
    setProtoMaker([&sockets](int market) -> std::unique_ptr<Proto> {
        if (market == 13) return nullptr;   // no protocol
        auto p = std::make_unique<CountProto>();
        p->sockets = sockets;
        return p;
    });
    enum Kind { None, Hub, Own, Hyper };
    struct Row {
        const char* code;
        int sockets;
        Kind kind;
    };
    // The kind depends on the market and on the socket count together: KRS shares the hub with one
    // socket and gets its own feed with two, while BNS shares it even with two. MXF has its own
    // feed with a single socket.
    const Row rows[] = {
        {"BNF", 1, Hub}, {"BNS", 2, Hub}, {"ASF", 1, Hub}, {"ASS", 1, Hub}, {"BYF", 1, Hub}, {"BYS", 2, Own},
        {"OKF", 1, Hub}, {"BGS", 1, Hub}, {"GTF", 2, Own}, {"GTS", 1, Hub}, {"PLS", 1, Hub}, {"KRS", 1, Hub},
        {"KRS", 2, Own}, {"MXF", 1, Own}, {"BXS", 1, Own}, {"KCF", 1, Own}, {"LTS", 1, Own}, {"HXF", 1, Own},
        {"HLF", 1, Hyper}, {"HLS", 1, Hyper}, {"MXS", 1, None},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.code) + " " + std::to_string(r.sockets));
        Exch e = -1;
        ASSERT_TRUE(parseMarket(r.code, e));
        SymbolInfo info;
        info.market = e;
        info.symbol = "BTCUSDT";
        sockets = r.sockets;
        std::unique_ptr<Feed> f = makeFeed(std::make_shared<Market>(info));
        switch (r.kind) {
        case None: EXPECT_EQ(f, nullptr); break;
        // A null feed casts to null, so a missing feed fails the expectation instead of crashing.
        case Hub: EXPECT_NE(dynamic_cast<HubFeed*>(f.get()), nullptr); break;
        case Own: EXPECT_NE(dynamic_cast<ProtoFeed*>(f.get()), nullptr); break;
        case Hyper: EXPECT_NE(dynamic_cast<HyperFeed*>(f.get()), nullptr); break;
        }
        f.reset();
    }
    // An empty function brings makeProto back; the lambda installed above refers to a local
    // variable of this test.
    setProtoMaker({});
    // The process's Hyperliquid groups would keep their scripted sockets for
    // good: no later test of this program uses them.
    HyperHub::shared()->stop();
    // The groups' threads end before the scripted link goes.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Group threads wind down on their own time, so the test polls against a deadline on the real
    // clock. The expectation after the loop tells success from a time-out.
    while (hubHasGroups() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(hubHasGroups());
}

}  // namespace
