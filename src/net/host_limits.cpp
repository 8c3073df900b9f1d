/*
 * Keeps requests within the hosts' weight limits and counts their connections. HostLimits::admit()
 * is called before a request: it books the weight in sliding windows, sleeps while a window is
 * nearly full, and refuses during a ban. After the reply, onReply() turns status 418 or 429 into a
 * ban, and noteUsed() raises the booked weight to a reported figure. These calls share one
 * HostBudget per key under mu_, while the replaceable clock has its own lock. NetStats separately
 * counts new connections by local port. Both classes build their report lines under the lock but
 * call the hooks after releasing it.
 */
#include "net/host_limits.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "core/mono_clock.h"
#include "net/exchanges.h"

HookSlot<void(const std::string&)> hostNoticeHook;
// NetStats::note() reads this outside its lock, so it must not be assigned while another thread
// may be in that call.
std::function<void(const std::string&)> netStatsHook;

namespace {

// One minute: the window of a budget that names none, and the length of a statistics period in
// both classes.
constexpr int64_t windowMs = 60000;
// The two default bans apply when a reply gives no usable time of its own.
constexpr int64_t ban418Ms = 120000;
constexpr int64_t ban429Ms = 30000;
// Longest single sleep in admit(). Short steps let a waiting request notice a new ban, or room in
// the window, within about 100 ms.
constexpr int64_t maxWaitStepMs = 100;

// Compares before adding, because signed overflow is undefined. A result beyond the range becomes
// the nearest limit: max - 5 plus 10 gives max.
int64_t satAdd(int64_t a, int64_t b) {
    if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
    if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
    return a + b;
}

// Wall-clock milliseconds since the Unix epoch, needed to compare with the absolute time in a ban
// message. Windows and bans run on the tick clock, which is not tied to calendar time.
int64_t systemMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Decimal digits at the start of s, saturating; -1 when there are none.
int64_t leadingNumber(std::string_view s) {
    if (s.empty() || s[0] < '0' || s[0] > '9') return -1;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        int d = c - '0';
        // Tests before multiplying so that v * 10 + d cannot overflow. With v = 922337203685477580
        // the digit 7 still fits and gives exactly the maximum; the digit 8 saturates.
        if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return std::numeric_limits<int64_t>::max();
        v = v * 10 + d;
    }
    return v;
}

// Drops the query so that requests differing only in parameters share one statistics entry:
// "/depth?limit=5" becomes "/depth". Without a "?" the position is npos and substr() takes the
// whole path.
std::string pathOnly(std::string_view path) {
    auto q = path.find('?');
    return std::string(path.substr(0, q));
}

}  // namespace

// Chooses whose budget a host uses. A host with a budget marked as its own keeps its lower-cased
// name; others fall back to the registrable domain, so its subdomains share one set of windows and
// one ban.
std::string hostLimitKey(std::string_view host) {
    std::string h(host);
    for (auto& c : h)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (const RequestBudget* b = requestBudget(h); b && b->own == OwnKey::Yes) return h;
    return registrableDomain(h);
}

// The soft cap, which holds back optional requests, is 70% of the hard one, multiplied first to
// keep the fraction: 1200 gives 840.
HostCaps budgetCaps(const RequestBudget& b) {
    return {b.hardWeight, b.hardWeight * 7 / 10, b.windowMs > 0 ? b.windowMs : windowMs};
}

HostCaps hostCaps(std::string_view key) {
    const RequestBudget* b = requestBudget(key);
    if (!b) return {};
    return budgetCaps(*b);
}

// A budget without paths covers all requests. Otherwise one listed piece found anywhere in the
// path, query included, is enough.
bool budgetMatches(const RequestBudget& b, std::string_view path) {
    if (b.paths.empty()) return true;
    for (const char* p : b.paths)
        if (path.find(p) != std::string_view::npos) return true;
    return false;
}

// Rules are tried from special to general: order-book depth by its limit, the heavy path, the
// listed parts, then the base weight. The first that applies decides, so weights are never added
// up.
int32_t requestWeight(const RequestBudget& b, std::string_view path, std::string_view body) {
    if (b.depth != DepthWeight::None && path.find("/depth") != std::string_view::npos) {
        // Used when the query has no limit: 100 costs 5 in both tables below.
        int64_t limit = 100;
        auto at = path.find("limit=");
        if (at != std::string_view::npos) {
            // "the integer after": digits only; none reads as 0, the smallest tier
            int64_t n = leadingNumber(path.substr(at + 6));
            limit = n < 0 ? 0 : n;
        }
        // The bounds are inclusive: limit=500 costs 25 here and 10 in the futures table, while 501
        // costs 50 and 20.
        auto spot = [&] { return limit <= 100 ? 5 : limit <= 500 ? 25 : limit <= 1000 ? 50 : 250; };
        auto futures = [&] { return limit <= 50 ? 2 : limit <= 100 ? 5 : limit <= 500 ? 10 : 20; };
        switch (b.depth) {
            case DepthWeight::None: break;
            case DepthWeight::Spot: return spot();
            case DepthWeight::Futures: return futures();
            case DepthWeight::SpotOnApiV3:
                return path.find("/api/v3/") != std::string_view::npos ? spot() : futures();
        }
    }
    // An empty heavyPath means there is none. Without the first test find("") would succeed at
    // position 0 and give every path the heavy weight.
    if (*b.heavyPath && path.find(b.heavyPath) != std::string_view::npos) return b.heavyWeight;
    // The first matching part wins, so a more specific part must stand before a general one that
    // it contains.
    for (const PartWeight& w : b.weights) {
        std::string_view in = w.inBody == InBody::Yes ? body : path;
        if (in.find(w.part) != std::string_view::npos) return w.weight;
    }
    return b.weight;
}

// Weighs by the first budget that covers the path; a request no budget covers costs 1. admit()
// does not use this overload, as it may book one request in several budgets.
int32_t requestWeight(std::string_view key, std::string_view path, std::string_view body) {
    for (const RequestBudget& b : requestBudgets(key))
        if (budgetMatches(b, path)) return requestWeight(b, path, body);
    return 1;
}

HostLimits::HostLimits(LimitClock clock) { useClock(std::move(clock)); }

// Fills in missing functions, then swaps the whole clock at once. A thread already in admit()
// holds the old one through its shared_ptr, so it never sees a mixed or destroyed clock.
void HostLimits::useClock(LimitClock clock) {
    if (!clock.tickMs) clock.tickMs = uptimeMs;
    if (!clock.sleepMs)
        clock.sleepMs = [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    if (!clock.wallMs) clock.wallMs = systemMs;
    auto c = std::make_shared<const LimitClock>(std::move(clock));
    std::lock_guard lock(clockMu_);
    clock_ = std::move(c);
}

// Hands out a shared copy so that callers tick and sleep without holding clockMu_.
std::shared_ptr<const LimitClock> HostLimits::clock() {
    std::lock_guard lock(clockMu_);
    return clock_;
}

// Drops bans, windows and statistics together. It may run while admit() sleeps, because admit()
// looks its budget up again after each sleep.
void HostLimits::forgetAll() {
    std::lock_guard lock(mu_);
    budgets_.clear();
}

HostLimits& HostLimits::instance() {
    static HostLimits* one = new HostLimits();  // never destroyed: threads outlive main
    return *one;
}

int64_t HostLimits::now() { return clock()->tickMs(); }

// Removes entries aged ms or more, keeping sum equal to the weights still listed. An entry from
// 1000 in a 60000 ms window goes at 61000. It stops at the first young entry, so it relies on the
// oldest being in front.
void HostLimits::Window::expire(int64_t t, int64_t ms) {
    while (!entries.empty() && t - entries.front().first > ms - 1) {
        sum -= entries.front().second;
        entries.pop_front();
    }
}

// Reads the budget by reference, so the caller must hold mu_.
std::string HostLimits::statsLine(const std::string& key, const HostBudget& b, HostCaps caps, int64_t now) const {
    std::string s = key + ": за " + std::to_string((now - b.periodStart) / 1000) + " с запросов " +
                    std::to_string(b.periodRequests);
    if (caps.hard > 0) s += ", вес " + std::to_string(b.periodWeight) + " из " + std::to_string(caps.hard);
    s += ", чаще всего:";
    std::vector<std::pair<std::string, int32_t>> top(b.pathCounts.begin(), b.pathCounts.end());
    // Equal counts are ordered by path, so the line does not depend on the order of the map.
    std::sort(top.begin(), top.end(), [](const auto& x, const auto& y) {
        if (x.second != y.second) return x.second > y.second;
        return x.first > y.first;
    });
    for (std::size_t i = 0; i < top.size() && i < 5; ++i)
        s += " " + top[i].first + " " + std::to_string(top[i].second) + ";";
    return s;
}

namespace {

// The key's whole budget over a minute, for the statistics line: the first
// budget without paths, scaled to 60 s.
HostCaps minuteCaps(std::span<const RequestBudget> all) {
    for (const RequestBudget& b : all)
        if (b.paths.empty()) {
            HostCaps c = budgetCaps(b);
            // Scales to a minute in 64 bits: 300 per 10 s becomes 300 * 60000 / 10000 = 1800. The
            // clamp below keeps the cast back to 32 bits in range.
            int64_t hard = static_cast<int64_t>(c.hard) * windowMs / c.windowMs;
            hard = std::min<int64_t>(hard, std::numeric_limits<int32_t>::max());
            return {static_cast<int32_t>(hard), static_cast<int32_t>(hard * 7 / 10), windowMs};
        }
    return {};
}

}  // namespace

// True means the request is booked and may be sent; false means a ban, or an optional request
// above a soft cap. A required request may block the calling thread here. An optional one never
// sleeps, as the soft cap does not exceed the threshold for waiting.
bool HostLimits::admit(std::string_view host, std::string_view path, bool optional, std::string_view body) {
    const std::string key = hostLimitKey(host);
    const std::span<const RequestBudget> all = requestBudgets(key);
    // The budgets this request counts against, its weight in each, and the
    // weight it adds to the statistics (the whole key's budget's, else the first's).
    struct Hit {
        std::size_t index;
        HostCaps caps;
        int32_t weight;
        int64_t nearHard;
    };
    Hit hits[maxBudgetsPerKey];
    std::size_t nHits = 0;
    int32_t statWeight = 1;
    bool statSet = false;
    for (std::size_t i = 0; i < all.size() && nHits < std::size(hits); ++i) {
        const RequestBudget& rb = all[i];
        if (!budgetMatches(rb, path)) continue;
        HostCaps c = budgetCaps(rb);
        // A budget without a positive hard cap sets no limit and is not booked.
        if (c.hard <= 0) continue;
        int32_t w = requestWeight(rb, path, body);
        // Waiting starts at 95% of the hard cap, 1140 of 1200, leaving some room for weight not
        // counted here.
        hits[nHits++] = {i, c, w, static_cast<int64_t>(c.hard) * 95 / 100};
        if (!statSet || rb.paths.empty()) {
            statWeight = w;
            statSet = rb.paths.empty();
        }
    }
    const HostCaps minute = minuteCaps(all);
    // Taken once, so that all rounds of the loop measure time on the same clock.
    const std::shared_ptr<const LimitClock> clk = clock();
    int waits = 0;
    std::string line;
    bool result = false;
    for (;;) {
        int64_t t = clk->tickMs();
        int64_t sleepFor = -1;
        {
            std::lock_guard<std::mutex> lk(mu_);
            HostBudget& b = budgets_[key];
            // Checked first in each round, so a ban that arrives during a sleep also stops a
            // waiting request. Bans are not waited out.
            if (t < b.banUntil) {
                result = false;
                break;
            }
            // Windows have the same indexes as the key's budgets, so there must be one for each
            // before hits are looked up.
            if (b.windows.size() < all.size()) b.windows.resize(all.size());
            bool refused = false;
            bool fits = true;
            // Checks all windows before booking in any, so a refused or waiting request leaves no
            // weight behind.
            for (std::size_t h = 0; h < nHits; ++h) {
                const Hit& hit = hits[h];
                Window& w = b.windows[hit.index];
                w.expire(t, hit.caps.windowMs);
                const int64_t after = hit.weight + static_cast<int64_t>(w.sum);
                // With a hard cap of 1200, 836 booked and a weight of 5, the sum 841 passes 840
                // and an optional request is refused. An empty window admits even a request
                // heavier than its cap, since waiting could not make more room.
                if (optional && !w.entries.empty() && after > hit.caps.soft) refused = true;
                if (after > hit.nearHard && !w.entries.empty()) {
                    fits = false;
                    // Time until the oldest entry leaves, cut to one step: an entry 59950 ms old
                    // in a minute window gives 50. The longest such wait among the full windows is
                    // used.
                    int64_t until = std::clamp<int64_t>(w.entries.front().first + hit.caps.windowMs - t, 0,
                                                        maxWaitStepMs);
                    sleepFor = std::max(sleepFor, until);
                }
            }
            if (refused) {
                result = false;
                break;
            }
            // After maxWaits sleeps the request goes through even without room. It is still
            // booked, so later requests see its weight.
            if (fits || waits >= maxWaits) {
                for (std::size_t h = 0; h < nHits; ++h) {
                    Window& w = b.windows[hits[h].index];
                    w.entries.emplace_back(t, hits[h].weight);
                    w.sum += hits[h].weight;
                }
                if (b.periodStart == 0) b.periodStart = t;
                b.periodRequests += 1;
                b.periodWeight += statWeight;
                std::string p = pathOnly(path);
                // Once maxPaths different paths are known, new ones go uncounted while known ones
                // keep counting, which bounds the map.
                auto it = b.pathCounts.find(p);
                if (it != b.pathCounts.end())
                    it->second += 1;
                else if (static_cast<int>(b.pathCounts.size()) < maxPaths)
                    b.pathCounts.emplace(std::move(p), 1);
                // No timer ends a period: the first admitted request at least 60 s after its start
                // does, and is counted in it. A line is made from 600 requests on, or from half
                // the minute's weight, 600 of 1200.
                if (t - b.periodStart > windowMs - 1) {
                    if (b.periodRequests > 599 || (minute.hard > 0 && b.periodWeight >= (minute.hard >> 1)))
                        line = statsLine(key, b, minute, t);
                    b.periodStart = t;
                    b.periodRequests = 0;
                    b.periodWeight = 0;
                    b.pathCounts.clear();
                }
                result = true;
                break;
            }
        }
        // The lock is released by now, so other threads can book or ban meanwhile. sleepFor is not
        // negative here, since a window without room has set it.
        clk->sleepMs(sleepFor);
        ++waits;
    }
    if (!line.empty() && hostNoticeHook) hostNoticeHook(line);
    return result;
}

// The ban length comes from the "banned until" time in the body, else from the retry delay, else
// from the default for the status. A time that is unreadable or already past leaves the default.
void HostLimits::onReply(std::string_view host, int32_t status, std::string_view body, int64_t retryAfterS) {
    if (status != 418 && status != 429) return;
    int64_t ms = status == 418 ? ban418Ms : ban429Ms;
    static constexpr std::string_view hint = "banned until ";
    auto at = body.find(hint);
    if (at != std::string_view::npos) {
        int64_t until = leadingNumber(body.substr(at + hint.size()));
        int64_t wall = clock()->wallMs();
        // Adds a second beyond the stated end: a time 5000 ms ahead gives a ban of 6000 ms.
        if (until > 0 && wall < until) ms = satAdd(until - wall, 1000);
    } else if (retryAfterS > 0) {
        ms = retryAfterS > std::numeric_limits<int64_t>::max() / 1000 ? std::numeric_limits<int64_t>::max()
                                                                      : retryAfterS * 1000;
    }
    ban(host, ms, "HTTP " + std::to_string(status));
}

void HostLimits::ban(std::string_view host, int64_t ms, std::string_view reason) {
    const std::string key = hostLimitKey(host);
    int64_t t = now();
    int64_t before;
    {
        std::lock_guard<std::mutex> lk(mu_);
        HostBudget& b = budgets_[key];
        before = b.banUntil;
        // A ban can be lengthened but not shortened, so a late reply with a smaller delay cannot
        // end a longer one. The saturating sum keeps a huge delay from wrapping into the past.
        b.banUntil = std::max(b.banUntil, satAdd(t, ms));
    }
    // Announces only when no earlier ban was still running, so a burst of refused replies gives
    // one notice. The seconds are rounded up: 1500 ms shows as 2.
    if (t >= before && hostNoticeHook)
        hostNoticeHook(key + ": биржа ограничила запросы (" + std::string(reason) +
                       ") — адрес временно заблокирован, запросов к ней нет " +
                       std::to_string(satAdd(ms, 999) / 1000) + " с");
}

// Raises the local count to the usage reported for the key, which may include requests not booked
// here. It applies to the first capped budget that covers all paths over one minute; without one
// it does nothing.
void HostLimits::noteUsed(std::string_view host, int64_t used) {
    const std::string key = hostLimitKey(host);
    const std::span<const RequestBudget> all = requestBudgets(key);
    std::size_t index = all.size();
    for (std::size_t i = 0; i < all.size() && index == all.size(); ++i)
        if (all[i].paths.empty() && all[i].hardWeight > 0 && budgetCaps(all[i]).windowMs == windowMs) index = i;
    if (index == all.size()) return;
    const int64_t t = now();
    std::lock_guard<std::mutex> lk(mu_);
    HostBudget& b = budgets_[key];
    if (b.windows.size() < all.size()) b.windows.resize(all.size());
    Window& w = b.windows[index];
    w.expire(t, windowMs);
    // Books just the difference: 130 reported against 100 booked adds an entry of 30 dated now. A
    // lower report changes nothing. Expiring first matters, as old weight would hide part of the
    // difference. The cap keeps the cast in range.
    const int64_t more = std::min<int64_t>(used, std::numeric_limits<int32_t>::max() / 2) - w.sum;
    if (more <= 0) return;
    w.entries.emplace_back(t, static_cast<int32_t>(more));
    w.sum += static_cast<int32_t>(more);
}

// Milliseconds of ban left, or 0 when there is none. It uses find() so that asking about an
// unknown host creates no entry.
int64_t HostLimits::pauseLeft(std::string_view host) {
    const std::string key = hostLimitKey(host);
    int64_t t = now();
    std::lock_guard<std::mutex> lk(mu_);
    auto it = budgets_.find(key);
    if (it == budgets_.end()) return 0;
    int64_t left = it->second.banUntil - t;
    return left > 0 ? left : 0;
}

NetStats::NetStats(std::function<int64_t()> tickMs) : tick_(std::move(tickMs)) {
    if (!tick_) tick_ = uptimeMs;
}

NetStats& NetStats::instance() {
    static NetStats* one = new NetStats();
    return *one;
}

// Returns true when the local port was seen neither in this period nor in the previous one, which
// counts as a new connection. Port 0 counts the request but no connection.
bool NetStats::note(const std::string& host, uint16_t localPort, bool close) {
    int64_t t = tick_();
    bool fresh = false;
    std::string line;
    {
        std::lock_guard<std::mutex> lk(mu_);
        HostNet& h = hosts_[host];
        if (h.periodStart == 0) h.periodStart = t;
        h.requests += 1;
        if (localPort != 0) {
            // Checking the previous set too keeps a connection that lives across the end of a
            // period from counting twice. A port unused for a whole period counts as new again.
            if (!h.ports.count(localPort) && !h.prevPorts.count(localPort)) {
                h.newConns += 1;
                fresh = true;
            }
            h.ports.insert(localPort);
        }
        if (close) h.closes += 1;
        if (t - h.periodStart > windowMs - 1) {
            // Up to two new connections in a period are not reported.
            if (h.newConns > 2) {
                line = host + ": за " + std::to_string((t - h.periodStart) / 1000) + " с запросов " +
                       std::to_string(h.requests) + ", новых соединений " + std::to_string(h.newConns);
                if (h.closes != 0) line += ", биржа закрыла соединение " + std::to_string(h.closes) + " раз";
            }
            h.closes = h.requests = h.newConns = 0;
            h.periodStart = t;
            // This period's ports become the previous ones. clear() must follow the move, because
            // a moved-from set is valid but its contents are unspecified.
            h.prevPorts = std::move(h.ports);
            h.ports.clear();
        }
    }
    if (!line.empty() && netStatsHook) netStatsHook(line);
    return fresh;
}
