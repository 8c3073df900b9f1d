// HTTPS requests. httpCall serves the exchange connectors (status + body, never
// throws for network failures); httpFetch serves data requests (body only, the
// status and an error text left in thread-locals). Both pass the host request
// limits first. Any thread may call them; the WinHTTP side is http_win.cpp,
// the portable helpers (URL split, Retry-After, texts, keep-warm and route
// records) are in http.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ProxyPick;

using HttpHandle = void*;  // a WinHTTP HINTERNET; null when absent

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
    int32_t status = 0;  // 0: no HTTP reply was received
    std::string body;
    // The reply's limit headers (limitHeaderNames of net/exchanges.h) that it carried.
    HttpHeaders headers = {};
};

// Largest reply body kept, as for WebSocket messages and gunzip: a larger one
// (declared or counted while reading) ends the request as a failed read.
constexpr std::size_t maxReplyBodyBytes = std::size_t(64) << 20;

// All strings UTF-8. url: [scheme://]host[:port][/path?query]
HttpReply httpCall(const std::string& method, const std::string& url, const HttpHeaders& headers,
                   const std::string& body, const std::string& contentType);
// Always port 443. Body: UTF-8 JSON or empty. optional: may be skipped near the limit.
std::string httpFetch(const std::wstring& method, const std::wstring& host, const std::wstring& path,
                      const std::string& body, bool optional = false);
// The GET and POST of the public REST data code and the protocols' connect
// hooks: UTF-8 host and path with query, the reply body; empty on failure.
std::string winGet(const std::string& host, const std::string& path);
std::string winPost(const std::string& host, const std::string& path, const std::string& body);

HttpHandle apiSession();   // API and order traffic
HttpHandle dataSession();  // data traffic
HttpHandle routeSession(const std::wstring& host, bool orders, HttpHandle fallback, ProxyPick& route);
HttpHandle httpSession(const ProxyPick& route, bool orders);
// Applies the host override (hosts.h) before connecting; cached per (session, host, port).
HttpHandle httpConnect(HttpHandle session, const std::wstring& host, int port);
std::wstring proxyCreds(HttpHandle request, const ProxyPick& route);
// type 1 direct, 2 the route's proxy, else the Windows settings; both shared handles.
void sessionsSetProxy(int type, const ProxyPick& route);
// The reply of this request came on a new TLS connection (feeds NetStats).
bool netStats(const std::string& host, HttpHandle request);

// Request statistics of the current job, per thread: the job body zeroes
// them before the job and reads them after. httpCall adds to the first four,
// the order WebSocket sets `socket`, slow signing adds to signMs.
struct ReqStats {
    int32_t requests = 0;
    int32_t newConnections = 0;
    int64_t sendMs = 0;
    int64_t answerMs = 0;
    int64_t signMs = 0;
    bool socket = false;
};
extern thread_local ReqStats reqTiming;

// Last error text of httpFetch on this thread: at most 255 bytes kept.
struct NetErrorText {
    char text[256] = {};
    uint64_t len = 0;
    void set(std::string_view s);
    std::string_view view() const { return {text, static_cast<std::size_t>(len)}; }
};
extern thread_local int32_t lastHttpStatus;  // 0 none, -1 refused by the limits, else HTTP status
extern thread_local NetErrorText lastNetError;
extern thread_local bool fetchBrowserHeaders;  // browser-like headers on httpFetch
extern thread_local bool dataDirectOnly;       // data requests of this thread skip the proxy choice

// ---- portable helpers -------------------------------------------------------

struct UrlParts {
    std::string host;
    int port = 443;
    std::string path = "/";  // with query
};
UrlParts splitUrl(std::string_view url);

// Retry-After as whole seconds; 0 when absent, negative or not a plain number
// (the date form counts 0). Saturates instead of overflowing.
int64_t retryAfterSeconds(std::string_view header);

// The reply httpCall fakes while the host is banned.
std::string limitReplyBody(int64_t pauseLeftMs);
// Daily-log line written when a host's route changes.
std::string routeLine(const std::string& host, const std::wstring& label, int64_t ms, int32_t status);
// Paths of order requests, for routeOrderLag.
bool isOrderPath(std::string_view path);

// Keep-warm record: hosts that carried a real request in the last 30 min get a
// warm-up request when idle for 20 s, keeping the pooled TLS connection open.
class Warm {
public:
    struct Entry {
        int64_t lastUse = 0;
        int64_t lastTouch = 0;
    };
    // key "host:port"; real = not a warm-up request. Starts the thread once (Windows).
    static void used(const std::string& key, bool real);
    static Warm& instance();

    // Bookkeeping with an explicit tick; returns true when the thread must be started.
    bool note(const std::string& key, bool real, int64_t nowMs);
    // Keys due for a warm-up (their lastTouch set to now), in key order.
    std::vector<std::string> takeDue(int64_t nowMs);
    std::optional<Entry> entry(const std::string& key);

private:
    std::mutex mu_;
    std::map<std::string, Entry> hosts_;
    bool started_ = false;
};

// Route label (empty = direct) of each host's last request. Returns true when it changed.
bool noteRouteOfHost(const std::string& host, const std::wstring& label);

struct RouteLag {
    std::string host;
    int32_t ms = 0;
    int64_t at = 0;  // tick of the measurement
};
void noteRouteOrderLag(const std::wstring& label, const std::string& host, int32_t ms, int64_t at);
std::optional<RouteLag> routeOrderLag(const std::wstring& label);

// ---- platform side (http_win.cpp; http_posix.cpp has no transport) ----------

// One request on an open connection handle.
struct HttpWire {
    std::wstring label;     // route label from proxyCreds
    bool replied = false;   // an HTTP reply arrived
    bool readFailed = false;  // the body broke off (a read failed or came up short) or outgrew maxReplyBodyBytes
    uint32_t error = 0;     // Windows error code of the failed call
    int32_t status = 0;
    int64_t retryAfterS = 0;
    HttpHeaders limitHeaders;  // those of limitHeaderNames the reply carried
    bool newConn = false;
    int64_t t0 = 0, t1 = 0, tReply = 0;  // request opened, sent, reply arrived (ticks)
    std::string body;
};
// addHeaders go in with WinHttpAddRequestHeaders (replacing same names);
// sendHeaders go with the send. Either may be empty.
void httpExchange(HttpHandle conn, const std::string& host, const std::wstring& method, const std::wstring& path,
                  const std::wstring& addHeaders, const std::wstring& sendHeaders, const std::string& body,
                  const ProxyPick& route, HttpWire& wire);
// Opens a proxy client handle (WinHttpOpen with a named proxy); null on failure.
HttpHandle openProxySession(const std::wstring& proxy, bool orders);
// Tests replace the opener of proxy client handles; empty = openProxySession.
extern std::function<HttpHandle(const std::wstring& proxy, bool orders)> proxySessionOpener;
// Receives the route lines of httpCall; empty = the daily log.
extern std::function<void(const std::string&)> httpLogHook;

// Wall-clock ms since 1970 (the monotonic tick is uptimeMs of core/mono_clock.h).
int64_t netWallMs();
