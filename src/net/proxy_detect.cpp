// Proxy type detection and the proxy test (portable part).
#include "net/proxy_detect.h"

#include <thread>

#include "core/day_log.h"
#include "core/format.h"
#include "core/thread_guard.h"
#include "net/exchanges.h"
#include "net/socks_bridge.h"

std::function<int64_t(const ProxyPick* route, const std::wstring& host, const std::wstring& path, int32_t& status)>
    proxyTestProbeHook;

namespace {

const wchar_t* const statusDetecting = L"тип…";
const wchar_t* const statusTesting = L"проверка…";
const wchar_t* const statusNotProxy =
    L"✗ по этому адресу не прокси (порт закрыт или это сервер Shadowsocks, а не его клиент)";

// proxyListMutex held. The row of this id, or nullptr when it is gone.
ProxyDef* rowById(uint64_t id) {
    const int32_t row = proxyRowOfId(id);
    return row < 0 ? nullptr : &proxyList[static_cast<std::size_t>(row)];
}

// Sets the row's status when the row still exists; false when it is gone.
bool setStatus(uint64_t id, const std::wstring& text) {
    std::lock_guard<std::mutex> lock(proxyListMutex);
    ProxyDef* d = rowById(id);
    if (!d) return false;
    d->status = text;
    return true;
}

void startDetection(uint64_t id, bool testAfter);
void startTest(uint64_t id);

template <class F>
void guardedThread(const char* what, F&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        DayLog::write(std::string(what) + ": сбой потока: " + e.what(), false);
    } catch (...) {
        DayLog::write(std::string(what) + ": сбой потока", false);
    }
}

int64_t runProbe(const ProxyPick* route, const std::wstring& host, const std::wstring& path, int32_t& status) {
    if (proxyTestProbeHook) return proxyTestProbeHook(route, host, path, status);
    HttpHandle session = route ? httpSession(*route, true) : apiSession();
    return httpProbe(session, host, path, route, status);
}

}  // namespace

std::string probeConnectHead() {
    const std::string h = std::string(probeConnectHost) + ":443";
    return "CONNECT " + h + " HTTP/1.1\r\nHost: " + h + "\r\n\r\n";
}

int proxyProbe(const std::string& host, int port) {
    {
        std::unique_ptr<ByteStream> s = SocksBridge::dialTcp(host, port);
        if (!s) return -1;
        s->setRecvTimeoutMs(proxyProbeTimeoutMs);
        const char greeting[4] = {0x05, 0x02, 0x00, 0x02};
        char reply[2];
        if (sendAll(*s, std::string_view(greeting, 4)) && recvExact(*s, reply, 2) && reply[0] == 0x05) return 1;
    }
    std::unique_ptr<ByteStream> s = SocksBridge::dialTcp(host, port);
    if (!s) return -1;
    s->setRecvTimeoutMs(proxyProbeTimeoutMs);
    if (!sendAll(*s, probeConnectHead())) return -1;
    char head[5];
    if (!recvExact(*s, head, 5)) return -1;
    return std::string_view(head, 5) == "HTTP/" ? 0 : -1;
}

// The probe takes seconds, during which the row may be deleted and the rows
// after it renumbered: the row is found again by its id, never by its index.
void proxyDetectNow(uint64_t rowId, const std::string& host, int port, bool testAfter) {
    const int rc = proxyProbe(host, port);
    const std::string where = "Прокси " + host + ":" + std::to_string(port);
    bool flagChanged = false;
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        ProxyDef* d = rowById(rowId);
        if (!d) return;   // deleted meanwhile
        if (rc < 0) {
            d->status = statusNotProxy;
        } else if (d->socks5 != (rc == 1)) {
            d->socks5 = rc == 1;
            flagChanged = true;
        }
    }
    if (rc < 0) {
        DayLog::write(where + ": не отвечает как прокси", false);
        return;
    }
    const char* kind = rc == 1 ? "SOCKS5" : "HTTP";
    if (flagChanged) proxiesSave();   // also rebuilds the routes
    DayLog::write(where + ": тип " + kind + " (определён сам)", false);
    if (!setStatus(rowId, L"тип " + toWide(kind))) return;
    if (testAfter && setStatus(rowId, statusDetecting)) startTest(rowId);
}

namespace {

void startDetection(uint64_t id, bool testAfter) {
    std::string host;
    int port = 0;
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        ProxyDef* d = rowById(id);
        if (!d || d->host.empty() || d->port <= 0) return;
        host = toUtf8(d->host);
        port = d->port;
        d->status = statusDetecting;
    }
    startDetached([id, host, port, testAfter] {
        guardedThread("Определение типа прокси", [&] { proxyDetectNow(id, host, port, testAfter); });
    });
}

void startTest(uint64_t id) {
    bool detectFirst;
    int32_t row;
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        ProxyDef* d = rowById(id);
        if (!d) return;
        detectFirst = d->status != statusDetecting;
        if (!detectFirst) d->status = statusTesting;
        row = proxyRowOfId(id);
    }
    if (detectFirst) {
        startDetection(id, true);   // every test starts with a detection
        return;
    }
    // Target and route by index: taken now, on the row as it is. Should the
    // row go in between, the thread finds no row for its result.
    ProxyTestTarget target = proxyTestTarget(row);
    ProxyPick route = routeOfProxy(row);
    startDetached([id, route, target] {
        guardedThread("Проверка прокси", [&] { proxyTestNow(id, route, target); });
    });
}

// The id of a row index given by the settings page; 0 for no row.
uint64_t idOfRow(int32_t row) {
    std::lock_guard<std::mutex> lock(proxyListMutex);
    if (row < 0 || static_cast<std::size_t>(row) >= proxyList.size()) return 0;
    return proxyList[static_cast<std::size_t>(row)].id;
}

}  // namespace

void proxyDetect(int32_t row, bool testAfter) {
    if (const uint64_t id = idOfRow(row)) startDetection(id, testAfter);
}

ProxyTestTarget proxyTestTargetFor(const std::string& exchangeId) {
    const ExchangeDesc* pick = nullptr;
    for (const ExchangeDesc& e : exchangeTable())
        if (*e.proxyId && exchangeId == e.proxyId && e.probe.path) pick = &e;
    // Anything else gets the fallback's target under no exchange id.
    const ExchangeDesc& e = pick ? *pick : probeFallbackExchange();
    const Endpoint& rest = e.market(e.probe.kind).at(HostRole::Rest);
    return {toWide(rest.host), e.probe.path, pick ? pick->proxyId : ""};
}

ProxyTestTarget proxyTestTarget(int32_t row) {
    std::string id = "binance";
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        for (const auto& [m, mp] : marketProxies)
            if (mp.row == row) {
                id = exchId(m);   // only the first market counts, also an empty id
                break;
            }
    }
    return proxyTestTargetFor(id);
}

bool expectedTestStatus(const std::string& exchangeId, int32_t status) {
    if (status >= 200 && status < 300) return true;
    // The Hyperliquid info endpoint takes POST only: a GET gets the
    // exchange's own refusal of the method, which still proves the path.
    return exchangeId == "hyperliquid" && (status == 405 || status == 422);
}

std::wstring proxyTestText(const ProxyTestTarget& t, int64_t viaMs, int32_t status, int64_t directMs) {
    std::wstring text;
    if (viaMs < 0)
        text = L"✗ нет связи через прокси (" + std::to_wstring(status) + L")";
    else if (status == 407)
        text = L"✗ логин/пароль прокси";
    else if (!expectedTestStatus(t.exch, status))
        text = L"✗ HTTP " + std::to_wstring(status);
    else
        text = L"✓ " + t.host + L": прокси " + std::to_wstring(viaMs) + L" мс";
    if (directMs >= 0) text += L" · напрямую " + std::to_wstring(directMs) + L" мс";
    return text;
}

void proxyTestNow(uint64_t rowId, const ProxyPick& route, const ProxyTestTarget& target) {
    int32_t directStatus = 0, status = 0;
    const int64_t direct = runProbe(nullptr, target.host, target.path, directStatus);
    const int64_t via = runProbe(&route, target.host, target.path, status);
    const std::wstring result = proxyTestText(target, via, status, direct);
    setStatus(rowId, result);
    DayLog::write("Проверка прокси: " + toUtf8(result), false);
}

void proxyTest(int32_t row) {
    if (const uint64_t id = idOfRow(row)) startTest(id);
}
