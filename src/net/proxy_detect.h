// Proxy type detection (which protocol answers at a row's address) and the
// proxy test (a small public HTTPS request of the row's exchange through the
// proxy and directly). Both run on detached threads started by the settings
// page and report only through the row's status text, its SOCKS5 flag and
// daily log lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/http.h"
#include "net/proxies.h"

// 1 SOCKS5, 0 HTTP, -1 neither (nothing listens, or it speaks neither).
int proxyProbe(const std::string& host, int port);
constexpr int proxyProbeTimeoutMs = 3000;
// Host named in the probe's CONNECT request (its head is 67 bytes long).
inline constexpr const char* probeConnectHost = "api.binance.com";
std::string probeConnectHead();

// Row indexes as the settings page shows them now; the threads follow the
// row by its id (ProxyDef::id) while other rows are deleted.
void proxyDetect(int32_t row, bool testAfter);
void proxyTest(int32_t row);

struct ProxyTestTarget {
    std::wstring host;
    std::wstring path;
    std::string exch;    // exchange id the target belongs to
};
// The target of the first market (in market order) whose choice is this row;
// the Binance spot ping when no market uses it (takes proxyListMutex).
ProxyTestTarget proxyTestTarget(int32_t row);
// The table row of an exchange id; anything unknown gets the Binance ping.
ProxyTestTarget proxyTestTargetFor(const std::string& exchangeId);

// Whether the status is what the target answers when the exchange itself
// replies; anything else (a block page, a failing proxy) is not a pass.
bool expectedTestStatus(const std::string& exchangeId, int32_t status);

// The row's result text. viaMs < 0: no answer through the proxy, status then
// holds the system error code. directMs < 0: no direct part.
std::wstring proxyTestText(const ProxyTestTarget& t, int64_t viaMs, int32_t status, int64_t directMs);

// Milliseconds of the second of two GET requests on one connection, or -1.
// route null: through the session as it is. Platform file.
int64_t httpProbe(HttpHandle session, const std::wstring& host, const std::wstring& path, const ProxyPick* route,
                  int32_t& status);
// The two probes of the test thread (direct, then via the route); tests
// replace them. Empty: httpProbe with the shared API session / httpSession.
extern std::function<int64_t(const ProxyPick* route, const std::wstring& host, const std::wstring& path,
                             int32_t& status)>
    proxyTestProbeHook;
// Runs one detection (or test) of the row with this id on the calling thread:
// what the detached threads run, for tests. A row gone meanwhile gets nothing.
void proxyDetectNow(uint64_t rowId, const std::string& host, int port, bool testAfter);
void proxyTestNow(uint64_t rowId, const ProxyPick& route, const ProxyTestTarget& target);
