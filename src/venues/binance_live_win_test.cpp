// The Binance and Aster connector over WinHTTP against the scripted private
// exchange speaking their dialect (tests/servers/binance_dialect.py): every
// request is signed as the exchange checks it, refusals come back in its
// words, a stale timestamp is re-measured against the exchange's clock and
// sent once more.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cmath>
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
#include "venues/binance_live.h"

namespace {

constexpr const char* secret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";

Exch mkt(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

std::string errorOf(const std::function<void()>& f, bool* refusal = nullptr) {
    try {
        f();
    } catch (const std::exception& e) {
        if (refusal) *refusal = isRefusal(e);
        return e.what();
    }
    return "";
}

// Rules of the private role as JSON objects (for members the fixture has no
// field for, such as "hold_ms").
bool addRules(const std::vector<std::string>& rules) {
    std::string body = "{\"rules\":[";
    for (std::size_t i = 0; i < rules.size(); ++i) body += (i ? "," : "") + rules[i];
    return testsrv::control(testsrv::privateControl(), "POST", "/rule", body + "]}") == "{\"ok\": true}";
}

// A request of `account` on `path` that is carried out, then held a second
// unanswered and closed.
std::string lostRule(const std::string& path, const std::string& account) {
    return "{\"path\":\"" + path + "\",\"method\":\"POST\",\"account\":\"" + account +
           "\",\"lost\":true,\"hold_ms\":1000}";
}

std::string refusedRule(const std::string& path, const std::string& account) {
    return "{\"path\":\"" + path + "\",\"method\":\"POST\",\"account\":\"" + account +
           "\",\"refuse\":\"permission\"}";
}

class BinanceLiveWire : public ::testing::Test {
protected:
    void SetUp() override {
        const int port = testsrv::privatePort();
        if (port == 0) GTEST_SKIP() << "local test servers not running (run under the harness)";
        std::string map;
        for (const char* host : {"fapi.binance.com", "api.binance.com", "fapi.asterdex.com", "sapi.asterdex.com"})
            map += std::string(host) + " localhost:" + std::to_string(port) + "\n";
        if (const int ws = testsrv::envPort("VD_WS_PORT"))
            map += "ws-fapi.binance.com localhost:" + std::to_string(ws) + "\n";
        setHostMapText(map);
        restHook = httpCall;
        HostLimits::instance().forgetAll();
        clockOffsetMs = 0;
        clockRetryAt = 0;
        account = freshAccountName();
        ASSERT_TRUE(testsrv::privateAccount(account, 1000, std::string("\"secret\":\"") + secret + "\""));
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
    std::vector<testsrv::PrivateRequest> mine(const std::string& prefix) const {
        std::vector<testsrv::PrivateRequest> out;
        for (auto& r : testsrv::privateRequests(prefix))
            if (r.account == account) out.push_back(r);
        return out;
    }
    // The requests of `who` on exactly `path`.
    static std::vector<testsrv::PrivateRequest> of(const std::string& who, const std::string& path) {
        std::vector<testsrv::PrivateRequest> out;
        for (auto& r : testsrv::privateRequests(path))
            if (r.account == who && r.path.substr(0, r.path.find('?')) == path) out.push_back(r);
        return out;
    }
    // A further account with the same secret and `more` members.
    std::string another(const std::string& more = "") {
        const std::string name = freshAccountName();
        EXPECT_TRUE(testsrv::privateAccount(name, 1000, std::string("\"secret\":\"") + secret + "\"" + more));
        return name;
    }

    std::string account;
    SymbolInfo s = btcFutures();
};

TEST_F(BinanceLiveWire, FuturesReadsOrdersAndLeverageTrade) {
    BinanceLive v(account, secret, false);
    EXPECT_DOUBLE_EQ(v.balance(s.market).equity, 1000);
    v.limit(s, true, 100, 0.5, false);
    const std::string placed = v.lastOrderId;
    ASSERT_FALSE(placed.empty());
    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, placed);
    EXPECT_TRUE(open[0].buy);
    EXPECT_DOUBLE_EQ(open[0].price, 100);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.5);
    EXPECT_FALSE(open[0].stop);
    AccEquity b = v.balance(s.market);
    EXPECT_DOUBLE_EQ(b.available, 995);

    v.setLeverage(s, 20);
    EXPECT_EQ(v.leverage(s), 20);
    EXPECT_EQ(v.maxLeverage(s), 50);
    EXPECT_NEAR(v.priceLimit(s, true, 100), 0.05, 1e-12);

    EXPECT_EQ(testsrv::privateTrade("BTCUSDT", 99.5, account), std::vector<std::string>{placed});
    VenuePos p = v.position(s);
    EXPECT_DOUBLE_EQ(p.qty, 0.5);
    EXPECT_DOUBLE_EQ(p.entry, 100);
    EXPECT_DOUBLE_EQ(p.mark, 99.5);
    EXPECT_DOUBLE_EQ(p.liquidation, 95);
    v.market(s, false, 0.2, true, 99.5);
    std::vector<PosRow> rows = v.positions(s.market);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].symbol, "BTCUSDT");
    EXPECT_DOUBLE_EQ(rows[0].qty, 0.3);

    v.limit(s, false, 120, 0.1, true);
    v.limit(s, false, 130, 0.1, true);
    std::vector<OpenOrderRow> all = v.allOpenOrders(s.market, {});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].symbol, "BTCUSDT");
    UOrder first;
    first.id = all[0].order.id;
    v.cancel(s, first);
    EXPECT_EQ(v.openOrders(s).size(), 1u);
    v.cancelAll(s);
    EXPECT_TRUE(v.openOrders(s).empty());
    try {
        v.cancel(s, first);
        ADD_FAILURE() << "a second cancel of one order";
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "HTTP 400: Unknown order sent.");
    }

    // Every request went signed and named the key, none was refused but the
    // second cancel.
    std::vector<testsrv::PrivateRequest> sent = mine("/fapi/");
    int refused = 0;
    for (const auto& r : sent) {
        if (r.path.find("exchangeInfo") != std::string::npos) continue;
        EXPECT_NE(r.path.find("recvWindow=10000&timestamp="), std::string::npos) << r.path;
        EXPECT_NE(r.path.find("&signature="), std::string::npos) << r.path;
        refused += r.outcome == "refused";
    }
    EXPECT_EQ(refused, 1);
}

TEST_F(BinanceLiveWire, SpotAccountAndAsterPaths) {
    ASSERT_TRUE(testsrv::privateAccount(account, 1000, std::string("\"secret\":\"") + secret +
                                                           "\",\"positions\":[{\"symbol\":\"BTCUSDT\",\"qty\":\"0.25\","
                                                           "\"entry\":\"100\"}]"));
    BinanceLive v(account, secret, false);
    const Exch bns = mkt("BNS");
    AccEquity b = v.balance(bns);
    EXPECT_DOUBLE_EQ(b.equity, 1000);
    SymbolInfo spot = s;
    spot.market = bns;
    EXPECT_DOUBLE_EQ(v.position(spot).qty, 0.25);
    std::vector<CoinBal> coins = v.coinBalances(bns);
    ASSERT_EQ(coins.size(), 2u);
    EXPECT_EQ(coins[1].coin, "BTC");
    EXPECT_EQ(mine("/api/v3/account").size(), 1u) << "one account read for the three";
    EXPECT_NEAR(v.priceLimit(spot, true, 100), 0.2, 1e-12);

    BinanceLive aster(account, secret, true);
    SymbolInfo ass = spot;
    ass.market = mkt("ASS");
    aster.limit(ass, true, 90, 0.1, false);
    EXPECT_EQ(aster.openOrders(ass).size(), 1u);
    aster.cancelAll(ass);
    EXPECT_TRUE(aster.openOrders(ass).empty());
    EXPECT_EQ(mine("/api/v1/allOpenOrders").size(), 1u);
    EXPECT_TRUE(mine("/api/v3/order").empty());
}

TEST_F(BinanceLiveWire, StaleClockIsMeasuredAndTheCallSentOnceMore) {
    ASSERT_EQ(testsrv::control(testsrv::privateControl(), "POST", "/skew", "{\"ms\":20000}"), "{\"ok\": true}");
    BinanceLive v(account, secret, false);
    AccEquity b = v.balance(s.market);
    EXPECT_DOUBLE_EQ(b.equity, 1000);
    std::vector<testsrv::PrivateRequest> calls = mine("/fapi/v2/balance");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].outcome, "refused");
    EXPECT_EQ(calls[1].outcome, "ok");
    EXPECT_NEAR(double(clockOffsetMs.load()), 20000, 1500);
    // The time requests carry no key: count them over every account.
    EXPECT_GE(testsrv::privateRequests("/fapi/v1/time").size(), 1u);
}

TEST_F(BinanceLiveWire, WrongSecretIsRefusedOnceAsTheExchangeWordsIt) {
    BinanceLive v(account, "not-the-secret", false);
    try {
        v.position(s);
        ADD_FAILURE() << "no error";
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "HTTP 400: Signature for this request is not valid.");
    }
    std::vector<testsrv::PrivateRequest> sent = mine("/fapi/");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].outcome, "refused");
}

TEST_F(BinanceLiveWire, StopsRestOnTheExchangeAndCancelByTheirRoute) {
    BinanceLive v(account, secret, false);
    EXPECT_TRUE(v.stop(s, false, 95, 0.5, true, 100));
    PositionStop whole = v.placePositionStop(s, false, 90, 0.5, 100);
    EXPECT_TRUE(whole.placed);
    EXPECT_TRUE(whole.wholePosition);
    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].id.rfind("algo:", 0), 0u);
    EXPECT_TRUE(open[0].stop);
    EXPECT_DOUBLE_EQ(open[0].price, 95);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.5);
    EXPECT_FALSE(open[0].buy);
    EXPECT_DOUBLE_EQ(open[1].price, 90);
    v.cancel(s, open[0]);
    EXPECT_EQ(v.openOrders(s).size(), 1u);
    EXPECT_EQ(mine("/fapi/v1/algoOrder").size(), 3u);
    v.cancelAll(s);
    EXPECT_TRUE(v.openOrders(s).empty());

    // Aster futures: the closing plain stop; Aster spot: a plain stop too.
    BinanceLive aster(account, secret, true);
    SymbolInfo asf = s;
    asf.market = mkt("ASF");
    whole = aster.placePositionStop(asf, true, 110, 1, 100);
    EXPECT_TRUE(whole.placed && whole.wholePosition);
    open = aster.openOrders(asf);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_TRUE(open[0].stop);
    EXPECT_DOUBLE_EQ(open[0].price, 110);
    aster.cancel(asf, open[0]);
    EXPECT_TRUE(aster.openOrders(asf).empty());
    SymbolInfo ass = s;
    ass.market = mkt("ASS");
    EXPECT_TRUE(aster.stop(ass, false, 80, 0.1, false, 100));
    ASSERT_EQ(aster.openOrders(ass).size(), 1u);
    aster.cancelAll(ass);
    EXPECT_TRUE(aster.openOrders(ass).empty());
}

// A refused futures stop falls back to a plain stop, a whole-position stop
// refused twice to a reduce-only stop for the quantity. A stop whose reply
// was lost raises an error that is no refusal and nothing follows it: the
// lost stop rests on the exchange, alone. The lost calls share one wait.
TEST_F(BinanceLiveWire, AStopWhoseReplyWasLostIsNotFollowedByASecond) {
    BinanceLive v(account, secret, false);
    ASSERT_TRUE(addRules({refusedRule("/fapi/v1/algoOrder", account)}));
    EXPECT_TRUE(v.stop(s, false, 95, 0.5, true, 100));
    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id.rfind("algo:", 0), std::string::npos) << "the plain stop";
    EXPECT_TRUE(open[0].stop);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.5);
    v.cancelAll(s);
    ASSERT_TRUE(addRules({refusedRule("/fapi/v1/algoOrder", account), refusedRule("/fapi/v1/order", account)}));
    PositionStop ps = v.placePositionStop(s, false, 90, 0.3, 100);
    EXPECT_TRUE(ps.placed);
    EXPECT_FALSE(ps.wholePosition);
    open = v.openOrders(s);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id.rfind("algo:", 0), 0u);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.3) << "the reduce-only stop for the quantity";
    v.cancelAll(s);
    EXPECT_EQ(of(account, "/fapi/v1/algoOrder").size(), 3u);
    EXPECT_EQ(of(account, "/fapi/v1/order").size(), 2u);

    // a: the conditional stop is lost; b: the whole-position chain's plain
    // stop is lost after its conditional one was refused; c: the chain's
    // first stop is lost.
    const std::string a = another(), b = another(), c = another();
    ASSERT_TRUE(addRules({lostRule("/fapi/v1/algoOrder", a), refusedRule("/fapi/v1/algoOrder", b),
                          lostRule("/fapi/v1/order", b), lostRule("/fapi/v1/algoOrder", c)}));
    std::string errors[3];
    bool refusals[3] = {true, true, true};
    std::vector<std::thread> calls;
    calls.emplace_back([&] {
        BinanceLive w(a, secret, false);
        errors[0] = errorOf([&] { w.stop(s, false, 95, 0.5, true, 100); }, &refusals[0]);
    });
    calls.emplace_back([&] {
        BinanceLive w(b, secret, false);
        errors[1] = errorOf([&] { w.placePositionStop(s, false, 90, 0.3, 100); }, &refusals[1]);
    });
    calls.emplace_back([&] {
        BinanceLive w(c, secret, false);
        errors[2] = errorOf([&] { w.placePositionStop(s, true, 110, 0.3, 100); }, &refusals[2]);
    });
    for (std::thread& t : calls) t.join();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(errors[i].rfind("HTTP 0: ", 0), 0u) << errors[i];
        EXPECT_FALSE(refusals[i]) << errors[i];
    }
    EXPECT_EQ(of(a, "/fapi/v1/algoOrder").size(), 1u);
    EXPECT_TRUE(of(a, "/fapi/v1/order").empty()) << "no plain stop after the lost conditional one";
    EXPECT_EQ(of(b, "/fapi/v1/algoOrder").size(), 1u) << "no reduce-only stop after the lost plain one";
    ASSERT_EQ(of(b, "/fapi/v1/order").size(), 1u);
    EXPECT_EQ(of(b, "/fapi/v1/order")[0].outcome, "lost");
    EXPECT_EQ(of(c, "/fapi/v1/algoOrder").size(), 1u);
    EXPECT_TRUE(of(c, "/fapi/v1/order").empty());
    for (const std::string* who : {&a, &b, &c}) {
        BinanceLive w(*who, secret, false);
        open = w.openOrders(s);
        ASSERT_EQ(open.size(), 1u) << "the lost stop rests on the exchange, alone";
        EXPECT_TRUE(open[0].stop);
    }
}

// Connections the order socket role has taken on Binance's futures path.
std::size_t socketOpens() {
    std::size_t n = 0;
    for (const std::string& t : testsrv::wsLog("/ws-fapi/v1")) n += t == "<open>";
    return n;
}

// Waits until the role has taken a further connection and the channel counts
// as connected (it has no login).
void awaitSocket(std::size_t opensBefore) {
    for (int i = 0; i < 250 && socketOpens() <= opensBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// Waits until the role has taken `n` further connections and the channels
// count as connected.
void awaitSockets(std::size_t opensBefore, std::size_t n) {
    for (int i = 0; i < 250 && socketOpens() < opensBefore + n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// Orders and cancels over the order socket: signed as the exchange checks
// them, answered from the same account, nothing over REST.
TEST_F(BinanceLiveWire, OrderSocketCarriesOrdersAndCancels) {
    if (testsrv::envPort("VD_WS_PORT") == 0) GTEST_SKIP() << "no WebSocket role";
    wsRpcHooks() = makeWsRpc;
    std::size_t opens = socketOpens();
    auto v = std::make_unique<BinanceLive>(account, secret, false);
    v->openOrders(s);   // a signed read opens the channel
    awaitSocket(opens);
    const std::size_t before = testsrv::wsLog("/ws-fapi/v1").size();

    v->limit(s, true, 100, 0.5, false);
    const std::string placed = v->lastOrderId;
    ASSERT_FALSE(placed.empty());
    std::vector<UOrder> open = v->openOrders(s);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, placed);
    UOrder o;
    o.id = placed;
    v->cancel(s, o);
    EXPECT_TRUE(v->openOrders(s).empty());
    try {
        v->cancel(s, o);
        ADD_FAILURE() << "a second cancel";
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "HTTP 400: Unknown order sent.");
    }
    EXPECT_TRUE(mine("/fapi/v1/order").empty()) << "no order or cancel over REST";
    std::vector<std::string> log = testsrv::wsLog("/ws-fapi/v1");
    ASSERT_EQ(log.size(), before + 3);
    const J place = J::parse(log[before]);
    EXPECT_EQ(place.get("method").str(), "order.place");
    EXPECT_EQ(place.get("params").get("apiKey").str(), account);
    EXPECT_EQ(J::parse(log[before + 1]).get("method").str(), "order.cancel");

    // A wrong secret is refused on the socket in the exchange's words.
    opens = socketOpens();
    BinanceLive wrong(account, "not-the-secret", false);
    EXPECT_THROW(wrong.openOrders(s), LiveError);   // refused over REST; its channel opens
    awaitSocket(opens);
    const std::size_t sentBefore = testsrv::wsLog("/ws-fapi/v1").size();
    try {
        wrong.limit(s, true, 100, 0.1, false);
        ADD_FAILURE() << "no error";
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "HTTP 400: Signature for this request is not valid.");
    }
    EXPECT_EQ(testsrv::wsLog("/ws-fapi/v1").size(), sentBefore + 1);
    EXPECT_TRUE(mine("/fapi/v1/order").empty());
}

// Requests the order socket takes and never answers: each fails after the
// channel's time-out with an error that is no refusal, goes nowhere else and
// is carried out. A futures stop (its conditional form refused) and a
// whole-position stop whose plain stop went unanswered are followed by no
// further stop. The three share one wait.
TEST_F(BinanceLiveWire, UnansweredSocketRequestsAreNotSentAgain) {
    if (testsrv::envPort("VD_WS_PORT") == 0) GTEST_SKIP() << "no WebSocket role";
    wsRpcHooks() = makeWsRpc;
    const std::string mute = ",\"socket_mute\":1";
    const std::string who[3] = {another(mute), another(mute), another(mute)};
    ASSERT_TRUE(addRules({refusedRule("/fapi/v1/algoOrder", who[1]), refusedRule("/fapi/v1/algoOrder", who[2])}));
    std::vector<std::unique_ptr<BinanceLive>> venues;
    const std::size_t opens = socketOpens();
    for (const std::string& name : who) {
        venues.push_back(std::make_unique<BinanceLive>(name, secret, false));
        venues.back()->openOrders(s);   // a signed read opens the channel
    }
    awaitSockets(opens, 3);
    std::string errors[3];
    bool refusals[3] = {true, true, true};
    std::vector<std::thread> calls;
    calls.emplace_back([&] { errors[0] = errorOf([&] { venues[0]->limit(s, true, 100, 0.5, false); }, &refusals[0]); });
    calls.emplace_back(
        [&] { errors[1] = errorOf([&] { venues[1]->stop(s, false, 95, 0.5, true, 100); }, &refusals[1]); });
    calls.emplace_back(
        [&] { errors[2] = errorOf([&] { venues[2]->placePositionStop(s, false, 90, 0.3, 100); }, &refusals[2]); });
    for (std::thread& t : calls) t.join();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(errors[i], rpcTimeoutText(BinanceLive::wsTimeoutMs));
        EXPECT_FALSE(refusals[i]);
        EXPECT_TRUE(of(who[i], "/fapi/v1/order").empty()) << "nothing over REST";
        EXPECT_EQ(of(who[i], "/fapi/v1/algoOrder").size(), i == 0 ? 0u : 1u) << "no further stop";
        std::vector<UOrder> open = venues[i]->openOrders(s);
        ASSERT_EQ(open.size(), 1u) << "carried out all the same";
        EXPECT_EQ(open[0].stop, i > 0);
    }
}

// A socket that drops in the middle of a request: the request fails after the
// time-out and is not sent again; the channel connects anew and carries the
// next order.
TEST_F(BinanceLiveWire, ASocketDroppedMidRequestConnectsAgainAndCarriesTheNextOrder) {
    if (testsrv::envPort("VD_WS_PORT") == 0) GTEST_SKIP() << "no WebSocket role";
    wsRpcHooks() = makeWsRpc;
    const std::string name = another(",\"socket_drop\":1");
    BinanceLive v(name, secret, false);
    std::size_t opens = socketOpens();
    v.openOrders(s);
    awaitSocket(opens);
    opens = socketOpens();
    bool refusal = true;
    EXPECT_EQ(errorOf([&] { v.limit(s, true, 100, 0.1, false); }, &refusal),
              rpcTimeoutText(BinanceLive::wsTimeoutMs));
    EXPECT_FALSE(refusal);
    EXPECT_EQ(v.openOrders(s).size(), 1u) << "carried out before the drop";
    awaitSocket(opens);
    v.limit(s, true, 101, 0.1, false);
    EXPECT_FALSE(v.lastOrderId.empty());
    EXPECT_TRUE(of(name, "/fapi/v1/order").empty()) << "nothing over REST";
    EXPECT_EQ(v.openOrders(s).size(), 2u);
    v.cancelAll(s);
}

}  // namespace
