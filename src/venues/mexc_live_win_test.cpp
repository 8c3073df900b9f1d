// The MEXC connector over WinHTTP against the scripted private exchange
// speaking its dialects (tests/servers/mexc_dialect.py): contract requests
// signed as the exchange recomputes them, orders whose side is chosen from
// the position the exchange keeps, plan orders, cancels by route, futures
// open orders served from the cache between REST reads, a stale clock
// measured again, and spot through the Binance-style signer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/markets.h"
#include "private_wire.h"
#include "venues/mexc_live.h"

namespace {

constexpr const char* secret = "mexc-test-secret";

SymbolInfo btcFutures() {
    SymbolInfo s;
    parseMarket("MXF", s.market);
    s.symbol = "BTC_USDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 0.0001;
    s.multiplier = 0.0001;
    return s;
}

SymbolInfo btcSpot() {
    SymbolInfo s;
    parseMarket("MXS", s.market);
    s.symbol = "BTCUSDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.01;
    s.step = 0.0001;
    return s;
}

class MexcLiveWire : public PrivateWire {
protected:
    MexcLiveWire() : PrivateWire({"contract.mexc.com", "api.mexc.com"}) {}
    void SetUp() override {
        PrivateWire::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(testsrv::privateAccount(account, 1000, std::string("\"secret\":\"") + secret + "\""));
    }
    // The "side" of this test's order requests, in order.
    std::vector<int> sides() const {
        std::vector<int> out;
        for (const auto& r : mine("/api/v1/private/order/submit"))
            out.push_back(static_cast<int>(J::parse(r.body).get("side").num(0)));
        return out;
    }

    SymbolInfo f = btcFutures();
    SymbolInfo s = btcSpot();
};

TEST_F(MexcLiveWire, FuturesTradeWithSidesFromThePosition) {
    MexcLive v(account, secret);
    EXPECT_DOUBLE_EQ(v.balance(f.market).equity, 1000);
    ASSERT_EQ(testsrv::privateTrade("BTC_USDT", 100, account).size(), 0u);

    v.limit(f, true, 90, 0.01, false);   // 100 contracts, opens a long
    const std::string resting = v.lastOrderId;
    ASSERT_FALSE(resting.empty());
    v.market(f, true, 0.005, false, 100);
    EXPECT_NEAR(v.position(f).qty, 0.005, 1e-12);
    v.market(f, false, 0.003, false, 100);   // within the long: closes
    EXPECT_EQ(errorOf([&] { v.market(f, false, 0.003, true, 100); }), "MEXC 2009: Position does not exist")
        << "a reduce-only sell beyond the long closes only";
    EXPECT_EQ(errorOf([&] { v.market(f, true, 0.001, true, 100); }), "MEXC 2009: Position does not exist")
        << "a reduce-only buy without a short never opens a long";
    EXPECT_EQ(sides(), (std::vector<int>{1, 1, 4, 4, 2}));
    EXPECT_NEAR(v.position(f).qty, 0.002, 1e-12);
    std::vector<testsrv::PrivateRequest> submits = mine("/api/v1/private/order/submit");
    ASSERT_EQ(submits.size(), 5u);
    EXPECT_EQ(submits[3].outcome, "refused");
    EXPECT_EQ(submits[4].outcome, "refused");
    EXPECT_EQ(errorOf([&] { v.limit(f, true, 90, 0.00004, false); }), "объём меньше 1 контракта");

    // A short beyond the long opens the other side.
    v.market(f, false, 0.005, false, 100);
    EXPECT_EQ(sides().back(), 3);
    EXPECT_NEAR(v.position(f).qty, -0.003, 1e-12);
    std::vector<PosRow> rows = v.positions(f.market);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].symbol, "BTC_USDT");

    // Leverage goes with the next order and reads back from the exchange.
    v.setLeverage(f, 20);
    EXPECT_TRUE(mine("/api/v1/private/position/change_leverage").empty());
    v.limit(f, true, 80, 0.001, false);
    EXPECT_EQ(v.leverage(f), 20);
    EXPECT_EQ(v.maxLeverage(f), 200);
    EXPECT_DOUBLE_EQ(v.priceLimit(f, true, 100), 0.1);

    // Plan orders rest and list beside the plain ones; each cancels by its route.
    EXPECT_TRUE(v.stop(f, true, 110, 0.003, true, 100));
    std::vector<UOrder> open = v.openOrders(f);
    ASSERT_EQ(open.size(), 3u);
    EXPECT_EQ(open[0].id, resting);
    EXPECT_NEAR(open[0].qty, 0.01, 1e-12);
    EXPECT_EQ(open[2].id.rfind("plan:", 0), 0u);
    EXPECT_TRUE(open[2].stop);
    EXPECT_DOUBLE_EQ(open[2].price, 110);
    EXPECT_NEAR(open[2].qty, 0.003, 1e-12);
    v.cancel(f, open[2]);
    v.cancel(f, open[1]);
    EXPECT_EQ(mine("/api/v1/private/planorder/cancel").size(), 1u);
    EXPECT_EQ(mine("/api/v1/private/order/cancel").size(), 1u);
    EXPECT_EQ(errorOf([&] { v.cancel(f, open[1]); }), "MEXC 2040: order not exist")
        << "a cancel refused inside a successful reply";
    std::vector<OpenOrderRow> all = v.allOpenOrders(f.market, {});
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].order.id, resting);
    v.cancelAll(f);
    EXPECT_TRUE(v.openOrders(f).empty());
    EXPECT_EQ(mine("/api/v1/private/planorder/cancel_all").size(), 1u);
}

TEST_F(MexcLiveWire, FuturesOpenOrdersAreServedFromTheCacheBetweenReads) {
    MexcLive v(account, secret);
    ASSERT_EQ(testsrv::privateTrade("BTC_USDT", 100, account).size(), 0u);
    v.limit(f, true, 95, 0.002, false);
    const std::string first = v.lastOrderId;
    v.limit(f, true, 94, 0.002, false);
    ASSERT_EQ(v.openOrders(f).size(), 2u);
    const std::size_t reads = mine("/api/v1/private/order/list/open_orders/").size();
    EXPECT_EQ(reads, 1u) << "the own orders were read once from the exchange";

    // The exchange fills the first order; the private stream tells the
    // cache, and the next reads answer without a request.
    EXPECT_EQ(testsrv::privateTrade("BTC_USDT", 95, account), std::vector<std::string>{first});
    v.sockOrders()->put(f.symbol, first, true, 95, 0);
    for (int i = 0; i < 3; ++i) {
        std::vector<UOrder> open = v.openOrders(f);
        ASSERT_EQ(open.size(), 1u);
        EXPECT_NE(open[0].id, first);
    }
    EXPECT_EQ(mine("/api/v1/private/order/list/open_orders/").size(), reads);
    EXPECT_EQ(mine("/api/v1/private/planorder/list/orders").size(), reads);

    // An own cancel sends the next read to the exchange again.
    v.cancelAll(f);
    EXPECT_TRUE(v.openOrders(f).empty());
    EXPECT_EQ(mine("/api/v1/private/order/list/open_orders/").size(), reads + 1);
}

TEST_F(MexcLiveWire, WrongSecretAndStaleClock) {
    MexcLive wrong(account, "not-the-secret");
    EXPECT_EQ(errorOf([&] { wrong.balance(f.market); }), "MEXC 602: Signature verification failed!");

    ASSERT_EQ(testsrv::control(testsrv::privateControl(), "POST", "/skew", "{\"ms\":30000}"), "{\"ok\": true}");
    MexcLive v(account, secret);
    EXPECT_DOUBLE_EQ(v.balance(f.market).equity, 1000);
    std::vector<testsrv::PrivateRequest> calls = mine("/api/v1/private/account/assets");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].outcome, "refused");
    EXPECT_EQ(calls[2].outcome, "ok");
    EXPECT_NEAR(double(clockOffsetMs.load()), 30000, 1500);
}

TEST_F(MexcLiveWire, SpotTradesThroughTheBinanceStyleSigner) {
    MexcLive v(account, secret);
    ASSERT_EQ(testsrv::privateTrade("BTCUSDT", 100, account).size(), 0u);
    v.limit(s, true, 90, 0.5, false);
    const std::string id = v.lastOrderId;
    ASSERT_FALSE(id.empty());
    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, id);
    EXPECT_FALSE(v.stop(s, false, 80, 0.5, false, 100)) << "MEXC spot takes no stop through the interface";
    v.market(s, true, 0.2, false, 100);
    // The spot account is read once for the three.
    EXPECT_NEAR(v.position(s).qty, 0.2, 1e-12);
    EXPECT_DOUBLE_EQ(v.balance(s.market).equity, 1000);
    std::vector<CoinBal> coins = v.coinBalances(f.market);
    ASSERT_EQ(coins.size(), 2u);
    EXPECT_EQ(coins[1].coin, "BTC");
    v.cancel(s, open[0]);
    EXPECT_EQ(errorOf([&] { v.cancel(s, open[0]); }), "HTTP 400: Unknown order sent.");
    v.limit(s, false, 130, 0.1, false);
    v.cancelAll(s);
    EXPECT_TRUE(v.openOrders(s).empty());

    MexcLive wrong(account, "not-the-secret");
    EXPECT_EQ(errorOf([&] { wrong.balance(s.market); }), "HTTP 400: Signature for this request is not valid.");
    EXPECT_EQ(mine("/api/v1/private/").size(), 0u) << "spot never reaches the contract host";
}

}  // namespace
