// The WinHTTP side of the HTTPS requests: client handles, the connection cache,
// proxy credentials, connection statistics and one request/reply exchange.
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "core/mono_clock.h"
#include "net/exchanges.h"
#include "net/host_limits.h"
#include "net/hosts.h"
#include "net/http.h"
#include "net/proxies.h"

namespace {

constexpr const wchar_t* agentName = L"VantrelDovarin";

struct Timeouts {
    int resolve, connect, send, receive;
};
constexpr Timeouts apiTimeouts{5000, 5000, 10000, 15000};
constexpr Timeouts dataTimeouts{8000, 8000, 15000, 30000};

// The receive time-out does not cover the wait for the reply's headers on
// every WinHTTP (Wine waits for them without limit), so a server that takes a
// request and stays silent would hold the caller until it hangs up. The
// response-header time-out is set to the same value explicitly.
void setHeaderTimeout(HINTERNET h, DWORD ms) {
    WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms);
}

void tune(HINTERNET h, const Timeouts& t) {
    if (!h) return;
    WinHttpSetTimeouts(h, t.resolve, t.connect, t.send, t.receive);
    setHeaderTimeout(h, static_cast<DWORD>(t.receive));
    // Best effort: some WinHTTP builds refuse the HTTP/2 switch and then speak HTTP/1.1.
    DWORD proto = WINHTTP_PROTOCOL_FLAG_HTTP2;
    WinHttpSetOption(h, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &proto, sizeof proto);
}

HINTERNET openShared(const Timeouts& t) {
    HINTERNET h = WinHttpOpen(agentName, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    // Builds without the automatic access type: the Windows proxy settings the older way.
    if (!h)
        h = WinHttpOpen(agentName, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                        0);
    tune(h, t);
    return h;
}

std::mutex connMu;
std::map<std::tuple<HttpHandle, std::wstring, int>, HINTERNET> connections;

void setProxyOn(HINTERNET h, int type, const ProxyPick& route) {
    if (!h) return;
    WINHTTP_PROXY_INFO info{};
    if (type == 1) {
        info.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
    } else if (type == 2 && !route.proxy.empty()) {
        info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        info.lpszProxy = const_cast<wchar_t*>(route.proxy.c_str());
    } else {
        info.dwAccessType = WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
    }
    WinHttpSetOption(h, WINHTTP_OPTION_PROXY, &info, sizeof info);
}

std::wstring headerText(HINTERNET req, DWORD which, bool& present) {
    wchar_t buf[256];
    DWORD size = sizeof buf;
    present = WinHttpQueryHeaders(req, which, WINHTTP_HEADER_NAME_BY_INDEX, buf, &size, WINHTTP_NO_HEADER_INDEX);
    if (!present) return {};
    return std::wstring(buf, size / sizeof(wchar_t));
}

std::string narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return s;
}

// Content-Length as a number; false when absent or not plain digits.
bool declaredLength(const std::wstring& header, uint64_t& out) {
    std::string n = narrow(header);
    if (n.empty() || n.size() >= 19) return false;
    uint64_t v = 0;
    for (char c : n) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    out = v;
    return true;
}

void bodyTooLarge(HttpWire& w) {
    w.readFailed = true;
    w.error = ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW;
    std::string().swap(w.body);  // give the memory back at once
}

}  // namespace

HttpHandle apiSession() {
    static HINTERNET h = openShared(apiTimeouts);
    return h;
}

HttpHandle dataSession() {
    static HINTERNET h = openShared(dataTimeouts);
    return h;
}

HttpHandle openProxySession(const std::wstring& proxy, bool orders) {
    HINTERNET h = WinHttpOpen(agentName, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0);
    tune(h, orders ? apiTimeouts : dataTimeouts);
    return h;
}

HttpHandle httpConnect(HttpHandle client, const std::wstring& host, int port) {
    if (!client) return nullptr;
    // Kept by where the connection really goes: once hosts.txt is read again,
    // a host it now sends elsewhere gets a connection to its new place.
    const HostTarget to = mapHost(host, port);
    if (to.port <= 0 || to.port > 65535) return nullptr;
    auto key = std::make_tuple(client, to.host, to.port);
    {
        std::lock_guard<std::mutex> lk(connMu);
        auto it = connections.find(key);
        if (it != connections.end()) return it->second;
    }
    HINTERNET c = WinHttpConnect(static_cast<HINTERNET>(client), to.host.c_str(), static_cast<INTERNET_PORT>(to.port), 0);
    if (!c) return nullptr;
    std::lock_guard<std::mutex> lk(connMu);
    auto [it, fresh] = connections.emplace(key, c);
    if (!fresh) WinHttpCloseHandle(c);  // another thread connected first
    return it->second;
}

std::wstring proxyCreds(HttpHandle request, const ProxyPick& route) {
    if (!request || route.direct || route.proxy.empty()) return {};
    HINTERNET req = static_cast<HINTERNET>(request);
    if (!route.user.empty()) {
        WinHttpSetOption(req, WINHTTP_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(route.user.c_str()),
                         static_cast<DWORD>(route.user.size()));
        WinHttpSetOption(req, WINHTTP_OPTION_PROXY_PASSWORD, const_cast<wchar_t*>(route.password.c_str()),
                         static_cast<DWORD>(route.password.size()));
        WinHttpSetCredentials(req, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, route.user.c_str(),
                              route.password.c_str(), nullptr);
    }
    return route.label;
}

void sessionsSetProxy(int type, const ProxyPick& route) {
    setProxyOn(static_cast<HINTERNET>(dataSession()), type, route);
    setProxyOn(static_cast<HINTERNET>(apiSession()), type, route);
}

bool netStats(const std::string& host, HttpHandle request) {
    if (!request) return false;
    HINTERNET req = static_cast<HINTERNET>(request);
    WINHTTP_CONNECTION_INFO info{};
    info.cbSize = sizeof info;
    DWORD size = sizeof info;
    uint16_t port = 0;
    if (WinHttpQueryOption(req, WINHTTP_OPTION_CONNECTION_INFO, &info, &size)) {
        const auto* local = reinterpret_cast<const sockaddr_in*>(&info.LocalAddress);
        port = ntohs(local->sin_port);
    }
    wchar_t conn[32] = {};
    DWORD csize = sizeof conn;
    bool close = false;
    if (WinHttpQueryHeaders(req, WINHTTP_QUERY_CONNECTION, WINHTTP_HEADER_NAME_BY_INDEX, conn, &csize,
                            WINHTTP_NO_HEADER_INDEX))
        close = _wcsicmp(conn, L"close") == 0;
    return NetStats::instance().note(host, port, close);
}

void httpExchange(HttpHandle conn, const std::string& host, const std::wstring& method, const std::wstring& path,
                  const std::wstring& addHeaders, const std::wstring& sendHeaders, const std::string& body,
                  const ProxyPick& route, HttpWire& w) {
    w = HttpWire{};
    HINTERNET req = WinHttpOpenRequest(static_cast<HINTERNET>(conn), method.c_str(), path.c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (!req) {
        w.error = GetLastError();
        return;
    }
    w.label = proxyCreds(req, route);
    // Again on the request, as not every build takes the header time-out on a
    // client handle: the receive time-out the request inherited (API or data).
    DWORD receiveMs = 0, rsize = sizeof receiveMs;
    if (WinHttpQueryOption(req, WINHTTP_OPTION_RECEIVE_TIMEOUT, &receiveMs, &rsize)) setHeaderTimeout(req, receiveMs);
    w.t0 = uptimeMs();
    if (!addHeaders.empty())
        WinHttpAddRequestHeaders(req, addHeaders.c_str(), static_cast<DWORD>(-1),
                                 WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    const DWORD len = static_cast<DWORD>(body.size());
    BOOL ok = WinHttpSendRequest(req, sendHeaders.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : sendHeaders.c_str(),
                                 sendHeaders.empty() ? 0 : static_cast<DWORD>(-1),
                                 body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()), len, len, 0);
    if (ok) {
        w.t1 = uptimeMs();
        ok = WinHttpReceiveResponse(req, nullptr);
    }
    if (!ok) {
        w.error = GetLastError();
        WinHttpCloseHandle(req);
        return;
    }
    w.tReply = uptimeMs();
    w.replied = true;
    w.newConn = netStats(host, req);
    DWORD status = 0, ssize = sizeof status;
    if (WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                            &status, &ssize, WINHTTP_NO_HEADER_INDEX))
        w.status = static_cast<int32_t>(status);
    bool has = false;
    std::wstring ra = headerText(req, WINHTTP_QUERY_RETRY_AFTER, has);
    w.retryAfterS = has ? retryAfterSeconds(narrow(ra)) : 0;
    for (const char* name : limitHeaderNames) {
        wchar_t value[64];
        DWORD vsize = sizeof value;
        const std::wstring wname(name, name + std::strlen(name));
        if (WinHttpQueryHeaders(req, WINHTTP_QUERY_CUSTOM, wname.c_str(), value, &vsize, WINHTTP_NO_HEADER_INDEX))
            w.limitHeaders.emplace_back(name, narrow(std::wstring(value, vsize / sizeof(wchar_t))));
    }
    std::wstring cl = headerText(req, WINHTTP_QUERY_CONTENT_LENGTH, has);
    uint64_t want = 0;
    const bool sized = has && method != L"HEAD" && w.status != 204 && w.status != 304 && declaredLength(cl, want);
    if (sized && want > maxReplyBodyBytes) {
        bodyTooLarge(w);
        WinHttpCloseHandle(req);
        return;
    }
    for (;;) {
        DWORD avail = 0;
        if (!WinHttpQueryDataAvailable(req, &avail)) {
            w.readFailed = true;
            w.error = GetLastError();
            break;
        }
        if (avail == 0) break;
        const std::size_t old = w.body.size();
        if (avail > maxReplyBodyBytes - old) {
            bodyTooLarge(w);
            break;
        }
        w.body.resize(old + avail);
        DWORD got = 0;
        if (!WinHttpReadData(req, w.body.data() + old, avail, &got)) {
            w.body.resize(old);
            w.readFailed = true;
            w.error = GetLastError();
            break;
        }
        w.body.resize(old + got);
    }
    // A connection closed before the promised length reads as a clean end on
    // some builds: the length tells the truth.
    if (!w.readFailed && sized && want != w.body.size()) {
        w.readFailed = true;
        w.error = ERROR_WINHTTP_CONNECTION_ERROR;
    }
    WinHttpCloseHandle(req);
}
