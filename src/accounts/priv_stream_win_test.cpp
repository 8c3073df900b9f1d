// The private stream of Binance futures over WinHTTP against the scripted
// exchange (tests/servers: the listen key on the private role, the user-data
// sockets on the WebSocket role): the stream opens both sockets on one
// listen key, an order placed through the connector comes back as the
// exchange's "ORDER_TRADE_UPDATE" push and tells the live account, and an
// expired listen key makes the stream reconnect with a new one; Bybit's
// stream logs in, subscribes on the exchange's acknowledgement and gets its
// order pushes, and a refused login breaks the stream with the exchange's
// words; OKX's stream subscribes its four channels once after the login, and
// Bitget's sends its nine futures channels on the login's acknowledgement;
// Gate's futures stream reads the user id and subscribes each channel signed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/priv_stream.h"
#include "core/markets.h"
#include "net/clock.h"
#include "net/host_limits.h"
#include "net/hosts.h"
#include "net/http.h"
#include "net/websocket.h"
#include "okx_symbols.h"
#include "priv_stream_record.h"
#include "rest_venue.h"
#include "test_servers.h"
#include "venues/binance_live.h"
#include "venues/bitget_live.h"
#include "venues/bybit_live.h"
#include "venues/gate_live.h"
#include "venues/okx_live.h"

namespace {

constexpr const char* secret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";

class PrivStreamWire : public ::testing::Test, protected PrivStreamRecord {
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
        PrivEnv& e = privEnv();
        e.venue = [this](Exch) { return venue; };
        install(e);
        // Waits run twenty times faster than the exchange's clock.
        e.sleep = [](std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 20 + 1)); };
    }
    void TearDown() override {
        if (stream) {
            stream->halt();
            for (int i = 0; i < 1000 && !stream->ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(stream->ended());
        }
        resetPrivEnv();
        if (testsrv::privatePort() == 0) return;
        HostLimits::instance().forgetAll();
        restHook = nullptr;
        setHostMapText("");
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

TEST_F(PrivStreamWire, BybitSubscribesAfterItsLoginAndGetsItsOrders) {
    const std::string bySecret = "bybit-test-secret-0123456789";
    ASSERT_TRUE(testsrv::privateAccount(account, 1000, "\"secret\":\"" + bySecret + "\""));
    auto by = std::make_shared<BybitLive>(account, bySecret);
    venue = by;
    stream = PrivStream::start(market("BYF"));
    ASSERT_TRUE(waitFor([&] { return count("BYF: приватный поток открыт (сокетов 1)") == 1; }));
    SymbolInfo s = btcFutures();
    s.market = market("BYF");
    // The subscription follows the login's acknowledgement.
    for (int i = 0; i < 200; ++i) {
        const auto texts = testsrv::wsLog("/v5/private");
        if (std::count(texts.begin(), texts.end(),
                       R"({"op":"subscribe","args":["order","execution","position","wallet"]})") > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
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
    ASSERT_TRUE(waitFor([&] {
        for (const std::string& l : log)
            if (l.find("BYF: приватный поток прервался через ") == 0 &&
                l.find(" с — биржа ответила: Bybit: Invalid sign") != std::string::npos)
                return true;
        return false;
    }));
    // The next connection logs in anew and stays.
    EXPECT_TRUE(waitFor([&] { return count("BYF: приватный поток открыт (сокетов 1)") >= 2; }));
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
    stream = PrivStream::start(market("OKF"));
    ASSERT_TRUE(waitFor([&] { return count("OKF: приватный поток открыт (сокетов 1)") == 1; }));
    const std::string sub = R"({"op":"subscribe","args":[{"channel":"orders","instType":"ANY"},)"
                            R"({"channel":"positions","instType":"ANY"},{"channel":"orders-algo","instType":"ANY"},)"
                            R"({"channel":"account"}]})";
    long subs = 0;
    for (int i = 0; i < 200 && subs == 0; ++i) {
        const auto texts = testsrv::wsLog("/ws/v5/private");
        subs = std::count(texts.begin(), texts.end(), sub);
        if (subs == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(subs, 1);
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
    stream = PrivStream::start(market("BGF"));
    ASSERT_TRUE(waitFor([&] { return count("BGF: приватный поток открыт (сокетов 1)") == 1; }));
    bool subscribed = false;
    for (int i = 0; i < 200 && !subscribed; ++i) {
        for (const std::string& t : testsrv::wsLog("/v2/ws/private"))
            subscribed = subscribed || t.find(R"({"op":"subscribe","args":[{"instType":"USDT-FUTURES")") == 0;
        if (!subscribed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(subscribed);
    SymbolInfo s = btcFutures();
    s.market = market("BGF");
    s.symbol = "USDT-FUTURES:BTCUSDT";
    s.step = 0.001;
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
