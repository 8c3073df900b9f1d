// The OKX connector over WinHTTP against the scripted private exchange
// speaking OKX's dialect (tests/servers/okx_dialect.py): every request is
// signed and carries the passphrase as the exchange checks them, refusals
// come back in its codes, sizes travel in contracts, and orders and cancels
// cross the private socket while it is logged in.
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
#include "okx_symbols.h"
#include "rest_venue.h"
#include "test_servers.h"
#include "venues/okx_live.h"

namespace {

constexpr const char* secret = "22582BD0CFF14C41EDBF1AB98506286D";
constexpr const char* pass = "Trade-Pass 1";
constexpr const char* socketPath = "/ws/v5/private";

SymbolInfo swap() { return okxSwap(); }
SymbolInfo spot() { return okxSpot(); }

std::string errorOf(const std::function<void()>& f, bool* refusal = nullptr) {
    try {
        f();
    } catch (const std::exception& e) {
        if (refusal) *refusal = isRefusal(e);
        return e.what();
    }
    return "";
}

std::size_t socketTexts(const std::string& needle) {
    std::size_t n = 0;
    for (const std::string& t : testsrv::wsLog(socketPath)) n += t.find(needle) != std::string::npos;
    return n;
}

// Waits until the socket role has seen one more login and its answer is in.
void awaitLogin(std::size_t loginsBefore) {
    for (int i = 0; i < 250 && socketTexts("\"op\":\"login\"") <= loginsBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// The program's channel factory, keeping the last channel it made so a test
// can wait until it is logged in.
std::shared_ptr<WinWsRpc> lastChannel;

void useRealChannels() {
    wsRpcHooks() = [](const WsRpcSpec& asked) -> std::shared_ptr<lv::WsRpc> {
        auto channel = std::make_shared<WinWsRpc>(asked);
        channel->start();
        lastChannel = channel;
        return channel;
    };
}

void awaitReady() {
    for (int i = 0; i < 500 && !(lastChannel && lastChannel->ready()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(lastChannel && lastChannel->ready()) << "the channel did not log in";
}

class OkxLiveWire : public ::testing::Test {
protected:
    void SetUp() override {
        const int port = testsrv::privatePort();
        if (port == 0) GTEST_SKIP() << "local test servers not running (run under the harness)";
        mapSocket(testsrv::envPort("VD_WS_PORT"));
        restHook = httpCall;
        HostLimits::instance().forgetAll();
        clockOffsetMs = 0;
        clockRetryAt = 0;
        account = freshAccountName();
        ASSERT_TRUE(makeAccount(""));
    }
    void TearDown() override {
        if (testsrv::privatePort() == 0) return;
        wsRpcHooks() = nullptr;
        lastChannel.reset();
        testsrv::control(testsrv::privateControl(), "POST", "/skew", "{\"ms\":0}");
        HostLimits::instance().forgetAll();
        restHook = nullptr;
        setHostMapText("");
        clockOffsetMs = 0;
        clockRetryAt = 0;
    }
    // The REST host to the private role, the socket host to wsPort (0: a
    // port where nothing listens).
    void mapSocket(int wsPort) {
        setHostMapText("www.okx.com localhost:" + std::to_string(testsrv::privatePort()) + "\nws.okx.com localhost:" +
                       std::to_string(wsPort > 0 ? wsPort : 1) + "\n");
    }
    bool makeAccount(const std::string& more) {
        return testsrv::privateAccount(account, 1000,
                                       std::string("\"secret\":\"") + secret + "\",\"passphrase\":\"" + pass + "\"" +
                                           more);
    }
    std::vector<testsrv::PrivateRequest> mine(const std::string& prefix) const {
        std::vector<testsrv::PrivateRequest> out;
        for (auto& r : testsrv::privateRequests(prefix))
            if (r.account == account) out.push_back(r);
        return out;
    }
    // This account's requests of exactly that path.
    std::vector<testsrv::PrivateRequest> at(const std::string& path) const {
        std::vector<testsrv::PrivateRequest> out;
        for (auto& r : mine(path))
            if (r.path.substr(0, r.path.find('?')) == path) out.push_back(r);
        return out;
    }

    std::string account;
    SymbolInfo s = swap();
};

TEST_F(OkxLiveWire, SwapReadsOrdersAndLeverageTrade) {
    OkxLive v(account, secret, pass);
    EXPECT_DOUBLE_EQ(v.balance(s.market).equity, 1000);
    v.limit(s, true, 100, 0.5, false);
    const std::string placed = v.lastOrderId;
    ASSERT_FALSE(placed.empty());
    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, placed);
    EXPECT_TRUE(open[0].buy);
    EXPECT_DOUBLE_EQ(open[0].price, 100);
    EXPECT_NEAR(open[0].qty, 0.5, 1e-12);
    EXPECT_FALSE(open[0].stop);
    EXPECT_DOUBLE_EQ(v.balance(s.market).available, 995);
    EXPECT_EQ(at("/api/v5/trade/order")[0].body,
              R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"buy","sz":"50","ordType":"limit","px":"100"})");

    v.setLeverage(s, 20);
    EXPECT_EQ(v.leverage(s), 20);
    EXPECT_EQ(v.maxLeverage(s), 100);
    EXPECT_NEAR(v.priceLimit(s, true, 100), 0.05, 1e-12);
    EXPECT_NEAR(v.priceLimit(s, false, 100), 0.05, 1e-12);

    EXPECT_EQ(testsrv::privateTrade("BTC-USDT-SWAP", 99.5, account), std::vector<std::string>{placed});
    VenuePos p = v.position(s);
    EXPECT_NEAR(p.qty, 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(p.entry, 100);
    EXPECT_DOUBLE_EQ(p.mark, 99.5);
    EXPECT_DOUBLE_EQ(p.liquidation, 95);
    v.market(s, false, 0.2, true, 99.5);
    EXPECT_NEAR(v.position(s).qty, 0.3, 1e-12);
    EXPECT_EQ(errorOf([&] { v.market(s, false, 0.004, true, 99.5); }), "объём меньше 1 контракта");

    v.limit(s, false, 120, 0.1, true);
    v.limit(s, false, 130, 0.1, true);
    open = v.openOrders(s);
    ASSERT_EQ(open.size(), 2u);
    v.cancel(s, open[0]);
    EXPECT_EQ(v.openOrders(s).size(), 1u);
    v.cancelAll(s);
    EXPECT_TRUE(v.openOrders(s).empty());
    bool refusal = false;
    EXPECT_EQ(errorOf([&] { v.cancel(s, open[0]); }, &refusal),
              "OKX 1: Order cancellation failed as the order has been filled, canceled or does not exist.");
    EXPECT_TRUE(refusal);

    // Every signed request passed the exchange's checks but the second cancel.
    int refused = 0;
    for (const auto& r : mine("/api/v5/")) refused += r.outcome == "refused";
    EXPECT_EQ(refused, 1);
}

// An account in long/short mode refuses the first order for its missing
// posSide; that order goes once more in the hedge form, and the key's later
// orders and stops go in it at once.
TEST_F(OkxLiveWire, LongShortAccountTradesAfterOneRefusalNamingPosSide) {
    ASSERT_TRUE(makeAccount(",\"pos_mode\":\"long_short\""));
    OkxLive v(account, secret, pass);
    v.limit(s, true, 100, 0.5, false);
    const std::string placed = v.lastOrderId;
    ASSERT_FALSE(placed.empty());
    std::vector<testsrv::PrivateRequest> orders = at("/api/v5/trade/order");
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].outcome, "refused");
    EXPECT_EQ(orders[1].body,
              R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"buy","posSide":"long","sz":"50","ordType":"limit","px":"100"})");
    EXPECT_EQ(v.openOrders(s).size(), 1u);
    EXPECT_EQ(testsrv::privateTrade("BTC-USDT-SWAP", 99.5, account), std::vector<std::string>{placed});
    EXPECT_NEAR(v.position(s).qty, 0.5, 1e-12);
    // The stop of the whole long, and a part of it closed at the market.
    EXPECT_TRUE(v.placePositionStop(s, false, 90, 0.5, 99.5).wholePosition);
    v.market(s, false, 0.2, true, 99.5);
    EXPECT_NEAR(v.position(s).qty, 0.3, 1e-12);
    EXPECT_EQ(at("/api/v5/trade/order").size(), 3u);
    EXPECT_EQ(at("/api/v5/trade/order-algo").size(), 1u);
    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_TRUE(open[0].stop);
    int refused = 0;
    for (const auto& r : mine("/api/v5/")) refused += r.outcome == "refused";
    EXPECT_EQ(refused, 1);
}

TEST_F(OkxLiveWire, SpotBalancesOrdersAndStops) {
    ASSERT_TRUE(makeAccount(",\"positions\":[{\"symbol\":\"BTC-USDT\",\"qty\":\"0.25\",\"entry\":\"100\"}]"));
    OkxLive v(account, secret, pass);
    const SymbolInfo sp = spot();
    EXPECT_DOUBLE_EQ(v.balance(sp.market).equity, 1000) << "the quote money only";
    EXPECT_DOUBLE_EQ(v.position(sp).qty, 0.25);
    EXPECT_NE(at("/api/v5/account/balance").back().path.find("?ccy=BTC"), std::string::npos);
    v.limit(sp, true, 90, 0.1, false);
    EXPECT_TRUE(v.stop(sp, false, 80, 0.1, false, 100));
    PositionStop ps = v.placePositionStop(sp, false, 70, 0.25, 100);
    EXPECT_TRUE(ps.placed);
    EXPECT_FALSE(ps.wholePosition);
    std::vector<UOrder> open = v.openOrders(sp);
    ASSERT_EQ(open.size(), 3u);
    EXPECT_NEAR(open[0].qty, 0.1, 1e-12);
    EXPECT_TRUE(open[1].stop);
    EXPECT_DOUBLE_EQ(open[1].price, 80);
    EXPECT_DOUBLE_EQ(open[2].price, 70);
    EXPECT_NEAR(open[2].qty, 0.25, 1e-12);
    v.cancelAll(sp);
    EXPECT_TRUE(v.openOrders(sp).empty());
    EXPECT_EQ(v.leverage(sp), 0);
}

TEST_F(OkxLiveWire, StopsRestOnTheExchangeAndCancelByTheirRoute) {
    OkxLive v(account, secret, pass);
    EXPECT_TRUE(v.stop(s, false, 95, 0.5, true, 100));
    PositionStop whole = v.placePositionStop(s, false, 90, 0.5, 100);
    EXPECT_TRUE(whole.placed);
    EXPECT_TRUE(whole.wholePosition);
    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].id.rfind("algo:", 0), 0u);
    EXPECT_TRUE(open[0].stop);
    EXPECT_DOUBLE_EQ(open[0].price, 90) << "the conditional order is read first";
    EXPECT_DOUBLE_EQ(open[1].price, 95);
    EXPECT_NEAR(open[1].qty, 0.5, 1e-12);
    EXPECT_FALSE(open[1].buy);
    v.cancel(s, open[0]);
    EXPECT_EQ(v.openOrders(s).size(), 1u);
    v.cancelAll(s);
    EXPECT_TRUE(v.openOrders(s).empty());
    EXPECT_EQ(at("/api/v5/trade/cancel-algos").size(), 2u);

    // Refused in OKX's words: a reduce-only trigger order for the quantity follows.
    ASSERT_TRUE(testsrv::privateRules({{.path = "/api/v5/trade/order-algo",
                                        .account = account,
                                        .body = R"({"code":"1","msg":"","data":[{"algoId":"","sCode":"51277",)"
                                                R"("sMsg":"SL trigger price cannot be higher than the last price"}]})"}}));
    whole = v.placePositionStop(s, false, 90, 0.5, 100);
    EXPECT_TRUE(whole.placed);
    EXPECT_FALSE(whole.wholePosition);
    open = v.openOrders(s);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_NEAR(open[0].qty, 0.5, 1e-12);
    const J fallback = J::parse(at("/api/v5/trade/order-algo").back().body);
    EXPECT_EQ(fallback.get("ordType").str(), "trigger");
    EXPECT_EQ(fallback.get("reduceOnly").kind, J::boolKind);
    v.cancelAll(s);
}

// A stop the exchange took without answering is never followed by another.
TEST_F(OkxLiveWire, ALostPositionStopIsNotFollowedByASecond) {
    OkxLive v(account, secret, pass);
    // Carried out, then the connection is held a second without an answer and closed.
    ASSERT_EQ(testsrv::control(testsrv::privateControl(), "POST", "/rule",
                               "{\"rules\":[{\"path\":\"/api/v5/trade/order-algo\",\"account\":\"" + account +
                                   "\",\"lost\":true,\"hold_ms\":1000}]}"),
              "{\"ok\": true}");
    bool refusal = true;
    const std::string error = errorOf([&] { v.placePositionStop(s, true, 110, 0.3, 100); }, &refusal);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(refusal) << error;
    std::vector<testsrv::PrivateRequest> sent = at("/api/v5/trade/order-algo");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].outcome, "lost");
    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 1u) << "the lost stop rests on the exchange, alone";
    EXPECT_DOUBLE_EQ(open[0].price, 110);
    v.cancelAll(s);
}

TEST_F(OkxLiveWire, StaleClockIsMeasuredAndTheCallSentOnceMore) {
    ASSERT_EQ(testsrv::control(testsrv::privateControl(), "POST", "/skew", "{\"ms\":40000}"), "{\"ok\": true}");
    OkxLive v(account, secret, pass);
    EXPECT_DOUBLE_EQ(v.balance(s.market).equity, 1000);
    std::vector<testsrv::PrivateRequest> calls = at("/api/v5/account/balance");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].outcome, "refused");
    EXPECT_EQ(calls[1].outcome, "ok");
    EXPECT_NEAR(double(clockOffsetMs.load()), 40000, 1500);
}

TEST_F(OkxLiveWire, WrongSecretOrPassphraseIsRefusedOnceAsTheExchangeWordsIt) {
    OkxLive wrongSecret(account, "not-the-secret", pass);
    EXPECT_EQ(errorOf([&] { wrongSecret.position(s); }), "HTTP 401: Invalid Sign");
    OkxLive wrongPass(account, secret, "not-the-pass");
    EXPECT_EQ(errorOf([&] { wrongPass.limit(s, true, 100, 0.1, false); }),
              "HTTP 401: Request header OK-ACCESS-PASSPHRASE incorrect.");
    std::vector<testsrv::PrivateRequest> sent = mine("/api/v5/");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].outcome, "refused");
    EXPECT_EQ(sent[1].outcome, "refused");
}

// Orders and cancels over the private socket once it is logged in; nothing
// over REST. A request it takes and never answers is not sent again.
TEST_F(OkxLiveWire, OrderSocketCarriesOrdersAndCancels) {
    if (testsrv::envPort("VD_WS_PORT") == 0) GTEST_SKIP() << "no WebSocket role";
    useRealChannels();
    auto v = std::make_unique<OkxLive>(account, secret, pass);
    v->openOrders(s);   // a signed read opens the channel
    awaitReady();
    const std::size_t before = testsrv::wsLog(socketPath).size();

    v->limit(s, true, 100, 0.5, false);
    const std::string placed = v->lastOrderId;
    ASSERT_FALSE(placed.empty());
    std::vector<UOrder> open = v->openOrders(s);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, placed);
    v->cancel(s, open[0]);
    EXPECT_TRUE(v->openOrders(s).empty());
    bool refusal = false;
    EXPECT_EQ(errorOf([&] { v->cancel(s, open[0]); }, &refusal),
              "OKX 1: Order cancellation failed as the order has been filled, canceled or does not exist.");
    EXPECT_TRUE(refusal);
    EXPECT_TRUE(at("/api/v5/trade/order").empty()) << "no order over REST";
    EXPECT_TRUE(at("/api/v5/trade/cancel-order").empty()) << "no cancel over REST";
    std::vector<std::string> log = testsrv::wsLog(socketPath);
    ASSERT_GE(log.size(), before + 3);
    std::vector<std::string> ops;
    for (std::size_t i = before; i < log.size(); ++i)
        if (log[i] != "ping") ops.push_back(J::parse(log[i]).get("op").str());
    EXPECT_EQ(ops, (std::vector<std::string>{"order", "cancel-order", "cancel-order"}));
    const J first = J::parse(log[before]);
    EXPECT_EQ(first.get("args").at(0).get("sz").str(), "50");

    // The next request gets no answer: it fails after the channel's time-out,
    // goes nowhere else, and the order rests on the exchange.
    ASSERT_TRUE(makeAccount(",\"socket_mute\":1"));
    refusal = true;
    EXPECT_EQ(errorOf([&] { v->limit(s, true, 100, 0.5, false); }, &refusal), rpcTimeoutText(OkxLive::wsTimeoutMs));
    EXPECT_FALSE(refusal);
    EXPECT_TRUE(at("/api/v5/trade/order").empty());
    EXPECT_EQ(v->openOrders(s).size(), 1u);
    v->cancelAll(s);
    EXPECT_TRUE(v->openOrders(s).empty());
}

// A socket that drops in the middle of a request: the request fails after
// the time-out and is not sent again; the channel logs in anew and carries
// the next order.
TEST_F(OkxLiveWire, ASocketDroppedMidRequestLogsInAgainAndCarriesTheNextOrder) {
    if (testsrv::envPort("VD_WS_PORT") == 0) GTEST_SKIP() << "no WebSocket role";
    useRealChannels();
    ASSERT_TRUE(makeAccount(",\"socket_drop\":1"));
    OkxLive v(account, secret, pass);
    v.openOrders(s);
    awaitReady();
    bool refusal = true;
    EXPECT_EQ(errorOf([&] { v.limit(s, true, 100, 0.1, false); }, &refusal), rpcTimeoutText(OkxLive::wsTimeoutMs));
    EXPECT_FALSE(refusal);
    EXPECT_EQ(v.openOrders(s).size(), 1u) << "carried out before the drop";
    awaitReady();
    v.limit(s, true, 101, 0.1, false);
    EXPECT_FALSE(v.lastOrderId.empty());
    EXPECT_TRUE(at("/api/v5/trade/order").empty()) << "nothing over REST";
    EXPECT_EQ(v.openOrders(s).size(), 2u);
    v.cancelAll(s);
}

// A socket that refuses the login, or is not there, leaves orders to REST.
TEST_F(OkxLiveWire, RefusedOrMissingSocketLeavesOrdersToRest) {
    if (testsrv::envPort("VD_WS_PORT") == 0) GTEST_SKIP() << "no WebSocket role";
    useRealChannels();
    ASSERT_TRUE(makeAccount(",\"socket_login\":\"refuse\""));
    std::size_t logins = socketTexts("\"op\":\"login\"");
    const std::size_t socketOrders = socketTexts("\"op\":\"order\"");
    {
        OkxLive v(account, secret, pass);
        v.openOrders(s);
        awaitLogin(logins);
        v.limit(s, true, 100, 0.1, false);
        UOrder o;
        o.id = v.lastOrderId;
        v.cancel(s, o);
        EXPECT_EQ(at("/api/v5/trade/order").size(), 1u);
        EXPECT_EQ(at("/api/v5/trade/cancel-order").size(), 1u);
        EXPECT_EQ(socketTexts("\"op\":\"order\""), socketOrders);
    }

    mapSocket(0);
    OkxLive down(account, secret, pass);
    down.openOrders(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    down.limit(s, false, 120, 0.1, false);
    EXPECT_FALSE(down.lastOrderId.empty());
    EXPECT_EQ(at("/api/v5/trade/order").size(), 2u);
    down.cancelAll(s);
    EXPECT_TRUE(down.openOrders(s).empty());
}

}  // namespace
