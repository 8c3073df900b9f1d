/*
 * Checks how Feed::socketLoop connects, retries and stops, with scripted peers in place of the
 * network and a fake clock in place of real waiting. LoopFeed runs the loop on its own thread for
 * each start(), a Script per host decides what the peer does, and the clock records each nap with
 * the market's state and text at that moment. Tests sort these naps by mark, the attempt they
 * follow, and compare the sums with the expected delays. A feed is destroyed before its naps are
 * read, so that no thread is still adding to them.
 */
#include "marketdata/feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/market.h"
#include "core/thread_guard.h"
#include "feed_fakes.h"
#include "net/exchanges.h"
#include "net/socks_bridge.h"
#include "net/websocket.h"

namespace {

const std::wstring kNoLink = L"нет связи, повтор через ";

// Runs one socketLoop per start() on threads of its own.
struct LoopFeed final : Feed {
    struct Conn {
        std::wstring host;
        bool primary = true;
        int pingMs = 0;
    };

    LoopFeed(std::shared_ptr<Market> m, std::atomic<int>& ended) : Feed(std::move(m)), ended_(ended) {}
    // Called here because the socket threads use keep, hook and mu, which are gone by the time the
    // base destructor runs.
    ~LoopFeed() override { closeSockets(); }

    // Set before start(): message text -> keep the connection; the before-connect hook.
    std::function<bool(const std::string&)> keep = [](const std::string&) { return true; };
    // Left empty, it makes start() pass an empty BeforeConnect, so the loop runs without a hook.
    std::function<bool(LoopFeed&)> hook;

    std::atomic<int> opened{0};
    std::mutex mu;
    std::vector<std::wstring> openedHosts;   // under mu

    void start(const Conn& c) {
        // c is copied into the thread: callers pass a temporary that ends with the start() call.
        threads.emplace_back([this, c] {
            runGuarded("test socket", [&] {
                socketLoop(
                    c.host, 443, L"/ws", c.primary,
                    [this](WebSocket& ws) {
                        {
                            std::lock_guard lock(mu);
                            // Recorded before opened goes up, so a test that sees opened at 1
                            // finds the host in the list.
                            openedHosts.push_back(ws.host);
                        }
                        ++opened;
                    },
                    [this](const char* d, std::size_t n, WebSocket&) { return keep(std::string(d, n)); },
                    [] { return std::string("ping"); }, c.pingMs,
                    hook ? BeforeConnect([this] { return hook(*this); }) : BeforeConnect());
            });
            // Counted after socketLoop has returned, which lets a test verify that destroying the
            // feed waited for its threads.
            ++ended_;
        });
    }

private:
    std::atomic<int>& ended_;
};

int opensOf(Script& s) {
    std::lock_guard lock(s.mu);
    return s.opens;
}

struct FeedLoop : ::testing::Test {
    NetLines quiet;   // failed connects and drops write network-log lines
    HostScripts peers;
    FakeFeedClock clock;
    std::shared_ptr<Market> market = std::make_shared<Market>();
    std::atomic<int> ended{0};

    // Tells the clock which market to record with each nap; a test that replaces market has to set
    // this again.
    void SetUp() override { clock.watch = market; }

    // Naps are grouped by the connect attempt (the peer's open count) they follow.
    void markByOpens(const std::shared_ptr<Script>& s) {
        // A nap marked k was taken after the k-th open and before the next one, so the sum for k
        // is the delay after attempt k.
        clock.mark = [s] { return opensOf(*s); };
    }
    std::unique_ptr<LoopFeed> makeFeed() { return std::make_unique<LoopFeed>(market, ended); }
};

TEST_F(FeedLoop, FailedConnectsBackOffToFifteenSeconds) {
    struct Case {
        const char* host;
        bool primary;
    };
    const Case cases[] = {{"a.backoff-primary.example", true}, {"a.backoff-second.example", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // A fresh market per case, so that the text, state and version left by the primary socket
        // are not taken for the second one's.
        market = std::make_shared<Market>();
        clock.watch = market;
        const std::wstring host(c.host, c.host + std::strlen(c.host));
        auto s = peers.of(host);
        s->upgrade = {false, 0, 12029, L""};
        markByOpens(s);
        // The clock serves both cases and keeps all naps; reading starts from this index.
        const std::size_t napsBefore = clock.naps().size();
        auto feed = makeFeed();
        feed->start({host, c.primary});
        // The seventh open proves that the sixth delay is complete; the sums below use marks 1 to
        // 6 only.
        ASSERT_TRUE(waitUntil([&] { return opensOf(*s) >= 7; }));
        feed.reset();

        std::map<int, int64_t> slept;
        std::map<int, std::wstring> text;
        std::map<int, int32_t> state;
        const auto naps = clock.naps();
        for (std::size_t i = napsBefore; i < naps.size(); ++i) {
            const auto& n = naps[i];
            // A delay is made of 100 ms steps: 1000 ms shows up as ten naps with the same mark.
            EXPECT_EQ(n.ms, 100);
            slept[n.mark] += n.ms;
            text[n.mark] = n.status;
            state[n.mark] = n.state;
        }
        // The delay doubles from one second and is cut at 15: 1, 2, 4, 8, then 15 in place of 16,
        // and it stays there.
        const int64_t want[] = {1000, 2000, 4000, 8000, 15000, 15000};
        for (int k = 1; k <= 6; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(slept[k], want[k - 1]);
            // Only the primary socket reports its failures in the market. The second one follows
            // the same delays but leaves the state at 0 and the first text in place.
            if (c.primary) {
                EXPECT_EQ(state[k], -1);
                EXPECT_EQ(text[k], kNoLink + std::to_wstring(want[k - 1] / 1000) + L" с");
            } else {
                EXPECT_EQ(state[k], 0);
                EXPECT_EQ(text[k], L"подключение…");
            }
        }
        if (!c.primary) {
            // Still 0: failures of a second socket do not mark the market as changed.
            EXPECT_EQ(market->version.load(), 0u);
        }
        // Checks the one finished thread and zeroes the counter for the next case.
        EXPECT_EQ(ended.exchange(0), 1);
    }
}

TEST_F(FeedLoop, FirstRetryDelayJitterFloorAndText) {
    struct Case {
        const char* name;
        const char* host;
        uint32_t rand;
        bool bridgeFailed;
        int steps;       // waits of 100 ms
        std::wstring text;
    };
    // The factor is 75 + rand % 51 percent, applied to 1000 ms. Rand 5 gives 80 %, 800 ms, eight
    // steps, and the text cuts 0.8 s down to "0 с"; rand 50 gives 1250 ms, where the half step is
    // dropped and twelve remain; rand 51 wraps to 75 %. For the Kraken host the base is 5000 ms
    // before the factor: 3750 ms, 37 steps, "3 с".
    const Case cases[] = {
        {"factor 75 %: at least seven steps", "a.jitter75.example", 0, false, 7, kNoLink + L"0 с"},
        {"factor 80 % of one second shows 0 s", "a.jitter80.example", 5, false, 8, kNoLink + L"0 с"},
        {"factor 100 %", "a.jitter100.example", 25, false, 10, kNoLink + L"1 с"},
        {"factor 125 %", "a.jitter125.example", 50, false, 12, kNoLink + L"1 с"},
        {"the factor wraps at 51", "a.jitter-wrap.example", 51, false, 7, kNoLink + L"0 с"},
        {"a Kraken host waits at least 5 s", "ws.kraken.com", 0, false, 37, kNoLink + L"3 с"},
        {"the bridge could not reach the host", "a.proxy-blame.example", 25, true, 10,
         L"прокси не пускает к бирже, повтор через 1 с"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        market = std::make_shared<Market>();
        clock.watch = market;
        clock.randValue = c.rand;
        // Noted before the loop starts, so that the first failed connect already finds it. Each
        // case uses a host of its own, which keeps this note away from the others.
        if (c.bridgeFailed) bridgeNoteFailure(c.host);
        const std::wstring host(c.host, c.host + std::strlen(c.host));
        auto s = peers.of(host);
        s->upgrade = {false, 0, 12029, L""};
        markByOpens(s);
        const std::size_t napsBefore = clock.naps().size();
        auto feed = makeFeed();
        feed->start({host});
        ASSERT_TRUE(waitUntil([&] { return opensOf(*s) >= 2; }));
        feed.reset();
        int steps = 0;
        const auto naps = clock.naps();
        for (std::size_t i = napsBefore; i < naps.size(); ++i) {
            // Opens may have gone past 2 before the feed was destroyed; naps after later attempts
            // belong to longer delays.
            if (naps[i].mark != 1) continue;
            ++steps;
            EXPECT_EQ(naps[i].status, c.text);
            EXPECT_EQ(naps[i].state, -1);
        }
        EXPECT_EQ(steps, c.steps);
    }
}

TEST_F(FeedLoop, OnlyAConnectionOlderThanThirtySecondsResetsTheBackoff) {
    auto s = peers.of(L"a.lived.example");
    markByOpens(s);
    auto feed = makeFeed();
    feed->start({L"a.lived.example"});
    // Seconds each connection lives. The first two last 10 s, so the delay grows from 1000 to 2000
    // ms; the third lasts 31 s and starts again at 1000. The five short ones after it climb from
    // 2000 to the 15000 limit.
    const int livedS[] = {10, 10, 31, 10, 10, 10, 10, 10};
    const int64_t wantMs[] = {1000, 2000, 1000, 2000, 4000, 8000, 15000, 15000};
    for (int i = 0; i < 8; ++i) {
        // Waits for the receive as well as the open: moving the clock any earlier might not count
        // as lifetime of this connection.
        ASSERT_TRUE(s->waitFor([&](Script& x) { return x.opens == i + 1 && x.inReceive; }, 20000)) << i;
        EXPECT_EQ(market->state.load(), 1);
        // The clock moves before the close is pushed, since the loop can measure the lifetime as
        // soon as it reads the close.
        clock.now += livedS[i] * 1000;
        s->push(WsRead::Close, "");
    }
    // The ninth open shows that the eighth delay has run in full.
    ASSERT_TRUE(s->waitFor([](Script& x) { return x.opens == 9; }, 20000));
    feed.reset();
    auto slept = clock.sleptByMark();
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(slept[k], wantMs[k - 1]) << "after connection " << k;
}

TEST_F(FeedLoop, RefusedMessageReconnectsAtOnceShowingTheBookLoads) {
    auto s = peers.of(L"a.quick.example");
    markByOpens(s);
    auto feed = makeFeed();
    // Returning false refuses the message, and the loop then leaves the connection.
    feed->keep = [](const std::string& msg) { return msg != "gap"; };
    feed->start({L"a.quick.example"});
    ASSERT_TRUE(s->waitFor([](Script& x) { return x.opens == 1 && x.inReceive; }, 20000));
    // An accepted message first: the connection must survive it, so the reconnect below is due to
    // "gap" alone.
    s->push(WsRead::Message, "ok");
    s->push(WsRead::Message, "gap");
    ASSERT_TRUE(s->waitFor([](Script& x) { return x.opens == 2 && x.inReceive; }, 20000));
    // A drop now backs off from the first step: the quick reconnect used none.
    s->push(WsRead::Close, "");
    ASSERT_TRUE(s->waitFor([](Script& x) { return x.opens == 3; }, 20000));
    feed.reset();

    std::vector<FakeFeedClock::Nap> quick;
    for (const auto& n : clock.naps())
        if (n.mark == 1) quick.push_back(n);
    // Two steps of 100 ms: the quick reconnect takes 200 ms instead of the first back-off second.
    ASSERT_EQ(quick.size(), 2u);
    for (const auto& n : quick) {
        // Nobody keeps the book until the next connection loads it.
        EXPECT_EQ(n.ms, 100);
        EXPECT_EQ(n.state, 0);
        EXPECT_EQ(n.status, L"загрузка стакана…");
    }
    EXPECT_EQ(clock.sleptByMark()[2], 1000);
}

// A peer that breaks continuity on every connection: one quick resync, then
// the back-off with a resync text (never a no-link text: the link is fine).
// The connects stay far below the domain's budget, which the order socket of
// the exchange shares.
TEST_F(FeedLoop, EndlessResyncsBackOffAfterTheSecond) {
    // A host of no exchange: the process-wide connect pacer of the real
    // domain stays untouched; the limit it is held against is Binance's.
    auto s = peers.of(L"a.endless-resync.example");
    markByOpens(s);
    auto feed = makeFeed();
    feed->keep = [](const std::string& msg) { return msg != "gap"; };
    feed->start({L"a.endless-resync.example"});
    const int64_t t0 = clock.now.load();
    const int connects = 40;
    for (int i = 1; i <= connects; ++i) {
        ASSERT_TRUE(s->waitFor([&](Script& x) { return x.opens == i && x.inReceive; }, 20000)) << i;
        // The last connection stays up, so 40 connects have 39 delays between them; the rate below
        // divides by the same number.
        if (i == connects) break;
        clock.now += 50;   // each connection lives 50 ms
        s->push(WsRead::Message, "gap");
    }
    // Read before the feed is destroyed, so it covers the time up to the last connect only.
    const int64_t spentMs = clock.now.load() - t0;
    feed.reset();

    auto slept = clock.sleptByMark();
    // The first gap gets the quick 200 ms. From the second on the normal ladder runs, starting at
    // 1000 ms and ending at 15000.
    const int64_t want[] = {200, 1000, 2000, 4000, 8000, 15000, 15000};
    for (int k = 1; k <= 7; ++k) EXPECT_EQ(slept[k], want[k - 1]) << "after connection " << k;
    for (const auto& n : clock.naps()) {
        // The first resync shows the loading text, checked in the test above; the resync text
        // starts with the second.
        if (n.mark < 2) continue;
        EXPECT_EQ(n.state, 0) << n.mark;
        EXPECT_EQ(n.status, L"пересинхронизация стакана…") << n.mark;
    }
    // Connects per minute against the exchange's pace of stream connections.
    const ExchangeDesc* binance = exchangeOf(0);
    ASSERT_NE(binance, nullptr);
    // One market's resyncs take at most a fifth of the domain's budget.
    const double perMinute = (connects - 1) * 60000.0 / static_cast<double>(spentMs);
    const double budgetPerMinute = static_cast<double>(binance->pace.capPerTenMin) / 10;
    std::printf("endless resyncs: %.1f connects a minute (domain budget %.1f)\n", perMinute, budgetPerMinute);
    EXPECT_LE(perMinute, 5.0);
    EXPECT_LE(perMinute * 5, budgetPerMinute);
}

// A connection that lived past 30 s resets the run: its gap is a quick one.
TEST_F(FeedLoop, ResyncAfterALongLivedConnectionIsQuickAgain) {
    auto s = peers.of(L"a.resync-reset.example");
    markByOpens(s);
    auto feed = makeFeed();
    feed->keep = [](const std::string& msg) { return msg != "gap"; };
    feed->start({L"a.resync-reset.example"});
    // The third connection lives 31000 ms, so its gap costs 200 ms again instead of 2000, and the
    // two after it restart the ladder at 1000 and 2000.
    const int livedMs[] = {10, 10, 31000, 10, 10};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(s->waitFor([&](Script& x) { return x.opens == i + 1 && x.inReceive; }, 20000)) << i;
        clock.now += livedMs[i];
        s->push(WsRead::Message, "gap");
    }
    ASSERT_TRUE(s->waitFor([](Script& x) { return x.opens == 6; }, 20000));
    feed.reset();
    auto slept = clock.sleptByMark();
    const int64_t want[] = {200, 1000, 200, 1000, 2000};
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(slept[k], want[k - 1]) << "after connection " << k;
}

TEST_F(FeedLoop, DestroyingInsideReceiveClosesTheSocketsAndWaitsForEveryThread) {
    auto a = peers.of(L"a.destroy-ping.example");
    auto b = peers.of(L"a.destroy-quiet.example");
    clock.pauseUs = 1000;
    auto feed = makeFeed();
    // Two sockets in different waits: one pings every 300 ms and wakes up between receives, the
    // other just sits in its receive.
    feed->start({L"a.destroy-ping.example", true, 300});
    feed->start({L"a.destroy-quiet.example", false, 0});
    // A ping already sent and the socket back in its receive: the keep-alive is known to be
    // running when the feed is destroyed.
    ASSERT_TRUE(a->waitFor(
        [](Script& x) {
            return x.inReceive && std::find(x.sent.begin(), x.sent.end(), "ping") != x.sent.end();
        },
        20000));
    ASSERT_TRUE(b->waitFor([](Script& x) { return x.inReceive; }, 20000));
    feed.reset();
    // Read right after reset() with no waiting, so both threads must have ended before the
    // destructor returned.
    EXPECT_EQ(ended.load(), 2);
    for (Script* s : {a.get(), b.get()}) {
        std::lock_guard lock(s->mu);
        // Woken out of its receive: the close came from outside the socket thread.
        EXPECT_EQ(s->wakes, 1);
        EXPECT_TRUE(s->isShut);
        EXPECT_FALSE(s->inReceive);
    }
    for (const auto& n : clock.naps()) EXPECT_EQ(n.ms, 100);   // keep-alive steps only
}

TEST_F(FeedLoop, BeforeConnectHookRefusesOrPointsElsewhere) {
    auto a = peers.of(L"a.hook.example");
    auto b = peers.of(L"b.hook-target.example");
    std::atomic<int> calls{0};
    // Marked by hook calls and not by opens, because a refused attempt opens nothing and would
    // leave the count at 0.
    clock.mark = [&calls] { return calls.load(); };
    auto feed = makeFeed();
    feed->hook = [&calls](LoopFeed& f) {
        // The first call refuses, the second one redirects. The endpoint fields are written under
        // endpointLock, as the socket thread's side shares them.
        if (++calls == 1) return false;
        std::lock_guard lock(f.endpointLock);
        f.endpointHost = L"b.hook-target.example";
        f.endpointPath = L"/other";
        f.endpointPort = 9443;
        return true;
    };
    feed->start({L"a.hook.example"});
    ASSERT_TRUE(waitUntil([&] { return feed->opened.load() == 1; }));
    {
        std::lock_guard lock(feed->mu);
        EXPECT_EQ(feed->openedHosts, std::vector<std::wstring>{L"b.hook-target.example"});
    }
    feed.reset();
    // The host given to start() was not contacted at all: the refused attempt stopped before
    // connecting, and the next one went to the hook's host.
    EXPECT_EQ(opensOf(*a), 0);
    EXPECT_EQ(opensOf(*b), 1);
    auto slept = clock.sleptByMark();
    EXPECT_EQ(slept[1], 1000);   // a refusing hook backs off as a failed connect does
    for (const auto& n : clock.naps()) {
        if (n.mark == 1) {
            EXPECT_EQ(n.status, kNoLink + L"1 с");
        }
    }
}

TEST(RetryText, NamesTheProxyOnlyAfterABridgeFailure) {
    // The note is kept per host: the second host below has none and gets the plain no-link text,
    // although a bridge failure was recorded in the same process.
    bridgeNoteFailure("a.retry-text-proxy.example");
    EXPECT_EQ(retryText("a.retry-text-proxy.example", 4), L"прокси не пускает к бирже, повтор через 4 с");
    EXPECT_EQ(retryText("a.retry-text-direct.example", 15), L"нет связи, повтор через 15 с");
}

}  // namespace
