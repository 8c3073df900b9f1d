// The Poloniex connector over WinHTTP against the scripted private exchange
// speaking its dialect (tests/servers/poloniex_dialect.py): the three-line
// sign text is recomputed there for every request, a batch cancel answers per
// order, a stale timestamp is re-measured and the call sent once more.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/markets.h"
#include "private_wire.h"
#include "venues/poloniex_live.h"

namespace {

constexpr const char* secret = "poloniex-test-secret";

SymbolInfo btcSpot() {
    SymbolInfo s;
    parseMarket("PLS", s.market);
    s.symbol = "BTC_USDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.01;
    s.step = 0.0001;
    return s;
}

class PoloniexLiveWire : public PrivateWire {
protected:
    PoloniexLiveWire() : PrivateWire({"api.poloniex.com"}) {}
    void SetUp() override {
        PrivateWire::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(testsrv::privateAccount(account, 1000, std::string("\"leverage\":1,\"secret\":\"") + secret + "\""));
    }

    SymbolInfo s = btcSpot();
};

TEST_F(PoloniexLiveWire, TradesCancelsAndReadsTheSpotAccount) {
    PoloniexLive v(account, secret);
    AccEquity b = v.balance(s.market);
    EXPECT_DOUBLE_EQ(b.equity, 1000);
    EXPECT_DOUBLE_EQ(b.available, 1000);

    v.limit(s, true, 100, 0.5, false);
    const std::string first = v.lastOrderId;
    ASSERT_FALSE(first.empty());
    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, first);
    EXPECT_TRUE(open[0].buy);
    EXPECT_DOUBLE_EQ(open[0].price, 100);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.5);
    EXPECT_DOUBLE_EQ(v.balance(s.market).available, 950);

    // Fill it, then buy and sell at the market.
    EXPECT_EQ(testsrv::privateTrade("BTC_USDT", 100, account), std::vector<std::string>{first});
    EXPECT_DOUBLE_EQ(v.position(s).qty, 0.5);
    v.market(s, true, 1, false, 100);   // 100.2 USDT
    EXPECT_NEAR(v.position(s).qty, 1.502, 1e-9);
    v.market(s, false, 0.502, false, 100);
    EXPECT_NEAR(v.position(s).qty, 1, 1e-9);
    std::vector<CoinBal> coins = v.coinBalances(s.market);
    ASSERT_EQ(coins.size(), 2u);
    EXPECT_EQ(coins[0].coin, "BTC");
    EXPECT_DOUBLE_EQ(coins[0].total, 1);
    EXPECT_EQ(coins[1].coin, "USDT");

    // A batch of three of which one is gone: the two others are cancelled,
    // the gone one is reported in the exchange's words.
    v.limit(s, false, 120, 0.1, false);
    const std::string a = v.lastOrderId;
    v.limit(s, false, 130, 0.1, false);
    const std::string b2 = v.lastOrderId;
    v.limit(s, false, 140, 0.1, false);
    const std::string c = v.lastOrderId;
    std::vector<OpenOrderRow> all = v.allOpenOrders(s.market, {});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].symbol, "BTC_USDT");
    v.cancelList(s, {UOrder{b2}});
    try {
        v.cancelList(s, {UOrder{a}, UOrder{b2}, UOrder{c}});
        ADD_FAILURE() << "a gone order in the batch passed for cancelled";
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "Poloniex 21359: Order was already canceled or filled.");
    }
    EXPECT_TRUE(v.openOrders(s).empty());
    EXPECT_EQ(mine("/orders/cancelByIds").size(), 1u);
    EXPECT_EQ(mine("/orders/" + b2).size(), 1u) << "one order alone is one single cancel";

    v.limit(s, true, 90, 0.1, false);
    v.cancelAll(s);
    EXPECT_TRUE(v.openOrders(s).empty());
    try {
        v.cancel(s, UOrder{first});
        ADD_FAILURE() << "cancel of a filled order";
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "HTTP 400: Order not found");
    }

    // Every request was signed as the exchange checks it: none refused but
    // the last cancel.
    int refused = 0;
    for (const auto& r : mine("/")) refused += r.outcome == "refused";
    EXPECT_EQ(refused, 1);
}

TEST_F(PoloniexLiveWire, RefusedOrderAndWrongSecretCarryTheExchangeText) {
    PoloniexLive v(account, secret);
    try {
        v.limit(s, true, 100, 20, false);
        ADD_FAILURE() << "an order above the balance";
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "HTTP 400: Insufficient balance");
    }
    PoloniexLive wrong(account, "not-the-secret");
    try {
        wrong.openOrders(s);
        ADD_FAILURE() << "a wrong signature passed";
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "HTTP 401: Unauthorized: signature does not match");
    }
    EXPECT_EQ(mine("/orders").size(), 2u);
}

TEST_F(PoloniexLiveWire, StaleClockIsMeasuredAndTheCallSentOnceMore) {
    ASSERT_EQ(testsrv::control(testsrv::privateControl(), "POST", "/skew", "{\"ms\":20000}"), "{\"ok\": true}");
    PoloniexLive v(account, secret);
    EXPECT_DOUBLE_EQ(v.balance(s.market).equity, 1000);
    std::vector<testsrv::PrivateRequest> calls = mine("/accounts/balances");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].outcome, "refused");
    EXPECT_EQ(calls[1].outcome, "ok");
    EXPECT_NEAR(double(clockOffsetMs.load()), 20000, 1500);
    EXPECT_GE(testsrv::privateRequests("/timestamp").size(), 1u);
}

}  // namespace
