// The Bitget connector over WinHTTP against the scripted private exchange
// speaking its dialect (tests/servers/bitget_dialect.py): every request is
// signed as the exchange checks it, one-way and hedge accounts answer as the
// exchange does, refusals come back in its words.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/markets.h"
#include "net/clock.h"
#include "net/host_limits.h"
#include "net/hosts.h"
#include "net/http.h"
#include "rest_venue.h"
#include "test_servers.h"
#include "venues/bitget_live.h"

namespace {

constexpr const char* secret = "bg-wire-secret";
constexpr const char* passphrase = "bg-wire-pass";

Exch mkt(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

SymbolInfo futures(const char* symbol = "USDT-FUTURES:BTCUSDT") {
    SymbolInfo s;
    s.market = mkt("BGF");
    s.symbol = symbol;
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 0.001;
    return s;
}

std::string members(const std::string& more = "") {
    return std::string("\"secret\":\"") + secret + "\",\"passphrase\":\"" + passphrase + "\"" +
           (more.empty() ? "" : "," + more);
}

class BitgetLiveWire : public ::testing::Test {
protected:
    void SetUp() override {
        const int port = testsrv::privatePort();
        if (port == 0) GTEST_SKIP() << "local test servers not running (run under the harness)";
        setHostMapText("api.bitget.com localhost:" + std::to_string(port) + "\n");
        restHook = httpCall;
        HostLimits::instance().forgetAll();
        clockOffsetMs = 0;
        clockRetryAt = 0;
        account = freshAccountName();
        ASSERT_TRUE(testsrv::privateAccount(account, 1000, members()));
    }
    void TearDown() override {
        if (testsrv::privatePort() == 0) return;
        testsrv::control(testsrv::privateControl(), "POST", "/skew", "{\"ms\":0}");
        HostLimits::instance().forgetAll();
        restHook = nullptr;
        setHostMapText("");
        clockOffsetMs = 0;
        clockRetryAt = 0;
    }
    std::vector<testsrv::PrivateRequest> mine(const std::string& prefix) const {
        std::vector<testsrv::PrivateRequest> out;
        for (auto& r : testsrv::privateRequests(prefix))
            if (r.account == account) out.push_back(r);
        return out;
    }
    static std::string error(const std::function<void()>& f) {
        try {
            f();
        } catch (const LiveError& e) {
            return e.what();
        }
        return "";
    }

    std::string account;
    SymbolInfo s = futures();
};

TEST_F(BitgetLiveWire, OneWayFuturesTradeReadAndSetLeverage) {
    BitgetLive v(account, secret, passphrase);
    AccEquity b = v.balance(s.market);
    EXPECT_DOUBLE_EQ(b.equity, 1000);
    v.limit(s, true, 100, 0.5, false);
    const std::string placed = v.lastOrderId;
    ASSERT_FALSE(placed.empty());
    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, placed);
    EXPECT_TRUE(open[0].buy);
    EXPECT_DOUBLE_EQ(open[0].price, 100);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.5);
    EXPECT_DOUBLE_EQ(v.balance(s.market).available, 995);

    v.setLeverage(s, 20);
    EXPECT_EQ(v.leverage(s), 20);
    EXPECT_EQ(v.maxLeverage(s), 125);
    EXPECT_NEAR(v.priceLimit(s, true, 100), 0.05, 1e-12);
    EXPECT_TRUE(std::isnan(v.priceLimit(futures("USDT-FUTURES:ETHUSDT"), true, 100)));

    EXPECT_EQ(testsrv::privateTrade("BTCUSDT", 99.5, account), std::vector<std::string>{placed});
    VenuePos p = v.position(s);
    EXPECT_DOUBLE_EQ(p.qty, 0.5);
    EXPECT_DOUBLE_EQ(p.entry, 100);
    EXPECT_DOUBLE_EQ(p.mark, 99.5);
    EXPECT_DOUBLE_EQ(p.liquidation, 95);
    v.market(s, false, 0.2, true, 99.5);
    std::vector<PosRow> rows = v.positions(s.market);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].symbol, "USDT-FUTURES:BTCUSDT");
    EXPECT_DOUBLE_EQ(rows[0].qty, 0.3);
    // A reduce-only order that would open is refused by the exchange.
    EXPECT_EQ(error([&] { v.market(s, true, 0.1, true, 99.5); }), "HTTP 400: No position to close");
    EXPECT_FALSE(v.hedgeMode());

    v.limit(s, false, 120, 0.1, true);
    v.limit(s, false, 130, 0.1, true);
    std::vector<OpenOrderRow> all = v.allOpenOrders(s.market, {});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].symbol, "USDT-FUTURES:BTCUSDT");
    EXPECT_FALSE(all[0].order.buy);
    UOrder first;
    first.id = all[0].order.id;
    v.cancel(s, first);
    EXPECT_EQ(v.openOrders(s).size(), 1u);
    EXPECT_EQ(error([&] { v.cancel(s, first); }), "HTTP 400: Order does not exist");

    // Every signed request went through, none was refused but the two above.
    int refused = 0;
    for (const auto& r : mine("/api/v2/")) refused += r.outcome == "refused";
    EXPECT_EQ(refused, 2);
}

TEST_F(BitgetLiveWire, HedgeAccountLearnsItsModeThenClosesAndOpensSides) {
    ASSERT_TRUE(testsrv::privateAccount(account, 1000, members("\"bitget_mode\":\"hedge_mode\"")));
    testsrv::privateTrade("BTCUSDT", 100, account);
    BitgetLive v(account, secret, passphrase);
    // The first order: refused once in the one-way form, then placed; the
    // caller sees one success.
    v.market(s, true, 1, false, 100);
    EXPECT_TRUE(v.hedgeMode());
    std::vector<testsrv::PrivateRequest> orders = mine("/api/v2/mix/order/place-order");
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].outcome, "refused");
    EXPECT_EQ(orders[1].outcome, "ok");
    EXPECT_EQ(J::parse(orders[1].body).get("tradeSide").str(), "open");
    EXPECT_EQ(mine("/api/v2/mix/position/single-position").size(), 1u);
    EXPECT_DOUBLE_EQ(v.position(s).qty, 1);

    // A sell inside the long closes it; a larger one opens a short beside it.
    v.market(s, false, 0.5, false, 100);
    v.market(s, false, 0.6, false, 100);
    orders = mine("/api/v2/mix/order/place-order");
    ASSERT_EQ(orders.size(), 4u);
    const J close = J::parse(orders[2].body), open = J::parse(orders[3].body);
    EXPECT_EQ(close.get("side").str(), "buy");
    EXPECT_EQ(close.get("tradeSide").str(), "close");
    EXPECT_EQ(open.get("side").str(), "sell");
    EXPECT_EQ(open.get("tradeSide").str(), "open");
    VenuePos p = v.position(s);
    EXPECT_NEAR(p.qty, -0.1, 1e-12) << "long 0.5 and short 0.6";

    // Reduce-only never opens: a buy that reduces the short of 0.6 by 1 is
    // refused, not turned into a new long.
    EXPECT_EQ(error([&] { v.market(s, true, 1, true, 100); }), "HTTP 400: No position to close");
    v.market(s, true, 0.6, true, 100);
    EXPECT_NEAR(v.position(s).qty, 0.5, 1e-12);
    orders = mine("/api/v2/mix/order/place-order");
    EXPECT_EQ(J::parse(orders.back().body).get("side").str(), "sell");
    EXPECT_EQ(J::parse(orders.back().body).get("tradeSide").str(), "close");
    for (const auto& r : orders) EXPECT_EQ(r.body.find("reduceOnly"), std::string::npos) << r.body;

    // Resting hedge orders and plan stops list with their sides and go.
    v.limit(s, false, 150, 0.2, true);
    EXPECT_TRUE(v.stop(s, false, 90, 0.2, true, 100));
    std::vector<UOrder> resting = v.openOrders(s);
    ASSERT_EQ(resting.size(), 2u);
    EXPECT_FALSE(resting[0].buy) << "the close of a long sells";
    EXPECT_EQ(resting[1].id.rfind("plan:", 0), 0u);
    EXPECT_FALSE(resting[1].buy);
    v.cancelAll(s);
    EXPECT_TRUE(v.openOrders(s).empty());
}

TEST_F(BitgetLiveWire, PositionStopsInBothModes) {
    testsrv::privateTrade("BTCUSDT", 100, account);
    BitgetLive v(account, secret, passphrase);
    v.market(s, true, 0.5, false, 100);
    PositionStop r = v.placePositionStop(s, false, 90, 0.5, 100);
    EXPECT_TRUE(r.placed && r.wholePosition);
    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id.rfind("tpsl:", 0), 0u);
    EXPECT_FALSE(open[0].buy) << "a long's stop-loss sells";
    EXPECT_TRUE(open[0].stop);
    EXPECT_DOUBLE_EQ(open[0].price, 90);
    EXPECT_EQ(J::parse(mine("/api/v2/mix/order/place-tpsl-order").at(0).body).get("holdSide").str(), "buy");
    v.cancel(s, open[0]);
    EXPECT_TRUE(v.openOrders(s).empty());
    EXPECT_EQ(error([&] { v.cancel(s, open[0]); }), "Bitget 40768: Order does not exist");
    // A short has no stop that buys from a long: both forms are refused and a
    // reduce-only plan order takes the stop's place.
    r = v.placePositionStop(s, true, 110, 0.5, 100);
    EXPECT_TRUE(r.placed);
    EXPECT_FALSE(r.wholePosition);
    open = v.openOrders(s);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id.rfind("plan:", 0), 0u);
    EXPECT_TRUE(open[0].buy);
    EXPECT_FALSE(v.hedgeMode());

    // On a hedge account a connector that still takes it for one-way learns
    // the mode from the position stop.
    const std::string hedged = account + "-hedge";
    ASSERT_TRUE(testsrv::privateAccount(hedged, 1000, members("\"bitget_mode\":\"hedge_mode\"")));
    testsrv::privateTrade("BTCUSDT", 100, hedged);
    BitgetLive h(hedged, secret, passphrase);
    h.market(s, false, 0.3, false, 100);   // opens a short after the first refusal
    ASSERT_TRUE(h.hedgeMode());
    h.setHedgeMode(false);
    r = h.placePositionStop(s, true, 110, 0.3, 100);
    EXPECT_TRUE(r.placed && r.wholePosition);
    EXPECT_TRUE(h.hedgeMode());
    std::vector<UOrder> stops = h.openOrders(s);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_TRUE(stops[0].buy) << "a short's stop-loss buys";
    h.cancelAll(s);
    EXPECT_TRUE(h.openOrders(s).empty());
}

TEST_F(BitgetLiveWire, CancelAllSendsBatchesOfFiftyAndReportsFailedOrders) {
    std::string orders;
    for (int i = 0; i < 120; ++i)
        orders += std::string(i ? "," : "") + "{\"symbol\":\"BTCUSDT\",\"side\":\"BUY\",\"price\":\"" +
                  std::to_string(50 + i) + "\",\"qty\":\"0.01\"}";
    ASSERT_TRUE(testsrv::privateAccount(account, 100000, members("\"orders\":[" + orders + "]")));
    BitgetLive v(account, secret, passphrase);
    ASSERT_TRUE(v.stop(s, true, 200, 0.1, false, 100));
    ASSERT_EQ(v.openOrders(s).size(), 121u);
    v.cancelAll(s);
    EXPECT_TRUE(v.openOrders(s).empty());
    std::vector<std::size_t> chunks;
    for (const auto& r : mine("/api/v2/mix/order/batch-cancel-orders"))
        chunks.push_back(J::parse(r.body).get("orderIdList").size());
    EXPECT_EQ(chunks, (std::vector<std::size_t>{50, 50, 20}));
    EXPECT_EQ(mine("/api/v2/mix/order/cancel-plan-order").size(), 1u);
    EXPECT_TRUE(mine("/api/v2/mix/order/cancel-order").empty());

    // A batch the exchange answers with failed orders: the others go, then
    // the first failure is raised.
    ASSERT_TRUE(testsrv::privateAccount(account, 100000, members("\"orders\":[" + orders + "]")));
    testsrv::PrivateRule partial;
    partial.path = "/api/v2/mix/order/batch-cancel-orders";
    partial.account = account;
    partial.body =
        R"({"code":"00000","msg":"success","requestTime":1,"data":{"successList":[],)"
        R"("failureList":[{"orderId":"1","clientOid":"","errorMsg":"Order does not exist","errorCode":"40768"}]}})";
    ASSERT_TRUE(testsrv::privateRules({partial}));
    EXPECT_EQ(error([&] { v.cancelAll(s); }), "Bitget 40768: Order does not exist");
    EXPECT_EQ(mine("/api/v2/mix/order/batch-cancel-orders").size(), 6u) << "every chunk was sent";
    EXPECT_EQ(v.openOrders(s).size(), 50u) << "the scripted batch took no effect";
}

TEST_F(BitgetLiveWire, SpotOrdersPlanStopsAndBalances) {
    ASSERT_TRUE(testsrv::privateAccount(
        account, 1000, members("\"positions\":[{\"symbol\":\"ETHUSDT\",\"qty\":\"2\",\"entry\":\"10\"}]")));
    BitgetLive v(account, secret, passphrase);
    SymbolInfo spot = futures("BTCUSDT");
    spot.market = mkt("BGS");
    EXPECT_DOUBLE_EQ(v.balance(spot.market).equity, 1000);
    std::vector<CoinBal> coins = v.coinBalances(spot.market);
    ASSERT_EQ(coins.size(), 2u);
    EXPECT_EQ(coins[1].coin, "ETH");
    EXPECT_DOUBLE_EQ(coins[1].total, 2);
    v.limit(spot, true, 90, 0.1, false);
    ASSERT_FALSE(v.lastOrderId.empty());
    EXPECT_TRUE(v.stop(spot, false, 80, 0.1, false, 90));
    std::vector<UOrder> open = v.openOrders(spot);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].id, v.lastOrderId);
    EXPECT_EQ(open[1].id.rfind("plan:", 0), 0u);
    EXPECT_EQ(J::parse(mine("/api/v2/spot/trade/place-plan-order").at(0).body).get("executePrice").str(), "76");
    EXPECT_TRUE(v.positions(spot.market).empty());
    EXPECT_TRUE(v.openOrders(s).empty()) << "spot orders are not futures orders";
    v.cancelAll(spot);
    EXPECT_TRUE(v.openOrders(spot).empty());
    // A market buy names the quote money: 0.1 at 100 spends 10.
    testsrv::privateTrade("BTCUSDT", 100, account);
    v.market(spot, true, 0.1, false, 100);
    EXPECT_EQ(J::parse(mine("/api/v2/spot/trade/place-order").back().body).get("size").str(), "10");
    EXPECT_DOUBLE_EQ(v.position(spot).qty, 0.1);
}

TEST_F(BitgetLiveWire, WrongSecretOrPassphraseIsRefusedAsTheExchangeWordsIt) {
    BitgetLive wrongSecret(account, "not-the-secret", passphrase);
    EXPECT_EQ(error([&] { wrongSecret.position(s); }), "HTTP 400: sign signature error");
    BitgetLive wrongPass(account, secret, "not-the-pass");
    EXPECT_EQ(error([&] { wrongPass.leverage(s); }), "HTTP 400: apikey/password is incorrect");
    // Both product types refused: the key check sees the error, not a capital of 0.
    EXPECT_EQ(error([&] { wrongSecret.balance(s.market); }), "HTTP 400: sign signature error");
    std::vector<testsrv::PrivateRequest> sent = mine("/api/v2/");
    ASSERT_EQ(sent.size(), 4u);
    for (const auto& r : sent) EXPECT_EQ(r.outcome, "refused");
}

TEST_F(BitgetLiveWire, StaleClockIsMeasuredAndTheCallSentOnceMore) {
    ASSERT_EQ(testsrv::control(testsrv::privateControl(), "POST", "/skew", "{\"ms\":40000}"), "{\"ok\": true}");
    BitgetLive v(account, secret, passphrase);
    EXPECT_EQ(v.leverage(s), 10);
    std::vector<testsrv::PrivateRequest> calls = mine("/api/v2/mix/account/account");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].outcome, "refused");
    EXPECT_EQ(calls[1].outcome, "ok");
    EXPECT_NEAR(double(clockOffsetMs.load()), 40000, 1500);
    EXPECT_GE(testsrv::privateRequests("/api/v2/public/time").size(), 1u);
}

}  // namespace
