// Hyperliquid socket groups and feed over scripted peers: group choice,
// subscription texts per socket kind, joins and leaves, resubscription,
// status, routing, latency summary, and the feed on top of a hub.
#include "marketdata/hyper_hub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/market.h"
#include "core/mono_clock.h"
#include "marketdata/feed_clock.h"
#include "marketdata/hyper_feed.h"
#include "marketdata/hyper_proto.h"
#include "net/clock.h"
#include "net/exchanges.h"
#include "ws_script.h"

namespace {

template <class P>
bool eventually(P pred, int ms = eventWaitMs) {
    return waitUntil(pred, ms);
}

std::string sub(const char* method, const char* type, const char* coin, const char* extra = "") {
    return std::string(R"({"method":")") + method + R"(","subscription":{"type":")" + type + R"(","coin":")" + coin +
           "\"" + extra + "}}";
}

std::vector<std::string> sentOf(Script& s) {
    std::lock_guard lock(s.mu);
    return s.sent;
}

struct HyperHubTest : ::testing::Test {
    NetLines netLines;
    std::mutex mu;
    std::vector<std::shared_ptr<Script>> scripts;   // every link made, in order
    std::shared_ptr<std::atomic<int64_t>> offsetMs = std::make_shared<std::atomic<int64_t>>(0);
    std::shared_ptr<HyperHub> hub;

    void SetUp() override {
        wsLinkFactory = [this] {
            auto s = std::make_shared<Script>();
            std::lock_guard lock(mu);
            scripts.push_back(s);
            return std::make_unique<ScriptLink>(s);
        };
        // The clock runs, and a test may move it on; sleeps take a millisecond
        // (no spinning); jitter factor 1.
        setFeedClock({[o = offsetMs] { return uptimeMs() + o->load(); },
                      [](int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); },
                      [] { return uint32_t{25}; }});
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        hub = HyperHub::make(std::string("ws.") + info->name() + ".hyperhubtest", 443, "/ws");
    }
    // The clock moves only when the test moves it.
    void freezeClock() {
        setFeedClock({[o = offsetMs] { return int64_t{1000000} + o->load(); },
                      [](int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); },
                      [] { return uint32_t{25}; }});
    }
    void TearDown() override {
        std::weak_ptr<HyperHub> gone = hub;
        hub->stop();
        hub.reset();
        EXPECT_TRUE(eventually([&] { return gone.expired(); }));
        setFeedClock({});
        wsLinkFactory = nullptr;
        sockDrops.clear();
    }

    std::size_t linkCount() {
        std::lock_guard lock(mu);
        return scripts.size();
    }
    std::shared_ptr<Script> link(std::size_t i) {
        std::lock_guard lock(mu);
        return i < scripts.size() ? scripts[i] : nullptr;
    }
    // The link that has sent a text containing `part`.
    std::shared_ptr<Script> linkWith(const std::string& part) {
        std::shared_ptr<Script> found;
        eventually([&] {
            std::lock_guard lock(mu);
            for (const auto& s : scripts)
                for (const std::string& t : sentOf(*s))
                    if (t.find(part) != std::string::npos) found = s;
            return found != nullptr;
        });
        return found;
    }
    // The five links of a coin's group, by socket kind.
    std::vector<std::shared_ptr<Script>> kindsOf(const char* coin) {
        return {linkWith(sub("subscribe", "trades", coin)), linkWith(std::string(coin) + "\",\"nSigFigs\":4"),
                linkWith(std::string(coin) + "\",\"nSigFigs\":3"), linkWith(std::string(coin) + "\",\"nSigFigs\":2"),
                linkWith(std::string(coin) + "\",\"fast\":true")};
    }

    HyperHub::Sub member(const std::string& coin, std::shared_ptr<std::vector<std::string>> ev,
                         std::shared_ptr<std::mutex> evMu) {
        HyperHub::Sub s;
        s.coin = coin;
        s.onMessage = [ev, evMu, coin](int k, const char* d, std::size_t n) {
            std::lock_guard lock(*evMu);
            ev->push_back(coin + " " + std::to_string(k) + " " + std::string(d, n));
        };
        s.onOpen = [ev, evMu, coin](int k) {
            std::lock_guard lock(*evMu);
            ev->push_back(coin + " open " + std::to_string(k));
        };
        s.onStatus = [ev, evMu, coin](bool on) {
            std::lock_guard lock(*evMu);
            ev->push_back(coin + (on ? " on" : " off"));
        };
        return s;
    }
};

TEST_F(HyperHubTest, GroupsFillFiveThenTheLeastLoaded) {
    auto ev = std::make_shared<std::vector<std::string>>();
    auto evMu = std::make_shared<std::mutex>();
    for (int i = 0; i < 12; ++i) hub->add(member("C" + std::to_string(i), ev, evMu));
    hub->add(member("C7", ev, evMu));   // a coin already held stays in its group
    const auto groups = hub->groupCoins();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0], (std::vector<std::string>{"C0", "C1", "C10", "C2", "C3", "C4"}));
    EXPECT_EQ(groups[1], (std::vector<std::string>{"C11", "C5", "C6", "C7", "C8", "C9"}));
    EXPECT_TRUE(eventually([&] { return linkCount() >= 10; }));
}

TEST_F(HyperHubTest, TextsPerKindJoinsAndLeaves) {
    auto ev = std::make_shared<std::vector<std::string>>();
    auto evMu = std::make_shared<std::mutex>();
    const int a = hub->add(member("BTC", ev, evMu));
    const auto k = kindsOf("BTC");
    for (const auto& s : k) ASSERT_NE(s, nullptr);
    EXPECT_TRUE(k[0]->waitFor([](Script& s) { return s.sent.size() >= 3; }));
    EXPECT_EQ(sentOf(*k[0]), (std::vector<std::string>{sub("subscribe", "l2Book", "BTC"), sub("subscribe", "trades", "BTC"),
                                                       sub("subscribe", "bbo", "BTC")}));
    EXPECT_EQ(sentOf(*k[1]), std::vector<std::string>{sub("subscribe", "l2Book", "BTC", ",\"nSigFigs\":4")});
    EXPECT_EQ(sentOf(*k[2]), std::vector<std::string>{sub("subscribe", "l2Book", "BTC", ",\"nSigFigs\":3")});
    EXPECT_EQ(sentOf(*k[3]), std::vector<std::string>{sub("subscribe", "l2Book", "BTC", ",\"nSigFigs\":2")});
    EXPECT_EQ(sentOf(*k[4]), std::vector<std::string>{sub("subscribe", "l2Book", "BTC", ",\"fast\":true")});
    // Every kind connected and every subscriber told so.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(*evMu);
        return std::count_if(ev->begin(), ev->end(), [](const std::string& e) { return e.find(" open ") != std::string::npos; }) == 5;
    }));

    // A second market of the coin: no texts, online at once.
    const int b = hub->add(member("BTC", ev, evMu));
    {
        std::lock_guard lock(*evMu);
        EXPECT_EQ(std::count(ev->begin(), ev->end(), "BTC on"), 2);
    }
    hub->unsubscribe(b);
    for (const auto& s : k) EXPECT_EQ(sentOf(*s).size(), s == k[0] ? 3u : 1u);

    // A resubscription: unsubscribe then subscribe, book streams only.
    hub->resubscribe("BTC");
    EXPECT_TRUE(k[0]->waitFor([](Script& s) { return s.sent.size() >= 5; }));
    EXPECT_EQ(sentOf(*k[0])[3], sub("unsubscribe", "l2Book", "BTC"));
    EXPECT_EQ(sentOf(*k[0])[4], sub("subscribe", "l2Book", "BTC"));
    EXPECT_TRUE(k[4]->waitFor([](Script& s) { return s.sent.size() >= 3; }));
    EXPECT_EQ(sentOf(*k[4])[1], sub("unsubscribe", "l2Book", "BTC", ",\"fast\":true"));

    // The last market of the coin: all seven streams go.
    hub->unsubscribe(a);
    hub->unsubscribe(a);   // once only
    EXPECT_TRUE(k[0]->waitFor([](Script& s) { return s.sent.size() >= 8; }));
    const auto s0 = sentOf(*k[0]);
    EXPECT_EQ(std::vector<std::string>(s0.begin() + 5, s0.end()),
              (std::vector<std::string>{sub("unsubscribe", "l2Book", "BTC"), sub("unsubscribe", "trades", "BTC"),
                                        sub("unsubscribe", "bbo", "BTC")}));
    for (int i = 1; i < 5; ++i) {
        EXPECT_TRUE(k[i]->waitFor([](Script& s) { return s.sent.size() >= 4; }));
        EXPECT_NE(sentOf(*k[i]).back().find("\"method\":\"unsubscribe\""), std::string::npos);
    }
    EXPECT_TRUE(hub->groupCoins()[0].empty());
}

TEST_F(HyperHubTest, RoutingStatusAndReconnect) {
    auto ev = std::make_shared<std::vector<std::string>>();
    auto evMu = std::make_shared<std::mutex>();
    hub->add(member("BTC", ev, evMu));
    hub->add(member("ETH", ev, evMu));
    const auto k = kindsOf("BTC");
    const auto events = [&] {
        std::lock_guard lock(*evMu);
        return *ev;
    };
    const auto has = [&](const std::string& e) {
        const auto v = events();
        return std::find(v.begin(), v.end(), e) != v.end();
    };
    ASSERT_TRUE(eventually([&] { return has("BTC on") && has("ETH on"); }));
    const std::string now = std::to_string(systemNowMs() - 20);
    const std::string btcBook = R"({"channel":"l2Book","data":{"coin":"BTC","time":)" + now + R"(,"levels":[[],[]]}})";
    k[2]->push(WsRead::Message, btcBook);
    k[0]->push(WsRead::Message, R"({"channel":"pong"})");
    k[0]->push(WsRead::Message, R"({"channel":"trades","data":[{"coin":"ETH","side":"B","px":"1","sz":"1","time":)" + now + "}]}");
    k[4]->push(WsRead::Message, R"({"channel":"l2Book","data":{"coin":"DOGE","time":1}})");
    ASSERT_TRUE(eventually([&] { return hub->sampleCount(2) == 1 && hub->sampleCount(1) == 1; }));
    EXPECT_TRUE(eventually([&] { return has("BTC 2 " + btcBook); }));
    EXPECT_EQ(hub->sampleCount(0), 0u);   // kind 2 is never measured
    for (const std::string& e : events()) {
        EXPECT_EQ(e.find("pong"), std::string::npos) << e;
        EXPECT_EQ(e.find("DOGE"), std::string::npos) << e;   // nobody's coin
    }

    // Socket 0 drops: everyone offline, then back online after the back-off,
    // with the whole subscription sent again.
    const std::size_t made = linkCount();
    k[0]->push(WsRead::Close, "");
    ASSERT_TRUE(eventually([&] { return has("BTC off") && has("ETH off"); }));
    ASSERT_TRUE(eventually([&] { return linkCount() > made; }));
    auto again = link(made);
    ASSERT_TRUE(again->waitFor([](Script& s) { return s.sent.size() >= 6; }));
    EXPECT_EQ(sentOf(*again)[0], sub("subscribe", "l2Book", "BTC"));
    EXPECT_EQ(sentOf(*again)[3], sub("subscribe", "l2Book", "ETH"));
    EXPECT_TRUE(eventually([&] {
        const auto v = events();
        return std::count(v.begin(), v.end(), "BTC on") == 2;
    }));
}

// A frame without a "coin" reaches no member but its time is measured.
TEST_F(HyperHubTest, FrameWithoutACoinCountsForTheLatencyOnly) {
    auto ev = std::make_shared<std::vector<std::string>>();
    auto evMu = std::make_shared<std::mutex>();
    hub->add(member("BTC", ev, evMu));
    const auto k = kindsOf("BTC");
    const auto events = [&] {
        std::lock_guard lock(*evMu);
        return *ev;
    };
    ASSERT_TRUE(eventually([&] {
        const auto v = events();
        return std::find(v.begin(), v.end(), "BTC on") != v.end();
    }));
    const std::string now = std::to_string(systemNowMs() - 20);
    k[0]->push(WsRead::Message, R"({"channel":"l2Book","data":{"time":)" + now + R"(,"levels":[[],[]]}})");
    ASSERT_TRUE(eventually([&] { return hub->sampleCount(0) == 1; }));
    for (const std::string& e : events()) EXPECT_EQ(e.find("l2Book"), std::string::npos) << e;
}

// Hyperliquid takes 2000 texts a minute from one address over all its
// sockets: each socket's texts leave one gap apart, never in one burst.
TEST_F(HyperHubTest, TextsLeaveAtTheExchangesPace) {
    const ExchangeDesc* e = exchangeOf(4);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->coinGroups.textsPerMin, 2000);
    const int sockets = e->coinGroups.maxGroups * HyperHub::kinds;
    const int32_t gap = hub->textGapMs();
    ASSERT_GT(gap, 0);
    // Every socket the hub may open sending as fast as its queue lets it,
    // for a minute: a tenth under the limit.
    PacedTexts q;
    q.gapMs = gap;
    for (int i = 0; i < 5000; ++i) q.push(0, "t");
    int sent = 0;
    PacedTexts::Out o;
    int64_t wait = 0;
    for (int64_t now = 0; now < 60000; now += std::max<int64_t>(wait, 1))
        while (q.takeDue(now, o, wait)) ++sent;
    EXPECT_LE(sent * sockets, 2000 * 10 / 11 + sockets);
    EXPECT_GE(sent * sockets, 2000 * 8 / 10);   // and not far under it

    // The hub's own sockets: with the clock held, one text per socket; the
    // next one only when a gap has passed.
    freezeClock();
    auto ev = std::make_shared<std::vector<std::string>>();
    auto evMu = std::make_shared<std::mutex>();
    hub->add(member("BTC", ev, evMu));
    hub->add(member("ETH", ev, evMu));
    // Socket kind 0: its first text is BTC's plain book.
    const std::shared_ptr<Script> k0 = linkWith(sub("subscribe", "l2Book", "BTC"));
    ASSERT_NE(k0, nullptr);
    const std::vector<std::shared_ptr<Script>> k{k0};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));   // a burst would be here by now
    EXPECT_EQ(sentOf(*k[0]).size(), 1u);
    offsetMs->store(gap - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sentOf(*k[0]).size(), 1u);
    offsetMs->store(gap);
    ASSERT_TRUE(k[0]->waitFor([](Script& s) { return s.sent.size() >= 2; }));
    EXPECT_EQ(sentOf(*k[0]).size(), 2u);
    // The rest in order, one gap each.
    for (int n = 3; n <= 6; ++n) {
        offsetMs->store(int64_t{gap} * (n - 1));
        ASSERT_TRUE(k[0]->waitFor([n](Script& s) { return s.sent.size() >= static_cast<std::size_t>(n); }));
    }
    EXPECT_EQ(sentOf(*k[0]), (std::vector<std::string>{sub("subscribe", "l2Book", "BTC"), sub("subscribe", "trades", "BTC"),
                                                       sub("subscribe", "bbo", "BTC"), sub("subscribe", "l2Book", "ETH"),
                                                       sub("subscribe", "trades", "ETH"), sub("subscribe", "bbo", "ETH")}));
}

TEST_F(HyperHubTest, ScansOfFrames) {
    std::string_view coin;
    const std::string f = R"({"channel":"trades","data":[{"coin":"@107","time":1700000000123}]})";
    ASSERT_TRUE(hyperFrameCoin(f.data(), f.size(), coin));
    EXPECT_EQ(coin, "@107");
    EXPECT_EQ(hyperFrameTime(f.data(), f.size(), "trades"), 1700000000123);
    EXPECT_EQ(hyperFrameTime(f.data(), f.size(), "l2Book"), 0);
    const std::string open = R"({"coin":"BTC)";
    ASSERT_TRUE(hyperFrameCoin(open.data(), open.size(), coin));
    EXPECT_EQ(coin, "BTC");
    const std::string none = R"({"channel":"pong","coin": "BTC"})";
    EXPECT_FALSE(hyperFrameCoin(none.data(), none.size(), coin));
    const std::string noTime = R"({"channel":"l2Book","data":{}})";
    EXPECT_EQ(hyperFrameTime(noTime.data(), noTime.size(), "l2Book"), 0);
}

TEST_F(HyperHubTest, LatencySummaryOnceAMinute) {
    freezeClock();
    EXPECT_EQ(hub->noteLatency(0, 100, 850), "");   // starts the minute
    EXPECT_EQ(hub->noteLatency(0, 103, 10), "");
    offsetMs->store(59999);
    EXPECT_EQ(hub->noteLatency(0, 110, 10), "");
    auto ev = std::make_shared<std::vector<std::string>>();
    auto evMu = std::make_shared<std::mutex>();
    hub->add(member("BTC", ev, evMu));
    offsetMs->store(60000);
    // The sample that completes the minute is counted as well.
    EXPECT_EQ(hub->noteLatency(0, 100, 0),
              "Hyperliquid поток: от биржи до нас (сверх лучшего 100 мс); стакан 20 ур.: медиана 3, 95% 10, "
              "макс 10 мс (4); разбор одного до 0 мс; групп сокетов 1");
    EXPECT_EQ(hub->sampleCount(0), 0u);
    hub->noteLatency(1, 40, 2500);
    hub->noteLatency(2, 50, 0);
    offsetMs->store(120000);
    EXPECT_EQ(hub->noteLatency(2, 70, 0),
              "Hyperliquid поток: от биржи до нас (сверх лучшего 40 мс); стакан быстрый: медиана 0, 95% 0, макс 0 мс "
              "(1); сделки: медиана 30, 95% 30, макс 30 мс (2); разбор одного до 2 мс; групп сокетов 1");
}

// ---- the feed ----

struct HyperFeedTest : HyperHubTest {
    std::shared_ptr<Market> market(const char* coin) {
        SymbolInfo info;
        info.market = 4;
        info.symbol = coin;
        return std::make_shared<Market>(info);
    }
};

TEST_F(HyperFeedTest, StatusBookResubscribeAndLeave) {
    auto m1 = market("BTC");
    auto f1 = std::make_unique<HyperFeed>(m1, std::make_unique<HyperProto>(4), hub);
    const auto k = kindsOf("BTC");
    const auto shows = [](Market& m, int state, const std::wstring& text) {
        std::lock_guard lk(m.mu);
        return m.state.load() == state && m.status == text;
    };
    // Socket 0 is up, but no book came yet: nobody keeps one.
    ASSERT_TRUE(eventually([&] { return shows(*m1, 0, L"загрузка стакана…"); }));
    // A second market on a group whose socket 0 is up: loading at once.
    auto m2 = market("ETH");
    auto f2 = std::make_unique<HyperFeed>(m2, std::make_unique<HyperProto>(4), hub);
    EXPECT_TRUE(shows(*m2, 0, L"загрузка стакана…"));

    k[0]->push(WsRead::Message, R"({"channel":"l2Book","data":{"coin":"BTC","time":5,"levels":[[{"px":"100","sz":"1","n":1}],[{"px":"101","sz":"2","n":1}]]}})");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lk(m1->mu);
        return m1->bids.size() == 1 && m1->asks.size() == 1;
    }));
    ASSERT_TRUE(eventually([&] { return shows(*m1, 1, L"онлайн"); }));
    EXPECT_TRUE(shows(*m2, 0, L"загрузка стакана…"));
    EXPECT_GT(m1->delayAtMs.load(), 0);   // the frame's time gave a delay sample
    EXPECT_GE(m1->bookDelayMs.load(), 0);

    // The resubscribe flag: frames of other kinds leave it; the next socket-0 frame takes it.
    m1->resubscribe = true;
    k[1]->push(WsRead::Message, R"({"channel":"l2Book","data":{"coin":"BTC","time":6,"levels":[[],[]]}})");
    // Both books are on kind 1 before the pair is asked for, so the pair comes last.
    EXPECT_TRUE(eventually([&] { return sentOf(*k[1]).size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(m1->resubscribe.load());
    k[0]->push(WsRead::Message, R"({"channel":"bbo","data":{"coin":"BTC","time":7,"bbo":[null,null]}})");
    // Kind 1 has sent BTC's and ETH's books, then the pair.
    ASSERT_TRUE(k[1]->waitFor([](Script& s) { return s.sent.size() >= 4; }));
    EXPECT_FALSE(m1->resubscribe.load());
    const auto s1 = sentOf(*k[1]);
    EXPECT_EQ(s1[2], sub("unsubscribe", "l2Book", "BTC", ",\"nSigFigs\":4"));
    EXPECT_EQ(s1[3], sub("subscribe", "l2Book", "BTC", ",\"nSigFigs\":4"));

    // Leaving: the coin's seven streams go on the sockets still connected.
    ASSERT_TRUE(k[2]->waitFor([](Script& s) { return s.sent.size() >= 2; }));   // BTC's and ETH's books
    const std::size_t before = sentOf(*k[2]).size();
    f1.reset();
    // A keep-alive ping may come in between (the fake sleeps take 1 ms each).
    const std::string leave = sub("unsubscribe", "l2Book", "BTC", ",\"nSigFigs\":3");
    EXPECT_TRUE(k[2]->waitFor([&](Script& s) {
        return std::find(s.sent.begin() + static_cast<std::ptrdiff_t>(before), s.sent.end(), leave) != s.sent.end();
    }));
    f2.reset();
}

}  // namespace
