#include "net/order_pacer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <type_traits>

#include "core/mono_clock.h"
#include "net/exchanges.h"

namespace {

std::string countKey(const OrderPace& pace, std::string_view key) {
    std::string k(pace.name);
    k += '\n';
    k += key;
    return k;
}

int64_t longestHeld(const OrderPace& pace) {
    int64_t ms = 0;
    for (const OrderWindow& w : pace.windows) ms = std::max(ms, OrderPacer::heldMs(w.ms));
    return ms;
}

// Plain decimal digits as a number; -1 for anything else or a number past 15 digits.
int64_t plainNumber(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (s.empty() || s.size() > 15) return -1;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The pace a PacedOrder of this thread has counted, while it lives.
thread_local const OrderPace* pacedAhead = nullptr;

// The pace of a method and url (the exchange table never changes): the
// last one this thread asked for, as a connector asks for the same few. Kept
// in plain buffers: a thread-local object with a destructor (a std::string)
// is destroyed at thread exit after MinGW's thread-local storage may already
// be gone, which read freed memory there. A longer method or url is not kept.
struct PaceOfUrl {
    char method[8] = {};
    char url[248] = {};
    std::size_t methodLen = 0, urlLen = 0;
    bool known = false;
    const OrderPace* pace = nullptr;
};
static_assert(std::is_trivially_destructible_v<PaceOfUrl>);
thread_local PaceOfUrl lastPaceOfUrl;

const OrderPace* paceOfUrl(std::string_view method, std::string_view url) {
    PaceOfUrl& last = lastPaceOfUrl;
    if (last.known && url == std::string_view(last.url, last.urlLen) &&
        method == std::string_view(last.method, last.methodLen))
        return last.pace;
    const UrlParts to = splitUrl(url);
    const OrderPace* pace = orderPaceOf(method, to.host, to.path);
    last.known = method.size() <= sizeof last.method && url.size() <= sizeof last.url;
    if (last.known) {
        std::memcpy(last.method, method.data(), method.size());
        std::memcpy(last.url, url.data(), url.size());
        last.methodLen = method.size();
        last.urlLen = url.size();
        last.pace = pace;
    }
    return pace;
}

}  // namespace

PacedOrder::PacedOrder(std::string_view method, std::string_view url, std::string_view key)
    : outer_(pacedAhead) {
    OrderPacer& pacer = OrderPacer::instance();
    if (!pacer.enabled() || method == "GET") return;
    const OrderPace* pace = paceOfUrl(method, url);
    if (!pace) return;
    pacer.pass(*pace, key);
    pacedAhead = pace;
    mine_ = true;
}

PacedOrder::~PacedOrder() {
    if (mine_) pacedAhead = outer_;
}

void paceSend(const OrderPace& pace, std::string_view key) {
    if (&pace != pacedAhead) OrderPacer::instance().pass(pace, key);
}

OrderPacer::OrderPacer(LimitClock clock) : clock_(std::move(clock)) {
    if (!clock_.tickMs) clock_.tickMs = uptimeMs;
    if (!clock_.sleepMs)
        clock_.sleepMs = [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

void OrderPacer::useClock(LimitClock clock) {
    if (!clock.tickMs) clock.tickMs = uptimeMs;
    if (!clock.sleepMs)
        clock.sleepMs = [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    std::lock_guard<std::mutex> lock(mu_);
    clock_ = std::move(clock);
}

OrderPacer& OrderPacer::instance() {
    static OrderPacer* one = new OrderPacer();  // never destroyed: threads outlive main
    return *one;
}

void OrderPacer::forgetAll() {
    std::lock_guard<std::mutex> lock(mu_);
    counts_.clear();
    last_ = nullptr;
}

bool orderPacedAhead() { return pacedAhead != nullptr; }

int64_t OrderPacer::pass(const OrderPace& pace, std::string_view key) {
    if (!enabled_.load(std::memory_order_relaxed)) return clock_.tickMs();
    const int64_t now = clock_.tickMs();
    int64_t at = now;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Most requests count where the one before did.
        if (!last_ || lastPace_ != &pace || lastKey_ != key) {
            std::string k = countKey(pace, key);
            auto it = counts_.find(k);
            if (it == counts_.end()) it = counts_.emplace(std::move(k), Count{}).first;
            last_ = &it->second;
            lastPace_ = &pace;
            lastKey_ = key;
        }
        Count& c = *last_;
        // Leave times no window reaches any more.
        const int64_t keep = longestHeld(pace);
        while (!c.sent.empty() && c.sent.front() <= now - keep) c.sent.pop_front();
        at = std::max(at, c.holdUntil);
        // In order of arrival: never before the request ahead of this one.
        if (!c.sent.empty()) at = std::max(at, c.sent.back());
        // A window of n requests in t ms has room once the n-th last request
        // lies t ms back.
        for (const OrderWindow& w : pace.windows) {
            if (w.orders <= 0 || w.ms <= 0) continue;
            const std::size_t n = static_cast<std::size_t>(w.orders);
            if (c.sent.size() >= n) at = std::max(at, c.sent[c.sent.size() - n] + heldMs(w.ms));
        }
        c.sent.push_back(at);
    }
    // The slot is this request's: it waits for it without the lock.
    for (int64_t t = now; t < at; t = clock_.tickMs()) clock_.sleepMs(at - t);
    return at;
}

void OrderPacer::holdFor(const OrderPace& pace, std::string_view key, int64_t ms) {
    if (ms <= 0) return;
    const int64_t until = clock_.tickMs() + std::min<int64_t>(ms, 60000);
    std::lock_guard<std::mutex> lock(mu_);
    Count& c = counts_[countKey(pace, key)];  // map nodes stay where they are: last_ holds
    c.holdUntil = std::max(c.holdUntil, until);
}

const OrderPace* orderPaceOf(std::string_view method, std::string_view host, std::string_view path) {
    if (method == "GET") return nullptr;
    const ExchangeDesc* e = exchangeOfDomain(registrableDomain(host));
    if (!e) return nullptr;
    const std::string_view bare = path.substr(0, path.find('?'));
    for (const OrderPace& p : e->orderPaces) {
        if (*p.host && host != p.host) continue;
        for (const char* part : p.paths)
            if (bare.find(part) != std::string_view::npos) return &p;
    }
    return nullptr;
}

const OrderPace* orderSocketPace(Exch market) {
    const ExchangeDesc* e = exchangeOf(market);
    if (!e || e->orderPaces.empty()) return nullptr;
    const MarketKind kind = market >= 0 && market < marketCount && marketTable[market].spot ? MarketKind::Spot
                                                                                         : MarketKind::Futures;
    for (const OrderPace& p : e->orderPaces)
        if (p.kind == kind) return &p;
    return &e->orderPaces.front();
}

std::string orderPaceKey(const HttpHeaders& headers) {
    for (const auto& [name, value] : headers) {
        std::string low(name);
        for (auto& c : low)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (low.find("key") != std::string::npos) return value;
    }
    return {};
}

void noteLimitHeaders(const std::string& url, const OrderPace* pace, std::string_view key,
                      const HttpHeaders& headers, int64_t wallNowMs) {
    int64_t left = -1, reset = -1;
    for (const auto& [name, value] : headers) {
        if (sameName(name, usedWeightHeader)) {
            const int64_t used = plainNumber(value);
            if (used >= 0) HostLimits::instance().noteUsed(splitUrl(url).host, used);
        } else if (sameName(name, bybitLeftHeader)) {
            left = plainNumber(value);
        } else if (sameName(name, bybitResetHeader)) {
            reset = plainNumber(value);
        }
    }
    if (pace && left == 0 && reset > wallNowMs) OrderPacer::instance().holdFor(*pace, key, reset - wallNowMs);
}
