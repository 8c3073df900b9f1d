#include "marketdata/server_feed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "core/market.h"
#include "feed_fakes.h"
#include "marketdata/feed_starter.h"

namespace {

// The home-server link played by the test: it keeps the handlers and counts
// what the feed asked of it.
struct FakeLink final : RelayLink {
    std::mutex mu;
    std::map<uint32_t, Handler> handlers;
    std::vector<std::string> subs, resyncs;
    std::vector<uint32_t> unsubs;
    std::atomic<int32_t> linkState{2};
    uint32_t next = 1;

    uint32_t subscribe(const std::string& key, bool book, bool trades, Handler h) override {
        std::lock_guard lock(mu);
        subs.push_back(key + (book ? " book" : "") + (trades ? " trades" : ""));
        handlers[next] = std::move(h);
        return next++;
    }
    void unsubscribe(uint32_t handle) override {
        std::lock_guard lock(mu);
        unsubs.push_back(handle);
        handlers.erase(handle);
    }
    void resync(const std::string& key) override {
        std::lock_guard lock(mu);
        resyncs.push_back(key);
    }
    int32_t state() override { return linkState.load(); }
    int64_t pingMs() override { return 7; }

    void push(const char* json) {
        std::vector<Handler> hs;
        {
            std::lock_guard lock(mu);
            for (auto& [id, h] : handlers) hs.push_back(h);
        }
        const J j = J::parse(json);
        for (auto& h : hs) h(j);
    }
    std::size_t resyncCount() {
        std::lock_guard lock(mu);
        return resyncs.size();
    }
};

// The direct feed of a shadow market: does nothing by itself; the test writes
// the shadow market as an exchange feed would.
struct ShadowFeeds {
    std::mutex mu;
    std::vector<std::shared_ptr<Market>> made;
    std::atomic<int> alive{0};
    std::shared_ptr<Market> last() {
        std::lock_guard lock(mu);
        return made.empty() ? nullptr : made.back();
    }
    std::size_t count() {
        std::lock_guard lock(mu);
        return made.size();
    }
};
struct ShadowFeed final : Feed {
    ShadowFeed(std::shared_ptr<Market> m, std::shared_ptr<ShadowFeeds> s) : Feed(std::move(m)), s_(std::move(s)) {
        ++s_->alive;
    }
    ~ShadowFeed() override {
        closeSockets();
        --s_->alive;
    }
    std::shared_ptr<ShadowFeeds> s_;
};

void writeShadow(Market& s, double bid, double ask, int state, const wchar_t* status) {
    std::lock_guard lock(s.mu);
    s.bids.clear();
    s.asks.clear();
    if (bid > 0) s.bids[bid] = 1;
    if (ask > 0) s.asks[ask] = 1;
    s.state.exchange(state);
    s.status = status;
    s.version.fetch_add(1);
}

struct ServerFeedFixture : ::testing::Test {
    FakeFeedClock clock;
    std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
    std::shared_ptr<ShadowFeeds> shadows = std::make_shared<ShadowFeeds>();
    std::shared_ptr<Market> m;
    std::unique_ptr<ServerFeed> feed;

    void SetUp() override {
        clock.pauseUs = 100;   // the pump never ends by itself
        setDirectFeedMaker([s = shadows](std::shared_ptr<Market> sm) -> std::unique_ptr<Feed> {
            {
                std::lock_guard lock(s->mu);
                s->made.push_back(sm);
            }
            return std::make_unique<ShadowFeed>(std::move(sm), s);
        });
        SymbolInfo info;
        info.market = 0;
        info.symbol = "BTCUSDT";
        m = std::make_shared<Market>(info);
    }
    void TearDown() override {
        clock.run();   // a pump held at a halted clock could not end
        feed.reset();
        setDirectFeedMaker({});
    }
    void start() { feed = std::make_unique<ServerFeed>(m, true, true, link); }
    // Starts the feed with the clock held short of the answer wait: the pump
    // runs the fake clock on its own, so a test thread that lost the
    // processor for a moment before its pushes would find the wait over and
    // a direct feed started. The test lets the clock go on (run, passMs)
    // once the server's answer is in.
    void startHeld() {
        clock.haltAt(clock.now.load() + ServerFeed::answerWaitMs - 2 * ServerFeed::pumpStepMs);
        start();
    }
    // Lets the pump run the given stretch of fake time and halts the clock
    // there (clock.run() lets it go on).
    bool passMs(int64_t ms) {
        const int64_t until = clock.now.load() + ms;
        clock.haltAt(until);
        return waitUntil([&] { return clock.now.load() + ServerFeed::pumpStepMs > until; });
    }
    std::wstring status() {
        std::lock_guard lock(m->mu);
        return m->status;
    }
    std::vector<double> bids() {
        std::lock_guard lock(m->mu);
        std::vector<double> r;
        for (auto& [p, q] : m->bids) r.push_back(p);
        return r;
    }
    std::size_t tapeSize(Market& x) {
        std::lock_guard lock(x.mu);
        return x.tape.size();
    }
};

TEST_F(ServerFeedFixture, SubscribesTheKeyAndShowsConnecting) {
    // Held short of the answer wait: a test thread that lost the processor
    // would otherwise read the status after the feed gave the server up.
    startHeld();
    EXPECT_EQ(status(), relayConnecting);
    EXPECT_EQ(m->state.load(), 0);
    std::lock_guard lock(link->mu);
    ASSERT_EQ(link->subs.size(), 1u);
    EXPECT_EQ(link->subs[0], "BNF:BTCUSDT book trades");
}

TEST_F(ServerFeedFixture, OnlyTradesConfirmedBookComesFromTheDirectFeed) {
    start();
    link->push(R"({"op":"_on","book":false,"trades":true})");
    ASSERT_TRUE(waitUntil([&] { return shadows->last() != nullptr; }));
    auto s = shadows->last();
    {
        std::lock_guard lock(s->mu);
        s->tape.push_back(Trade{5, 1, true, 1, 1});   // the server carries trades: not mirrored
    }
    writeShadow(*s, 100, 101, 1, L"онлайн");
    ASSERT_TRUE(waitUntil([&] { return bids() == std::vector<double>{100}; }));
    EXPECT_EQ(status(), std::wstring(relayDirectPrefix) + L"онлайн");
    EXPECT_EQ(m->state.load(), 1);

    link->push(R"({"op":"t","t":[[1700000000000,"100.5","2",1],[1700000000001,100.4,1,0]]})");
    ASSERT_TRUE(passMs(200));
    std::lock_guard lock(m->mu);
    ASSERT_EQ(m->tape.size(), 2u);
    EXPECT_EQ(m->tape[0].price, 100.5);
    EXPECT_TRUE(m->tape[0].buy);
    EXPECT_FALSE(m->tape[1].buy);
    EXPECT_EQ(m->tape[1].timeMs, 1700000000001);
}

TEST_F(ServerFeedFixture, ChangeSetBeforeTheFullBookChangesNothing) {
    startHeld();
    link->push(R"({"op":"_on","book":true,"trades":true})");
    const uint32_t v = m->version.load();
    link->push(R"({"op":"b","f":0,"b":[["100","1"]],"a":[["101","1"]]})");
    EXPECT_TRUE(bids().empty());
    EXPECT_EQ(m->version.load(), v);
    link->push(R"({"op":"b","f":1,"b":[["100","1"],["99","2"]],"a":[["101","1"]]})");
    link->push(R"({"op":"b","f":0,"b":[["99","0"],["98","3"]],"a":[]})");
    EXPECT_EQ(bids(), (std::vector<double>{100, 98}));
    EXPECT_EQ(status(), relayOnline);
    EXPECT_EQ(m->state.load(), 1);
    ASSERT_TRUE(passMs(4000));
    EXPECT_EQ(shadows->count(), 0u);   // relayed: no direct feed
}

TEST_F(ServerFeedFixture, BadLevelsAndTradesAreSkippedTheRestApplied) {
    startHeld();
    link->push(R"({"op":"_on","book":true,"trades":true})");
    link->push(R"({"op":"b","f":1,"b":[["x","1"],["100","1"],["-1","1"],"junk"],"a":[["101","nan"]]})");
    EXPECT_EQ(bids(), std::vector<double>{100});
    link->push(R"({"op":"t","t":[[1,"x","1",1],[2,"100","0",0],"junk",[3,"100","1",0]]})");
    EXPECT_EQ(tapeSize(*m), 1u);
    link->push(R"({"op":"b","f":1,"b":"nope"})");   // not arrays: an empty full book, no crash
    EXPECT_TRUE(bids().empty());
}

TEST_F(ServerFeedFixture, ResubscribeWhileRelayedGoesToTheServer) {
    startHeld();
    link->push(R"({"op":"_on","book":true,"trades":true})");
    link->push(R"({"op":"b","f":1,"b":[["100","1"]],"a":[["101","1"]]})");
    clock.run();
    m->resubscribe = true;
    ASSERT_TRUE(waitUntil([&] { return link->resyncCount() == 1; }));
    EXPECT_FALSE(m->resubscribe.load());
    // No full book within 5 s: the book counts as unsynced and the direct feed takes over.
    ASSERT_TRUE(waitUntil([&] { return shadows->count() == 1; }));
    EXPECT_EQ(link->resyncCount(), 1u);
}

TEST_F(ServerFeedFixture, NoAnswerWithinThreeSecondsStartsTheDirectFeed) {
    const int64_t t0 = clock.now.load();
    clock.haltAt(t0 + 2900);
    start();
    ASSERT_TRUE(waitUntil([&] { return clock.now.load() + ServerFeed::pumpStepMs > t0 + 2900; }));
    EXPECT_EQ(shadows->count(), 0u);
    clock.run();
    ASSERT_TRUE(waitUntil([&] { return shadows->count() == 1; }));
    EXPECT_GT(clock.now.load() - 1'000'000, ServerFeed::answerWaitMs);
}

TEST_F(ServerFeedFixture, LostLinkStartsTheDirectFeedAtOnce) {
    link->linkState = RelayLink::Lost;
    clock.haltAt(clock.now.load() + ServerFeed::answerWaitMs - ServerFeed::pumpStepMs);
    start();
    ASSERT_TRUE(waitUntil([&] { return shadows->count() == 1; }));
    EXPECT_LT(clock.now.load() - 1'000'000, ServerFeed::answerWaitMs);
}

TEST_F(ServerFeedFixture, EmptyShadowNotOnlineKeepsTheBookShown) {
    startHeld();
    link->push(R"({"op":"_on","book":true,"trades":true})");
    link->push(R"({"op":"b","f":1,"b":[["100","1"]],"a":[["101","1"]]})");
    link->push(R"({"op":"_on","book":false,"trades":false})");   // the link was lost
    clock.run();
    ASSERT_TRUE(waitUntil([&] { return shadows->last() != nullptr; }));
    auto s = shadows->last();
    writeShadow(*s, 0, 0, -1, L"нет связи, повтор через 2 с");
    ASSERT_TRUE(passMs(200));
    EXPECT_EQ(bids(), std::vector<double>{100});
    clock.run();
    writeShadow(*s, 90, 91, 1, L"онлайн");
    ASSERT_TRUE(waitUntil([&] { return bids() == std::vector<double>{90}; }));
}

TEST_F(ServerFeedFixture, BackOnTheServerShowsItAndDropsTheDirectFeedAfterAMinute) {
    start();
    ASSERT_TRUE(waitUntil([&] { return shadows->last() != nullptr; }));
    auto s = shadows->last();
    writeShadow(*s, 90, 91, 1, L"онлайн");
    ASSERT_TRUE(waitUntil([&] { return bids() == std::vector<double>{90}; }));
    EXPECT_EQ(m->state.load(), 1);

    link->push(R"({"op":"_on","book":true,"trades":true})");
    link->push(R"({"op":"b","f":1,"b":[["100","1"]],"a":[["101","1"]]})");
    // The state was already 1 (the direct feed's): the text must still change.
    EXPECT_EQ(status(), relayOnline);
    writeShadow(*s, 80, 81, 1, L"онлайн");   // no longer mirrored
    ASSERT_TRUE(passMs(30000));
    EXPECT_EQ(bids(), std::vector<double>{100});
    EXPECT_TRUE(feed->hasFallback());
    clock.run();
    ASSERT_TRUE(waitUntil([&] { return !feed->hasFallback(); }));
    ASSERT_TRUE(waitUntil([&] { return shadows->alive.load() == 0; }));
}

TEST_F(ServerFeedFixture, PushesAfterTheFeedIsGoneAreHarmless) {
    start();
    RelayLink::Handler h;
    {
        std::lock_guard lock(link->mu);
        h = link->handlers.begin()->second;
    }
    feed.reset();
    {
        std::lock_guard lock(link->mu);
        EXPECT_EQ(link->unsubs, std::vector<uint32_t>{1});
    }
    h(J::parse(R"({"op":"_on","book":true,"trades":true})"));
    h(J::parse(R"({"op":"b","f":1,"b":[["100","1"]],"a":[]})"));
    EXPECT_EQ(bids(), std::vector<double>{100});   // the market lives on; nothing crashed
}

TEST_F(ServerFeedFixture, StarterBuildsAServerFeedOverTheInstalledLink) {
    setRelayLink(link);
    FeedStarterHooks h;
    h.connectionOn = [](int) { return true; };
    h.listLoaded = [](int) { return true; };
    setFeedStarterHooks(h);
    serverRelayUntil.fill(INT64_MAX);
    marketStateFind("BNF:ETHUSDT");
    startFeeds();
    EXPECT_NE(dynamic_cast<ServerFeed*>(marketSlots["BNF:ETHUSDT"].feed.get()), nullptr);
    marketSlots.clear();
    serverRelayUntil.fill(0);
    setFeedStarterHooks({});
    setRelayLink(nullptr);
}

}  // namespace
