// The HTX connector over WinHTTP against the scripted private exchange
// speaking its dialect (tests/servers/htx_dialect.py): signature version 2 is
// recomputed there over method, host, path and the sorted query of every
// request; spot and cross-margin swap orders trade end to end, a refused swap
// cancel comes inside an "ok" reply, cancel-all without orders answers "No
// orders", and a stale clock is re-measured on the spot host.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/markets.h"
#include "private_wire.h"
#include "venues/htx_live.h"

namespace {

constexpr const char* secret = "htx-test-secret";

SymbolInfo btcSwap() {
    SymbolInfo s;
    parseMarket("HXF", s.market);
    s.symbol = "BTC-USDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 1;
    s.multiplier = 0.001;
    return s;
}

SymbolInfo btcSpot() {
    SymbolInfo s;
    parseMarket("HXS", s.market);
    s.symbol = "btcusdt";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.01;
    s.step = 0.0001;
    return s;
}

class HtxLiveWire : public PrivateWire {
protected:
    HtxLiveWire() : PrivateWire({"api.huobi.pro", "api.hbdm.com"}) {}
    void SetUp() override {
        PrivateWire::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(testsrv::privateAccount(account, 1000, std::string("\"leverage\":5,\"secret\":\"") + secret + "\""));
    }
    int refused() const {
        int n = 0;
        for (const auto& r : mine("/")) n += r.outcome == "refused";
        return n;
    }
};

TEST_F(HtxLiveWire, SwapOrdersCancelsLeverageAndReads) {
    HtxLive v(account, secret);
    const SymbolInfo s = btcSwap();
    AccEquity b = v.balance(s.market);
    EXPECT_DOUBLE_EQ(b.equity, 1000) << "from the cross account: no unified one";
    EXPECT_DOUBLE_EQ(b.available, 1000);

    v.limit(s, true, 30000, 0.002, false);
    const std::string first = v.lastOrderId;
    ASSERT_FALSE(first.empty());
    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, first);
    EXPECT_TRUE(open[0].buy);
    EXPECT_DOUBLE_EQ(open[0].price, 30000);
    EXPECT_NEAR(open[0].qty, 0.002, 1e-12);
    EXPECT_DOUBLE_EQ(v.balance(s.market).available, 988) << "2 contracts of 0.001 at 30000, leverage 5";

    EXPECT_EQ(testsrv::privateTrade("BTC-USDT", 30000, account), std::vector<std::string>{first});
    VenuePos p = v.position(s);
    EXPECT_NEAR(p.qty, 0.002, 1e-12);
    EXPECT_DOUBLE_EQ(p.entry, 30000);
    EXPECT_EQ(v.leverage(s), 5);
    std::vector<PosRow> rows = v.positions(s.market);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].symbol, "BTC-USDT");

    v.setLeverage(s, 10);
    EXPECT_EQ(v.leverage(s), 10);
    v.market(s, true, 0.001, false, 30000);   // sent with the new leverage, else refused
    EXPECT_NEAR(v.position(s).qty, 0.003, 1e-12);

    // A cancel of an order no longer resting: refused inside an "ok" reply.
    EXPECT_EQ(errorOf([&] { v.cancel(s, UOrder{first}); }), "HTX: This order doesnt exist.");
    EXPECT_EQ(errorOf([&] { v.cancelAll(s); }), "") << "nothing to cancel";
    EXPECT_EQ(errorOf([&] { v.market(s, false, 0.0004, true, 30000); }), "объём меньше 1 контракта");

    v.limit(s, false, 31000, 0.001, true);
    v.limit(s, false, 32000, 0.001, true);
    const std::string last = v.lastOrderId;
    EXPECT_EQ(v.openOrders(s).size(), 2u);
    v.cancel(s, UOrder{last});
    EXPECT_EQ(v.openOrders(s).size(), 1u);
    v.cancelAll(s);
    EXPECT_TRUE(v.openOrders(s).empty());
    v.market(s, false, 0.003, true, 30000);
    EXPECT_DOUBLE_EQ(v.position(s).qty, 0);
    EXPECT_TRUE(v.positions(s.market).empty());

    // Refused: the two unified reads, the stale cancel and the empty
    // cancel-all; every other request was signed as the exchange checks it.
    EXPECT_EQ(refused(), 4);
    EXPECT_EQ(mine("/linear-swap-api/v1/swap_cross_order").size(), 5u) << "the small order was never sent";
}

TEST_F(HtxLiveWire, SpotOrdersCancelsAndBalances) {
    HtxLive v(account, secret);
    const SymbolInfo s = btcSpot();
    AccEquity b = v.balance(s.market);
    EXPECT_DOUBLE_EQ(b.equity, 1000);
    EXPECT_DOUBLE_EQ(b.available, 1000);

    v.limit(s, true, 100, 0.5, false);
    const std::string first = v.lastOrderId;
    ASSERT_FALSE(first.empty());
    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, first);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.5);
    EXPECT_DOUBLE_EQ(v.balance(s.market).available, 950);

    EXPECT_EQ(testsrv::privateTrade("btcusdt", 100, account), std::vector<std::string>{first});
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

    v.limit(s, false, 120, 0.1, false);
    const std::string a = v.lastOrderId;
    v.limit(s, false, 130, 0.1, false);
    v.cancel(s, UOrder{a});
    EXPECT_EQ(v.openOrders(s).size(), 1u);
    v.cancelAll(s);
    EXPECT_TRUE(v.openOrders(s).empty());
    EXPECT_EQ(errorOf([&] { v.cancel(s, UOrder{first}); }), "HTX: Incorrect order state");
    EXPECT_EQ(errorOf([&] { v.limit(s, false, 200, 5, false); }), "HTX: trade account balance is not enough");
    int accountReads = 0;
    for (const auto& r : mine("/v1/account/accounts")) accountReads += r.path.rfind("/v1/account/accounts?", 0) == 0;
    EXPECT_EQ(accountReads, 1) << "the spot account id is read once";
    EXPECT_EQ(refused(), 2);
}

TEST_F(HtxLiveWire, WrongSecretAndStaleClock) {
    HtxLive wrong(account, "not-the-secret");
    EXPECT_EQ(errorOf([&] { wrong.openOrders(btcSwap()); }), "HTX: Signature not valid: Verification failure");

    ASSERT_EQ(testsrv::control(testsrv::privateControl(), "POST", "/skew", "{\"ms\":20000}"), "{\"ok\": true}");
    HtxLive v(account, secret);
    EXPECT_TRUE(v.openOrders(btcSwap()).empty());
    std::vector<testsrv::PrivateRequest> calls = mine("/linear-swap-api/v1/swap_cross_openorders");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].outcome, "refused");
    EXPECT_EQ(calls[2].outcome, "ok");
    EXPECT_NEAR(double(clockOffsetMs.load()), 20000, 1500);
    EXPECT_GE(testsrv::privateRequests("/v1/common/timestamp").size(), 1u);
}

}  // namespace
