// The network test connector against the scripted private exchange
// (tests/servers/private_role.py) over WinHTTP: every call is one request of
// the exchange's dialect, refusals come back as the exchange worded them, an
// answer that does not read raises a clear error, and the HTTPS layer's
// request counts, connections, answer times and time-outs are the real ones.
// The live account's tests over the network build on this connector.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "net/clock.h"
#include "net/host_limits.h"
#include "net/http.h"
#include "rest_venue.h"
#include "test_servers.h"

namespace {

std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const LiveError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("not a LiveError: ") + e.what();
    }
    return "no error";
}

class RestVenueWire : public ::testing::Test {
protected:
    void SetUp() override {
        if (!route.up) GTEST_SKIP() << "local test servers not running (run under the harness)";
        account = freshAccountName();
        ASSERT_TRUE(testsrv::privateAccount(account, 1000, "\"fee_rate\":\"0.001\""));
        reqTiming = ReqStats{};
    }

    // Rules of this test's account only.
    testsrv::PrivateRule rule(const std::string& path, const std::string& refuse = "") const {
        testsrv::PrivateRule r;
        r.path = path;
        r.account = account;
        r.refuse = refuse;
        return r;
    }
    std::vector<testsrv::PrivateRequest> mine(const std::string& prefix = "/api/") const {
        std::vector<testsrv::PrivateRequest> out;
        for (auto& r : testsrv::privateRequests(prefix))
            if (r.account == account) out.push_back(r);
        return out;
    }
    J state() const { return J::parse(testsrv::privateState(account)); }

    PrivateRoute route;
    std::string account;
    SymbolInfo s = btcFutures();
};

TEST_F(RestVenueWire, EveryCallIsOneRequestAndItsAnswerReads) {
    RestVenue v(route.url, account);
    v.limit(s, true, 100, 0.5, false);
    const std::string placed = v.lastOrderId;
    ASSERT_FALSE(placed.empty());
    v.nextClientId = v.newClientId();
    v.limit(s, false, 120.5, 0.25, false);
    const std::string second = v.lastOrderId;
    EXPECT_NE(second, placed);

    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].id, placed);
    EXPECT_TRUE(open[0].buy);
    EXPECT_DOUBLE_EQ(open[0].price, 100);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.5);
    EXPECT_FALSE(open[1].buy);
    EXPECT_DOUBLE_EQ(open[1].price, 120.5);
    EXPECT_EQ(state().get("orders").at(1).get("clientId").str(), "vd1");

    AccEquity b = v.balance(s.market);
    EXPECT_DOUBLE_EQ(b.equity, 1000);
    EXPECT_DOUBLE_EQ(b.available, 1000 - 5 - 3.0125);   // both orders' margin at leverage 10

    VenuePos flat = v.position(s);
    EXPECT_EQ(flat.qty, 0);
    EXPECT_TRUE(std::isnan(flat.entry));
    EXPECT_TRUE(std::isnan(flat.liquidation));
    EXPECT_TRUE(std::isnan(flat.mark));

    v.setLeverage(s, 20);
    EXPECT_EQ(v.leverage(s), 20);
    EXPECT_EQ(v.maxLeverage(s), 50);

    // A trade at 99.5 crosses the buy only; it fills whole at its own price.
    EXPECT_EQ(testsrv::privateTrade("BTCUSDT", 99.5, account), std::vector<std::string>{placed});
    VenuePos p = v.position(s);
    EXPECT_DOUBLE_EQ(p.qty, 0.5);
    EXPECT_DOUBLE_EQ(p.entry, 100);
    EXPECT_DOUBLE_EQ(p.mark, 99.5);
    EXPECT_DOUBLE_EQ(p.liquidation, 95);
    std::vector<OwnFill> fills = v.ownFills(s, 0);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_TRUE(fills[0].buy);
    EXPECT_DOUBLE_EQ(fills[0].price, 100);
    EXPECT_DOUBLE_EQ(fills[0].qty, 0.5);
    EXPECT_DOUBLE_EQ(fills[0].fee, 0.05);
    EXPECT_TRUE(v.ownFills(s, fills[0].timeMs + 1).empty());

    v.market(s, false, 0.2, true, 99.5);
    EXPECT_DOUBLE_EQ(v.position(s).qty, 0.3);
    std::vector<PosRow> rows = v.positions(s.market);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].symbol, "BTCUSDT");
    EXPECT_DOUBLE_EQ(rows[0].upnl, -0.15);

    std::vector<OpenOrderRow> all = v.allOpenOrders(s.market, {s});
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].symbol, "BTCUSDT");
    EXPECT_EQ(all[0].order.id, second);
    v.cancelByClientId(s, "vd1");
    EXPECT_TRUE(v.openOrders(s).empty());
    v.limit(s, true, 90, 0.1, false);
    v.cancel(s, UOrder{v.lastOrderId, true, 90, 0.1});
    v.limit(s, true, 91, 0.1, false);
    v.cancelAll(s);
    EXPECT_EQ(state().get("orders").size(), 0u);

    // One request per call, each naming the account, none refused.
    const std::vector<std::string> want = {
        "POST /api/order", "POST /api/order", "GET /api/openOrders?symbol=BTCUSDT", "GET /api/balance",
        "GET /api/position?symbol=BTCUSDT", "POST /api/leverage", "GET /api/leverage?symbol=BTCUSDT",
        "GET /api/leverage?symbol=BTCUSDT", "GET /api/position?symbol=BTCUSDT",
        "GET /api/fills?symbol=BTCUSDT&since=0"};
    auto reqs = mine();
    ASSERT_GE(reqs.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(reqs[i].method + " " + reqs[i].path, want[i]) << i;
    for (auto& r : reqs) EXPECT_EQ(r.outcome, "ok") << r.path;
    EXPECT_EQ(J::parse(reqs[0].body).get("side").str(), "BUY");
    EXPECT_EQ(J::parse(reqs[0].body).get("price").str(), "100");
    EXPECT_EQ(reqTiming.requests, static_cast<int>(reqs.size()));
}

TEST_F(RestVenueWire, RefusalsComeAsTheExchangeWordedThem) {
    RestVenue v(route.url, account);
    struct Case {
        const char* name;
        std::string path;        // of the rule; empty: the exchange refuses by itself
        const char* refuse;
        long long banMs;
        std::function<void()> call;
        std::string text;        // the LiveError's text; empty: checked below
    };
    const Case cases[] = {
        {"too large for the balance", "", "", -1, [&] { v.limit(s, true, 100, 500, false); },
         "HTTP 400: insufficient balance"},
        {"cancel of an unknown id", "", "", -1, [&] { v.cancel(s, UOrder{"77", true, 100, 1}); },
         "HTTP 400: order not found"},
        {"reduce-only without a position", "", "", -1, [&] { v.market(s, true, 1, true, 100); },
         "HTTP 400: reduce only order rejected"},
        {"leverage above the maximum", "", "", -1, [&] { v.setLeverage(s, 51); }, "HTTP 400: leverage not valid"},
        {"insufficient on cue", "/api/order", "insufficient", -1, [&] { v.limit(s, true, 100, 0.1, false); },
         "HTTP 400: insufficient balance"},
        {"not found on cue", "/api/cancel", "not_found", -1, [&] { v.cancel(s, UOrder{"1", true, 1, 1}); },
         "HTTP 400: order not found"},
        {"429", "/api/balance", "rate_limit", -1, [&] { v.balance(s.market); },
         "HTTP 429: too many requests (GET /api/balance)"},
        {"429 with a ban end", "/api/openOrders", "rate_limit", 30000, [&] { v.openOrders(s); }, ""},
        {"418", "/api/position", "teapot", -1, [&] { v.position(s); },
         "HTTP 418: way too many requests (GET /api/position)"},
        {"no read right", "/api/openOrders", "permission", -1, [&] { v.openOrders(s); },
         "HTTP 401: permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostLimits::instance().forgetAll();
        if (!c.path.empty()) {
            testsrv::PrivateRule r = rule(c.path, c.refuse);
            r.banMs = c.banMs;
            ASSERT_TRUE(testsrv::privateRules({r}));
        }
        const std::size_t before = mine().size();
        const std::int64_t t0 = netWallMs();
        const std::string text = errorOf(c.call);
        if (!c.text.empty()) {
            EXPECT_EQ(text, c.text);
        } else {
            // "HTTP 429: too many requests; banned until <T> (GET /api/openOrders)", T about 30 s ahead
            const std::string head = "HTTP 429: too many requests; banned until ";
            ASSERT_EQ(text.rfind(head, 0), 0u) << text;
            const long long until = std::atoll(text.c_str() + head.size());
            EXPECT_GE(until, t0 + 30000);
            EXPECT_LE(until, netWallMs() + 30000);
            EXPECT_NE(text.find(" (GET /api/openOrders)"), std::string::npos) << text;
        }
        auto reqs = mine();
        ASSERT_EQ(reqs.size(), before + 1);   // refusals are not sent again, GETs neither
        EXPECT_EQ(reqs.back().outcome, "refused");
    }
    // A refused order took no effect; the rule was used up by one request.
    EXPECT_EQ(state().get("orders").size(), 0u);
    HostLimits::instance().forgetAll();
    v.limit(s, true, 100, 0.1, false);
    EXPECT_EQ(state().get("orders").size(), 1u);
}

// The HTTPS layer bans the host after a 429 or 418: the account's next
// request is answered in the program and never reaches the exchange.
TEST_F(RestVenueWire, A429BansTheHostSoTheNextCallSendsNothing) {
    RestVenue v(route.url, account);
    ASSERT_TRUE(testsrv::privateRules({rule("/api/balance", "rate_limit")}));
    EXPECT_EQ(errorOf([&] { v.balance(s.market); }), "HTTP 429: too many requests (GET /api/balance)");
    EXPECT_GT(HostLimits::instance().pauseLeft(PrivateRoute::privateHost), 0);
    const std::string second = errorOf([&] { v.openOrders(s); });
    EXPECT_EQ(second.rfind("HTTP 429: ", 0), 0u) << second;
    EXPECT_EQ(mine().size(), 1u);
}

TEST_F(RestVenueWire, AnAnswerThatDoesNotReadRaisesAClearError) {
    RestVenue v(route.url, account);
    const std::string big(2000, 'x');
    struct Case {
        const char* name;
        const char* path;
        int status;
        std::string body;
        std::function<void()> call;
        std::string text;
    };
    const Case cases[] = {
        {"garbage", "/api/balance", 200, "{garbage", [&] { v.balance(s.market); },
         "непонятный ответ биржи (GET /api/balance): не объект JSON — {garbage"},
        {"an array", "/api/balance", 200, "[1,2]", [&] { v.balance(s.market); },
         "непонятный ответ биржи (GET /api/balance): не объект JSON — [1,2]"},
        {"empty", "/api/balance", 200, "", [&] { v.balance(s.market); },
         "непонятный ответ биржи (GET /api/balance): пустой ответ — "},
        {"a word for a number", "/api/balance", 200, R"({"equity":"lots","available":"1"})",
         [&] { v.balance(s.market); },
         R"(непонятный ответ биржи (GET /api/balance): нет числа «equity» — {"equity":"lots","available":"1"})"},
        {"no order list", "/api/openOrders", 200, R"({"order":[]})", [&] { v.openOrders(s); },
         R"(непонятный ответ биржи (GET /api/openOrders): нет списка «orders» — {"order":[]})"},
        {"unknown side", "/api/openOrders", 200,
         R"({"orders":[{"id":"1","symbol":"BTCUSDT","side":"HOLD","price":"1","qty":"1"}]})",
         [&] { v.openOrders(s); }, ""},
        {"another symbol's order", "/api/openOrders", 200,
         R"({"orders":[{"id":"1","symbol":"ETHUSDT","side":"BUY","price":"1","qty":"1"}]})",
         [&] { v.openOrders(s); }, ""},
        {"an order without an id", "/api/order", 200, R"({"status":"NEW"})",
         [&] { v.limit(s, true, 100, 0.1, false); },
         R"(непонятный ответ биржи (POST /api/order): нет поля «id» — {"status":"NEW"})"},
        {"another symbol's position", "/api/position", 200, R"({"symbol":"ETHUSDT","qty":"1"})",
         [&] { v.position(s); },
         R"(непонятный ответ биржи (GET /api/position): позиция другого символа — {"symbol":"ETHUSDT","qty":"1"})"},
        {"a long answer is quoted by its first 120 bytes", "/api/balance", 200, big, [&] { v.balance(s.market); },
         "непонятный ответ биржи (GET /api/balance): не объект JSON — " + big.substr(0, 120)},
        {"an error page", "/api/order", 500, "<html>down</html>", [&] { v.limit(s, true, 100, 0.1, false); },
         "HTTP 500: биржа не приняла запрос (POST /api/order)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsrv::PrivateRule r = rule(c.path);
        r.method = c.path == std::string("/api/order") ? "POST" : "GET";
        r.status = c.status;
        r.body = c.body;
        ASSERT_TRUE(testsrv::privateRules({r}));
        const std::string text = errorOf(c.call);
        if (!c.text.empty()) {
            EXPECT_EQ(text, c.text);
        } else {
            EXPECT_EQ(text.rfind("непонятный ответ биржи (GET /api/openOrders): ", 0), 0u) << text;
        }
    }
    // The quote of a Russian answer is cut at 120 bytes on a character boundary.
    std::string word;
    for (int i = 0; i < 70; ++i) word += "ж";
    testsrv::PrivateRule r = rule("/api/balance");
    r.method = "GET";
    r.body = "\"" + word;   // 1 + 140 bytes: the 120th byte is half a letter
    ASSERT_TRUE(testsrv::privateRules({r}));
    const std::string text = errorOf([&] { v.balance(s.market); });
    const std::string head = "непонятный ответ биржи (GET /api/balance): не объект JSON — ";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_EQ(text.substr(head.size()), "\"" + word.substr(0, 118));
}

// The job statistics count what went over the wire: one request per call,
// and a new connection exactly when the exchange saw a connection it had not
// seen before.
TEST_F(RestVenueWire, RequestCountsAndNewConnectionsMatchWhatTheExchangeSaw) {
    // The exchange closes the connection after the order's answer: the read
    // after it needs a new one whatever the connection pool held before.
    testsrv::PrivateRule closing = rule("/api/order");
    closing.close = true;
    ASSERT_TRUE(testsrv::privateRules({closing}));
    std::set<int> earlier;
    for (auto& r : testsrv::privateRequests()) earlier.insert(r.clientPort);
    ReqStats stats;
    std::thread job([&] {   // a thread of its own starts from zero, as a worker's job does
        RestVenue v(route.url, account);
        v.limit(s, true, 100, 0.1, false);
        v.openOrders(s);
        v.position(s);
        stats = reqTiming;
    });
    job.join();
    auto reqs = mine();
    ASSERT_EQ(reqs.size(), 3u);
    std::set<int> fresh;
    for (auto& r : reqs)
        if (!earlier.count(r.clientPort)) fresh.insert(r.clientPort);
    EXPECT_NE(reqs[1].clientPort, reqs[0].clientPort);
    EXPECT_EQ(reqs[2].clientPort, reqs[1].clientPort);
    EXPECT_GE(fresh.size(), 1u);
    EXPECT_EQ(stats.requests, 3);
    EXPECT_EQ(stats.newConnections, static_cast<int>(fresh.size()));
    EXPECT_FALSE(stats.socket);
}

TEST_F(RestVenueWire, ASlowAnswerShowsInTheRequestTimes) {
    RestVenue v(route.url, account);
    v.balance(s.market);   // the connection is open before the slow request
    const ReqStats before = reqTiming;
    testsrv::PrivateRule slow = rule("/api/openOrders");
    slow.delayMs = 700;
    ASSERT_TRUE(testsrv::privateRules({slow}));
    EXPECT_TRUE(v.openOrders(s).empty());
    EXPECT_EQ(reqTiming.requests, before.requests + 1);
    // Where Wine's WinHTTP books the wait (send or answer) varies; together they hold it.
    EXPECT_GE(reqTiming.sendMs + reqTiming.answerMs - before.sendMs - before.answerMs, 690);
}

// A lost answer ends with WinHTTP's time-out: a lost order request is not
// sent again (the exchange may hold the order, and it does), a lost read is
// sent once more and reads the second answer. Both run at once to share the
// time-out's wait.
TEST_F(RestVenueWire, ALostAnswerEndsWithTheTimeOut) {
    testsrv::PrivateRule lostOrder = rule("/api/order");
    lostOrder.lost = true;
    testsrv::PrivateRule lostRead = rule("/api/openOrders");
    lostRead.lost = true;
    ASSERT_TRUE(testsrv::privateRules({lostOrder, lostRead}));
    std::string orderError;
    std::vector<UOrder> read;
    std::string readError = "none";
    std::thread order([&] {
        RestVenue v(route.url, account);
        orderError = errorOf([&] { v.limit(s, true, 100, 0.1, false); });
    });
    std::thread reader([&] {
        RestVenue v(route.url, account);
        // The read goes once the lost order rests on the exchange.
        for (int i = 0; i < 500 && state().get("orders").size() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        readError = errorOf([&] { read = v.openOrders(s); });
    });
    order.join();
    reader.join();
    EXPECT_EQ(orderError, "HTTP 0: нет связи с биржей (POST /api/order)");
    EXPECT_EQ(readError, "no error");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_DOUBLE_EQ(read[0].price, 100);
    int orders = 0, reads = 0;
    for (auto& r : mine()) {
        orders += r.path == "/api/order";
        reads += r.path.rfind("/api/openOrders", 0) == 0;
    }
    EXPECT_EQ(orders, 1);
    EXPECT_EQ(reads, 2);
}

}  // namespace
