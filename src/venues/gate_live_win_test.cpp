// The Gate connector over WinHTTP against the scripted private exchange
// speaking Gate's dialect (tests/servers/gate_dialect.py): every request is
// signed as the exchange checks it, refusals come back in its words, orders
// and cancels cross the futures order socket while it is logged in and go
// over REST while a socket is down or refuses the login; a stop whose reply
// was lost is never followed by a second one.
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
#include "venues/gate_live.h"

namespace {

constexpr const char* secret = "d7d3f6a2c1e94b0aa5f2e8c7b6d5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d9c8b7";
constexpr const char* futuresSocket = "/v4/ws/usdt";

Exch mkt(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

SymbolInfo gateSymbol(const char* market) {
    SymbolInfo s;
    s.market = mkt(market);
    s.symbol = "BTC_USDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 0.001;
    s.multiplier = market[2] == 'F' ? 0.01 : 1;   // the dialect's BTC_USDT contract
    return s;
}

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

class GateLiveWire : public ::testing::Test {
protected:
    void SetUp() override {
        const int port = testsrv::privatePort();
        if (port == 0) GTEST_SKIP() << "local test servers not running (run under the harness)";
        // The spot order socket shares the REST host, which reaches the
        // private role: it never opens, and spot orders go over REST.
        std::string map = "api.gateio.ws localhost:" + std::to_string(port) + "\n";
        if (const int ws = testsrv::envPort("VD_WS_PORT"))
            map += "fx-ws.gateio.ws localhost:" + std::to_string(ws) + "\n";
        setHostMapText(map);
        restHook = httpCall;
        HostLimits::instance().forgetAll();
        clockOffsetMs = 0;
        clockRetryAt = 0;
        account = freshAccountName();
        ASSERT_TRUE(openAccount(account));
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
    static bool openAccount(const std::string& name) {
        return testsrv::privateAccount(name, 1000, std::string("\"secret\":\"") + secret + "\"");
    }
    std::vector<testsrv::PrivateRequest> mine(const std::string& prefix, const std::string& method = "") const {
        std::vector<testsrv::PrivateRequest> out;
        for (auto& r : testsrv::privateRequests(prefix))
            if (r.account == account && (method.empty() || r.method == method)) out.push_back(r);
        return out;
    }
    J state() const { return J::parse(testsrv::privateState(account)); }

    std::string account;
    SymbolInfo fut = gateSymbol("GTF");
    SymbolInfo spot = gateSymbol("GTS");
};

TEST_F(GateLiveWire, FuturesReadsOrdersStopsAndLeverageTrade) {
    GateLive v(account, secret);
    EXPECT_DOUBLE_EQ(v.balance(fut.market).equity, 1000);
    v.limit(fut, true, 100, 0.5, false);
    const std::string placed = v.lastOrderId;
    ASSERT_FALSE(placed.empty());
    std::vector<UOrder> open = v.openOrders(fut);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, placed);
    EXPECT_TRUE(open[0].buy);
    EXPECT_DOUBLE_EQ(open[0].price, 100);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.5);
    EXPECT_EQ(v.openOrders(fut).size(), 1u);
    EXPECT_EQ(mine("/api/v4/futures/usdt/orders", "GET").size(), 1u) << "the second read is the cached list";

    v.setLeverage(fut, 20);
    EXPECT_EQ(v.leverage(fut), 20);
    EXPECT_EQ(v.maxLeverage(fut), 50);
    EXPECT_NEAR(v.priceLimit(fut, true, 100), 0.05, 1e-12);
    EXPECT_DOUBLE_EQ(v.balance(fut.market).available, 997.5);

    EXPECT_EQ(testsrv::privateTrade("BTC_USDT", 99.5, account), std::vector<std::string>{placed});
    VenuePos p = v.position(fut);
    EXPECT_DOUBLE_EQ(p.qty, 0.5);
    EXPECT_DOUBLE_EQ(p.entry, 100);
    EXPECT_DOUBLE_EQ(p.mark, 99.5);
    EXPECT_DOUBLE_EQ(p.liquidation, 95);
    v.market(fut, false, 0.2, true, 99.5);
    std::vector<PosRow> rows = v.positions(fut.market);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].symbol, "BTC_USDT");

    // Stops rest as price-triggered orders and cancel by their route.
    EXPECT_TRUE(v.stop(fut, false, 95, 0.1, true, 99.5));
    PositionStop whole = v.placePositionStop(fut, false, 90, 0.3, 99.5);
    EXPECT_TRUE(whole.placed && whole.wholePosition);
    v.limit(fut, false, 120, 0.1, true);
    v.limit(fut, false, 130, 0.1, true);
    open = v.openOrders(fut);
    ASSERT_EQ(open.size(), 4u);
    EXPECT_FALSE(open[0].stop);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.1);
    EXPECT_EQ(open[2].id.rfind("price:", 0), 0u);
    EXPECT_TRUE(open[2].stop);
    EXPECT_FALSE(open[2].buy);
    EXPECT_DOUBLE_EQ(open[2].price, 95);
    EXPECT_DOUBLE_EQ(open[2].qty, 0.1);
    EXPECT_DOUBLE_EQ(open[3].price, 90);
    EXPECT_EQ(open[3].qty, 0) << "the whole position";
    v.cancel(fut, open[2]);
    v.cancel(fut, open[0]);
    EXPECT_EQ(v.openOrders(fut).size(), 2u);
    v.cancelAll(fut);
    EXPECT_TRUE(v.openOrders(fut).empty());
    EXPECT_EQ(errorOf([&] { v.cancel(fut, open[1]); }), "HTTP 404: Order not found");
    int refused = 0;
    for (const auto& r : mine("/api/v4/")) refused += r.outcome == "refused";
    EXPECT_EQ(refused, 1) << "every other request was signed as Gate checks it";
}

TEST_F(GateLiveWire, SpotReadsOrdersAndStops) {
    ASSERT_EQ(testsrv::privateTrade("spot:BTC_USDT", 100, account).size(), 0u);
    GateLive v(account, secret);
    AccEquity b = v.balance(spot.market);
    EXPECT_DOUBLE_EQ(b.equity, 1000);
    v.market(spot, true, 0.5, false, 100);
    std::vector<testsrv::PrivateRequest> posted = mine("/api/v4/spot/orders", "POST");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].body.find("\"amount\":\"50\""), std::string::npos) << "a buy names its money";
    EXPECT_EQ(posted[0].body.find("trade_quote"), std::string::npos);
    EXPECT_DOUBLE_EQ(v.position(spot).qty, 0.5);
    std::vector<CoinBal> coins = v.coinBalances(spot.market);
    ASSERT_EQ(coins.size(), 2u);
    EXPECT_EQ(coins[1].coin, "BTC");
    EXPECT_DOUBLE_EQ(coins[1].total, 0.5);

    v.limit(spot, false, 120, 0.2, false);
    ASSERT_FALSE(v.lastOrderId.empty());
    EXPECT_TRUE(v.stop(spot, false, 90, 0.3, false, 100));
    std::vector<UOrder> open = v.openOrders(spot);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].id, v.lastOrderId);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.2);
    EXPECT_TRUE(open[1].stop);
    EXPECT_DOUBLE_EQ(open[1].price, 90);
    EXPECT_DOUBLE_EQ(open[1].qty, 0.3);
    std::vector<OpenOrderRow> all = v.allOpenOrders(spot.market, {});
    ASSERT_EQ(all.size(), 1u) << "spot price orders are not part of the account's list";
    EXPECT_EQ(all[0].symbol, "BTC_USDT");
    v.cancel(spot, open[1]);
    EXPECT_EQ(v.openOrders(spot).size(), 1u);
    v.cancelAll(spot);
    EXPECT_TRUE(v.openOrders(spot).empty());

    // A pair traded against several quotes names the one with money.
    SymbolInfo eth = spot;
    eth.symbol = "ETH_BTC";
    EXPECT_EQ(v.tradeQuote(eth), "USDT");
}

TEST_F(GateLiveWire, StaleClockIsMeasuredAndTheCallSentOnceMore) {
    ASSERT_EQ(testsrv::control(testsrv::privateControl(), "POST", "/skew", "{\"ms\":90000}"), "{\"ok\": true}");
    GateLive v(account, secret);
    EXPECT_DOUBLE_EQ(v.balance(fut.market).equity, 1000);
    std::vector<testsrv::PrivateRequest> calls = mine("/api/v4/futures/usdt/accounts");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].outcome, "refused");
    EXPECT_EQ(calls[1].outcome, "ok");
    EXPECT_NEAR(double(clockOffsetMs.load()), 90000, 1500);
    EXPECT_GE(testsrv::privateRequests("/api/v4/spot/time").size(), 1u);
}

TEST_F(GateLiveWire, WrongSecretIsRefusedOnceAsTheExchangeWordsIt) {
    GateLive v(account, "not-the-secret");
    EXPECT_EQ(errorOf([&] { v.position(fut); }), "HTTP 401: Signature mismatch");
    std::vector<testsrv::PrivateRequest> sent = mine("/api/v4/");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].outcome, "refused");
}

// A refused whole-position stop falls back to a reduce-only stop, a refused
// spot stop is left to the program; a lost reply raises and nothing follows
// (the lost stops rest on the exchange). The two lost calls share one wait.
TEST_F(GateLiveWire, AStopWhoseReplyWasLostIsNotFollowedBySecond) {
    testsrv::PrivateRule refuse;
    refuse.path = "/api/v4/futures/usdt/price_orders";
    refuse.method = "POST";
    refuse.account = account;
    refuse.refuse = "permission";
    testsrv::PrivateRule refuseSpot = refuse;
    refuseSpot.path = "/api/v4/spot/price_orders";
    ASSERT_TRUE(testsrv::privateRules({refuse, refuseSpot}));
    GateLive v(account, secret);
    PositionStop ps = v.placePositionStop(fut, false, 90, 0.3, 100);
    EXPECT_TRUE(ps.placed);
    EXPECT_FALSE(ps.wholePosition);
    EXPECT_FALSE(v.stop(spot, false, 90, 0.3, false, 100));
    std::vector<UOrder> open = v.openOrders(fut);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.3) << "the reduce-only stop for the quantity";
    v.cancelAll(fut);

    testsrv::PrivateRule lost = refuse;
    lost.refuse.clear();
    lost.lost = true;
    testsrv::PrivateRule lostSpot = lost;
    lostSpot.path = "/api/v4/spot/price_orders";
    ASSERT_TRUE(testsrv::privateRules({lost, lostSpot}));
    std::string futError, spotError;
    std::thread a([&] {
        GateLive w(account, secret);
        futError = errorOf([&] { w.placePositionStop(fut, false, 90, 0.3, 100); });
    });
    std::thread b([&] {
        GateLive w(account, secret);
        spotError = errorOf([&] { w.stop(spot, false, 90, 0.3, false, 100); });
    });
    a.join();
    b.join();
    EXPECT_EQ(futError, "HTTP 0: нет связи с биржей (POST /api/v4/futures/usdt/price_orders)");
    EXPECT_EQ(spotError, "HTTP 0: нет связи с биржей (POST /api/v4/spot/price_orders)");
    EXPECT_EQ(mine("/api/v4/futures/usdt/price_orders", "POST").size(), 3u) << "refused, fallback, lost: no fourth";
    EXPECT_EQ(mine("/api/v4/spot/price_orders", "POST").size(), 2u);
    open = v.openOrders(fut);
    ASSERT_EQ(open.size(), 1u) << "the lost stop rests on the exchange";
    EXPECT_EQ(open[0].qty, 0);
    EXPECT_EQ(v.openOrders(spot).size(), 1u);
}

// Texts the order socket role has taken on Gate's futures path.
std::size_t socketTexts(const char* part) {
    std::size_t n = 0;
    for (const std::string& t : testsrv::wsLog(futuresSocket)) n += t.find(part) != std::string::npos;
    return n;
}

// Futures orders the account placed over REST.
std::size_t restOrders(const std::string& who) {
    std::size_t n = 0;
    for (auto& r : testsrv::privateRequests("/api/v4/futures/usdt/orders")) n += r.account == who && r.method == "POST";
    return n;
}

// Waits until the role has answered one more login, and the channel has read it.
void awaitLogin(std::size_t loginsBefore) {
    for (int i = 0; i < 250 && socketTexts("futures.login") <= loginsBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Orders and cancels over the futures order socket: the acknowledgement
// completes nothing, the reply does; nothing goes over REST. A request the
// socket takes and never answers is not sent again over REST; a socket that
// refuses the login leaves orders to REST, as the spot socket that never
// opens does.
TEST_F(GateLiveWire, OrderSocketCarriesOrdersAndCancels) {
    if (testsrv::envPort("VD_WS_PORT") == 0) GTEST_SKIP() << "no WebSocket role";
    wsRpcHooks() = makeWsRpc;
    std::size_t logins = socketTexts("futures.login");
    auto v = std::make_unique<GateLive>(account, secret);
    v->openOrders(fut);   // a signed read opens the channel
    awaitLogin(logins);

    v->limit(fut, true, 100, 0.5, false);
    const std::string placed = v->lastOrderId;
    ASSERT_FALSE(placed.empty());
    std::vector<UOrder> open = v->openOrders(fut);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, placed);
    v->cancel(fut, open[0]);
    EXPECT_TRUE(v->openOrders(fut).empty());
    EXPECT_EQ(errorOf([&] { v->cancel(fut, open[0]); }), "Gate 404: Order not found");
    EXPECT_TRUE(mine("/api/v4/futures/usdt/orders", "POST").empty()) << "no order over REST";
    EXPECT_TRUE(mine("/api/v4/futures/usdt/orders/", "DELETE").empty()) << "no cancel over REST";
    EXPECT_EQ(socketTexts("futures.order_place"), 1u);
    EXPECT_EQ(socketTexts("futures.order_cancel"), 2u);

    // The spot socket shares the REST host here and never opens: REST.
    v->limit(spot, true, 90, 0.1, false);
    EXPECT_EQ(mine("/api/v4/spot/orders", "POST").size(), 1u);

    // Taken and never answered: the time-out is the call's error, and the
    // order that rests on the exchange is not placed twice.
    const std::string muted = "mute-" + account;
    ASSERT_TRUE(openAccount(muted));
    logins = socketTexts("futures.login");
    GateLive quiet(muted, secret);
    quiet.balance(fut.market);
    awaitLogin(logins);
    EXPECT_EQ(errorOf([&] { quiet.limit(fut, true, 100, 0.1, false); }),
              "нет ответа сокета заявок за 5000 мс — проверьте заявки на бирже");
    EXPECT_EQ(restOrders(muted), 0u);
    EXPECT_EQ(J::parse(testsrv::privateState(muted)).get("orders").size(), 1u);

    // A refused login: orders go over REST meanwhile.
    const std::string barred = "nologin-" + account;
    ASSERT_TRUE(openAccount(barred));
    logins = socketTexts("futures.login");
    GateLive refused(barred, secret);
    refused.balance(fut.market);
    awaitLogin(logins);
    refused.limit(fut, false, 130, 0.1, false);
    EXPECT_FALSE(refused.lastOrderId.empty());
    EXPECT_EQ(restOrders(barred), 1u);
}

// The spot order socket on the REST host: the WebSocket role takes the
// upgrade and passes the signed REST requests on to the private exchange.
TEST_F(GateLiveWire, SpotOrderSocketSharesTheRestHost) {
    const int ws = testsrv::envPort("VD_WS_PORT");
    if (ws == 0 || testsrv::httpsPort() == 0) GTEST_SKIP() << "no WebSocket role";
    setHostMapText("api.gateio.ws localhost:" + std::to_string(ws) + "\n");
    ASSERT_TRUE(testsrv::reset());
    testsrv::Rule pair;
    pair.path = "/api/v4/spot/currency_pairs/BTC_USDT";
    pair.body = R"({"id":"BTC_USDT","base":"BTC","quote":"USDT","trade_status":"tradable"})";
    ASSERT_TRUE(testsrv::script({pair}));
    wsRpcHooks() = makeWsRpc;
    const auto logins = [] {
        std::size_t n = 0;
        for (const std::string& t : testsrv::wsLog("/ws/v4/")) n += t.find("spot.login") != std::string::npos;
        return n;
    };
    const std::size_t before = logins();
    GateLive v(account, secret);
    EXPECT_DOUBLE_EQ(v.balance(spot.market).equity, 1000);   // opens the spot socket
    for (int i = 0; i < 250 && logins() <= before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    v.limit(spot, true, 90, 0.2, false);
    ASSERT_FALSE(v.lastOrderId.empty());
    std::vector<UOrder> open = v.openOrders(spot);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, v.lastOrderId);
    v.cancel(spot, open[0]);
    EXPECT_TRUE(v.openOrders(spot).empty());
    EXPECT_TRUE(mine("/api/v4/spot/orders", "POST").empty()) << "no order over REST";
    EXPECT_TRUE(mine("/api/v4/spot/orders/", "DELETE").empty()) << "no cancel over REST";
    std::size_t placed = 0, cancelled = 0;
    for (const std::string& t : testsrv::wsLog("/ws/v4/")) {
        placed += t.find("spot.order_place") != std::string::npos;
        cancelled += t.find(R"("currency_pair":"BTC_USDT")") != std::string::npos &&
                     t.find("spot.order_cancel") != std::string::npos;
    }
    EXPECT_EQ(placed, 1u);
    EXPECT_EQ(cancelled, 1u);
}

}  // namespace
