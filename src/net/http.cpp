#include "net/http.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <thread>

#include "core/day_log.h"
#include "core/format.h"
#include "core/mono_clock.h"
#include "core/thread_guard.h"
#include "net/host_limits.h"
#include "net/port_text.h"
#include "net/proxies.h"

thread_local ReqStats reqTiming;
thread_local int32_t lastHttpStatus = 0;
thread_local NetErrorText lastNetError;
thread_local bool fetchBrowserHeaders = false;
thread_local bool dataDirectOnly = false;
std::function<HttpHandle(const std::wstring&, bool)> proxySessionOpener;
std::function<void(const std::string&)> httpLogHook;

namespace {

constexpr int64_t warmIdleMs = 20000;      // idle this long -> a warm-up is due
constexpr int64_t warmKeepMs = 1800000;    // ...while a real request came in the last 30 min

std::mutex routeMu;
std::map<std::string, std::wstring> lastRouteOfHost;
std::mutex lagMu;
std::map<std::wstring, RouteLag> routeOrderLags;
std::mutex proxySessionsMu;
std::map<std::wstring, HttpHandle> proxySessions;  // proxy + "|o" / "|d"

constexpr int64_t warmSleepMs = 5000;
constexpr std::size_t fetchErrorBodyBytes = 160;

constexpr const wchar_t* browserHeaders =
    L"User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    L"Chrome/129.0.0.0 Safari/537.36\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    L"Accept-Language: en-US,en;q=0.9";

void writeRouteLog(const std::string& line) {
    if (httpLogHook)
        httpLogHook(line);
    else
        DayLog::write(line, false);
}

// The warm-up thread runs for the whole program. At exit the static
// destructors free what a request touches, so a function-local static (made
// after those globals and so destroyed before them) asks the loop to end and
// waits for it a short while; a loop held up in a request past that is let go
// rather than hang the exit. The runner itself is never freed, so a loop let
// go still finds it.
struct WarmRunner {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    bool done = false;
};

struct WarmExit {
    WarmRunner* r;
    ~WarmExit() {
        std::unique_lock<std::mutex> lk(r->mu);
        r->stop = true;
        r->cv.notify_all();
        r->cv.wait_for(lk, std::chrono::milliseconds(2000), [this] { return r->done; });
    }
};

void warmLoop(WarmRunner* r) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(r->mu);
            if (r->cv.wait_for(lk, std::chrono::milliseconds(warmSleepMs), [r] { return r->stop; })) break;
        }
        try {
            for (const std::string& key : Warm::instance().takeDue(uptimeMs()))
                httpCall("GET", "https://" + key + "/__warm", {}, "", "");
        } catch (const std::exception& e) {
            DayLog::write(std::string("прогрев соединений: ") + e.what(), true);
        } catch (...) {
            DayLog::write("прогрев соединений: неизвестная ошибка", true);
        }
    }
    std::lock_guard<std::mutex> lk(r->mu);
    r->done = true;
    r->cv.notify_all();
}

void startWarmLoop() {
    static WarmRunner* runner = new WarmRunner;
    static WarmExit atExit{runner};
    try {
        startDetached([] { warmLoop(runner); });
    } catch (const std::exception& e) {
        DayLog::write(std::string("прогрев соединений: поток не запущен: ") + e.what(), true);
    }
}

}  // namespace

void NetErrorText::set(std::string_view s) {
    std::size_t n = s.size() < sizeof(text) - 1 ? s.size() : sizeof(text) - 1;
    std::memcpy(text, s.data(), n);
    text[n] = 0;
    len = n;
}

UrlParts splitUrl(std::string_view url) {
    UrlParts u;
    if (auto at = url.find("://"); at != std::string_view::npos) url = url.substr(at + 3);
    auto slash = url.find('/');
    std::string_view hostPart = url.substr(0, slash);
    u.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
    auto colon = hostPart.find(':');
    if (colon == std::string_view::npos) {
        u.host = std::string(hostPart);
        u.port = 443;
        return u;
    }
    u.host = std::string(hostPart.substr(0, colon));
    // A port that is not a number in 1..65535 becomes 0, which no connection accepts.
    u.port = readPort(hostPart.substr(colon + 1)).value_or(0);
    return u;
}

int64_t retryAfterSeconds(std::string_view h) {
    while (!h.empty() && (h.front() == ' ' || h.front() == '\t')) h.remove_prefix(1);
    while (!h.empty() && (h.back() == ' ' || h.back() == '\t' || h.back() == '\r' || h.back() == '\n'))
        h.remove_suffix(1);
    if (h.empty()) return 0;
    int64_t v = 0;
    constexpr int64_t cap = std::numeric_limits<int32_t>::max();
    for (char c : h) {
        if (c < '0' || c > '9') return 0;  // a date, a sign or anything else
        v = v * 10 + (c - '0');
        if (v > cap) v = cap;
    }
    return v;
}

std::string limitReplyBody(int64_t pauseLeftMs) {
    return "{\"code\":429,\"msg\":\"биржа ограничила запросы — пауза ещё " + std::to_string((pauseLeftMs + 999) / 1000) +
           " с\"}";
}

std::string routeLine(const std::string& host, const std::wstring& label, int64_t ms, int32_t status) {
    std::string r = label.empty() ? std::string("напрямую") : "через прокси «" + toUtf8(label) + "»";
    std::string s = host + ": запросы " + r + " — " + std::to_string(ms) + " мс";
    if (status == 0) s += " (нет ответа)";
    return s;
}

bool isOrderPath(std::string_view path) {
    for (const char* k : {"/exchange", "order", "Order", "/sendTx"})
        if (path.find(k) != std::string_view::npos) return true;
    return false;
}

Warm& Warm::instance() {
    static Warm* one = new Warm();  // the keep-warm thread uses it until the process ends
    return *one;
}

bool Warm::note(const std::string& key, bool real, int64_t nowMs) {
    std::lock_guard<std::mutex> lk(mu_);
    Entry& e = hosts_[key];
    e.lastTouch = nowMs;
    if (real) e.lastUse = nowMs;
    if (started_) return false;
    started_ = true;
    return true;
}

std::vector<std::string> Warm::takeDue(int64_t nowMs) {
    std::vector<std::string> due;
    std::lock_guard<std::mutex> lk(mu_);
    for (auto& [key, e] : hosts_) {
        if (e.lastUse != 0 && nowMs - e.lastUse <= warmKeepMs - 1 && nowMs - e.lastTouch > warmIdleMs - 1) {
            e.lastTouch = nowMs;
            due.push_back(key);
        }
    }
    return due;
}

std::optional<Warm::Entry> Warm::entry(const std::string& key) {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = hosts_.find(key);
    if (it == hosts_.end()) return std::nullopt;
    return it->second;
}

bool noteRouteOfHost(const std::string& host, const std::wstring& label) {
    std::lock_guard<std::mutex> lk(routeMu);
    auto it = lastRouteOfHost.find(host);
    bool changed = it == lastRouteOfHost.end() || it->second != label;
    lastRouteOfHost[host] = label;
    return changed;
}

void noteRouteOrderLag(const std::wstring& label, const std::string& host, int32_t ms, int64_t at) {
    std::lock_guard<std::mutex> lk(lagMu);
    routeOrderLags[label] = RouteLag{host, ms, at};
}

std::optional<RouteLag> routeOrderLag(const std::wstring& label) {
    std::lock_guard<std::mutex> lk(lagMu);
    auto it = routeOrderLags.find(label);
    if (it == routeOrderLags.end()) return std::nullopt;
    return it->second;
}

int64_t netWallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void Warm::used(const std::string& key, bool real) {
    if (instance().note(key, real, uptimeMs())) startWarmLoop();
}

HttpHandle httpSession(const ProxyPick& route, bool orders) {
    const std::wstring key = route.proxy + (orders ? L"|o" : L"|d");
    {
        std::lock_guard<std::mutex> lk(proxySessionsMu);
        auto it = proxySessions.find(key);
        if (it != proxySessions.end()) return it->second;
    }
    HttpHandle h = proxySessionOpener ? proxySessionOpener(route.proxy, orders) : openProxySession(route.proxy, orders);
    // A handle that failed to open is not remembered: the next request of the
    // route tries again instead of going without its proxy.
    if (!h) return nullptr;
    std::lock_guard<std::mutex> lk(proxySessionsMu);
    auto [it, fresh] = proxySessions.emplace(key, h);
    return it->second;  // a racing opener's handle stays open, unused: client handles are never closed
}

HttpHandle routeSession(const std::wstring& host, bool orders, HttpHandle fallback, ProxyPick& route) {
    route = ProxyPick{};
    if (proxyChoiceHook && (orders || !dataDirectOnly)) {
        if (proxyChoiceHook(host, orders, route) && !route.direct && !route.proxy.empty()) {
            // The user chose a proxy: without its handle the request fails
            // rather than leaving by the direct route.
            return httpSession(route, orders);
        }
    }
    route.direct = true;
    return fallback;
}

namespace {

bool proxyUnavailable(HttpHandle client, const ProxyPick& route) {
    return !client && !route.direct && !route.proxy.empty();
}

}  // namespace

HttpReply httpCall(const std::string& method, const std::string& url, const HttpHeaders& headers,
                   const std::string& body, const std::string& contentType) {
    HttpReply reply;
    const UrlParts u = splitUrl(url);
    const bool warm = u.path == "/__warm";
    Warm::used(u.host + ":" + std::to_string(u.port), !warm);
    if (!warm && !HostLimits::instance().admit(u.host, u.path, false, body)) {
        reply.status = 429;
        reply.body = limitReplyBody(HostLimits::instance().pauseLeft(u.host));
        return reply;
    }
    const std::wstring whost = toWide(u.host);
    ProxyPick route;
    HttpHandle client = routeSession(whost, true, apiSession(), route);
    if (proxyUnavailable(client, route)) {
        const bool changed = noteRouteOfHost(u.host, route.label);
        if (warm) return reply;
        if (changed) writeRouteLog(routeLine(u.host, route.label, 0, 0));
        netLog(u.host, "прокси «" + toUtf8(route.label) + "» не открылся — запрос не отправлен");
        return reply;
    }
    HttpHandle conn = httpConnect(client, whost, u.port);
    if (!conn) return reply;

    std::string block;
    if (!contentType.empty()) block += "Content-Type: " + contentType + "\r\n";
    for (const auto& [name, value] : headers) block += name + ": " + value + "\r\n";
    HttpWire w;
    httpExchange(conn, u.host, toWide(method), toWide(u.path), L"", toWide(block), body, route, w);
    if (w.replied) {
        if (!warm) {
            reqTiming.requests += 1;
            reqTiming.sendMs += w.t1 - w.t0;
            reqTiming.answerMs += w.tReply - w.t1;
            if (w.newConn) reqTiming.newConnections += 1;
        }
        HostLimits::instance().onReply(u.host, w.status, w.body, w.retryAfterS);
        if (w.readFailed) {
            // Half a body is no reply: a connector must not parse it as one.
            w.status = 0;
            w.body.clear();
        }
        reply.status = w.status;
        reply.body = std::move(w.body);
        reply.headers = std::move(w.limitHeaders);
    }
    const bool changed = noteRouteOfHost(u.host, w.label);
    if (warm) return reply;
    const int64_t now = uptimeMs();
    const int64_t took = w.t0 ? now - w.t0 : 0;
    if (!w.label.empty() && isOrderPath(u.path))
        noteRouteOrderLag(w.label, u.host, static_cast<int32_t>(took), now);
    if (changed) writeRouteLog(routeLine(u.host, w.label, took, reply.status));
    return reply;
}

std::string httpFetch(const std::wstring& method, const std::wstring& host, const std::wstring& path,
                      const std::string& body, bool optional) {
    lastHttpStatus = 0;
    lastNetError.set("");
    const std::string h8 = toUtf8(host);
    HostLimits& limits = HostLimits::instance();
    if (!limits.admit(h8, toUtf8(path), optional, body)) {
        lastHttpStatus = -1;
        int64_t left = limits.pauseLeft(h8);
        if (left > 0)
            lastNetError.set("биржа ограничила запросы, пауза ещё " + std::to_string((left + 999) / 1000) + " с");
        else
            lastNetError.set("пропущено — близко к пределу биржи");
        return {};
    }
    ProxyPick route;
    HttpHandle client = routeSession(host, false, dataSession(), route);
    HttpHandle conn = httpConnect(client, host, 443);
    if (!conn) {
        lastNetError.set("нет соединения");
        return {};
    }
    HttpWire w;
    httpExchange(conn, h8, method, path, fetchBrowserHeaders ? browserHeaders : L"",
                 body.empty() ? L"" : L"Content-Type: application/json\r\n", body, route, w);
    if (!w.replied || w.readFailed) {
        if (w.replied) limits.onReply(h8, w.status, w.body, w.retryAfterS);
        lastHttpStatus = 0;
        lastNetError.set("нет ответа (ошибка сети " + std::to_string(w.error) + ")");
        return {};
    }
    lastHttpStatus = w.status;
    if (w.status >= 400) {
        limits.onReply(h8, w.status, w.body, w.retryAfterS);
        std::string e = "HTTP " + std::to_string(w.status);
        if (!w.body.empty()) e += ": " + w.body.substr(0, fetchErrorBodyBytes);
        lastNetError.set(e);
        return {};
    }
    return std::move(w.body);
}

std::string winGet(const std::string& host, const std::string& path) {
    return httpFetch(L"GET", toWide(host), toWide(path), std::string());
}

std::string winPost(const std::string& host, const std::string& path, const std::string& body) {
    return httpFetch(L"POST", toWide(host), toWide(path), body);
}
