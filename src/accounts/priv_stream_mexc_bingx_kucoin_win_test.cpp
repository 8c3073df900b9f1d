// The private streams of MEXC, BingX and KuCoin over WinHTTP against the
// scripted exchange (tests/servers: the REST steps on the private role, the
// sockets on the WebSocket role, each checked by its dialect module): MEXC
// futures logs in signed and gets its order pushes, and a refused login breaks
// the stream with the exchange's words; MEXC spot listens on a signed listen
// key and gets protobuf pushes of its three channels; BingX's sockets answer
// the exchange's gzip pings and get its gzip order pushes; KuCoin's stream
// opens on the server and token of its bullet request and subscribes its
// three topics. In each, an order placed through the connector arrives as the
// exchange's own push and tells the live account.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/priv_stream.h"
#include "core/markets.h"
#include "priv_stream_watch.h"
#include "private_wire.h"
#include "venues/bingx_live.h"
#include "venues/kucoin_live.h"
#include "venues/mexc_live.h"

namespace {

constexpr const char* secret = "second-group-stream-secret";
constexpr const char* passphrase = "kucoin-stream-pass";

Exch market(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

SymbolInfo symbolOf(const char* code, const char* symbol, const char* base, double tick, double step,
                    double multiplier = 0) {
    SymbolInfo s;
    s.market = market(code);
    s.symbol = symbol;
    s.base = base;
    s.quote = "USDT";
    s.tick = tick;
    s.step = step;
    s.multiplier = multiplier;
    return s;
}

class SecondStreamWire : public PrivateWire {
protected:
    SecondStreamWire()
        // MEXC's contract host carries REST and the futures stream: the
        // WebSocket role passes its REST requests on to the private role.
        : PrivateWire({"api.mexc.com", "open-api.bingx.com", "api.kucoin.com", "api-futures.kucoin.com"},
                      {"contract.mexc.com", "wbs-api.mexc.com", "open-api-swap.bingx.com", "open-api-ws.bingx.com",
                       "ws-api-spot.kucoin.com"}) {}
    void SetUp() override {
        PrivateWire::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(testsrv::privateAccount(account, 1000, std::string("\"secret\":\"") + secret +
                                                                "\",\"passphrase\":\"" + passphrase + "\""));
        watch.install([this] { return venue; });
    }
    void TearDown() override {
        EXPECT_TRUE(PrivStreamWatch::stop(stream));
        PrivateWire::TearDown();
    }
    // Opens the market's stream and waits until it is up.
    void open(const char* code) {
        stream = PrivStream::start(market(code));
        const std::string line = std::string(code) + ": приватный поток открыт (сокетов 1)";
        ASSERT_TRUE(watch.waitFor([&] { return watch.count(line) == 1; })) << code;
    }
    // Waits until a text the client sent under the tag satisfies pred; then
    // lets the exchange note the account's orders before one is placed.
    template <class P>
    bool sentOn(const std::string& tag, P pred) {
        for (int i = 0; i < 250; ++i) {
            for (const std::string& t : testsrv::wsLog(tag))
                if (pred(t)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    return true;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    static auto startsWith(const std::string& head) {
        return [head](const std::string& t) { return t.rfind(head, 0) == 0; };
    }

    std::shared_ptr<Venue> venue;
    std::shared_ptr<PrivStream> stream;
    PrivStreamWatch watch;
};

TEST_F(SecondStreamWire, MexcFuturesLogsInSignedAndGetsItsOrderPushes) {
    auto mx = std::make_shared<MexcLive>(account, secret);
    venue = mx;
    open("MXF");
    ASSERT_TRUE(sentOn("/edge", startsWith(R"({"method":"login","param":{"apiKey":")" + account + "\"")));
    const SymbolInfo f = symbolOf("MXF", "ETH_USDT", "ETH", 0.01, 0.01, 0.01);
    mx->limit(f, true, 90, 0.05, false);
    EXPECT_TRUE(watch.waitFor([&] { return watch.events >= 1; }));
    mx->cancel(f, UOrder{.id = mx->lastOrderId});
    EXPECT_TRUE(watch.waitFor([&] { return watch.events >= 2; }));
    std::lock_guard lock(watch.mu);
    EXPECT_TRUE(watch.journal.empty());
    EXPECT_EQ(watch.marks, std::vector<bool>{true});
}

TEST_F(SecondStreamWire, ARefusedMexcLoginBreaksTheStreamWithTheExchangesWords) {
    testsrv::PrivateRule refuse;
    refuse.path = "/edge";
    refuse.method = "login";
    refuse.account = account;
    refuse.refuse = "permission";
    ASSERT_TRUE(testsrv::privateRules({refuse}));
    venue = std::make_shared<MexcLive>(account, secret);
    stream = PrivStream::start(market("MXF"));
    ASSERT_TRUE(watch.waitFor([&] { return answerEndLine(watch.log, "MXF", "MEXC: вход не выполнен") >= 0; }));
    // The next connection logs in anew and stays.
    EXPECT_TRUE(watch.waitFor([&] {
        return countFrom(watch.log, answerEndLine(watch.log, "MXF", "MEXC: вход не выполнен"),
                         "MXF: приватный поток открыт (сокетов 1)") >= 1;
    }));
    std::lock_guard lock(watch.mu);
    ASSERT_FALSE(watch.journal.empty());
    EXPECT_EQ(watch.journal[0], "E MEXC: вход не выполнен");
}

TEST_F(SecondStreamWire, MexcSpotListensOnItsListenKeyAndGetsProtobufPushes) {
    auto mx = std::make_shared<MexcLive>(account, secret);
    venue = mx;
    open("MXS");
    const auto keys = mine("/api/v3/userDataStream");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].method, "POST");
    EXPECT_EQ(keys[0].outcome, "ok");
    ASSERT_TRUE(sentOn("/ws?listenKey:" + account, [](const std::string& t) {
        return t == R"({"method":"SUBSCRIPTION","params":["spot@private.account.v3.api.pb",)"
                    R"("spot@private.deals.v3.api.pb","spot@private.orders.v3.api.pb"]})";
    }));
    const SymbolInfo s = symbolOf("MXS", "BTCUSDT", "BTC", 0.01, 0.0001);
    mx->limit(s, true, 90, 0.001, false);
    EXPECT_TRUE(watch.waitFor([&] { return watch.events >= 1; }));
    std::lock_guard lock(watch.mu);
    EXPECT_TRUE(watch.journal.empty());
}

TEST_F(SecondStreamWire, BingxFuturesAnswersGzipPingsAndGetsItsOrderPushes) {
    auto bx = std::make_shared<BingxLive>(account, secret);
    venue = bx;
    open("BXF");
    ASSERT_EQ(mine("/openApi/user/auth/userDataStream").size(), 1u);
    EXPECT_TRUE(sentOn("/swap-market?listenKey:" + account, [](const std::string& t) { return t == "Pong"; }));
    bx->limit(symbolOf("BXF", "BTC-USDT", "BTC", 0.1, 0.001), true, 100, 0.02, false);
    EXPECT_TRUE(watch.waitFor([&] { return watch.events >= 1; }));
    std::lock_guard lock(watch.mu);
    EXPECT_TRUE(watch.journal.empty());
}

TEST_F(SecondStreamWire, BingxSpotSubscribesAnswersJsonPingsAndGetsItsExecutionReports) {
    auto bx = std::make_shared<BingxLive>(account, secret);
    venue = bx;
    open("BXS");
    ASSERT_TRUE(sentOn("/market?listenKey:" + account, [](const std::string& t) {
        return t == R"({"id":"p","reqType":"sub","dataType":"spot.executionReport"})";
    }));
    EXPECT_TRUE(sentOn("/market?listenKey:" + account, [](const std::string& t) {
        return t.rfind(R"({"pong":")", 0) == 0 && t.find(R"(","time":"2024-07-13T21:11:18.)") != std::string::npos;
    }));
    bx->limit(symbolOf("BXS", "ETH-USDT", "ETH", 0.01, 0.0001), true, 9, 1, false);
    EXPECT_TRUE(watch.waitFor([&] { return watch.events >= 1; }));
    std::lock_guard lock(watch.mu);
    EXPECT_TRUE(watch.journal.empty());
    // The day log shows the first messages readable, the pings left out.
    for (const std::string& l : watch.log) EXPECT_EQ(l.find("\"ping\""), std::string::npos) << l;
}

TEST_F(SecondStreamWire, KucoinOpensOnItsBulletTokenAndSubscribesThreeTopics) {
    auto kc = std::make_shared<KucoinLive>(account, secret, passphrase);
    venue = kc;
    open("KCF");
    const auto bullets = mine("/api/v1/bullet-private");
    ASSERT_EQ(bullets.size(), 1u);
    EXPECT_EQ(bullets[0].outcome, "ok");
    ASSERT_TRUE(sentOn("/kucoin/private:" + account, startsWith(R"({"id":"p2","type":"subscribe")")));
    std::vector<std::string> subs;
    for (const std::string& t : testsrv::wsLog("/kucoin/private:" + account))
        if (t.find("\"subscribe\"") != std::string::npos) subs.push_back(t);
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_EQ(subs[0], R"({"id":"p0","type":"subscribe","topic":"/contractMarket/tradeOrders","privateChannel":true,)"
                       R"("response":true})");
    kc->limit(symbolOf("KCF", "XBTUSDTM", "XBT", 0.1, 0.001, 0.001), true, 100, 0.002, false);
    EXPECT_TRUE(watch.waitFor([&] { return watch.events >= 1; }));
    std::lock_guard lock(watch.mu);
    EXPECT_TRUE(watch.journal.empty());
}

TEST_F(SecondStreamWire, KucoinSpotSubscribesItsSpotTopicsAndGetsItsOrderChanges) {
    auto kc = std::make_shared<KucoinLive>(account, secret, passphrase);
    venue = kc;
    open("KCS");
    ASSERT_TRUE(sentOn("/kucoin/private:" + account,
                       startsWith(R"({"id":"p0","type":"subscribe","topic":"/spotMarket/tradeOrdersV2")")));
    kc->limit(symbolOf("KCS", "BTC-USDT", "BTC", 0.1, 0.0001), true, 100, 0.5, false);
    EXPECT_TRUE(watch.waitFor([&] { return watch.events >= 1; }));
    std::lock_guard lock(watch.mu);
    EXPECT_TRUE(watch.journal.empty());
}

}  // namespace
