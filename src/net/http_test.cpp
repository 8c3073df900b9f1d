#include "net/http.h"

#include <gtest/gtest.h>

#include "core/day_log.h"
#include "net/host_limits.h"
#include "net/proxies.h"

namespace {

TEST(SplitUrl, HostPortAndPath) {
    struct Case {
        const char* url;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"https://api.binance.com/api/v3/time", "api.binance.com", 443, "/api/v3/time"},
        {"https://api.binance.com", "api.binance.com", 443, "/"},
        {"127.0.0.1:8443/x?a=1&b=2", "127.0.0.1", 8443, "/x?a=1&b=2"},
        {"localhost:9000", "localhost", 9000, "/"},
        {"wss://ws.okx.com:8443/ws/v5/public", "ws.okx.com", 8443, "/ws/v5/public"},
        {"https://h.com/p?u=https://x.com:1/", "h.com", 443, "/p?u=https://x.com:1/"},
        {"https://h.com:/p", "h.com", 0, "/p"},
        {"https://h.com:99999/p", "h.com", 0, "/p"},
        {"https://h.com:8a/p", "h.com", 0, "/p"},
        {"", "", 443, "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        UrlParts u = splitUrl(c.url);
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(u.port, c.port);
        EXPECT_EQ(u.path, c.path);
    }
}

TEST(RetryAfter, SecondsOnlyDateFormCountsZero) {
    struct Case {
        const char* text;
        int64_t s;
    } cases[] = {
        {"5", 5},
        {" 120 ", 120},
        {"0", 0},
        {"", 0},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 0},
        {"-5", 0},
        {"5.5", 0},
        {"12abc", 0},
        {"99999999999999999999999999", 2147483647},
    };
    for (const auto& c : cases) EXPECT_EQ(retryAfterSeconds(c.text), c.s) << c.text;
}

TEST(HttpTexts, LimitReplyAndRouteLine) {
    EXPECT_EQ(limitReplyBody(29001), "{\"code\":429,\"msg\":\"биржа ограничила запросы — пауза ещё 30 с\"}");
    EXPECT_EQ(limitReplyBody(1), "{\"code\":429,\"msg\":\"биржа ограничила запросы — пауза ещё 1 с\"}");
    EXPECT_EQ(routeLine("api.bybit.com", L"", 35, 200), "api.bybit.com: запросы напрямую — 35 мс");
    EXPECT_EQ(routeLine("api.bybit.com", L"Мой, HTTP", 7, 0),
              "api.bybit.com: запросы через прокси «Мой, HTTP» — 7 мс (нет ответа)");
}

TEST(HttpTexts, OrderPaths) {
    EXPECT_TRUE(isOrderPath("/api/v3/order?x=1"));
    EXPECT_TRUE(isOrderPath("/api/v5/trade/batch-orders"));
    EXPECT_TRUE(isOrderPath("/openApi/swap/v2/trade/cancelOrder"));
    EXPECT_TRUE(isOrderPath("/exchange"));
    EXPECT_TRUE(isOrderPath("/api/v1/sendTx"));
    EXPECT_FALSE(isOrderPath("/api/v3/ORDER"));
    EXPECT_FALSE(isOrderPath("/info"));
}

TEST(NetErrorText, LongTextIsCutTo255Bytes) {
    NetErrorText e;
    e.set(std::string(300, 'x'));
    EXPECT_EQ(e.len, 255u);
    EXPECT_EQ(e.view(), std::string(255, 'x'));
    EXPECT_EQ(e.text[255], 0);
    e.set("нет соединения");
    EXPECT_EQ(e.view(), "нет соединения");
    EXPECT_STREQ(e.text, "нет соединения");
}

TEST(Warm, IdleHostsOfTheLastHalfHourAreDue) {
    Warm w;
    EXPECT_TRUE(w.note("a:443", true, 1000));   // the first use starts the thread
    EXPECT_FALSE(w.note("b:443", true, 1000));  // ...once
    EXPECT_FALSE(w.note("c:443", false, 1000)); // warm-ups alone never make a host due
    EXPECT_TRUE(w.takeDue(20999).empty());      // 19999 ms idle: not yet
    EXPECT_EQ(w.takeDue(21000), (std::vector<std::string>{"a:443", "b:443"}));
    EXPECT_TRUE(w.takeDue(21001).empty());      // warmed just now
    w.note("b:443", false, 30000);              // a warm-up request counts as use of the connection
    EXPECT_EQ(w.takeDue(41000), (std::vector<std::string>{"a:443"}));
    EXPECT_EQ(w.entry("b:443")->lastUse, 1000);
    EXPECT_EQ(w.entry("b:443")->lastTouch, 30000);
    // 30 minutes after the last real request the host is left to close.
    EXPECT_EQ(w.takeDue(1000 + 1799999), (std::vector<std::string>{"a:443", "b:443"}));
    EXPECT_TRUE(w.takeDue(1000 + 1800000 + 20000).empty());
    EXPECT_FALSE(w.entry("zz").has_value());
}

TEST(RouteOfHost, ChangeIsReportedOncePerRoute) {
    EXPECT_TRUE(noteRouteOfHost("route-test.example", L""));
    EXPECT_FALSE(noteRouteOfHost("route-test.example", L""));
    EXPECT_TRUE(noteRouteOfHost("route-test.example", L"P, HTTP"));
    EXPECT_FALSE(noteRouteOfHost("route-test.example", L"P, HTTP"));
    EXPECT_TRUE(noteRouteOfHost("route-test.example", L""));
    noteRouteOrderLag(L"P, HTTP", "route-test.example", 42, 7);
    ASSERT_TRUE(routeOrderLag(L"P, HTTP").has_value());
    EXPECT_EQ(routeOrderLag(L"P, HTTP")->ms, 42);
    EXPECT_FALSE(routeOrderLag(L"nobody").has_value());
}

struct ProxyHooks {
    ProxyChoiceFn savedChoice = proxyChoiceHook;
    std::function<HttpHandle(const std::wstring&, bool)> savedOpener = proxySessionOpener;
    ~ProxyHooks() {
        proxyChoiceHook = savedChoice;
        proxySessionOpener = savedOpener;
        dataDirectOnly = false;
    }
};

TEST(RouteSession, ChosenProxyThatCannotOpenIsNeverBypassed) {
    ProxyHooks keep;
    int opens = 0;
    bool failOpen = true;
    static int dummy;
    proxySessionOpener = [&](const std::wstring& proxy, bool orders) -> HttpHandle {
        ++opens;
        EXPECT_EQ(proxy, L"10.0.0.1:3128");
        return failOpen ? nullptr : &dummy;
    };
    proxyChoiceHook = [](const std::wstring& host, bool, ProxyPick& out) {
        if (host != L"api.gateio.ws") return false;
        out.proxy = L"10.0.0.1:3128";
        out.label = L"Офис, HTTP";
        return true;
    };
    int fallback;
    ProxyPick r;
    // The handle fails to open: no client handle at all, never the direct one.
    EXPECT_EQ(routeSession(L"api.gateio.ws", true, &fallback, r), nullptr);
    EXPECT_FALSE(r.direct);
    EXPECT_EQ(r.label, L"Офис, HTTP");
    EXPECT_EQ(opens, 1);
    // A later request tries to open it again and then keeps it.
    failOpen = false;
    EXPECT_EQ(routeSession(L"api.gateio.ws", true, &fallback, r), &dummy);
    EXPECT_EQ(routeSession(L"api.gateio.ws", true, &fallback, r), &dummy);
    EXPECT_EQ(opens, 2);
    // Order and data traffic keep handles of their own.
    EXPECT_EQ(routeSession(L"api.gateio.ws", false, &fallback, r), &dummy);
    EXPECT_EQ(opens, 3);
    // Hosts without a rule go direct on the default handle.
    EXPECT_EQ(routeSession(L"api.bybit.com", true, &fallback, r), &fallback);
    EXPECT_TRUE(r.direct);
    EXPECT_TRUE(r.label.empty());
    // Data requests of a direct-only thread skip the choice; orders do not.
    dataDirectOnly = true;
    EXPECT_EQ(routeSession(L"api.gateio.ws", false, &fallback, r), &fallback);
    EXPECT_EQ(routeSession(L"api.gateio.ws", true, &fallback, r), &dummy);
}

TEST(RouteSession, DirectOrEmptyRouteUsesTheDefaultHandle) {
    ProxyHooks keep;
    proxyChoiceHook = [](const std::wstring&, bool, ProxyPick& out) {
        out.direct = true;
        out.proxy = L"1.2.3.4:1";
        return true;
    };
    int fallback;
    ProxyPick r;
    EXPECT_EQ(routeSession(L"x.example", true, &fallback, r), &fallback);
    proxyChoiceHook = [](const std::wstring&, bool, ProxyPick&) { return true; };
    EXPECT_EQ(routeSession(L"x.example", true, &fallback, r), &fallback);
    EXPECT_TRUE(r.direct);
}

TEST(HttpCall, BannedHostGetsTheLimitReplyWithoutRouting) {
    ProxyHooks keep;
    int asked = 0;
    proxyChoiceHook = [&](const std::wstring&, bool, ProxyPick&) {
        ++asked;
        return false;
    };
    HostLimits::instance().ban("api.banned-call.example", 29500, "HTTP 429");
    ReqStats before = reqTiming;
    HttpReply r = httpCall("POST", "https://api.banned-call.example/api/v1/order", {{"K", "V"}}, "{}", "application/json");
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.body, "{\"code\":429,\"msg\":\"биржа ограничила запросы — пауза ещё 30 с\"}");
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(reqTiming.requests, before.requests);

    std::string body = httpFetch(L"GET", L"www.banned-call.example", L"/x", "");
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(lastHttpStatus, -1);
    EXPECT_EQ(lastNetError.view(), "биржа ограничила запросы, пауза ещё 30 с");
}

TEST(HttpCall, ProxyWhoseHandleCannotOpenFailsTheRequestAndSaysSo) {
    ProxyHooks keep;
    proxySessionOpener = [](const std::wstring&, bool) -> HttpHandle { return nullptr; };
    proxyChoiceHook = [](const std::wstring&, bool, ProxyPick& out) {
        out.proxy = L"10.9.9.9:8080";
        out.label = L"Дом, HTTP";
        return true;
    };
    std::vector<std::string> routeLines, netLines;
    auto savedLog = httpLogHook;
    auto savedNet = netLogHook;
    httpLogHook = [&](const std::string& s) { routeLines.push_back(s); };
    netLogHook = [&](const std::string& s) { netLines.push_back(s); };
    HttpReply r = httpCall("POST", "https://api.noproxy.example/api/v3/order", {}, "{}", "application/json");
    HttpReply again = httpCall("POST", "https://api.noproxy.example/api/v3/order", {}, "{}", "application/json");
    httpLogHook = savedLog;
    netLogHook = savedNet;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(again.status, 0);
    ASSERT_EQ(routeLines.size(), 1u);
    EXPECT_EQ(routeLines[0], "api.noproxy.example: запросы через прокси «Дом, HTTP» — 0 мс (нет ответа)");
    ASSERT_GE(netLines.size(), 1u);
    EXPECT_NE(netLines[0].find("прокси «Дом, HTTP» не открылся — запрос не отправлен"), std::string::npos) << netLines[0];
}

}  // namespace
