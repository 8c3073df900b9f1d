// The private stream of Binance futures over WinHTTP against the scripted
// exchange (tests/servers: the listen key on the private role, the user-data
// sockets on the WebSocket role): the stream opens both sockets on one
// listen key, an order placed through the connector comes back as the
// exchange's "ORDER_TRADE_UPDATE" push and tells the live account, and an
// expired listen key makes the stream reconnect with a new one, and a
// dropped stream waits 5, 10 and 20 s (on the loop's own clock) while the
// exchange refuses its listen keys, then comes back; Bybit's
// stream logs in, subscribes on the exchange's acknowledgement and gets its
// order pushes, and a refused login breaks the stream with the exchange's
// words; OKX's stream subscribes its four channels once after the login, and
// Bitget's sends its nine futures channels on the login's acknowledgement;
// Gate's futures stream reads the user id and subscribes each channel signed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/priv_sockets.h"
#include "accounts/priv_stream.h"
#include "core/markets.h"
#include "net/clock.h"
#include "net/host_limits.h"
#include "net/hosts.h"
#include "net/http.h"
#include "net/websocket.h"
#include "okx_symbols.h"
#include "priv_stream_watch.h"
#include "rest_venue.h"
#include "test_servers.h"
#include "venues/binance_live.h"
#include "venues/bitget_live.h"
#include "venues/bybit_live.h"
#include "venues/gate_live.h"
#include "venues/okx_live.h"

namespace {

constexpr const char* secret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";

class PrivStreamWire : public ::testing::Test, protected PrivStreamWatch {
protected:
    void SetUp() override {
        const int port = testsrv::privatePort();
        const int ws = testsrv::envPort("VD_WS_PORT");
        if (port == 0 || ws == 0) GTEST_SKIP() << "local test servers not running (run under the harness)";
        const std::string rest = " localhost:" + std::to_string(port) + "\n";
        const std::string stream = " localhost:" + std::to_string(ws) + "\n";
        setHostMapText("fapi.binance.com" + rest + "fstream.binance.com" + stream + "api.bybit.com" + rest +
                       "stream.bybit.com" + stream + "www.okx.com" + rest + "ws.okx.com" + stream + "api.bitget.com" + rest + "ws.bitget.com" + stream + "api.gateio.ws" + rest + "fx-ws.gateio.ws" + stream);
        restHook = httpCall;
        HostLimits::instance().forgetAll();
        clockOffsetMs = 0;
        clockRetryAt = 0;
        account = freshAccountName();
        install([this] { return venue; });
    }
    void TearDown() override {
        EXPECT_TRUE(stop(stream));
        if (testsrv::privatePort() == 0) return;
        HostLimits::instance().forgetAll();
        restHook = nullptr;
        setHostMapText("");
    }
    // How often the WebSocket role recorded the text under the tag (every
    // connection of the run, so tests compare with a count taken before).
    static long recorded(const std::string& tag, const std::string& text) {
        const auto texts = testsrv::wsLog(tag);
        return static_cast<long>(std::count(texts.begin(), texts.end(), text));
    }
    std::vector<testsrv::PrivateRequest> listenKeys() const {
        std::vector<testsrv::PrivateRequest> out;
        for (auto& r : testsrv::privateRequests("/fapi/v1/listenKey"))
            if (r.account == account) out.push_back(r);
        return out;
    }

    std::string account;
    std::shared_ptr<Venue> venue;
    std::shared_ptr<PrivStream> stream;
};

Exch market(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}
Exch bnf() { return market("BNF"); }

TEST_F(PrivStreamWire, AnOrderComesBackOverBothSocketsOfOneListenKey) {
    ASSERT_TRUE(testsrv::privateAccount(account, 1000, std::string("\"secret\":\"") + secret + "\""));
    auto bn = std::make_shared<BinanceLive>(account, secret, false);
    venue = bn;
    stream = PrivStream::start(bnf());
    ASSERT_TRUE(waitFor([&] { return count("BNF: приватный поток открыт (сокетов 2)") == 1; })) << log.size();
    const auto keys = listenKeys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].method, "POST");
    // Both sockets were opened on the key the exchange gave.
    const auto opened = testsrv::wsLog("/ws/listenKey");
    EXPECT_GE(std::count(opened.begin(), opened.end(), "<open>"), 2);
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(marks, std::vector<bool>{true});
    }
    const SymbolInfo s = btcFutures();
    bn->limit(s, true, 100, 0.5, false);
    // One push per socket.
    EXPECT_TRUE(waitFor([&] { return events >= 2; }));
    bn->cancel(s, UOrder{.id = bn->lastOrderId});
    EXPECT_TRUE(waitFor([&] { return events >= 4; }));
    std::lock_guard lock(mu);
    EXPECT_TRUE(journal.empty());
}

TEST_F(PrivStreamWire, AnExpiredListenKeyReconnectsWithANewOne) {
    ASSERT_TRUE(testsrv::privateAccount(account, 1000,
                                        std::string("\"secret\":\"") + secret + "\",\"listen_key_life_ms\":1500"));
    venue = std::make_shared<BinanceLive>(account, secret, false);
    stream = PrivStream::start(bnf());
    ASSERT_TRUE(waitFor([&] { return count("BNF: приватный поток открыт (сокетов 2)") == 2; }, 30000));
    std::lock_guard lock(mu);
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal[0], "E Binance: listenKeyExpired");
    bool broke = false;
    for (const std::string& l : log)
        broke = broke || l.find("BNF: приватный поток прервался через ") == 0 &&
                             l.find(" с — биржа ответила: Binance: listenKeyExpired") != std::string::npos;
    EXPECT_TRUE(broke);
    EXPECT_GE(listenKeys().size(), 2u);
    EXPECT_GE(marks.size(), 3u);   // up, down, up again
}

TEST_F(PrivStreamWire, ADroppedStreamWaitsFiveTenAndTwentySecondsAndComesBack) {
    const std::string setup = std::string("\"secret\":\"") + secret + "\"";
    ASSERT_TRUE(testsrv::privateAccount(account, 1000, setup));
    venue = std::make_shared<BinanceLive>(account, secret, false);
    // The loop's clock moves by its own sleeps alone: its waits take no real time.
    struct Clock {
        std::atomic<std::int64_t> now{1700000000000};
        std::vector<std::int64_t> cycles;   // the clock as each cycle asks for its sockets (fixture's mu)
        std::int64_t brokeAt = 0;
    };
    auto clock = std::make_shared<Clock>();
    PrivEnv& e = privEnv();
    e.now = [clock] { return clock->now.load(); };
    e.sleep = [clock](std::int64_t ms) {
        clock->now += ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    e.plan = [this, clock](Venue* v, Exch m) {
        add([&] { clock->cycles.push_back(clock->now.load()); });
        return privSpec(v, m);
    };
    e.log = [this, clock](const std::string& t, bool) {
        add([&] {
            if (t.find("прервался") != std::string::npos) clock->brokeAt = clock->now.load();
            log.push_back(t);
        });
    };
    stream = PrivStream::start(bnf());
    ASSERT_TRUE(waitFor([&] { return count("BNF: приватный поток открыт (сокетов 2)") == 1; }));
    // The next two listen keys are refused, and the open sockets drop.
    testsrv::PrivateRule refuse;
    refuse.path = "/fapi/v1/listenKey";
    refuse.method = "POST";
    refuse.account = account;
    refuse.times = 2;
    refuse.refuse = "permission";
    ASSERT_TRUE(testsrv::privateRules({refuse}));
    ASSERT_TRUE(testsrv::privateAccount(account, 1000, setup + ",\"stream_drops\":1"));
    ASSERT_TRUE(waitFor([&] { return count("BNF: приватный поток открыт (сокетов 2)") == 2; }));

    std::lock_guard lock(mu);
    ASSERT_EQ(clock->cycles.size(), 4u);
    EXPECT_GT(clock->brokeAt, clock->cycles[0]);
    EXPECT_EQ(clock->cycles[1] - clock->brokeAt, 5000);
    EXPECT_EQ(clock->cycles[2] - clock->cycles[1], 10000);
    EXPECT_EQ(clock->cycles[3] - clock->cycles[2], 20000);
    std::vector<std::string> lines;   // from the break on
    for (const std::string& l : log)
        if (!lines.empty() || l.rfind("BNF: приватный поток прервался через ", 0) == 0) lines.push_back(l);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find(" с — сокет закрылся (причина — строкой выше: биржа закрыла с кодом или обрыв)"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1], "BNF: приватный поток — HTTP 401: permission denied, повтор через 10 с");
    EXPECT_EQ(lines[2], "BNF: приватный поток — HTTP 401: permission denied, повтор через 20 с");
    EXPECT_EQ(lines[3], "BNF: приватный поток открыт (сокетов 2)");
    EXPECT_EQ(std::count(marks.begin(), marks.end(), true), 2);
    EXPECT_TRUE(marks.back());
    EXPECT_EQ(listenKeys().size(), 4u);
}

TEST_F(PrivStreamWire, BybitSubscribesAfterItsLoginAndGetsItsOrders) {
    const std::string bySecret = "bybit-test-secret-0123456789";
    ASSERT_TRUE(testsrv::privateAccount(account, 1000, "\"secret\":\"" + bySecret + "\""));
    auto by = std::make_shared<BybitLive>(account, bySecret);
    venue = by;
    const std::string sub = R"({"op":"subscribe","args":["order","execution","position","wallet"]})";
    const long before = recorded("/v5/private", sub);
    stream = PrivStream::start(market("BYF"));
    ASSERT_TRUE(waitFor([&] { return count("BYF: приватный поток открыт (сокетов 1)") == 1; }));
    SymbolInfo s = btcFutures();
    s.market = market("BYF");
    // The subscription follows the login's acknowledgement.
    for (int i = 0; i < 200 && recorded("/v5/private", sub) == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The exchange notes the account's orders on its first push round after
    // the subscription; what comes later is pushed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    by->limit(s, true, 90, 0.5, false);
    EXPECT_TRUE(waitFor([&] { return events >= 1; }));
    std::lock_guard lock(mu);
    EXPECT_TRUE(journal.empty());
}

TEST_F(PrivStreamWire, ARefusedBybitLoginBreaksTheStreamWithTheExchangesWords) {
    const std::string bySecret = "bybit-test-secret-0123456789";
    ASSERT_TRUE(testsrv::privateAccount(account, 1000, "\"secret\":\"" + bySecret + "\""));
    testsrv::PrivateRule refuse;
    refuse.path = "/v5/private";
    refuse.method = "auth";
    refuse.account = account;
    refuse.refuse = "permission";
    ASSERT_TRUE(testsrv::privateRules({refuse}));
    venue = std::make_shared<BybitLive>(account, bySecret);
    stream = PrivStream::start(market("BYF"));
    ASSERT_TRUE(waitFor([&] { return answerEndLine(log, "BYF", "Bybit: Invalid sign") >= 0; }));
    // The next connection logs in anew and stays.
    EXPECT_TRUE(waitFor([&] {
        return countFrom(log, answerEndLine(log, "BYF", "Bybit: Invalid sign"), "BYF: приватный поток открыт (сокетов 1)") >= 1;
    }));
    std::lock_guard lock(mu);
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal[0], "E Bybit: Invalid sign");
}

TEST_F(PrivStreamWire, OkxSubscribesOnceAfterItsLoginAndGetsItsOrders) {
    const std::string okSecret = "22582BD0CFF14C41EDBF1AB98506286D", pass = "Trade-Pass 1";
    ASSERT_TRUE(testsrv::privateAccount(account, 1000,
                                        "\"secret\":\"" + okSecret + "\",\"passphrase\":\"" + pass + "\""));
    auto ok = std::make_shared<OkxLive>(account, okSecret, pass);
    venue = ok;
    const std::string sub = R"({"op":"subscribe","args":[{"channel":"orders","instType":"ANY"},)"
                            R"({"channel":"positions","instType":"ANY"},{"channel":"orders-algo","instType":"ANY"},)"
                            R"({"channel":"account"}]})";
    const long before = recorded("/ws/v5/private", sub);
    stream = PrivStream::start(market("OKF"));
    ASSERT_TRUE(waitFor([&] { return count("OKF: приватный поток открыт (сокетов 1)") == 1; }));
    long subs = 0;
    for (int i = 0; i < 200 && subs == 0; ++i) {
        subs = recorded("/ws/v5/private", sub) - before;
        if (subs == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(subs, 1);
    // The exchange notes the account's orders on its first push round after
    // the subscription; what comes later is pushed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ok->limit(okxSwap(), true, 90, 0.5, false);
    EXPECT_TRUE(waitFor([&] { return events >= 1; }));
    std::lock_guard lock(mu);
    EXPECT_TRUE(journal.empty());
}

TEST_F(PrivStreamWire, BitgetSendsItsSubscriptionOnTheLoginsAnswerAndGetsItsOrders) {
    const std::string bgSecret = "bg-wire-secret", pass = "bg-wire-pass";
    ASSERT_TRUE(testsrv::privateAccount(account, 1000,
                                        "\"secret\":\"" + bgSecret + "\",\"passphrase\":\"" + pass + "\""));
    auto bg = std::make_shared<BitgetLive>(account, bgSecret, pass);
    venue = bg;
    const long before = recorded("/v2/ws/private", bitgetSubscribe(false));
    stream = PrivStream::start(market("BGF"));
    ASSERT_TRUE(waitFor([&] { return count("BGF: приватный поток открыт (сокетов 1)") == 1; }));
    bool subscribed = false;
    for (int i = 0; i < 200 && !subscribed; ++i) {
        subscribed = recorded("/v2/ws/private", bitgetSubscribe(false)) > before;
        if (!subscribed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(subscribed);
    SymbolInfo s = btcFutures();
    s.market = market("BGF");
    s.symbol = "USDT-FUTURES:BTCUSDT";
    s.step = 0.001;
    // The exchange notes the account's orders on its first push round after
    // the subscription; what comes later is pushed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    bg->limit(s, true, 100, 0.5, false);
    EXPECT_TRUE(waitFor([&] { return events >= 1; }));
    std::lock_guard lock(mu);
    EXPECT_TRUE(journal.empty());
}

TEST_F(PrivStreamWire, GateFuturesSubscribesEachChannelForItsUserAndGetsItsOrders) {
    const std::string gtSecret = "d7d3f6a2c1e94b0aa5f2e8c7b6d5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d9c8b7";
    ASSERT_TRUE(testsrv::privateAccount(account, 1000, "\"secret\":\"" + gtSecret + "\""));
    auto gt = std::make_shared<GateLive>(account, gtSecret);
    venue = gt;
    stream = PrivStream::start(market("GTF"));
    ASSERT_TRUE(waitFor([&] { return count("GTF: приватный поток открыт (сокетов 1)") == 1; }));
    SymbolInfo s;
    s.market = market("GTF");
    s.symbol = "BTC_USDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 0.001;
    s.multiplier = 0.01;
    // The subscriptions are acknowledged before the order goes out.
    for (int i = 0; i < 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    gt->limit(s, true, 100, 0.05, false);
    EXPECT_TRUE(waitFor([&] { return events >= 1; }));
    std::lock_guard lock(mu);
    ASSERT_FALSE(journal.empty());   // every update leaves a quiet line
    EXPECT_EQ(journal[0].rfind("I Gate фьючерсы: событие futures.orders | BTC_USDT", 0), 0u) << journal[0];
}

}  // namespace
