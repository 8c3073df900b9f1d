// httpCall and httpFetch over WinHTTP against the local HTTPS test server
// (tests/servers/https_role.py). Exchange hosts reach it through hosts.txt in a
// temporary data folder; each test uses a domain of its own so that bans and
// route records never cross tests.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "core/json.h"
#include "net/clock.h"
#include "net/host_limits.h"
#include "net/hosts.h"
#include "net/http.h"
#include "net/proxies.h"
#include "temp_data_dir.h"
#include "test_servers.h"

namespace {

const char* const testHosts[] = {
    "a.vdt-plain.net",  "a.vdt-post.net",  "a.vdt-ban1.net",    "b.vdt-ban1.net",   "a.vdt-ban2.net",
    "a.vdt-ban3.net",   "a.vdt-ban4.net",  "a.vdt-drop.net",    "a.vdt-fetch.net",  "a.vdt-timing.net",
    "a.vdt-warm.net",   "a.vdt-route.net", "a.vdt-err.net",     "fapi.binance.com", "a.vdt-fetchban.net",
    "a.vdt-browser.net", "a.vdt-big.net",   "a.vdt-silent.net", "a.vdt-public.net",
};

class HttpWire : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        if (testsrv::httpsPort() == 0) return;
        dir = std::make_unique<TempDataDir>();
        std::string text = "# local test server\r\n";
        for (const char* h : testHosts) text += std::string(h) + " localhost:" + std::to_string(testsrv::httpsPort()) + "\r\n";
        text += "dead.vdt-dead.net 127.0.0.1:1\r\n";
        hostsText = text;
        std::ofstream(dir->fs() / "hosts.txt", std::ios::binary) << text;
        reloadHostMap();
    }
    static void TearDownTestSuite() {
        setHostMapText("");
        dir.reset();
    }

protected:
    void SetUp() override {
        if (testsrv::httpsPort() == 0) GTEST_SKIP() << "local test servers not running (run under the harness)";
        savedLog = httpLogHook;
        httpLogHook = [this](const std::string& s) {
            std::lock_guard<std::mutex> lk(mu);
            routeLines.push_back(s);
        };
        restHook = httpCall;
    }
    void TearDown() override {
        httpLogHook = savedLog;
        restHook = nullptr;
        proxyChoiceHook = nullptr;
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lk(mu);
        return routeLines;
    }

    static std::unique_ptr<TempDataDir> dir;
    static std::string hostsText;
    std::function<void(const std::string&)> savedLog;
    std::mutex mu;
    std::vector<std::string> routeLines;
};
std::unique_ptr<TempDataDir> HttpWire::dir;
std::string HttpWire::hostsText;

testsrv::Rule rule(const std::string& path, int status, const std::string& body) {
    testsrv::Rule r;
    r.path = path;
    r.status = status;
    r.body = body;
    return r;
}

TEST_F(HttpWire, GetThroughTheHostFileAndWithAPortInTheUrl) {
    ASSERT_TRUE(testsrv::script({rule("/t/plain/get", 200, "{\"ok\":true}")}));
    HttpReply r = httpCall("GET", "https://a.vdt-plain.net/t/plain/get?symbol=BTCUSDT&limit=5",
                           {{"X-Key", "k1"}, {"X-Sign", "s1"}}, "", "");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"ok\":true}");
    // No scheme, an explicit port, no host mapping.
    HttpReply d = httpCall("GET", "localhost:" + std::to_string(testsrv::httpsPort()) + "/t/plain/get", {}, "", "");
    EXPECT_EQ(d.status, 200);
    auto reqs = testsrv::requests("/t/plain/");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, "/t/plain/get?symbol=BTCUSDT&limit=5");
    EXPECT_EQ(reqs[0].header("X-Key"), "k1");
    EXPECT_EQ(reqs[0].header("X-Sign"), "s1");
    EXPECT_EQ(reqs[0].header("User-Agent"), "VantrelDovarin");
    EXPECT_EQ(reqs[0].header("Content-Type"), "");
    EXPECT_EQ(reqs[1].path, "/t/plain/get");
    // A URL without a path asks for "/".
    HttpReply root = httpCall("GET", "https://a.vdt-plain.net", {}, "", "");
    EXPECT_EQ(root.status, 404);  // no rule for "/"
    EXPECT_EQ(testsrv::requests("/").back().path, "/");
}

TEST_F(HttpWire, AHostTheHostFileSendsElsewhereLaterConnectsToItsNewPlace) {
    ASSERT_TRUE(testsrv::script({rule("/t/moved/a", 200, "here")}));
    auto useHosts = [&](const std::string& extra) {
        std::ofstream(dir->fs() / "hosts.txt", std::ios::binary | std::ios::trunc) << hostsText + extra;
        reloadHostMap();
    };
    useHosts("a.vdt-moved.net 127.0.0.1:1\r\n");
    EXPECT_EQ(httpCall("GET", "https://a.vdt-moved.net/t/moved/a", {}, "", "").status, 0);
    useHosts("a.vdt-moved.net localhost:" + std::to_string(testsrv::httpsPort()) + "\r\n");
    HttpReply r = httpCall("GET", "https://a.vdt-moved.net/t/moved/a", {}, "", "");
    useHosts("");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "here");
    EXPECT_EQ(testsrv::requests("/t/moved/").size(), 1u);
}

TEST_F(HttpWire, PostSendsHeadersInOrderAndTheBodyExactly) {
    testsrv::Rule pr = rule("/t/post/order", 200, "{\"orderId\":7}");
    pr.method = "POST";
    ASSERT_TRUE(testsrv::script({pr}));
    const std::string body = "{\"symbol\":\"BTCUSDT\",\"note\":\"цена\"}";
    HttpReply r = httpCall("POST", "https://a.vdt-post.net/t/post/order", {{"A-First", "1"}, {"B-Second", "2"}}, body,
                           "application/json");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"orderId\":7}");
    auto reqs = testsrv::requests("/t/post/");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body, body);
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].header("Content-Length"), std::to_string(body.size()));
    std::size_t a = 99, b = 99;
    for (std::size_t i = 0; i < reqs[0].headers.size(); ++i) {
        if (reqs[0].headers[i].first == "A-First") a = i;
        if (reqs[0].headers[i].first == "B-Second") b = i;
    }
    EXPECT_LT(a, b);
}

TEST_F(HttpWire, RequestDuringABanSendsNothing) {
    testsrv::Rule r = rule("/t/ban1/a", 429, "{\"code\":-1003,\"msg\":\"Too many requests\"}");
    r.headers = {{"Retry-After", "3"}};
    ASSERT_TRUE(testsrv::script({r, rule("/t/ban1/b", 200, "fine")}));
    HttpReply first = httpCall("GET", "https://a.vdt-ban1.net/t/ban1/a", {}, "", "");
    EXPECT_EQ(first.status, 429);
    EXPECT_EQ(first.body, "{\"code\":-1003,\"msg\":\"Too many requests\"}");
    int64_t left = HostLimits::instance().pauseLeft("b.vdt-ban1.net");
    EXPECT_GT(left, 2000);
    EXPECT_LE(left, 3000);
    // Another host of the same domain shares the ban.
    HttpReply second = httpCall("GET", "https://b.vdt-ban1.net/t/ban1/b", {}, "", "");
    EXPECT_EQ(second.status, 429);
    EXPECT_EQ(second.body, "{\"code\":429,\"msg\":\"биржа ограничила запросы — пауза ещё 3 с\"}");
    EXPECT_EQ(testsrv::requests("/t/ban1/").size(), 1u);
    try {
        liveErrorOf("GET", "https://b.vdt-ban1.net/t/ban1/b?x=1", {}, "", "");
        ADD_FAILURE() << "no error";
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "HTTP 429: биржа ограничила запросы — пауза ещё 3 с (GET /t/ban1/b)");
    }
    EXPECT_EQ(testsrv::requests("/t/ban1/").size(), 1u);
}

TEST_F(HttpWire, BanReplies) {
    struct Case {
        const char* host;
        const char* path;
        int status;
        testsrv::Pairs headers;
        std::string body;
        int64_t minMs, maxMs;
    };
    const int64_t wall = netWallMs();
    const Case cases[] = {
        {"a.vdt-ban2.net", "/t/ban2", 418, {}, "{\"msg\":\"IP banned until " + std::to_string(wall + 90000) + "\"}",
         88000, 91000},
        {"a.vdt-ban3.net", "/t/ban3", 429, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, "", 28000, 30000},
        {"a.vdt-ban4.net", "/t/ban4", 429, {{"Retry-After", "999999999999999999999999"}}, "<html>slow down</html>",
         int64_t(1) << 40, INT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        testsrv::Rule r = rule(c.path, c.status, c.body);
        r.headers = c.headers;
        ASSERT_TRUE(testsrv::script({r}));
        HttpReply rep = httpCall("GET", std::string("https://") + c.host + c.path, {}, "", "");
        EXPECT_EQ(rep.status, c.status);
        int64_t left = HostLimits::instance().pauseLeft(c.host);
        EXPECT_GE(left, c.minMs);
        EXPECT_LE(left, c.maxMs);
    }
}

TEST_F(HttpWire, BodyCutShortIsNoReply) {
    testsrv::Rule cut = rule("/t/drop/a", 200, "");
    cut.bodyBytes = 5000;
    cut.dropAfter = 1000;
    cut.method = "*";
    ASSERT_TRUE(testsrv::script({cut}));
    HttpReply r = httpCall("GET", "https://a.vdt-drop.net/t/drop/a", {}, "", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.body.empty());
    std::string f = httpFetch(L"GET", L"a.vdt-drop.net", L"/t/drop/a", "");
    EXPECT_TRUE(f.empty());
    EXPECT_EQ(lastHttpStatus, 0);
    EXPECT_EQ(lastNetError.view().rfind("нет ответа (ошибка сети ", 0), 0u) << lastNetError.view();
    try {
        liveErrorOf("POST", "https://a.vdt-drop.net/t/drop/a", {}, "{}", "application/json");
        ADD_FAILURE();
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "HTTP 0: нет связи с биржей (POST /t/drop/a)");
    }
}

TEST_F(HttpWire, BodyOverTheCapIsAFailedRead) {
    struct Case {
        const char* name;
        long bodyBytes;
        bool chunked;
        bool fits;
    };
    const long cap = static_cast<long>(maxReplyBodyBytes);
    const Case cases[] = {
        {"declared length over the cap", cap + 1, false, false},
        {"chunked body over the cap", cap + 1, true, false},
        {"chunked body within the cap", 3000, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsrv::Rule big = rule("/t/big", 200, "");
        big.bodyBytes = c.bodyBytes;
        big.chunked = c.chunked;
        big.times = 2;  // the call and the fetch
        ASSERT_TRUE(testsrv::script({big}));
        HttpReply r = httpCall("GET", "https://a.vdt-big.net/t/big", {}, "", "");
        std::string f = httpFetch(L"GET", L"a.vdt-big.net", L"/t/big", "");
        if (c.fits) {
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.body, std::string(3000, 'x'));
            EXPECT_EQ(f, r.body);
            continue;
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.body.empty());
        EXPECT_TRUE(f.empty());
        EXPECT_EQ(lastHttpStatus, 0);
        EXPECT_EQ(lastNetError.view().rfind("нет ответа (ошибка сети ", 0), 0u) << lastNetError.view();
    }
}

// The server takes each request and answers nothing for longer than any
// time-out of ours: every call must end with WinHTTP's time-out, not with the
// server hanging up. httpCall tells no error code, so the exchange it runs on
// the API handle is checked beside it; the fetch shows the data handle's.
TEST_F(HttpWire, SilentServerEndsTheCallWithTheTimeOut) {
    testsrv::Rule silent = rule("/t/silent", 200, "never sent");
    silent.method = "*";
    silent.silentMs = 70000;
    ASSERT_TRUE(testsrv::script({silent}));
    // ERROR_WINHTTP_TIMEOUT; Wine passes the socket's WSAETIMEDOUT up instead.
    // A server that hangs up gives another code (12030, 12152).
    auto timedOut = [](uint32_t e) { return e == 12002 || e == 10060; };
    ::HttpWire order;
    HttpReply call;
    std::thread orders([&] {
        ProxyPick direct;
        direct.direct = true;
        HttpHandle conn = httpConnect(apiSession(), L"a.vdt-silent.net", 443);
        if (conn)
            httpExchange(conn, "a.vdt-silent.net", L"POST", L"/t/silent?o=1", L"", L"", "{}", direct, order);
    });
    std::thread calls([&] { call = httpCall("POST", "https://a.vdt-silent.net/t/silent?c=1", {}, "{}", "application/json"); });
    std::string f = httpFetch(L"GET", L"a.vdt-silent.net", L"/t/silent?f=1", "");
    orders.join();
    calls.join();
    EXPECT_FALSE(order.replied);
    EXPECT_TRUE(timedOut(order.error)) << order.error;
    EXPECT_EQ(call.status, 0);
    EXPECT_TRUE(call.body.empty());
    EXPECT_TRUE(f.empty());
    EXPECT_EQ(lastHttpStatus, 0);
    const std::string text(lastNetError.view());
    EXPECT_TRUE(text == "нет ответа (ошибка сети 12002)" || text == "нет ответа (ошибка сети 10060)") << text;
    EXPECT_EQ(testsrv::requests("/t/silent").size(), 3u);
}

TEST_F(HttpWire, FetchErrorTextsAndBody) {
    testsrv::Rule big = rule("/t/fetch/err", 500, "");
    big.bodyBytes = 1000;
    testsrv::Rule ok = rule("/t/fetch/ok", 200, "[1,2,3]");
    ok.method = "POST";
    ASSERT_TRUE(testsrv::script({big, ok}));
    std::string b = httpFetch(L"GET", L"a.vdt-fetch.net", L"/t/fetch/err?x=1", "");
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(lastHttpStatus, 500);
    EXPECT_EQ(std::string(lastNetError.view()), "HTTP 500: " + std::string(160, 'x'));
    b = httpFetch(L"POST", L"a.vdt-fetch.net", L"/t/fetch/ok", "{\"a\":1}");
    EXPECT_EQ(b, "[1,2,3]");
    EXPECT_EQ(lastHttpStatus, 200);
    EXPECT_EQ(lastNetError.view(), "");
    auto reqs = testsrv::requests("/t/fetch/ok");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].body, "{\"a\":1}");
    // No connection at all.
    b = httpFetch(L"GET", L"dead.vdt-dead.net", L"/x", "");
    EXPECT_EQ(lastHttpStatus, 0);
    EXPECT_EQ(lastNetError.view().rfind("нет ответа (ошибка сети ", 0), 0u) << lastNetError.view();
}

TEST_F(HttpWire, PublicGetAndPostGiveTheBodyOrNothing) {
    testsrv::Rule get = rule("/t/public/get", 200, "{\"g\":1}");
    testsrv::Rule post = rule("/t/public/post", 200, "{\"p\":2}");
    post.method = "POST";
    testsrv::Rule bad = rule("/t/public/bad", 404, "no such symbol");
    ASSERT_TRUE(testsrv::script({get, post, bad}));
    EXPECT_EQ(winGet("a.vdt-public.net", "/t/public/get?symbol=BTCUSDT"), "{\"g\":1}");
    EXPECT_EQ(winPost("a.vdt-public.net", "/t/public/post", "{\"type\":\"l2Book\"}"), "{\"p\":2}");
    EXPECT_EQ(winGet("a.vdt-public.net", "/t/public/bad"), "");
    auto reqs = testsrv::requests("/t/public/");
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].path, "/t/public/get?symbol=BTCUSDT");
    EXPECT_EQ(reqs[1].method, "POST");
    EXPECT_EQ(reqs[1].body, "{\"type\":\"l2Book\"}");
    EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
}

TEST_F(HttpWire, BrowserHeadersReplaceTheAgent) {
    ASSERT_TRUE(testsrv::script({rule("/t/browser", 200, "<html></html>")}));
    fetchBrowserHeaders = true;
    std::string b = httpFetch(L"GET", L"a.vdt-browser.net", L"/t/browser", "");
    fetchBrowserHeaders = false;
    EXPECT_EQ(b, "<html></html>");
    auto reqs = testsrv::requests("/t/browser");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("User-Agent").rfind("Mozilla/5.0 (Windows NT 10.0; Win64; x64)", 0), 0u);
    EXPECT_EQ(reqs[0].header("Accept-Language"), "en-US,en;q=0.9");
}

TEST_F(HttpWire, FetchDuringBanIsRefusedWithItsText) {
    HostLimits::instance().ban("a.vdt-fetchban.net", 5000, "HTTP 429");
    std::string b = httpFetch(L"GET", L"a.vdt-fetchban.net", L"/t/fetchban", "");
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(lastHttpStatus, -1);
    EXPECT_EQ(lastNetError.view(), "биржа ограничила запросы, пауза ещё 5 с");
    EXPECT_TRUE(testsrv::requests("/t/fetchban").empty());
}

TEST_F(HttpWire, TimingSumsRequestsAndWaits) {
    testsrv::Rule slow = rule("/t/timing/slow", 200, "s");
    slow.delayMs = 300;
    ASSERT_TRUE(testsrv::script({slow}));
    reqTiming = ReqStats{};
    httpCall("GET", "https://a.vdt-timing.net/t/timing/slow", {}, "", "");
    const int64_t firstPause = reqTiming.sendMs + reqTiming.answerMs;
    EXPECT_EQ(reqTiming.requests, 1);
    httpCall("GET", "https://a.vdt-timing.net/t/timing/slow", {}, "", "");
    EXPECT_EQ(reqTiming.requests, 2);
    // Where the wait shows depends on the WinHTTP build (Wine's send returns
    // with the reply headers); the two together hold each server pause, so
    // each slow reply adds to them.
    EXPECT_GT(firstPause, 0);
    EXPECT_GT(reqTiming.sendMs + reqTiming.answerMs, firstPause);
    EXPECT_GE(reqTiming.sendMs, 0);
    EXPECT_GE(reqTiming.answerMs, 0);
    EXPECT_LE(reqTiming.newConnections, 2);
    // A ban refusal sends nothing and counts nothing.
    HostLimits::instance().ban("a.vdt-timing.net", 2000, "test");
    ReqStats before = reqTiming;
    httpCall("GET", "https://a.vdt-timing.net/t/timing/slow", {}, "", "");
    EXPECT_EQ(reqTiming.requests, before.requests);
    EXPECT_EQ(reqTiming.answerMs, before.answerMs);
    EXPECT_EQ(reqTiming.sendMs, before.sendMs);
}

TEST_F(HttpWire, WarmUpPassesTheBanAndCountsNothing) {
    ASSERT_TRUE(testsrv::script({rule("/__warm", 404, ""), rule("/t/warm/x", 200, "w")}));
    HostLimits::instance().ban("a.vdt-warm.net", 3000, "test");
    reqTiming = ReqStats{};
    std::size_t before = testsrv::requests("/__warm").size();
    HttpReply r = httpCall("GET", "https://a.vdt-warm.net/__warm", {}, "", "");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(testsrv::requests("/__warm").size(), before + 1);
    EXPECT_EQ(reqTiming.requests, 0);
    EXPECT_EQ(reqTiming.answerMs, 0);
    EXPECT_TRUE(lines().empty());
    // The warm-up recorded the direct route of the host: a later real request writes no line.
    EXPECT_FALSE(noteRouteOfHost("a.vdt-warm.net", L""));
}

TEST_F(HttpWire, RouteLineOncePerRouteChange) {
    ASSERT_TRUE(testsrv::script({rule("/t/route/x", 200, "r")}));
    httpCall("GET", "https://a.vdt-route.net/t/route/x", {}, "", "");
    httpCall("GET", "https://a.vdt-route.net/t/route/x", {}, "", "");
    auto l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].rfind("a.vdt-route.net: запросы напрямую — ", 0), 0u) << l[0];
    EXPECT_EQ(l[0].find("(нет ответа)"), std::string::npos);
    // The user picks a proxy that does not answer: the request fails and is
    // never sent the direct way.
    proxyChoiceHook = [](const std::wstring& host, bool, ProxyPick& out) {
        if (host != L"a.vdt-route.net") return false;
        out.proxy = L"127.0.0.1:1";
        out.label = L"Тест, HTTP";
        return true;
    };
    HttpReply r = httpCall("GET", "https://a.vdt-route.net/t/route/x", {}, "", "");
    EXPECT_EQ(r.status, 0);
    l = lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1].rfind("a.vdt-route.net: запросы через прокси «Тест, HTTP» — ", 0), 0u) << l[1];
    EXPECT_NE(l[1].find(" мс (нет ответа)"), std::string::npos) << l[1];
    httpCall("GET", "https://a.vdt-route.net/t/route/x", {}, "", "");
    EXPECT_EQ(lines().size(), 2u);
    EXPECT_EQ(testsrv::requests("/t/route/").size(), 2u);
    proxyChoiceHook = nullptr;
    httpCall("GET", "https://a.vdt-route.net/t/route/x", {}, "", "");
    EXPECT_EQ(lines().size(), 3u);
}

TEST_F(HttpWire, ExchangeErrorsOverTheWire) {
    testsrv::Rule html = rule("/t/err/html", 503, "<html>maintenance</html>");
    ASSERT_TRUE(testsrv::script({html}));
    try {
        liveErrorOf("GET", "https://a.vdt-err.net/t/err/html?q=1", {}, "", "");
        ADD_FAILURE();
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "HTTP 503: биржа не приняла запрос (GET /t/err/html)");
    }
    EXPECT_EQ(testsrv::requests("/t/err/html").size(), 3u);
    try {
        liveErrorOf("GET", "https://dead.vdt-dead.net/t/err/none", {}, "", "");
        ADD_FAILURE();
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "HTTP 0: нет связи с биржей (GET /t/err/none)");
    }
}

TEST_F(HttpWire, ClockRetryMeasuresOnceAndSignsWithTheNewOffset) {
    std::vector<std::string> clockLines;
    clockLogHook = [&](const std::string& s) { clockLines.push_back(s); };
    clockOffsetMs = 0;
    clockRetryAt = 0;
    testsrv::Rule t = rule("/fapi/v1/time", 200, "");
    t.serverTime = true;
    t.serverTimeOffsetMs = 5000;
    testsrv::Rule refused = rule("/t/clock/order", 400, "{\"code\":-1021,\"msg\":\"Timestamp for this request is outside of the recvWindow.\"}");
    refused.method = "POST";
    refused.times = 1;
    testsrv::Rule ok = rule("/t/clock/order", 200, "{\"orderId\":1}");
    ok.method = "POST";
    ASSERT_TRUE(testsrv::script({t, refused, ok}));
    Exch bnf;
    ASSERT_TRUE(parseMarket("BNF", bnf));
    std::vector<int64_t> stamps;
    J reply = withClockRetry(bnf, [&] {
        int64_t ts = serverNowMs();
        stamps.push_back(ts);
        return J::parse(liveErrorOf("POST", "https://fapi.binance.com/t/clock/order?timestamp=" + std::to_string(ts),
                                    {}, "", "application/x-www-form-urlencoded"));
    });
    clockLogHook = nullptr;
    EXPECT_EQ(reply.get("orderId").num(), 1);
    ASSERT_EQ(stamps.size(), 2u);
    // The offset is measured at the midpoint of a round trip, so it is off by
    // at most half of one: accepted round trips are at most 3 s.
    EXPECT_NEAR(static_cast<double>(clockOffsetMs.load()), 5000.0, 1500.0);
    EXPECT_GT(stamps[1] - stamps[0], 4500);
    EXPECT_EQ(testsrv::requests("/fapi/v1/time").size(), 3u);
    auto orders = testsrv::requests("/t/clock/order");
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[1].path, "/t/clock/order?timestamp=" + std::to_string(stamps[1]));
    ASSERT_EQ(clockLines.size(), 1u);
    EXPECT_EQ(clockLines[0].rfind("Часы компьютера отстают на ", 0), 0u) << clockLines[0];
    EXPECT_NE(clockLines[0].find(" с (по BNF, задержка "), std::string::npos) << clockLines[0];
    clockOffsetMs = 0;
    clockRetryAt = 0;
}

}  // namespace
