// Per-host request weights, waits and bans (HostLimits), and per-host counts of
// new and closed TLS connections (NetStats). One object each per process; any
// thread may call them. Each has one mutex, held only for bookkeeping: never
// during a sleep or a hook call.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/hook_slot.h"

// Receives ban notices and statistics lines of HostLimits (start-up installs it).
extern HookSlot<void(const std::string&)> hostNoticeHook;
// Receives the lines of NetStats.
extern std::function<void(const std::string&)> netStatsHook;

// Time sources of the limits; tests pass their own. Empty members use the real clock.
struct LimitClock {
    std::function<int64_t()> tickMs;             // monotonic ms; empty: uptimeMs
    std::function<void(int64_t)> sleepMs;        // block the caller
    std::function<int64_t()> wallMs;             // ms since 1970, UTC
};

struct HostCaps {
    int32_t hard = 0;  // weight per window; 0 = no caps
    int32_t soft = 0;
    int64_t windowMs = 60000;
};
struct RequestBudget;

// The budget a host's requests count against: the host itself when the
// exchange description gives it a budget of its own, else its registrable domain.
std::string hostLimitKey(std::string_view host);
// Caps and request weights of a key, from the exchange descriptions' budgets:
// those of its first budget (the whole key's where it has one).
HostCaps hostCaps(std::string_view key);
HostCaps budgetCaps(const RequestBudget& b);
int32_t requestWeight(std::string_view key, std::string_view path, std::string_view body = {});
// Whether a request counts against the budget, and its weight there.
bool budgetMatches(const RequestBudget& b, std::string_view path);
int32_t requestWeight(const RequestBudget& b, std::string_view path, std::string_view body);

class HostLimits {
public:
    explicit HostLimits(LimitClock clock = {});
    static HostLimits& instance();

    // May the request go now? Blocks while it waits near the hard cap of
    // any budget of the host's key the request counts against; an optional
    // one is refused while any of them is over its soft cap. `body` is the
    // POST body, for exchanges that weigh a request by it.
    bool admit(std::string_view host, std::string_view path, bool optional, std::string_view body = {});
    // Turns 418 and 429 into a ban of the host's key.
    void onReply(std::string_view host, int32_t status, std::string_view body, int64_t retryAfterS);
    void ban(std::string_view host, int64_t ms, std::string_view reason);
    // The exchange's own count of the weight used in its current minute:
    // when above the key's 1-minute window's, the window counts the
    // difference now.
    void noteUsed(std::string_view host, int64_t used);
    int64_t pauseLeft(std::string_view host);  // ms, 0 when no ban
    // Forgets every window, count and ban: a fresh start (tests that follow
    // other tests' traffic in one process).
    void forgetAll();
    // Another time source from now on (empty members: the real clock's).
    void useClock(LimitClock clock);

    static constexpr int maxPaths = 200;
    static constexpr int maxWaits = 600;
    // Budgets one request can count against (a key's budgets, per-endpoint ones included).
    static constexpr std::size_t maxBudgetsPerKey = 16;

private:
    struct Window {
        std::deque<std::pair<int64_t, int32_t>> entries;  // (tick, weight), oldest first
        int32_t sum = 0;
        void expire(int64_t now, int64_t ms);
    };
    struct HostBudget {
        std::vector<Window> windows;  // one per budget of the key, in its order
        std::map<std::string, int32_t> pathCounts;
        int32_t periodRequests = 0;
        int32_t periodWeight = 0;
        int64_t periodStart = 0;
        int64_t banUntil = 0;
    };
    int64_t now();
    std::string statsLine(const std::string& key, const HostBudget& b, HostCaps caps, int64_t now) const;

    std::shared_ptr<const LimitClock> clock();

    std::mutex clockMu_;
    std::shared_ptr<const LimitClock> clock_;
    std::mutex mu_;
    std::map<std::string, HostBudget> budgets_;
};

class NetStats {
public:
    explicit NetStats(std::function<int64_t()> tickMs = {});
    static NetStats& instance();
    // One reply: localPort identifies the TCP connection (0 unknown), close = the
    // server said "Connection: close". True when the reply came on a new connection.
    bool note(const std::string& host, uint16_t localPort, bool close);

private:
    struct HostNet {
        int32_t requests = 0;
        int32_t newConns = 0;
        int32_t closes = 0;
        std::set<uint16_t> ports, prevPorts;
        int64_t periodStart = 0;
    };
    std::function<int64_t()> tick_;
    std::mutex mu_;
    std::map<std::string, HostNet> hosts_;
};
