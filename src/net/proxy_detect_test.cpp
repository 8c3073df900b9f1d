#include "net/proxy_detect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/format.h"
#include "core/sealed.h"
#include "net/hosts.h"
#include "net/socks_bridge.h"
#include "proxy_state.h"
#include "temp_data_dir.h"

namespace {

Exch ex(const char* code) {
    Exch e = -1;
    parseMarket(code, e);
    return e;
}

// A loopback server whose connections each get the next scripted behaviour:
// the bytes to answer after reading `readFirst` bytes (empty answer: close).
class FakeProxy {
public:
    struct Turn {
        std::size_t readFirst;
        std::string answer;
        std::function<void()> beforeAnswer = nullptr;   // runs while the prober waits
    };
    explicit FakeProxy(std::vector<Turn> turns) : turns_(std::move(turns)) {
        listener_ = listenLoopback(8);
        port = listener_ ? listener_->port() : 0;
        thread_ = std::thread([this] {
            for (const Turn& t : turns_) {
                std::unique_ptr<ByteStream> c = listener_->accept();
                if (!c) return;
                std::string got(t.readFirst, '\0');
                if (t.readFirst && !recvExact(*c, got.data(), got.size())) continue;
                received.push_back(got);
                if (t.beforeAnswer) t.beforeAnswer();
                if (!t.answer.empty()) sendAll(*c, t.answer);
            }
        });
    }
    ~FakeProxy() { thread_.join(); }
    int port = 0;
    std::vector<std::string> received;

private:
    std::vector<Turn> turns_;
    std::unique_ptr<TcpListener> listener_;
    std::thread thread_;
};

struct Detect : ::testing::Test {
    ProxyStateGuard guard;
    std::unique_ptr<TempDataDir> dir;
    void SetUp() override {
        dayLog().close();
        dir = std::make_unique<TempDataDir>();
#ifndef _WIN32
        useTestSealer("tester");
#endif
        clear();
    }
    void TearDown() override {
#ifndef _WIN32
        stopTestSealer();
#endif
        dayLog().close();
        dir.reset();
    }
    static void clear() { resetProxyState(); }
    // Returns the new row's id.
    static uint64_t addRow(const wchar_t* host, int port, bool socks5, const wchar_t* name = L"P") {
        ProxyDef d;
        d.name = name;
        d.host = host;
        d.port = port;
        d.socks5 = socks5;
        std::lock_guard<std::mutex> lock(proxyListMutex);
        proxyList.push_back(d);
        return d.id;
    }
    static std::wstring status(std::size_t row) {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        return proxyList.at(row).status;
    }
    std::string logText() { return dir->logText(); }
};

}  // namespace

TEST(ProxyTestText, OnlyTheTargetsOwnAnswerPasses) {
    const ProxyTestTarget bin{L"api.binance.com", L"/api/v3/ping", ""};
    const ProxyTestTarget hl{L"api.hyperliquid.xyz", L"/info", "hyperliquid"};
    struct Case {
        const char* name;
        const ProxyTestTarget* t;
        int64_t via;
        int32_t status;
        int64_t direct;
        const wchar_t* text;
    };
    const Case cases[] = {
        {"pass", &bin, 120, 200, 80, L"✓ api.binance.com: прокси 120 мс · напрямую 80 мс"},
        {"pass, no direct answer", &bin, 120, 200, -1, L"✓ api.binance.com: прокси 120 мс"},
        {"no connection", &bin, -1, 12029, -1, L"✗ нет связи через прокси (12029)"},
        {"proxy login", &bin, 30, 407, 80, L"✗ логин/пароль прокси · напрямую 80 мс"},
        {"blocked by the exchange", &bin, 30, 403, 80, L"✗ HTTP 403 · напрямую 80 мс"},
        {"legal block", &bin, 30, 451, -1, L"✗ HTTP 451"},
        {"failing proxy", &bin, 30, 502, -1, L"✗ HTTP 502"},
        {"proxy error page", &bin, 30, 500, -1, L"✗ HTTP 500"},
        {"info takes POST only", &hl, 40, 405, -1, L"✓ api.hyperliquid.xyz: прокси 40 мс"},
        {"405 elsewhere", &bin, 40, 405, -1, L"✗ HTTP 405"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(proxyTestText(*c.t, c.via, c.status, c.direct), c.text);
    }
}

TEST_F(Detect, TargetIsTheFirstMarketOnTheRow) {
    addRow(L"h", 1, false);
    addRow(L"h", 2, false);
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        marketProxies[ex("MXS")] = {0, true, true};
        marketProxies[ex("HXF")] = {1, true, true};   // HTX: no exchange id
        marketProxies[ex("KRS")] = {0, true, true};   // after MXS: does not count
    }
    ProxyTestTarget m = proxyTestTarget(0);
    EXPECT_EQ(m.host, toWide(exchangeHost(ex("MXS"), HostRole::Rest)));
    EXPECT_EQ(m.path, L"/api/v3/time");
    ProxyTestTarget h = proxyTestTarget(1);
    EXPECT_EQ(h.host, toWide(exchangeHost(ex("BNS"), HostRole::Rest)));
    EXPECT_EQ(h.path, L"/api/v3/ping");
    ProxyTestTarget none = proxyTestTarget(5);
    EXPECT_EQ(none.path, L"/api/v3/ping");
    EXPECT_EQ(proxyTestTargetFor("kraken").path, L"/0/public/Time");
    EXPECT_EQ(proxyTestTargetFor("bingx").path, L"/openApi/swap/v2/server/time");
    EXPECT_EQ(proxyTestTargetFor("aster").host, toWide(exchangeHost(ex("ASF"), HostRole::Rest)));
}

TEST(ProxyProbe, ConnectHeadIs67Bytes) {
    EXPECT_EQ(probeConnectHead(), "CONNECT api.binance.com:443 HTTP/1.1\r\nHost: api.binance.com:443\r\n\r\n");
    EXPECT_EQ(probeConnectHead().size(), 67u);
}

TEST(ProxyProbe, AnswersByProtocol) {
    {
        FakeProxy socks({{4, std::string("\x05\x00", 2)}});
        EXPECT_EQ(proxyProbe("127.0.0.1", socks.port), 1);
        ASSERT_EQ(socks.received.size(), 1u);
        EXPECT_EQ(socks.received[0], std::string("\x05\x02\x00\x02", 4));
    }
    {
        // An HTTP proxy drops the SOCKS greeting, then answers the CONNECT.
        FakeProxy http({{0, ""}, {67, "HTTP/1.0 500 Unable to connect\r\n\r\n"}});
        EXPECT_EQ(proxyProbe("127.0.0.1", http.port), 0);
        ASSERT_EQ(http.received.size(), 2u);
        EXPECT_EQ(http.received[1], probeConnectHead());
    }
    {
        FakeProxy other({{0, ""}, {67, "SSH-2"}});
        EXPECT_EQ(proxyProbe("127.0.0.1", other.port), -1);
    }
    {
        FakeProxy shortReply({{0, ""}, {67, "HTT"}});
        EXPECT_EQ(proxyProbe("127.0.0.1", shortReply.port), -1);
    }
    int closedPort;
    {
        std::unique_ptr<TcpListener> l = listenLoopback(1);
        ASSERT_NE(l, nullptr);
        closedPort = l->port();
    }   // nothing listens there any more
    EXPECT_EQ(proxyProbe("127.0.0.1", closedPort), -1);
}

TEST_F(Detect, ClosedPortGetsTheNotAProxyStatus) {
    int closedPort;
    {
        std::unique_ptr<TcpListener> l = listenLoopback(1);
        closedPort = l->port();
    }
    const uint64_t id = addRow(L"127.0.0.1", closedPort, false);
    proxyDetectNow(id, "127.0.0.1", closedPort, true);
    EXPECT_EQ(status(0), L"✗ по этому адресу не прокси (порт закрыт или это сервер Shadowsocks, а не его клиент)");
    EXPECT_NE(logText().find("Прокси 127.0.0.1:" + std::to_string(closedPort) + ": не отвечает как прокси\r\n"),
              std::string::npos);
}

TEST_F(Detect, SocksAtAnHttpRowIsSwitchedSavedAndTested) {
    FakeProxy socks({{4, std::string("\x05\x00", 2)}});
    const uint64_t id = addRow(L"127.0.0.1", socks.port, false);
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        marketProxies[ex("BNF")] = {0, true, true};
    }
    std::vector<std::wstring> probed;
    std::mutex probedMu;
    std::atomic<int> probes{0};
    proxyTestProbeHook = [&](const ProxyPick* route, const std::wstring& host, const std::wstring&, int32_t& st) {
        std::lock_guard<std::mutex> l(probedMu);
        probed.push_back(route ? route->proxy : L"direct");
        st = 200;
        ++probes;
        return int64_t(route ? 50 : 20);
    };
    proxyDetectNow(id, "127.0.0.1", socks.port, true);
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        EXPECT_TRUE(proxyList[0].socks5);
    }
    EXPECT_NE(readFile(proxiesPath()).find("\tsocks5\r\n"), std::string::npos);
    // The rebuilt route of BNF now goes through a local bridge.
    {
        std::lock_guard<std::mutex> lock(routeRulesMutex);
        ASSERT_EQ(routeRules.size(), 1u);
        EXPECT_EQ(routeRules[0].route.proxy.substr(0, 10), L"127.0.0.1:");
        EXPECT_EQ(routeRules[0].route.label, L"P, SOCKS5");
    }
    // The test runs on its own thread; wait for its result.
    for (int i = 0; i < 500 && logText().find("Проверка прокси") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::wstring host = toWide(exchangeHost(ex("BNS"), HostRole::Rest));
    EXPECT_EQ(status(0), L"✓ " + host + L": прокси 50 мс · напрямую 20 мс");
    EXPECT_EQ(probes.load(), 2);
    const std::string log = logText();
    EXPECT_NE(log.find(": тип SOCKS5 (определён сам)\r\n"), std::string::npos);
    EXPECT_NE(log.find("Проверка прокси: ✓ "), std::string::npos);
}

TEST_F(Detect, RowDeletedMeanwhileGetsNothing) {
    FakeProxy socks({{4, std::string("\x05\x00", 2)}});
    const uint64_t gone = addRow(L"127.0.0.1", socks.port, false);
    resetProxyState();
    proxyDetectNow(gone, "127.0.0.1", socks.port, false);
    proxyTestProbeHook = [](const ProxyPick*, const std::wstring&, const std::wstring&, int32_t& st) {
        st = 200;
        return int64_t(1);
    };
    proxyTestNow(gone, ProxyPick{}, proxyTestTargetFor(""));
    std::lock_guard<std::mutex> lock(proxyListMutex);
    EXPECT_TRUE(proxyList.empty());
    EXPECT_FALSE(std::filesystem::exists(fsPath(proxiesPath())));
}

// Deleting a row renumbers the rows after it while a probe of several seconds
// runs: neither the SOCKS5 flag nor a test result may land on the row that
// took the deleted one's place.
TEST_F(Detect, RowDeletedDuringTheProbeLeavesTheNextRowAlone) {
    proxyAskHook = [](const std::wstring&) { return true; };
    struct Case {
        const char* name;
        bool detection;   // else the test's probe
    };
    const Case cases[] = {{"detection", true}, {"test", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetProxyState();
        // Answers the SOCKS greeting only after the row is gone.
        auto socks = std::make_unique<FakeProxy>(
            std::vector<FakeProxy::Turn>{{4, std::string("\x05\x00", 2), [] { deleteProxy(0); }}});
        const uint64_t probed = addRow(L"127.0.0.1", socks->port, false, L"probed");
        addRow(L"127.0.0.1", 1, false, L"next");
        if (c.detection) {
            proxyDetectNow(probed, "127.0.0.1", socks->port, false);
        } else {
            proxyTestProbeHook = [](const ProxyPick* route, const std::wstring&, const std::wstring&, int32_t& st) {
                if (route) deleteProxy(0);
                st = 200;
                return int64_t(5);
            };
            proxyTestNow(probed, ProxyPick{}, proxyTestTargetFor(""));
            SocksBridge::dialTcp("127.0.0.1", socks->port);   // lets the unused fake proxy end
        }
        socks.reset();
        std::lock_guard<std::mutex> lock(proxyListMutex);
        ASSERT_EQ(proxyList.size(), 1u);
        EXPECT_EQ(proxyList[0].name, L"next");
        EXPECT_FALSE(proxyList[0].socks5);
        EXPECT_TRUE(proxyList[0].status.empty()) << toUtf8(proxyList[0].status);
        EXPECT_EQ(readFile(proxiesPath()).find("socks5"), std::string::npos);
    }
}

TEST_F(Detect, DetectionNeedsAHostAndAPort) {
    addRow(L"", 8080, false);
    addRow(L"h", 0, false);
    proxyDetect(0, false);
    proxyDetect(1, false);
    proxyDetect(7, false);
    EXPECT_TRUE(status(0).empty());
    EXPECT_TRUE(status(1).empty());
}
