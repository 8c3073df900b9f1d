// The Kraken connector over WinHTTP against the scripted exchange speaking
// Kraken's dialect (tests/servers/kraken_dialect.py): every call is signed as
// the exchange checks it, nonces rise, its call counter refuses what passes
// its top, and the authenticated trading socket carries orders, amends and
// cancels with their tokens.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
#include "venues/kraken_live.h"

namespace {

// SetUp registers this same text with the scripted exchange, so the connector and the exchange
// sign with one key. Changing it in one place alone makes every signed call fail.
constexpr const char* secret =
    "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";

// Uses the steady clock, so a correction of the PC's time during a test cannot bend the measured
// wait.
double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each test trades on an account name of its own, because the scripted exchange and its request
// log outlive a single test. The helpers filter the log by that name, which is what makes exact
// request counts possible.
class KrakenLiveWire : public ::testing::Test {
protected:
    void SetUp() override {
        const int port = testsrv::privatePort();
        if (port == 0) GTEST_SKIP() << "local test servers not running (run under the harness)";
        std::string map = "api.kraken.com localhost:" + std::to_string(port) + "\n";
        // The socket host is mapped only if that role runs. The socket test checks the same port
        // and skips itself without it, while the REST tests need no socket.
        if (const int ws = testsrv::envPort("VD_WS_PORT"))
            map += "ws-auth.kraken.com localhost:" + std::to_string(ws) + "\n";
        setHostMapText(map);
        restHook = httpCall;
        // The limits live in one process-wide object, so whatever an earlier test left there has
        // to go before this one makes calls.
        HostLimits::instance().forgetAll();
        account = freshAccountName();
        // The starting 1000 dollars are the base of the balance figures expected below.
        ASSERT_TRUE(testsrv::privateAccount(account, 1000, std::string("\"secret\":\"") + secret + "\""));
    }
    // GoogleTest calls this even after SetUp has skipped, hence the same port check. The socket
    // hook is cleared here rather than in the test that sets it, so a failed assertion there
    // cannot leave it installed.
    void TearDown() override {
        if (testsrv::privatePort() == 0) return;
        wsRpcHooks() = nullptr;
        HostLimits::instance().forgetAll();
        restHook = nullptr;
        setHostMapText("");
    }
    // Kraken's control of the scripted exchange for this account.
    void kraken(const std::string& members) {
        // Takes bare JSON members without braces and adds the account to them. A failed assertion
        // leaves only this helper, so the calling test still runs on.
        ASSERT_EQ(testsrv::control(testsrv::privateControl(), "POST", "/kraken",
                                   "{\"account\":\"" + account + "\"," + members + "}"),
                  "{\"ok\": true}");
    }
    std::vector<testsrv::PrivateRequest> mine(const std::string& prefix) const {
        std::vector<testsrv::PrivateRequest> out;
        for (auto& r : testsrv::privateRequests(prefix))
            if (r.account == account) out.push_back(r);
        return out;
    }
    // Requests of exactly this path.
    std::vector<testsrv::PrivateRequest> at(const std::string& path) const {
        // The log is searched by prefix, so asking for CancelOrder would also bring
        // CancelOrderBatch. The comparison of the full path keeps the two apart.
        std::vector<testsrv::PrivateRequest> out;
        for (auto& r : mine(path))
            if (r.path == path) out.push_back(r);
        return out;
    }
    // The budget's clock: the PC clock, or one that moves only by the
    // budget's waits (frozen: requests as quick as the budget sees them);
    // every wait is counted and really slept, so the exchange's counter
    // decays by it too.
    KrakenLive::Clock budgetClock(bool frozen) {
        frozenMs = systemNowMs();
        // Both functions capture the fixture, so a connector using this clock must not outlive the
        // test body.
        return {[this, frozen] { return frozen ? frozenMs.load() : systemNowMs(); },
                [this](std::int64_t ms) {
                    ++waits;
                    // The frozen clock moves on by exactly the wait asked for, whatever the real
                    // sleep took, so the number of waits does not depend on the machine's speed.
                    frozenMs += ms;
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                }};
    }
    std::atomic<std::int64_t> frozenMs{0};
    std::atomic<int> waits{0};

    // Returns the empty text when nothing was thrown, so comparing with "" asserts success. An
    // exception of another type passes through and fails the test.
    static std::string errorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const LiveError& e) {
            return e.what();
        }
        return "";
    }

    std::string account;
    SymbolInfo s = btcKraken();
};

TEST_F(KrakenLiveWire, ReadsOrdersAndBalancesOfTheAccount) {
    kraken("\"assets\":{\"XXBT\":\"0.5\",\"XBT.M\":\"0.25\"}");
    KrakenLive v(account, secret);
    v.nextClientId = v.newClientId();
    v.limit(s, true, 500, 0.2, false);
    const std::string placed = v.lastOrderId;
    ASSERT_FALSE(placed.empty());
    // Without this the second order would go out under the first one's client id.
    v.nextClientId.clear();
    v.limit(s, false, 90000, 0.1, false);
    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].id, placed);
    EXPECT_TRUE(open[0].buy);
    EXPECT_DOUBLE_EQ(open[0].price, 500);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.2);
    AccEquity b = v.balance(s.market);
    // The buy of 0.2 at 500 holds 100 dollars. The balance still reports the full 1000, while the
    // coin list further down gives the free part, 1000 - 100 = 900.
    EXPECT_DOUBLE_EQ(b.available, 1000) << "held dollars still count";
    EXPECT_DOUBLE_EQ(b.equity, 1000) << "no last price: the coins count nothing";
    // Both balance names count as the same coin: 0.5 + 0.25 = 0.75. The open sell of 0.1 does not
    // lower the position, only the free amount, to 0.65.
    EXPECT_DOUBLE_EQ(v.position(s).qty, 0.75);
    std::vector<CoinBal> coins = v.coinBalances(s.market);
    ASSERT_EQ(coins.size(), 2u);
    EXPECT_EQ(coins[0].coin, "BTC");
    EXPECT_DOUBLE_EQ(coins[0].free, 0.65);
    EXPECT_EQ(coins[1].coin, "USD");
    EXPECT_DOUBLE_EQ(coins[1].free, 900);
    EXPECT_NE(v.balanceNote(s).find("XXBT: всего 0.5"), std::string::npos) << v.balanceNote(s);

    // Amends by the exchange's order id with an empty client id. The socket test covers the
    // opposite pairing.
    v.amend(s, placed, "", true, 600, 0.25, false);
    open = v.openOrders(s);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_DOUBLE_EQ(open[0].price, 600);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.25);
    EXPECT_TRUE(v.stop(s, false, 40000, 0.1, false, 60000));
    open = v.openOrders(s);
    ASSERT_EQ(open.size(), 3u);
    EXPECT_TRUE(open[2].stop);
    EXPECT_DOUBLE_EQ(open[2].price, 40000);
    v.cancelAll(s);
    EXPECT_TRUE(v.openOrders(s).empty());

    // A market order fills at the last price and comes back as an own fill.
    testsrv::privateTrade("XBTUSD", 60000, account);
    v.market(s, true, 0.01, false, 60000);
    // The bought 0.01 joins the 0.75 held before.
    EXPECT_DOUBLE_EQ(v.position(s).qty, 0.76);
    std::vector<OwnFill> fills = fillsHistory(&v, s, systemNowMs() - 60000);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_TRUE(fills[0].buy);
    EXPECT_DOUBLE_EQ(fills[0].price, 60000);
    EXPECT_DOUBLE_EQ(fills[0].qty, 0.01);

    // Every call went signed, with a rising nonce, and none was refused.
    std::vector<testsrv::PrivateRequest> sent = mine("/0/private/");
    // Guards the loop below, which would pass on an empty list without checking anything.
    ASSERT_GT(sent.size(), 10u);
    for (const auto& r : sent) EXPECT_EQ(r.outcome, "ok") << r.path << " " << r.body;
}

TEST_F(KrakenLiveWire, FifteenQuickReadsKeepWithinTheExchangesCounter) {
    KrakenLive v(account, secret, budgetClock(true));
    for (int i = 0; i < 14; ++i) v.signedCall("/0/private/TradeBalance", {{"asset", "ZUSD"}});
    EXPECT_EQ(waits, 0) << "fourteen go at once";
    const auto t0 = std::chrono::steady_clock::now();
    v.signedCall("/0/private/TradeBalance", {{"asset", "ZUSD"}});
    // After fourteen calls the budget stands at 14 and has to lose 0.5 before the next may go. The
    // sixteen waits take about 1.6 s together, which the lower bound of 1.55 s checks against real
    // time.
    EXPECT_EQ(waits, 16) << "the fifteenth waits for the decay to 13.5";
    EXPECT_GT(secondsSince(t0), 1.55);
    std::vector<testsrv::PrivateRequest> sent = at("/0/private/TradeBalance");
    ASSERT_EQ(sent.size(), 15u);
    for (const auto& r : sent) EXPECT_EQ(r.outcome, "ok");
    // Shared reads: one OpenOrders for three readers within 1500 ms.
    v.openOrders(s);
    v.allOpenOrders(s.market, {});
    v.openOrders(s);
    EXPECT_EQ(at("/0/private/OpenOrders").size(), 1u);
}

TEST_F(KrakenLiveWire, AnOrderGoesRightAfterARateLimitRefusal) {
    KrakenLive v(account, secret, budgetClock(false));
    EXPECT_TRUE(v.openOrders(s).empty());
    // Raises the counter on the exchange's side alone, so the connector's budget still believes
    // there is room and sends the call that gets refused.
    kraken("\"counter\":15");
    EXPECT_EQ(errorOf([&] { v.signedCall("/0/private/TradeBalance", {}); }),
              "Kraken: EAPI:Rate limit exceeded — запрос TradeBalance");
    // The refusal itself teaches the budget that the counter is full.
    EXPECT_EQ(v.budgetLevel(), 15.0);
    // The order must go out at once although the budget is at its top; the zero waits checked
    // below prove that it was not held back.
    v.limit(s, true, 500, 0.1, false);
    EXPECT_FALSE(v.lastOrderId.empty());
    // The shared read answers from its old reply at once rather than wait.
    EXPECT_TRUE(v.openOrders(s).empty());
    EXPECT_EQ(waits, 0);
    // The empty list just returned dates from before the order was placed, and the count shows
    // that no second request was made for it.
    EXPECT_EQ(at("/0/private/OpenOrders").size(), 1u);
    std::vector<testsrv::PrivateRequest> adds = at("/0/private/AddOrder");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].outcome, "ok");
}

TEST_F(KrakenLiveWire, AMakerOnlyMarketTakesTheOrderAsPostOnly) {
    kraken("\"post_only\":[\"XBTUSD\"]");
    KrakenLive v(account, secret);
    v.limit(s, true, 500, 0.1, false);
    EXPECT_FALSE(v.lastOrderId.empty());
    std::vector<testsrv::PrivateRequest> adds = at("/0/private/AddOrder");
    // One call to limit makes two requests: the plain order, which is refused, and its repeat as
    // post-only.
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(adds[0].outcome, "refused");
    EXPECT_EQ(adds[1].outcome, "ok");
    EXPECT_NE(adds[1].body.find("&oflags=post"), std::string::npos) << adds[1].body;

    // Through the last price not even a post-only order rests.
    testsrv::privateTrade("XBTUSD", 600, account);
    EXPECT_EQ(errorOf([&] { v.limit(s, true, 700, 0.1, false); }),
              "рынок Kraken в режиме «только мейкер»: встаёт только заявка в стакан, не через спред (Kraken: "
              "EOrder:Post only order)");
    EXPECT_EQ(errorOf([&] { v.market(s, true, 0.1, false, 600); }), "Kraken: EOrder:Market in post_only mode");
    // The resting order took two requests and the two failed calls added three, which makes five.
    EXPECT_EQ(at("/0/private/AddOrder").size(), 5u);
    EXPECT_EQ(v.openOrders(s).size(), 1u);
}

TEST_F(KrakenLiveWire, ABatchCancelRefusedIsDoneOrderByOrder) {
    KrakenLive v(account, secret);
    std::vector<UOrder> three;
    for (double price : {500.0, 510.0, 520.0}) {
        v.limit(s, true, price, 0.1, false);
        three.push_back(UOrder{v.lastOrderId});
    }
    // Cancels the middle order first, so the list given to cancelList holds an id that no longer
    // exists and the whole batch is refused.
    v.cancel(s, three[1]);
    EXPECT_EQ(v.openOrders(s).size(), 2u);
    // An order already gone does not count as a failure of the list, so nothing is thrown.
    EXPECT_EQ(errorOf([&] { v.cancelList(s, three); }), "");
    EXPECT_TRUE(v.openOrders(s).empty());
    std::vector<testsrv::PrivateRequest> batch = at("/0/private/CancelOrderBatch");
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].outcome, "refused");
    EXPECT_EQ(batch[0].body.find("{\"nonce\":"), 0u) << batch[0].body;
    std::vector<testsrv::PrivateRequest> singles = at("/0/private/CancelOrder");
    // One direct cancel plus three from the fallback make four. Index 2 is the fallback's second
    // order, the one cancelled beforehand.
    ASSERT_EQ(singles.size(), 4u);
    EXPECT_EQ(singles[2].outcome, "refused") << "the one already gone";

    // Two open orders: the batch itself cancels them.
    for (double price : {500.0, 510.0}) v.limit(s, true, price, 0.1, false);
    v.cancelList(s, v.openOrders(s));
    EXPECT_TRUE(v.openOrders(s).empty());
    batch = at("/0/private/CancelOrderBatch");
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[1].outcome, "ok");
    // Still four, so a batch that is accepted is not followed by single cancels.
    EXPECT_EQ(at("/0/private/CancelOrder").size(), 4u);
}

TEST_F(KrakenLiveWire, AWrongSecretIsRefusedInTheExchangesWords) {
    // Neither text makes the constructor throw, since errorOf wraps only the read. The error
    // appears with the first call.
    for (const char* wrong : {"c2VjcmV0", "not base64 at all!"}) {
        KrakenLive v(account, wrong);
        EXPECT_EQ(errorOf([&] { v.openOrders(s); }), "Kraken: EAPI:Invalid key");
    }
    std::string urlSafe = secret;
    // Swaps the two characters in which URL-safe base64 differs from the standard alphabet; the
    // next line drops the padding as well.
    for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (urlSafe.back() == '=') urlSafe.pop_back();
    KrakenLive v(account, urlSafe);
    EXPECT_TRUE(v.openOrders(s).empty()) << "the URL-safe secret signs as its standard form";
}

// Connections the trading socket role has taken.
std::size_t socketOpens() {
    std::size_t n = 0;
    // The log also holds connections of earlier tests, so callers compare this count with one
    // taken before.
    for (const std::string& t : testsrv::wsLog("/v2")) n += t == "<open>";
    return n;
}

TEST_F(KrakenLiveWire, TheTradingSocketCarriesOrdersAmendsAndCancels) {
    if (testsrv::envPort("VD_WS_PORT") == 0) GTEST_SKIP() << "no WebSocket role";
    // The hook has to be in place before the connector is asked for its socket.
    wsRpcHooks() = makeWsRpc;
    const std::size_t opens = socketOpens();
    auto v = std::make_unique<KrakenLive>(account, secret);
    ASSERT_NE(v->wsFor(), nullptr);
    // Waits at most 250 × 20 ms = 5 s for a new connection. The open is logged on the server's
    // side, so the pause after the loop gives the client time to finish as well.
    for (int i = 0; i < 250 && socketOpens() <= opens; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Marks where this test's messages begin, so that log[before] is the first order sent.
    const std::size_t before = testsrv::wsLog("/v2").size();

    v->nextClientId = v->newClientId();
    const std::string clientId = v->nextClientId;
    v->limit(s, true, 500, 0.2, false);
    const std::string placed = v->lastOrderId;
    ASSERT_FALSE(placed.empty());
    v->nextClientId.clear();
    v->amend(s, "", clientId, true, 550, 0.3, false);
    std::vector<UOrder> open = v->openOrders(s);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, placed);
    EXPECT_DOUBLE_EQ(open[0].price, 550);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.3);
    v->cancelByClientId(s, clientId);
    EXPECT_TRUE(v->openOrders(s).empty());
    EXPECT_EQ(errorOf([&] { v->cancel(s, UOrder{placed}); }), "Kraken: EOrder:Unknown order");
    EXPECT_TRUE(at("/0/private/AddOrder").empty()) << "nothing over REST";
    EXPECT_TRUE(at("/0/private/CancelOrder").empty());
    EXPECT_TRUE(at("/0/private/AmendOrder").empty());
    std::vector<std::string> log = testsrv::wsLog("/v2");
    // Four messages are due: the order, the amend, the cancel by client id and the refused cancel.
    ASSERT_GE(log.size(), before + 4);
    const J add = J::parse(log[before]);
    EXPECT_EQ(add.get("method").str(), "add_order");
    EXPECT_EQ(add.get("params").get("cl_ord_id").str(), clientId);
    EXPECT_EQ(add.get("req_id").kind, J::numKind);
    // One token served all four messages.
    EXPECT_EQ(at("/0/private/GetWebSocketsToken").size(), 1u);

    // A token the exchange no longer knows: refused once, then fetched anew.
    kraken("\"expire_tokens\":true");
    // The refused order is reported to the caller and not resent; the next call is the one that
    // fetches a new token.
    EXPECT_EQ(errorOf([&] { v->limit(s, true, 500, 0.1, false); }), "Kraken: EAPI:Invalid token");
    v->limit(s, true, 500, 0.1, false);
    EXPECT_EQ(at("/0/private/GetWebSocketsToken").size(), 2u);
    EXPECT_EQ(v->openOrders(s).size(), 1u);

    // A request the socket takes and never answers is reported, not sent over REST.
    kraken("\"mute\":1");
    const auto t0 = std::chrono::steady_clock::now();
    // The open orders are read inside the lambda before the cancel goes out, so the time measured
    // includes that read.
    EXPECT_EQ(errorOf([&] { v->cancel(s, v->openOrders(s)[0]); }),
              "нет ответа сокета заявок за 5000 мс — проверьте заявки на бирже");
    EXPECT_GT(secondsSince(t0), 4.5);
    // With no answer the outcome is unknown, and here the exchange did carry the cancel out.
    // Repeating it over REST could do the same work twice.
    EXPECT_TRUE(at("/0/private/CancelOrder").empty());
    EXPECT_TRUE(v->openOrders(s).empty()) << "carried out all the same";
}

}  // namespace
