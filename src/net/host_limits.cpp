#include "net/host_limits.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "core/mono_clock.h"
#include "net/exchanges.h"

std::function<void(const std::string&)> hostNoticeHook;
std::function<void(const std::string&)> netStatsHook;

namespace {

constexpr int64_t windowMs = 60000;
constexpr int64_t ban418Ms = 120000;
constexpr int64_t ban429Ms = 30000;
constexpr int64_t maxWaitStepMs = 100;

int64_t satAdd(int64_t a, int64_t b) {
    if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
    if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
    return a + b;
}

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
        if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return std::numeric_limits<int64_t>::max();
        v = v * 10 + d;
    }
    return v;
}

std::string pathOnly(std::string_view path) {
    auto q = path.find('?');
    return std::string(path.substr(0, q));
}

}  // namespace

std::string hostLimitKey(std::string_view host) {
    std::string h(host);
    for (auto& c : h)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (const RequestBudget* b = requestBudget(h); b && b->own == OwnKey::Yes) return h;
    return registrableDomain(h);
}

HostCaps hostCaps(std::string_view key) {
    const RequestBudget* b = requestBudget(key);
    if (!b) return {};
    return {b->hardWeight, b->hardWeight * 7 / 10};
}

int32_t requestWeight(std::string_view key, std::string_view path) {
    const RequestBudget* b = requestBudget(key);
    if (!b) return 1;
    if (b->depth != DepthWeight::None && path.find("/depth") != std::string_view::npos) {
        int64_t limit = 100;
        auto at = path.find("limit=");
        if (at != std::string_view::npos) {
            // "the integer after": digits only; none reads as 0, the smallest tier
            int64_t n = leadingNumber(path.substr(at + 6));
            limit = n < 0 ? 0 : n;
        }
        auto spot = [&] { return limit <= 100 ? 5 : limit <= 500 ? 25 : limit <= 1000 ? 50 : 250; };
        auto futures = [&] { return limit <= 50 ? 2 : limit <= 100 ? 5 : limit <= 500 ? 10 : 20; };
        switch (b->depth) {
            case DepthWeight::None: break;
            case DepthWeight::Spot: return spot();
            case DepthWeight::Futures: return futures();
            case DepthWeight::SpotOnApiV3:
                return path.find("/api/v3/") != std::string_view::npos ? spot() : futures();
        }
    }
    if (*b->heavyPath && path.find(b->heavyPath) != std::string_view::npos) return b->heavyWeight;
    return b->weight;
}

HostLimits::HostLimits(LimitClock clock) : clock_(std::move(clock)) {
    if (!clock_.tickMs) clock_.tickMs = uptimeMs;
    if (!clock_.sleepMs)
        clock_.sleepMs = [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    if (!clock_.wallMs) clock_.wallMs = systemMs;
}

void HostLimits::forgetAll() {
    std::lock_guard lock(mu_);
    budgets_.clear();
}

HostLimits& HostLimits::instance() {
    static HostLimits* one = new HostLimits();  // never destroyed: threads outlive main
    return *one;
}

int64_t HostLimits::now() const { return clock_.tickMs(); }

std::string HostLimits::statsLine(const std::string& key, const HostBudget& b, HostCaps caps, int64_t now) const {
    std::string s = key + ": за " + std::to_string((now - b.periodStart) / 1000) + " с запросов " +
                    std::to_string(b.periodRequests);
    if (caps.hard > 0) s += ", вес " + std::to_string(b.periodWeight) + " из " + std::to_string(caps.hard);
    s += ", чаще всего:";
    std::vector<std::pair<std::string, int32_t>> top(b.pathCounts.begin(), b.pathCounts.end());
    std::sort(top.begin(), top.end(), [](const auto& x, const auto& y) {
        if (x.second != y.second) return x.second > y.second;
        return x.first > y.first;
    });
    for (std::size_t i = 0; i < top.size() && i < 5; ++i)
        s += " " + top[i].first + " " + std::to_string(top[i].second) + ";";
    return s;
}

bool HostLimits::admit(std::string_view host, std::string_view path, bool optional) {
    const std::string key = hostLimitKey(host);
    const HostCaps caps = hostCaps(key);
    const int32_t weight = requestWeight(key, path);
    const int64_t nearHard = static_cast<int64_t>(caps.hard) * 95 / 100;
    int waits = 0;
    std::string line;
    bool result = false;
    for (;;) {
        int64_t t = now();
        int64_t sleepFor = -1;
        {
            std::lock_guard<std::mutex> lk(mu_);
            HostBudget& b = budgets_[key];
            if (t < b.banUntil) {
                result = false;
                break;
            }
            while (!b.window.empty() && t - b.window.front().first > windowMs - 1) {
                b.windowSum -= b.window.front().second;
                b.window.pop_front();
            }
            bool admitted = false;
            if (caps.hard <= 0) {
                admitted = true;
            } else if (optional && weight + static_cast<int64_t>(b.windowSum) > caps.soft) {
                result = false;
                break;
            } else if (weight + static_cast<int64_t>(b.windowSum) <= nearHard || b.window.empty() ||
                       waits >= maxWaits) {
                b.window.emplace_back(t, weight);
                b.windowSum += weight;
                admitted = true;
            } else {
                sleepFor = std::clamp<int64_t>(b.window.front().first + windowMs - t, 0, maxWaitStepMs);
            }
            if (admitted) {
                if (b.periodStart == 0) b.periodStart = t;
                b.periodRequests += 1;
                b.periodWeight += weight;
                std::string p = pathOnly(path);
                auto it = b.pathCounts.find(p);
                if (it != b.pathCounts.end())
                    it->second += 1;
                else if (static_cast<int>(b.pathCounts.size()) < maxPaths)
                    b.pathCounts.emplace(std::move(p), 1);
                if (t - b.periodStart > windowMs - 1) {
                    if (b.periodRequests > 599 || (caps.hard > 0 && b.periodWeight >= (caps.hard >> 1)))
                        line = statsLine(key, b, caps, t);
                    b.periodStart = t;
                    b.periodRequests = 0;
                    b.periodWeight = 0;
                    b.pathCounts.clear();
                }
                result = true;
                break;
            }
        }
        clock_.sleepMs(sleepFor);
        ++waits;
    }
    if (!line.empty() && hostNoticeHook) hostNoticeHook(line);
    return result;
}

void HostLimits::onReply(std::string_view host, int32_t status, std::string_view body, int64_t retryAfterS) {
    if (status != 418 && status != 429) return;
    int64_t ms = status == 418 ? ban418Ms : ban429Ms;
    static constexpr std::string_view hint = "banned until ";
    auto at = body.find(hint);
    if (at != std::string_view::npos) {
        int64_t until = leadingNumber(body.substr(at + hint.size()));
        int64_t wall = clock_.wallMs();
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
        b.banUntil = std::max(b.banUntil, satAdd(t, ms));
    }
    if (t >= before && hostNoticeHook)
        hostNoticeHook(key + ": биржа ограничила запросы (" + std::string(reason) +
                       ") — адрес временно заблокирован, запросов к ней нет " +
                       std::to_string(satAdd(ms, 999) / 1000) + " с");
}

void HostLimits::noteUsed(std::string_view host, int64_t used) {
    const std::string key = hostLimitKey(host);
    if (hostCaps(key).hard <= 0) return;
    const int64_t t = now();
    std::lock_guard<std::mutex> lk(mu_);
    HostBudget& b = budgets_[key];
    while (!b.window.empty() && t - b.window.front().first > windowMs - 1) {
        b.windowSum -= b.window.front().second;
        b.window.pop_front();
    }
    const int64_t more = std::min<int64_t>(used, std::numeric_limits<int32_t>::max() / 2) - b.windowSum;
    if (more <= 0) return;
    b.window.emplace_back(t, static_cast<int32_t>(more));
    b.windowSum += static_cast<int32_t>(more);
}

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
            if (!h.ports.count(localPort) && !h.prevPorts.count(localPort)) {
                h.newConns += 1;
                fresh = true;
            }
            h.ports.insert(localPort);
        }
        if (close) h.closes += 1;
        if (t - h.periodStart > windowMs - 1) {
            if (h.newConns > 2) {
                line = host + ": за " + std::to_string((t - h.periodStart) / 1000) + " с запросов " +
                       std::to_string(h.requests) + ", новых соединений " + std::to_string(h.newConns);
                if (h.closes != 0) line += ", биржа закрыла соединение " + std::to_string(h.closes) + " раз";
            }
            h.closes = h.requests = h.newConns = 0;
            h.periodStart = t;
            h.prevPorts = std::move(h.ports);
            h.ports.clear();
        }
    }
    if (!line.empty() && netStatsHook) netStatsHook(line);
    return fresh;
}
