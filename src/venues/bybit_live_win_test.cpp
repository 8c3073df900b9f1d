// The Bybit connector over WinHTTP against the scripted private exchange
// speaking its v5 dialect (tests/servers/bybit_dialect.py): every request is
// signed as the exchange checks it, refusals come back in its codes, a
// two-sided account is learnt from its first refusal, and order creates and
// cancels cross the trade channel while it is logged in.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/markets.h"
#include "net/clock.h"
#include "net/host_limits.h"
#include "net/hosts.h"
#include "net/http.h"
#include "net/ws_rpc.h"
#include "rest_venue.h"
#include "test_servers.h"
#include "venues/bybit_live.h"

namespace {

constexpr const char* secret = "bybit-test-secret-0123456789";

SymbolInfo bybitSymbol(const char* market) {
    SymbolInfo s = btcFutures();
    parseMarket(market, s.market);
    return s;
}

std::string raised(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

class BybitLiveWire : public ::testing::Test {
protected:
    void SetUp() override {
        const int port = testsrv::privatePort();
        if (port == 0) GTEST_SKIP() << "local test servers not running (run under the harness)";
        std::string map = "api.bybit.com localhost:" + std::to_string(port) + "\n";
        if (const int ws = testsrv::envPort("VD_WS_PORT"))
            map += "stream.bybit.com localhost:" + std::to_string(ws) + "\n";
        setHostMapText(map);
        restHook = httpCall;
        HostLimits::instance().forgetAll();
        clockOffsetMs = 0;
        clockRetryAt = 0;
        account = freshAccountName();
        ASSERT_TRUE(makeAccount(account, 1000));
    }
    void TearDown() override {
        if (testsrv::privatePort() == 0) return;
        wsRpcHooks() = nullptr;
        testsrv::control(testsrv::privateControl(), "POST", "/skew", "{\"ms\":0}");
        HostLimits::instance().forgetAll();
        restHook = nullptr;
        setHostMapText("");
        clockOffsetMs = 0;
        clockRetryAt = 0;
    }
    static bool makeAccount(const std::string& name, double balance, const std::string& more = "") {
        return testsrv::privateAccount(name, balance, std::string("\"secret\":\"") + secret + "\"" + more);
    }
    std::vector<testsrv::PrivateRequest> mine(const std::string& prefix) const {
        std::vector<testsrv::PrivateRequest> out;
        for (auto& r : testsrv::privateRequests(prefix))
            if (r.account == account) out.push_back(r);
        return out;
    }
    // Requests of exactly that path (no longer one that starts with it).
    std::size_t sentTo(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : mine(path)) n += r.path.substr(0, r.path.find('?')) == path;
        return n;
    }
    std::size_t restingOrders() const {
        return J::parse(testsrv::privateState(account)).get("orders").size();
    }

    std::string account;
    SymbolInfo s = bybitSymbol("BYF");
};

TEST_F(BybitLiveWire, OneWayAccountReadsTradesAndStops) {
    BybitLive v(account, secret);
    EXPECT_TRUE(v.unifiedWallet());
    EXPECT_DOUBLE_EQ(v.balance(s.market).equity, 1000);
    v.limit(s, true, 90, 0.5, false);
    const std::string placed = v.lastOrderId;
    ASSERT_FALSE(placed.empty());
    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, placed);
    EXPECT_TRUE(open[0].buy);
    EXPECT_DOUBLE_EQ(open[0].price, 90);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.5);
    EXPECT_DOUBLE_EQ(v.balance(s.market).available, 995.5);

    v.setLeverage(s, 20);
    v.setLeverage(s, 20);   // already so: the exchange's 110043 is no failure
    EXPECT_EQ(v.leverage(s), 20);
    EXPECT_EQ(v.maxLeverage(s), 100);
    EXPECT_NEAR(v.priceLimit(s, true, 100), 0.05, 1e-12);
    EXPECT_NEAR(v.priceLimit(s, false, 100), 0.05, 1e-12);

    EXPECT_EQ(testsrv::privateTrade("BTCUSDT", 89.5, account), std::vector<std::string>{placed});
    VenuePos p = v.position(s);
    EXPECT_DOUBLE_EQ(p.qty, 0.5);
    EXPECT_DOUBLE_EQ(p.entry, 90);
    EXPECT_DOUBLE_EQ(p.mark, 89.5);
    v.market(s, false, 0.2, true, 89.5);
    std::vector<PosRow> rows = v.positions(s.market);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].symbol, "BTCUSDT");
    EXPECT_DOUBLE_EQ(rows[0].qty, 0.3);
    EXPECT_EQ(raised([&] { v.market(s, false, 1, true, 89.5); }), "Bybit 110017: Reduce-only rule not satisfied");

    // The whole position's stop-loss, then a conditional stop; both listed and
    // cancelled by their routes.
    PositionStop whole = v.placePositionStop(s, false, 80, 0.3, 89.5);
    EXPECT_TRUE(whole.placed && whole.wholePosition);
    EXPECT_TRUE(v.stop(s, false, 85, 0.1, true, 89.5));
    open = v.openOrders(s);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].id.rfind("sl:", 0), std::string::npos);
    EXPECT_TRUE(open[0].stop);
    EXPECT_DOUBLE_EQ(open[0].price, 85);
    EXPECT_EQ(open[1].id.rfind("sl:", 0), 0u);
    EXPECT_DOUBLE_EQ(open[1].qty, 0.3) << "the position's size";
    EXPECT_DOUBLE_EQ(open[1].price, 80);
    EXPECT_FALSE(open[1].buy);
    v.cancel(s, open[1]);
    v.cancel(s, open[0]);
    EXPECT_TRUE(v.openOrders(s).empty());

    // A flat account's position stop is refused: a reduce-only conditional stop instead.
    v.market(s, false, 0.3, true, 89.5);
    whole = v.placePositionStop(s, false, 80, 0.3, 89.5);
    EXPECT_TRUE(whole.placed);
    EXPECT_FALSE(whole.wholePosition);
    EXPECT_FALSE(v.hedgeMode());
    ASSERT_EQ(v.openOrders(s).size(), 1u);
    v.cancelAll(s);
    EXPECT_TRUE(v.openOrders(s).empty());

    // Spot: a conditional order routed "stop:", the market's list bare.
    SymbolInfo spot = bybitSymbol("BYS");
    v.limit(spot, false, 120, 0.1, false);
    EXPECT_TRUE(v.stop(spot, false, 80, 0.1, false, 89.5));
    open = v.openOrders(spot);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[1].id.rfind("stop:", 0), 0u);
    std::vector<OpenOrderRow> all = v.allOpenOrders(spot.market, {});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ("stop:" + all[1].order.id, open[1].id);
    v.cancel(spot, open[1]);
    ASSERT_EQ(v.openOrders(spot).size(), 1u);
    EXPECT_TRUE(v.stop(spot, true, 130, 0.1, false, 89.5));
    v.cancelAll(spot);
    EXPECT_TRUE(v.openOrders(spot).empty());
    UOrder gone;
    gone.id = placed;
    EXPECT_EQ(raised([&] { v.cancel(s, gone); }), "Bybit 110001: Order does not exist");

    // Every private request was signed and named the key.
    int refused = 0;
    for (const auto& r : mine("/v5/")) refused += r.outcome == "refused";
    EXPECT_EQ(refused, 4) << "reduce-only, the flat stop, the leverage already set, the second cancel";
}

TEST_F(BybitLiveWire, ClassicAccountAndWrongSecret) {
    const std::string classic = account + "-classic";
    ASSERT_TRUE(makeAccount(classic, 500, ",\"positions\":[{\"symbol\":\"BTCUSDT\",\"qty\":\"0.25\",\"entry\":\"100\"}]"));
    BybitLive v(classic, secret);
    AccEquity b = v.balance(s.market);
    EXPECT_DOUBLE_EQ(b.equity, 500);
    EXPECT_FALSE(v.unifiedWallet());
    SymbolInfo spot = bybitSymbol("BYS");
    EXPECT_DOUBLE_EQ(v.position(spot).qty, 0.25);
    std::vector<CoinBal> coins = v.coinBalances(spot.market);
    ASSERT_EQ(coins.size(), 2u);
    EXPECT_EQ(coins[1].coin, "BTC");
    std::vector<testsrv::PrivateRequest> reads;
    for (auto& r : testsrv::privateRequests("/v5/account/wallet-balance"))
        if (r.account == classic) reads.push_back(r);
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[0].outcome, "refused");
    EXPECT_NE(reads[1].path.find("accountType=CONTRACT"), std::string::npos);
    EXPECT_NE(reads[2].path.find("accountType=SPOT&coin=BTC"), std::string::npos);

    BybitLive wrong(account, "not-the-secret");
    EXPECT_EQ(raised([&] { wrong.position(s); }),
              "Bybit 10004: Error sign, please check your signature generation algorithm.");
    ASSERT_EQ(mine("/v5/").size(), 1u);
    EXPECT_EQ(mine("/v5/")[0].outcome, "refused");
}

TEST_F(BybitLiveWire, StaleClockIsMeasuredAndTheCallSentOnceMore) {
    ASSERT_EQ(testsrv::control(testsrv::privateControl(), "POST", "/skew", "{\"ms\":20000}"), "{\"ok\": true}");
    BybitLive v(account, secret);
    EXPECT_DOUBLE_EQ(v.balance(s.market).equity, 1000);
    std::vector<testsrv::PrivateRequest> calls = mine("/v5/account/wallet-balance");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].outcome, "refused");
    EXPECT_EQ(calls[1].outcome, "ok");
    EXPECT_NEAR(double(clockOffsetMs.load()), 20000, 1500);
}

TEST_F(BybitLiveWire, TwoSidedAccountClosesAndOpensItsSides) {
    BybitLive v(account, secret);
    v.signedCall("POST", "/v5/position/switch-mode", {}, R"({"category":"linear","coin":"USDT","mode":3})");
    testsrv::privateTrade("BTCUSDT", 100, account);

    // The first order: one refusal for the index, one success the caller sees.
    v.market(s, true, 0.5, false, 100);
    EXPECT_TRUE(v.hedgeMode());
    std::vector<testsrv::PrivateRequest> orders = mine("/v5/order/create");
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].outcome, "refused");
    EXPECT_EQ(orders[1].outcome, "ok");
    EXPECT_DOUBLE_EQ(v.position(s).qty, 0.5);

    v.market(s, false, 0.2, false, 100);   // fits the long: closes part of it
    EXPECT_DOUBLE_EQ(v.position(s).qty, 0.3);
    v.market(s, false, 0.5, false, 100);   // more than the long: opens a short
    EXPECT_DOUBLE_EQ(v.position(s).qty, -0.2);
    std::vector<PosRow> rows = v.positions(s.market);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_DOUBLE_EQ(rows[0].qty, 0.3);
    EXPECT_DOUBLE_EQ(rows[1].qty, -0.5);
    v.market(s, true, 0.5, true, 100);     // reduce-only: closes the short
    EXPECT_DOUBLE_EQ(v.position(s).qty, 0.3);
    // Reduce-only never opens: more than the long is refused.
    EXPECT_EQ(raised([&] { v.market(s, false, 0.5, true, 100); }), "Bybit 110017: Reduce-only rule not satisfied");
    EXPECT_DOUBLE_EQ(v.position(s).qty, 0.3);
    v.limit(s, false, 120, 0.1, true);
    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, v.lastOrderId);

    // Position stops on the side's index; a short that is not there falls
    // back to a reduce-only conditional stop.
    PositionStop ps = v.placePositionStop(s, false, 90, 0.3, 100);
    EXPECT_TRUE(ps.placed && ps.wholePosition);
    ps = v.placePositionStop(s, true, 110, 0.3, 100);
    EXPECT_TRUE(ps.placed);
    EXPECT_FALSE(ps.wholePosition);
    open = v.openOrders(s);
    ASSERT_EQ(open.size(), 3u);
    EXPECT_EQ(open[2].id.rfind("sl:", 0), 0u);
    EXPECT_DOUBLE_EQ(open[2].qty, 0.3);
    EXPECT_TRUE(open[1].stop);
    EXPECT_TRUE(open[1].buy);
    for (const UOrder& o : open) v.cancel(s, o);
    EXPECT_TRUE(v.openOrders(s).empty());
    int refused = 0;
    for (const auto& r : mine("/v5/")) refused += r.outcome == "refused";
    EXPECT_EQ(refused, 3) << "the first order, the reduce-only sell, the missing short's stop";
}

// Connections the trade channel role has taken.
std::size_t channelOpens() {
    std::size_t n = 0;
    for (const std::string& t : testsrv::wsLog("/v5/trade")) n += t == "<open>";
    return n;
}

// Waits until the role has taken a further connection and its login was answered.
void awaitChannel(std::size_t opensBefore) {
    for (int i = 0; i < 250 && channelOpens() <= opensBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

std::size_t channelTexts(const std::string& op, const std::string& account) {
    std::size_t n = 0;
    for (const std::string& t : testsrv::wsLog("/v5/trade")) {
        const J m = J::parse(t);
        if (m.get("op").str() == op && t.find(account) != std::string::npos) ++n;
    }
    return n;
}

TEST_F(BybitLiveWire, TradeChannelCarriesOrdersAndCancelsUpDownAndSilent) {
    if (testsrv::envPort("VD_WS_PORT") == 0) GTEST_SKIP() << "no WebSocket role";
    wsRpcHooks() = makeWsRpc;
    ASSERT_TRUE(makeAccount(account, 100000));
    std::size_t opens = channelOpens();
    auto v = std::make_unique<BybitLive>(account, secret);
    v->openOrders(s);   // a signed read opens the channel
    awaitChannel(opens);

    // Up: 120 orders and their cancels over the channel, nothing over REST.
    std::vector<UOrder> placed;
    for (int i = 0; i < 120; ++i) {
        v->limit(s, true, 50 + i * 0.1, 0.01, false);
        ASSERT_FALSE(v->lastOrderId.empty()) << i;
        UOrder o;
        o.id = v->lastOrderId;
        o.buy = true;
        placed.push_back(o);
    }
    EXPECT_EQ(restingOrders(), 120u);
    EXPECT_EQ(v->openOrders(s).size(), 50u) << "one page of 50";
    v->cancelList(s, placed);
    EXPECT_EQ(restingOrders(), 0u);
    EXPECT_TRUE(mine("/v5/order/create").empty());
    EXPECT_EQ(sentTo("/v5/order/cancel"), 0u);
    EXPECT_EQ(raised([&] { v->cancel(s, placed[0]); }), "Bybit 110001: Order does not exist");
    std::vector<std::string> log = testsrv::wsLog("/v5/trade");
    std::size_t creates = 0;
    for (const std::string& t : log) {
        const J m = J::parse(t);
        if (m.get("op").str() != "order.create" || t.find("\"price\":\"50\"") == std::string::npos) continue;
        ++creates;
        EXPECT_EQ(m.get("header").get("X-BAPI-RECV-WINDOW").str(), "8000");
        EXPECT_EQ(m.get("reqId").kind, J::strKind);
    }
    EXPECT_GE(creates, 1u);

    // Silent: the request is taken and never answered; raised after 5000 ms,
    // never sent over REST, and the order rests on the exchange.
    ASSERT_TRUE(testsrv::privateRules({{.path = "/v5/trade", .method = "order.create", .account = account,
                                        .lost = true}}));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(raised([&] { v->limit(s, true, 60, 0.01, false); }),
              "нет ответа сокета заявок за 5000 мс — проверьте заявки на бирже");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4900));
    EXPECT_TRUE(mine("/v5/order/create").empty());
    EXPECT_EQ(restingOrders(), 1u);
    v->cancelAll(s);

    // Down: a channel whose login the exchange refuses; orders go over REST.
    testsrv::privateRules({{.path = "/v5/trade", .method = "auth", .account = account, .times = 0,
                            .refuse = "permission"}});
    opens = channelOpens();
    BybitLive down(account, secret);
    down.openOrders(s);
    awaitChannel(opens);
    const std::size_t before = channelTexts("order.create", account);
    down.limit(s, true, 70, 0.01, false);
    ASSERT_FALSE(down.lastOrderId.empty());
    UOrder o;
    o.id = down.lastOrderId;
    down.cancel(s, o);
    EXPECT_EQ(mine("/v5/order/create").size(), 1u);
    EXPECT_EQ(sentTo("/v5/order/cancel"), 1u);
    EXPECT_EQ(channelTexts("order.create", account), before);
    EXPECT_EQ(restingOrders(), 0u);
}

}  // namespace
