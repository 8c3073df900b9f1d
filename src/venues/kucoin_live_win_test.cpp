// The KuCoin connector over WinHTTP against the scripted private exchange
// speaking its dialect (tests/servers/kucoin_dialect.py): the signature and
// the signed passphrase are recomputed there for every request, futures
// orders go in lots with the symbol's margin mode, a cross account refuses
// the isolated mode that a failed read left cached, stops rest and cancel by
// their route.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/markets.h"
#include "private_wire.h"
#include "venues/kucoin_live.h"

namespace {

constexpr const char* secret = "kucoin-test-secret";
constexpr const char* passphrase = "kucoin-pass";

SymbolInfo xbtFutures() {
    SymbolInfo s;
    parseMarket("KCF", s.market);
    s.symbol = "XBTUSDTM";
    s.base = "XBT";
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 0.001;
    s.multiplier = 0.001;
    return s;
}

SymbolInfo btcSpot() {
    SymbolInfo s;
    parseMarket("KCS", s.market);
    s.symbol = "BTC-USDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 0.0001;
    return s;
}

class KucoinLiveWire : public PrivateWire {
protected:
    KucoinLiveWire() : PrivateWire({"api.kucoin.com", "api-futures.kucoin.com"}) {}
    void SetUp() override {
        PrivateWire::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(make(1000, ""));
    }
    bool make(double balance, const std::string& more) {
        return testsrv::privateAccount(account, balance,
                                       std::string("\"secret\":\"") + secret + "\",\"passphrase\":\"" + passphrase +
                                           "\"" + more);
    }

    SymbolInfo f = xbtFutures();
    SymbolInfo s = btcSpot();
};

TEST_F(KucoinLiveWire, FuturesOnACrossAccountThatTheCachedModeCallsIsolated) {
    // The first mode read fails: the connector takes "ISOLATED" for the
    // symbol, the cross account refuses it, the mode is read anew.
    testsrv::PrivateRule broken;
    broken.path = "/api/v2/position/getMarginMode";
    broken.account = account;
    broken.body = "not json";
    ASSERT_TRUE(testsrv::privateRules({broken}));
    KucoinLive v(account, secret, passphrase);
    v.limit(f, true, 100, 0.002, false);
    const std::string first = v.lastOrderId;
    ASSERT_FALSE(first.empty());
    std::vector<testsrv::PrivateRequest> posts = mine("/api/v1/orders");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].outcome, "refused");
    EXPECT_NE(posts[0].body.find("\"marginMode\":\"ISOLATED\""), std::string::npos) << posts[0].body;
    EXPECT_EQ(posts[1].outcome, "ok");
    EXPECT_NE(posts[1].body.find("\"marginMode\":\"CROSS\""), std::string::npos) << posts[1].body;
    EXPECT_EQ(mine("/api/v2/position/getMarginMode").size(), 2u);

    // The mode is known now: the next orders go at once.
    v.limit(f, true, 99, 0.003, false);
    EXPECT_EQ(mine("/api/v1/orders").size(), 3u);
    EXPECT_EQ(mine("/api/v2/position/getMarginMode").size(), 2u);
    std::vector<UOrder> open = v.openOrders(f);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].id, first);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.002);
    EXPECT_DOUBLE_EQ(open[1].qty, 0.003);
    EXPECT_EQ(errorOf([&] { v.limit(f, true, 100, 0.0004, false); }), "объём меньше 1 лота");

    v.setLeverage(f, 20);
    EXPECT_EQ(v.leverage(f), 20);
    EXPECT_EQ(v.maxLeverage(f), 125);
    AccEquity b = v.balance(f.market);
    EXPECT_DOUBLE_EQ(b.equity, 1000);
    EXPECT_NEAR(b.available, 1000 - (0.2 + 0.297) / 20, 1e-9);

    EXPECT_EQ(testsrv::privateTrade("XBTUSDTM", 98, account).size(), 2u);
    VenuePos p = v.position(f);
    EXPECT_NEAR(p.qty, 0.005, 1e-12);
    EXPECT_DOUBLE_EQ(p.mark, 98);
    std::vector<PosRow> rows = v.positions(f.market);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].symbol, "XBTUSDTM");

    // Stops rest on the exchange and are listed with the stop flag.
    EXPECT_TRUE(v.stop(f, false, 95, 0.005, true, 98));
    PositionStop whole = v.placePositionStop(f, false, 90, 0.005, 98);
    EXPECT_TRUE(whole.placed);
    EXPECT_TRUE(whole.wholePosition);
    open = v.openOrders(f);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_TRUE(open[0].stop && open[1].stop);
    EXPECT_DOUBLE_EQ(open[0].price, 95);
    v.cancel(f, open[0]);
    EXPECT_EQ(v.openOrders(f).size(), 1u);

    // Several orders cancel one by one: a gone one is reported after the
    // others went.
    v.limit(f, false, 120, 0.001, true);
    const std::string a = v.lastOrderId;
    v.limit(f, false, 121, 0.001, true);
    const std::string c = v.lastOrderId;
    std::vector<OpenOrderRow> all = v.allOpenOrders(f.market, {});
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(errorOf([&] { v.cancelList(f, {UOrder{a}, UOrder{c}, UOrder{first}}); }),
              "KuCoin 100004: The order cannot be canceled.");
    EXPECT_EQ(mine("/api/v1/orders/").size(), 4u) << "one cancel each, the stop's included";
    v.cancelAll(f);
    EXPECT_TRUE(v.openOrders(f).empty());
}

TEST_F(KucoinLiveWire, SpotHfOrdersStopsAndBalances) {
    ASSERT_TRUE(make(1000, ",\"leverage\":1"));
    KucoinLive v(account, secret, passphrase);
    EXPECT_DOUBLE_EQ(v.balance(s.market).equity, 1000);
    v.limit(s, true, 100, 0.5, false);
    const std::string id = v.lastOrderId;
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(v.stop(s, false, 90, 0.25, false, 100));
    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].id, id);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.5);
    EXPECT_EQ(open[1].id.rfind("stop:", 0), 0u);
    EXPECT_TRUE(open[1].stop);
    EXPECT_DOUBLE_EQ(open[1].price, 90);
    v.cancel(s, open[1]);
    EXPECT_EQ(mine("/api/v1/stop-order/").size(), 1u);
    EXPECT_DOUBLE_EQ(v.balance(s.market).available, 950);

    EXPECT_EQ(testsrv::privateTrade("BTC-USDT", 100, account), std::vector<std::string>{id});
    EXPECT_DOUBLE_EQ(v.position(s).qty, 0.5);
    v.market(s, false, 0.2, false, 100);
    EXPECT_NEAR(v.position(s).qty, 0.3, 1e-12);
    std::vector<CoinBal> coins = v.coinBalances(s.market);
    ASSERT_EQ(coins.size(), 2u);
    EXPECT_EQ(coins[0].coin, "USDT");
    EXPECT_EQ(coins[1].coin, "BTC");

    v.limit(s, false, 130, 0.1, false);
    EXPECT_TRUE(v.stop(s, false, 80, 0.1, false, 100));
    v.cancelAll(s);
    EXPECT_TRUE(v.openOrders(s).empty());
    EXPECT_EQ(errorOf([&] { v.cancel(s, UOrder{id}); }), "KuCoin 400100: The order does not exist.");
}

TEST_F(KucoinLiveWire, WrongPassphraseAndStaleClock) {
    KucoinLive wrong(account, secret, "not-the-pass");
    EXPECT_EQ(errorOf([&] { wrong.balance(f.market); }), "HTTP 401: Invalid KC-API-PASSPHRASE");

    ASSERT_EQ(testsrv::control(testsrv::privateControl(), "POST", "/skew", "{\"ms\":20000}"), "{\"ok\": true}");
    KucoinLive v(account, secret, passphrase);
    EXPECT_DOUBLE_EQ(v.balance(f.market).equity, 1000);
    std::vector<testsrv::PrivateRequest> calls = mine("/api/v1/account-overview");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].outcome, "refused");
    EXPECT_EQ(calls[2].outcome, "ok");
    EXPECT_NEAR(double(clockOffsetMs.load()), 20000, 1500);
    EXPECT_GE(testsrv::privateRequests("/api/v1/timestamp").size(), 1u);
}

}  // namespace
