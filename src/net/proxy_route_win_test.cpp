// Requests and WebSockets through real proxies on loopback (tinyproxy and
// danted from tests/servers/proxy_role.py), over the routes of proxies.txt:
// HTTP proxies directly, SOCKS5 proxies through the local bridge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "core/day_log.h"
#include "core/format.h"
#include "core/json.h"
#include "net/hosts.h"
#include "net/http.h"
#include "net/proxies.h"
#include "net/proxy_detect.h"
#include "net/socks_bridge.h"
#include "net/websocket.h"
#include "proxy_state.h"
#include "temp_data_dir.h"
#include "test_servers.h"

namespace {

// Checks a proxied connection from both sides: what the client reports, and what the proxy or the
// local bridge wrote in its log. The fixture points the exchange's host names at local servers; a
// test then calls useProxy to install its one proxy row before it opens a WebSocket, sends a
// request or runs the proxy test. The proxy list, the market's route, the host map and the
// bridge's log hook are shared by the whole process, so they are set up for each test and undone
// after it, and two of these tests can't overlap in one process.
Exch ex(const char* code) {
    Exch e = -1;
    parseMarket(code, e);
    return e;
}

std::string env(const char* name) {
    // getenv gives null for an unset variable, and a std::string can't be built from null, so
    // unset reads as empty.
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The proxies' own logs, from the role's control endpoint.
std::string proxyLog(const char* which) {
    // Fetched anew on each call, so a size taken before an action marks where that action's lines
    // begin.
    const std::string body = testsrv::control(testsrv::envPort("VD_PROXY_CONTROL"), "GET", "/logs", "");
    J j = J::parse(body);
    return j.get(which).str();
}

struct ThroughProxies : ::testing::Test {
    // Declared first, so destroyed last, after the temporary directory and the collected lines.
    ProxyStateGuard guard;
    std::unique_ptr<TempDataDir> dir;
    std::vector<std::string> bridgeLines;
    std::mutex bridgeMu;

    void SetUp() override {
        if (testsrv::httpsPort() == 0 || testsrv::envPort("VD_HTTP_PROXY_PORT") == 0)
            GTEST_SKIP() << "no local servers";
        dir = std::make_unique<TempDataDir>();
        // Connections meant for the exchange end at the local servers, which is why the proxies'
        // logs name localhost and these ports.
        setHostMapText("api.binance.com localhost:" + std::to_string(testsrv::httpsPort()) +
                       "\nws.binance.com localhost:" + env("VD_WS_PORT") + "\n");
        testsrv::script({{"GET", "/api/v3/ping", 200, {}, "{}"}});
        // The hook holds `this`, so it must be cleared before the fixture goes; the lock lets it
        // run on another thread while a test reads the lines.
        bridgeLogHook = [this](const std::string& t) {
            std::lock_guard<std::mutex> l(bridgeMu);
            bridgeLines.push_back(t);
        };
    }
    void TearDown() override {
        bridgeLogHook = nullptr;
        setHostMapText("");
        resetProxyState();
        // TearDown runs after a skip in SetUp too; `dir` is then still null and no route was
        // installed.
        if (dir) proxyChanged();   // the shared client handles go direct again
    }
    // Puts one proxy row on BNS (orders and data) and installs the routes.
    void useProxy(bool socks5, int port, const std::string& password) {
        ProxyDef d;
        d.name = socks5 ? L"danted" : L"tinyproxy";
        d.host = L"127.0.0.1";
        d.port = port;
        d.user = toWide(env("VD_PROXY_USER"));
        d.password = toWide(password);
        d.socks5 = socks5;
        {
            std::lock_guard<std::mutex> lock(proxyListMutex);
            proxyList = {d};
            // The 0 is the index of the row just stored as the whole list; testResult relies on
            // the same place.
            marketProxies[ex("BNS")] = {0, true, true};
        }
        proxyInstall();
        proxiesSave();
    }
    std::wstring testResult() {
        uint64_t id;
        {
            // Held only to read the id: the test below runs unlocked, and the mutex is taken again
            // for the status it left.
            std::lock_guard<std::mutex> lock(proxyListMutex);
            id = proxyList.at(0).id;
        }
        proxyTestNow(id, routeOfProxy(0), proxyTestTargetFor("binance"));
        std::lock_guard<std::mutex> lock(proxyListMutex);
        return proxyList.at(0).status;
    }
    static int socksPort() { return testsrv::envPort("VD_SOCKS_PROXY_PORT"); }
    static int httpProxyPort() { return testsrv::envPort("VD_HTTP_PROXY_PORT"); }
    static int openProxyPort() { return testsrv::envPort("VD_HTTP_PROXY_OPEN_PORT"); }
};

// Echo over a WebSocket on the BNS route; empty when it did not work.
std::string wsEcho() {
    WebSocket ws;
    if (!ws.connect(L"ws.binance.com", L"/echo", 443, false)) {
        ADD_FAILURE() << "connect: " << ws.key;
        return "";
    }
    ws.send("через прокси");
    std::string got;
    auto done = std::async(std::launch::async, [&] {
        // The first message is copied out, then the close lets receive return and the future
        // become ready.
        ws.receive([&](const char* p, size_t n) {
            got.assign(p, n);
            ws.close();
        });
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ws.close();
        // The thread writes `got` and uses `ws` by reference, so it must have ended before either
        // is read or destroyed.
        done.wait();
    }
    return got;
}

}  // namespace

// The WebSocket goes first: Wine's WinHTTP may hand a later upgrade a pooled
// tunnel that leads to the HTTPS server instead.
TEST_F(ThroughProxies, HttpProxyCarriesRequestsAndWebSockets) {
    useProxy(false, openProxyPort(), "");
    // The log keeps growing over the run: if it holds 500 bytes now, the search below starts at
    // byte 500 and can't match an earlier test's lines.
    const std::size_t before = proxyLog("http_open").size();
    EXPECT_EQ(wsEcho(), "через прокси");
    HttpReply r = httpCall("GET", "https://api.binance.com/api/v3/ping", {}, "", "");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(routeLabel(L"api.binance.com"), "через прокси «tinyproxy, HTTP»");
    const std::wstring result = testResult();
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the text, which varies, unchecked.
    EXPECT_EQ(result.rfind(L"✓ api.binance.com: прокси ", 0), 0u) << toUtf8(result);
    const std::string log = proxyLog("http_open").substr(before);
    EXPECT_NE(log.find("CONNECT localhost:" + env("VD_WS_PORT")), std::string::npos) << log;
    EXPECT_NE(log.find("CONNECT localhost:" + std::to_string(testsrv::httpsPort())), std::string::npos) << log;
    EXPECT_NE(log.find("Established connection to host \"localhost\""), std::string::npos) << log;
}

// A proxy that refuses the login is never shown as a pass. (Wine's WinHTTP
// fails the tunnel with error 12157 instead of giving the 407 to the caller.)
TEST_F(ThroughProxies, HttpProxyRefusingTheLoginFails) {
    useProxy(false, httpProxyPort(), "wrong");
    const std::wstring result = testResult();
    EXPECT_EQ(result.rfind(L"✗ ", 0), 0u) << toUtf8(result);
    // The whole log is searched, with no starting offset, so a test that gets a tunnel through
    // this proxy earlier in the run would make this one fail.
    EXPECT_EQ(proxyLog("http").find("Established connection"), std::string::npos);
}

TEST_F(ThroughProxies, SocksProxyCarriesRequestsAndWebSocketsThroughTheBridge) {
    // SetUp asks only for the HTTPS server and the HTTP proxy, so tests that need danted check for
    // it themselves.
    if (socksPort() == 0) GTEST_SKIP() << "danted did not start";
    useProxy(true, socksPort(), env("VD_PROXY_PASSWORD"));
    ProxyPick route = routeOfProxy(0);
    EXPECT_EQ(route.proxy.substr(0, 10), L"127.0.0.1:");
    const std::size_t before = proxyLog("socks").size();
    EXPECT_EQ(wsEcho(), "через прокси");
    HttpReply r = httpCall("GET", "https://api.binance.com/api/v3/ping", {}, "", "");
    EXPECT_EQ(r.status, 200);
    const std::wstring result = testResult();
    EXPECT_EQ(result.rfind(L"✓ api.binance.com: прокси ", 0), 0u) << toUtf8(result);
    EXPECT_NE(proxyLog("socks").substr(before).find("tcp/connect"), std::string::npos);
    std::lock_guard<std::mutex> l(bridgeMu);
    std::string lines;
    // Joined into one text, so the checks hold in whatever order the two tunnels were logged, and
    // a failure prints them all.
    for (const std::string& t : bridgeLines) lines += t + "\n";
    EXPECT_NE(lines.find(" → localhost:" + env("VD_WS_PORT") + " — соединено за "), std::string::npos) << lines;
    EXPECT_NE(lines.find(" → localhost:" + std::to_string(testsrv::httpsPort()) + " — соединено за "),
              std::string::npos)
        << lines;
}

TEST_F(ThroughProxies, SocksProxyRefusingTheLoginFailsTheTunnel) {
    if (socksPort() == 0) GTEST_SKIP() << "danted did not start";
    useProxy(true, socksPort(), "wrong");
    const std::wstring result = testResult();
    EXPECT_EQ(result.rfind(L"✗ ", 0), 0u) << toUtf8(result);
    EXPECT_TRUE(bridgeFailedWithin("localhost", 30000));
    std::lock_guard<std::mutex> l(bridgeMu);
    // Must stop the test here: back() on an empty vector is undefined.
    ASSERT_FALSE(bridgeLines.empty());
    EXPECT_NE(bridgeLines.back().find(" — отказ"), std::string::npos);
}

TEST_F(ThroughProxies, DeadProxyHasNoConnection) {
    int closedPort;
    {
        // Listening for a moment yields a port number that was free; the listener is gone at the
        // end of the scope, so a connection to it then finds nobody.
        std::unique_ptr<TcpListener> l = listenLoopback(1);
        closedPort = l->port();
    }
    useProxy(false, closedPort, "");
    const std::wstring result = testResult();
    EXPECT_EQ(result.rfind(L"✗ нет связи через прокси (", 0), 0u) << toUtf8(result);
    // The probe tells the kinds apart: -1 for no proxy, 0 for HTTP, 1 for SOCKS5. Without danted
    // only the last check is left out.
    EXPECT_EQ(proxyProbe("127.0.0.1", closedPort), -1);
    EXPECT_EQ(proxyProbe("127.0.0.1", httpProxyPort()), 0);
    if (socksPort()) EXPECT_EQ(proxyProbe("127.0.0.1", socksPort()), 1);
}
