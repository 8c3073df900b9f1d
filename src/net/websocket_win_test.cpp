// The WebSocket client and the order channel over WinHTTP against the local
// scripted WebSocket server (tests/servers/ws_role.py). Exchange-like host
// names reach it through the hosts.txt override.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "core/day_log.h"
#include "core/format.h"
#include "core/markets.h"
#include "net/clock.h"
#include "net/hosts.h"
#include "net/proxies.h"
#include "net/websocket.h"
#include "net/ws_rpc.h"
#include "temp_data_dir.h"
#include "ws_script.h"

namespace {

int wsPort() {
    const char* p = std::getenv("VD_WS_PORT");
    return p ? std::atoi(p) : 0;
}

// Maps the test host names to the local server for the life of a test.
struct LocalHosts {
    LocalHosts() {
        const std::string to = " localhost:" + std::to_string(wsPort()) + "\n";
        std::string text;
        for (const char* h : {"echo.e7one.com", "close.e7two.com", "drop.e7three.com", "garbage.e7four.com",
                              "huge.e7five.com", "half.e7six.com", "rpc.e7seven.com", "refuse.e7eight.com",
                              "stream.binance.com", "log.e7nine.com", "silent.e7ten.com"})
            text += std::string(h) + to;
        setHostMapText(text);
    }
    ~LocalHosts() { setHostMapText(""); }
};

#define NEED_SERVER() \
    if (wsPort() == 0) GTEST_SKIP() << "VD_WS_PORT not set: no local WebSocket server"

// Runs receive on its own thread; a hung receive fails the test instead of
// hanging the run.
std::vector<std::string> receiveBounded(WebSocket& ws, int ms = 20000, size_t closeAfter = 0) {
    std::vector<std::string> got;
    std::mutex mu;
    auto done = std::async(std::launch::async, [&] {
        ws.receive([&](const char* p, size_t n) {
            std::lock_guard lock(mu);
            got.emplace_back(p, n);
            if (closeAfter && got.size() >= closeAfter) ws.close();
        });
    });
    if (done.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready) {
        ADD_FAILURE() << "receive did not end";
        ws.close();
        done.wait();
    }
    std::lock_guard lock(mu);
    return got;
}

std::vector<std::string> recorded(const std::string& tag) {
    WebSocket ws;
    if (!ws.connect(L"log.e7nine.com", toWide("/log?tag=" + tag), 443, false)) return {};
    auto got = receiveBounded(ws);
    std::vector<std::string> out;
    if (got.empty()) return out;
    J arr = J::parse(got[0]);
    for (size_t i = 0; i < arr.size(); ++i) out.push_back(arr.at(i).str());
    return out;
}

}  // namespace

TEST(LiveWebSocket, FragmentedMessageArrivesWholeAndEchoWorks) {
    NEED_SERVER();
    LocalHosts hosts;
    WebSocket ws;
    ASSERT_TRUE(ws.connect(L"echo.e7one.com", L"/frag3", 443, false));
    EXPECT_EQ(ws.key, "e7one.com|напрямую");
    ws.send("{\"hello\":\"мир\"}");
    auto got = receiveBounded(ws, 20000, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "{\"part\":\"one two three\"}");
    EXPECT_EQ(got[1], "next");
    EXPECT_EQ(got[2], "{\"hello\":\"мир\"}");
}

TEST(LiveWebSocket, CloseFrameGivesItsLine) {
    NEED_SERVER();
    LocalHosts hosts;
    NetLines log;
    WebSocket ws;
    ASSERT_TRUE(ws.connect(L"close.e7two.com", L"/close?code=1000&reason=bye", 443, false));
    EXPECT_TRUE(receiveBounded(ws).empty());
    auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "close.e7two.com (напрямую): биржа закрыла сокет (код 1000, «bye»)");
}

TEST(LiveWebSocket, RefusedUpgradeIsAFailedConnectAnd429Bans) {
    NEED_SERVER();
    LocalHosts hosts;
    NetLines log;
    ConnPacer pacer;
    {
        WebSocket ws(pacer);
        EXPECT_FALSE(ws.connect(L"refuse.e7eight.com", L"/refuse?status=400", 443, false));
        EXPECT_FALSE(ws.connected());
        EXPECT_EQ(pacer.banUntil(ws.key), 0);
    }
    WebSocket ws(pacer);
    const int64_t before = uptimeMs();
    EXPECT_FALSE(ws.connect(L"refuse.e7eight.com", L"/refuse?status=429", 443, false));
    const int64_t ban = pacer.banUntil(ws.key);
    EXPECT_GE(ban, before + 60000);
    EXPECT_LE(ban, uptimeMs() + 60000);
    auto lines = log.take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "refuse.e7eight.com (напрямую): подключение отклонено: HTTP 400");
    EXPECT_EQ(lines[1],
              "refuse.e7eight.com (напрямую): биржа не пускает (HTTP 429) — адрес временно заблокирован за частые "
              "подключения, следующая попытка через 1 мин");
}

TEST(LiveWebSocket, CloseFromAnotherThreadEndsABlockedReceiveQuietly) {
    NEED_SERVER();
    LocalHosts hosts;
    NetLines log;
    WebSocket ws;
    ASSERT_TRUE(ws.connect(L"silent.e7ten.com", L"/silent", 443, false));
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ws.close();
    });
    EXPECT_TRUE(receiveBounded(ws).empty());
    closer.join();
    EXPECT_TRUE(log.take().empty());
}

TEST(LiveWebSocket, BadPeersEndTheSocketWithALine) {
    NEED_SERVER();
    LocalHosts hosts;
    NetLines log;
    struct Case {
        const wchar_t* host;
        const wchar_t* path;
        const char* lineStart;
    };
    const Case cases[] = {
        {L"drop.e7three.com", L"/drop", "drop.e7three.com (напрямую): обрыв сокета: ошибка "},
        {L"garbage.e7four.com", L"/garbage", "garbage.e7four.com (напрямую): "},
        {L"half.e7six.com", L"/midclose", "half.e7six.com (напрямую): биржа закрыла сокет (код 1001, «going away»)"},
        {L"huge.e7five.com", L"/oversize", "huge.e7five.com (напрямую): сообщение длиннее 64 МБ"},
    };
    // A detector of its own: drops seen by other tests must not make this one
    // look like part of a network loss.
    EventWindow drops;
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.path));
        WebSocket ws(ConnPacer::instance(), drops);
        ASSERT_TRUE(ws.connect(c.host, c.path, 443, false));
        EXPECT_TRUE(receiveBounded(ws, 60000).empty());  // nothing half-received is delivered
        auto lines = log.take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(c.lineStart, 0), 0u) << lines[0];
        log.lines.clear();
    }
}

TEST(LiveWebSocket, ProxyChangeClosesTheStreamsOfThatExchange) {
    NEED_SERVER();
    LocalHosts hosts;
    TempDataDir dir;
    auto savedHook = proxyChoiceHook;
    proxyInstall();
    proxyFirstRun = false;
    {
        std::lock_guard lock(proxyListMutex);
        ProxyDef def;
        def.name = L"Тестовый";
        def.host = L"127.0.0.1";
        def.port = 1;
        proxyList.push_back(def);
    }
    WebSocket binance, other;
    ASSERT_TRUE(binance.connect(L"stream.binance.com", L"/silent", 443, false));
    ASSERT_TRUE(other.connect(L"silent.e7ten.com", L"/silent", 443, false));
    auto ended = std::async(std::launch::async, [&] { binance.receive({}); });
    Exch bnf = -1;
    ASSERT_TRUE(parseMarket("BNF", bnf));
    setMarketProxy(bnf, static_cast<int32_t>(proxyList.size() - 1));  // saves: the route of "binance" changes
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(binance.stopped());
    EXPECT_FALSE(other.stopped());
    EXPECT_TRUE(other.connected());
    clearMarketProxy(bnf);
    {
        std::lock_guard lock(proxyListMutex);
        proxyList.pop_back();
    }
    proxiesSave();
    proxyChoiceHook = savedHook;
}

TEST(LiveWsRpc, LoginRepliesPingsAndTimeOut) {
    NEED_SERVER();
    LocalHosts hosts;
    WsRpcSpec cfg;
    cfg.url = "wss://rpc.e7seven.com/rpc?tag=main";
    cfg.login = [] { return std::string("{\"op\":\"login\"}"); };
    cfg.onAuth = [](const J& m) { return m.get("op").str() == "auth" ? (m.get("ok").truthy() ? 1 : -1) : 0; };
    cfg.replyId = [](const J& m) { return m.get("id").str(); };
    cfg.ping = "{\"op\":\"ping\"}";
    cfg.pingMs = 200;
    cfg.orders = true;
    auto ch = std::make_shared<WinWsRpc>(cfg);
    ch->start();
    for (int i = 0; i < 200 && !ch->ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(ch->ready());
    EXPECT_EQ(ch->call("41", "{\"id\":\"41\",\"op\":\"place\"}", 5000), "{\"id\":\"41\",\"result\":\"ok\"}");
    try {
        ch->call("mute-1", "{\"id\":\"mute-1\",\"op\":\"place\"}", 5000);
        ADD_FAILURE() << "no LiveError";
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "нет ответа сокета заявок за 5000 мс — проверьте заявки на бирже");
    }
    EXPECT_EQ(ch->call("42", "{\"id\":\"42\",\"op\":\"place\"}", 5000), "{\"id\":\"42\",\"result\":\"ok\"}");
    const auto texts = recorded("main");
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "{\"op\":\"login\"}");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string("{\"id\":\"mute-1\",\"op\":\"place\"}")), 1);
    EXPECT_GE(std::count(texts.begin(), texts.end(), std::string("{\"op\":\"ping\"}")), 10);  // 5 s of pings
    ch.reset();
}

TEST(LiveWsRpc, RefusedLoginLeavesTheChannelNotReady) {
    NEED_SERVER();
    LocalHosts hosts;
    WsRpcSpec cfg;
    cfg.url = "wss://rpc.e7seven.com/rpc?tag=refused&login=refuse";
    cfg.login = [] { return std::string("{\"op\":\"login\"}"); };
    cfg.onAuth = [](const J& m) { return m.get("op").str() == "auth" ? (m.get("ok").truthy() ? 1 : -1) : 0; };
    cfg.replyId = [](const J& m) { return m.get("id").str(); };
    auto ch = std::make_shared<WinWsRpc>(cfg);
    ch->start();
    for (int i = 0; i < 200 && ch->failures() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ch->failures(), 1);
    EXPECT_FALSE(ch->ready());
    EXPECT_EQ(ch->call("1", "{\"id\":\"1\"}", 1000), "");  // REST carries the order
    ch.reset();
}
