// The BingX connector over WinHTTP against the scripted private exchange
// speaking its dialect (tests/servers/bingx_dialect.py): the query signature
// is recomputed there for every request, a hedge account refuses one-way
// orders with a text naming the position side and keeps its long and short
// apart, cancel-all without orders answers code 0 "No orders", and the
// listen key is kept alive by its unsigned PUT.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/markets.h"
#include "net/hosts.h"
#include "private_wire.h"
#include "venues/bingx_live.h"

namespace {

constexpr const char* secret = "bingx-test-secret";
constexpr const char* orderPath = "/openApi/swap/v2/trade/order";

SymbolInfo btcSwap() {
    SymbolInfo s;
    parseMarket("BXF", s.market);
    s.symbol = "BTC-USDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 0.001;
    return s;
}

SymbolInfo ethSpot() {
    SymbolInfo s;
    parseMarket("BXS", s.market);
    s.symbol = "ETH-USDT";
    s.base = "ETH";
    s.quote = "USDT";
    s.tick = 0.01;
    s.step = 0.0001;
    return s;
}

// The query value of a parameter of a recorded request; "-" when absent.
std::string param(const testsrv::PrivateRequest& r, const std::string& name) {
    const std::size_t q = r.path.find('?');
    const std::string query = "&" + (q == std::string::npos ? std::string() : r.path.substr(q + 1));
    const std::size_t at = query.find("&" + name + "=");
    if (at == std::string::npos) return "-";
    const std::size_t from = at + name.size() + 2;
    return query.substr(from, query.find('&', from) - from);
}

class BingxLiveWire : public PrivateWire {
protected:
    BingxLiveWire() : PrivateWire({"open-api.bingx.com"}) {}
    void SetUp() override {
        PrivateWire::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(make(1000, ""));
    }
    bool make(double balance, const std::string& more) {
        return testsrv::privateAccount(account, balance, std::string("\"secret\":\"") + secret + "\"" + more);
    }

    SymbolInfo f = btcSwap();
    SymbolInfo s = ethSpot();
};

TEST_F(BingxLiveWire, OneWayAccountTradesSwaps) {
    BingxLive v(account, secret);
    v.setLeverage(f, 20);
    EXPECT_EQ(mine("/openApi/swap/v2/trade/leverage").size(), 1u) << "a one-way account takes BOTH";
    EXPECT_EQ(v.leverage(f), 20);
    EXPECT_EQ(v.maxLeverage(f), 50);

    v.limit(f, true, 100, 0.02, false);
    const std::string id = v.lastOrderId;
    ASSERT_FALSE(id.empty());
    std::vector<UOrder> open = v.openOrders(f);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, id);
    EXPECT_TRUE(open[0].buy);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.02);
    EXPECT_EQ(testsrv::privateTrade("BTC-USDT", 99, account), std::vector<std::string>{id});

    VenuePos p = v.position(f);
    EXPECT_DOUBLE_EQ(p.qty, 0.02);
    EXPECT_DOUBLE_EQ(p.entry, 100);
    EXPECT_DOUBLE_EQ(p.mark, 99);
    AccEquity b = v.balance(f.market);
    EXPECT_DOUBLE_EQ(b.equity, 1000 - 0.02);
    EXPECT_NEAR(b.available, 1000 - 0.02 - 0.02 * 100 / 20, 1e-9);

    // Reduce-only one-way orders carry the flag; the stop rests apart.
    v.limit(f, false, 120, 0.01, true);
    EXPECT_TRUE(v.stop(f, false, 90, 0.02, true, 99));
    open = v.openOrders(f);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_FALSE(open[0].stop);
    EXPECT_DOUBLE_EQ(open[0].price, 120);
    EXPECT_TRUE(open[1].stop);
    EXPECT_DOUBLE_EQ(open[1].price, 90);
    std::vector<testsrv::PrivateRequest> orders = mine(orderPath);
    ASSERT_EQ(orders.size(), 3u);
    for (const auto& r : orders) EXPECT_EQ(param(r, "positionSide"), "BOTH");
    EXPECT_EQ(param(orders[0], "reduceOnly"), "-");
    EXPECT_EQ(param(orders[1], "reduceOnly"), "true");
    EXPECT_EQ(param(orders[2], "type"), "STOP_MARKET");
    EXPECT_EQ(errorOf([&] { v.limit(f, true, 100, 0.5, true); }),
              "BingX 101290: Reduce Only order rejected");
    EXPECT_FALSE(v.hedgeMode()) << "a refusal that names no position mode";

    std::vector<OpenOrderRow> all = v.allOpenOrders(f.market, {});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].symbol, "BTC-USDT");
    v.cancel(f, open[1]);
    EXPECT_EQ(v.openOrders(f).size(), 1u);
    v.cancelAll(f);
    EXPECT_TRUE(v.openOrders(f).empty());
    v.cancelAll(f);   // nothing left: "No orders" with code 0 is no error
    std::vector<testsrv::PrivateRequest> cancels = mine("/openApi/swap/v2/trade/allOpenOrders");
    ASSERT_EQ(cancels.size(), 2u);
    EXPECT_EQ(cancels[1].outcome, "ok");
    EXPECT_EQ(errorOf([&] { v.cancel(f, UOrder{id}); }), "BingX 80018: order not exist");

    v.market(f, false, 0.02, true, 99);
    EXPECT_DOUBLE_EQ(v.position(f).qty, 0);
    EXPECT_TRUE(v.positions(f.market).empty());
}

TEST_F(BingxLiveWire, HedgeAccountLearnsItsModeOnTheFirstReduceOnlyOrder) {
    ASSERT_TRUE(make(1000, ",\"bingx_hedge\":true,"
                           "\"bingx_positions\":[{\"symbol\":\"BTC-USDT\",\"side\":\"LONG\",\"qty\":\"1\","
                           "\"entry\":\"100\"}]"));
    EXPECT_EQ(testsrv::privateTrade("BTC-USDT", 110, account).size(), 0u);
    BingxLive v(account, secret);
    v.market(f, false, 0.3, true, 110);
    EXPECT_TRUE(v.hedgeMode());
    std::vector<testsrv::PrivateRequest> orders = mine(orderPath);
    ASSERT_EQ(orders.size(), 2u) << "the first order is sent twice";
    EXPECT_EQ(orders[0].outcome, "refused");
    EXPECT_EQ(param(orders[0], "positionSide"), "BOTH");
    EXPECT_EQ(param(orders[0], "reduceOnly"), "true");
    EXPECT_EQ(orders[1].outcome, "ok");
    EXPECT_EQ(param(orders[1], "positionSide"), "LONG");
    EXPECT_EQ(param(orders[1], "reduceOnly"), "-");
    VenuePos p = v.position(f);
    EXPECT_NEAR(p.qty, 0.7, 1e-12);
    EXPECT_DOUBLE_EQ(p.entry, 100);

    // Later orders go once, straight in hedge form.
    v.market(f, false, 1.5, false, 110);   // more than the long: opens a short
    v.market(f, true, 0.5, false, 110);    // covers part of the short
    orders = mine(orderPath);
    ASSERT_EQ(orders.size(), 4u);
    EXPECT_EQ(param(orders[2], "positionSide"), "SHORT");
    EXPECT_EQ(param(orders[3], "positionSide"), "SHORT");
    std::vector<PosRow> rows = v.positions(f.market);
    ASSERT_EQ(rows.size(), 2u) << "long and short apart";
    EXPECT_NEAR(rows[0].qty, 0.7, 1e-12);
    EXPECT_NEAR(rows[1].qty, -1.0, 1e-12);
    EXPECT_NEAR(v.position(f).qty, -0.3, 1e-12);

    // A reduce-only buy names the short it closes, and one beyond it is refused.
    EXPECT_EQ(errorOf([&] { v.market(f, true, 2, true, 110); }), "BingX 101205: No position to close");
    EXPECT_EQ(param(mine(orderPath).back(), "positionSide"), "SHORT");
    v.market(f, true, 1, true, 110);
    v.market(f, false, 0.7, true, 110);
    EXPECT_TRUE(v.positions(f.market).empty());
    // Nothing to close: the exchange refuses, the order opens nothing.
    EXPECT_EQ(errorOf([&] { v.market(f, false, 0.1, true, 110); }), "BingX 101205: No position to close");
    EXPECT_EQ(param(mine(orderPath).back(), "positionSide"), "LONG");
    EXPECT_TRUE(v.positions(f.market).empty());

    // Limits and stops rest in hedge form and cancel.
    v.limit(f, true, 100, 0.1, false);
    const std::string id = v.lastOrderId;
    EXPECT_TRUE(v.stop(f, false, 90, 0.1, false, 110));
    std::vector<UOrder> open = v.openOrders(f);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].id, id);
    EXPECT_TRUE(open[1].stop);
    v.cancel(f, open[0]);
    EXPECT_EQ(v.openOrders(f).size(), 1u);
    v.cancelAll(f);
    EXPECT_TRUE(v.openOrders(f).empty());

    // Leverage refused for BOTH goes to each side.
    v.setLeverage(f, 15);
    std::vector<testsrv::PrivateRequest> lev = mine("/openApi/swap/v2/trade/leverage");
    ASSERT_EQ(lev.size(), 3u);
    EXPECT_EQ(lev[0].outcome, "refused");
    EXPECT_EQ(param(lev[1], "side"), "LONG");
    EXPECT_EQ(param(lev[2], "side"), "SHORT");
    EXPECT_EQ(v.leverage(f), 15);
}

TEST_F(BingxLiveWire, SpotOrdersStopsAndTheSharedBalance) {
    ASSERT_TRUE(make(1000, ",\"leverage\":1"));
    BingxLive v(account, secret);
    EXPECT_EQ(testsrv::privateTrade("ETH-USDT", 10, account).size(), 0u);
    AccEquity b = v.balance(s.market);
    EXPECT_DOUBLE_EQ(b.equity, 1000);
    EXPECT_DOUBLE_EQ(b.available, 1000);
    const std::int64_t readAt = v.balanceReadAt(s);
    EXPECT_GT(readAt, 0);
    EXPECT_DOUBLE_EQ(v.position(s).qty, 0);
    EXPECT_EQ(v.coinBalances(s.market).size(), 1u);
    EXPECT_EQ(mine("/openApi/spot/v1/account/balance").size(), 1u) << "one read serves the three";

    v.market(s, true, 2, false, 10);
    v.limit(s, true, 9, 1, false);
    const std::string id = v.lastOrderId;
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(v.stop(s, false, 8, 1, false, 10));
    EXPECT_EQ(param(mine("/openApi/spot/v1/trade/order").back(), "price"), "7.6");
    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].id, id);
    EXPECT_TRUE(open[1].stop);
    EXPECT_DOUBLE_EQ(open[1].price, 8);

    // A refused stop is the account's to watch; a failed reply is raised.
    testsrv::PrivateRule refused;
    refused.path = "/openApi/spot/v1/trade/order";
    refused.account = account;
    refused.body = R"({"code":100490,"msg":"spot symbol is offline"})";
    testsrv::PrivateRule broken = refused;
    broken.body = "bad gateway";
    broken.status = 502;
    ASSERT_TRUE(testsrv::privateRules({refused, broken}));
    EXPECT_FALSE(v.stop(s, false, 7, 1, false, 10));
    EXPECT_EQ(errorOf([&] { v.stop(s, false, 7, 1, false, 10); }), "HTTP 502: bad gateway");

    v.cancel(s, open[1]);
    EXPECT_EQ(v.openOrders(s).size(), 1u);
    v.cancelAll(s);
    EXPECT_TRUE(v.openOrders(s).empty());
    v.cancelAll(s);

    // Read after the shared reply has aged.
    while (systemNowMs() - readAt < BingxLive::spotCacheMs + 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_DOUBLE_EQ(v.position(s).qty, 2);
    std::vector<CoinBal> coins = v.coinBalances(s.market);
    ASSERT_EQ(coins.size(), 2u);
    EXPECT_EQ(coins[1].coin, "ETH");
    EXPECT_GT(v.balanceReadAt(s), readAt);
    EXPECT_EQ(mine("/openApi/spot/v1/account/balance").size(), 2u);
    EXPECT_EQ(v.leverage(s), 0);
}

TEST_F(BingxLiveWire, WrongSecretStaleClockAndTheListenKeyKeepAlive) {
    BingxLive wrong(account, "not-the-secret");
    EXPECT_EQ(errorOf([&] { wrong.balance(f.market); }), "BingX 100001: Signature verification failed");

    ASSERT_EQ(testsrv::control(testsrv::privateControl(), "POST", "/skew", "{\"ms\":20000}"), "{\"ok\": true}");
    BingxLive v(account, secret);
    EXPECT_DOUBLE_EQ(v.balance(f.market).equity, 1000);
    std::vector<testsrv::PrivateRequest> calls = mine("/openApi/swap/v2/user/balance");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].outcome, "refused");
    EXPECT_EQ(calls[2].outcome, "ok");
    EXPECT_NEAR(double(clockOffsetMs.load()), 20000, 1500);

    const std::string url = "https://" + exchangeHost(f.market, HostRole::Rest) + "/openApi/user/auth/userDataStream";
    const std::string listenKey =
        J::parse(liveErrorOf("POST", url, {{"X-BX-APIKEY", account}}, "", "application/json")).get("listenKey").str();
    ASSERT_EQ(listenKey.size(), 64u);
    const std::function<void()> keepAlive = bingxKeepAlive(listenKey, account);
    keepAlive();
    std::vector<testsrv::PrivateRequest> puts = mine("/openApi/user/auth/userDataStream");
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[1].method, "PUT");
    EXPECT_EQ(puts[1].path, "/openApi/user/auth/userDataStream?listenKey=" + listenKey);
    EXPECT_EQ(puts[1].outcome, "ok");
    EXPECT_EQ(errorOf(bingxKeepAlive("gone", account)), "HTTP 404: listenKey not exist");
}

}  // namespace
