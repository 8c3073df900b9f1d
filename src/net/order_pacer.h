// The order limits of the exchanges (OrderPace in net/exchanges.h), kept in
// front of every place, amend and cancel request: an order request over its
// limit waits on its caller's thread until the exchange's window has room,
// and leaves in the order the requests came; none is dropped or sent early.
// One object per process; any thread may call it. Its mutex is held only for
// the bookkeeping, never during the wait.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/markets.h"
#include "net/http.h"
#include "net/host_limits.h"

struct OrderPace;

class OrderPacer {
public:
    explicit OrderPacer(LimitClock clock = {});
    static OrderPacer& instance();

    // Waits until one more order request of `pace` under `key` (the API key or
    // account the exchange counts by) keeps every window of the pace, and
    // counts it. Returns its leave time on the clock (the clock's time of
    // the call when under the limit).
    int64_t pass(const OrderPace& pace, std::string_view key);
    // The exchange said the count of `pace` under `key` is used up until
    // `untilMs` ahead: nothing of it leaves before then.
    void holdFor(const OrderPace& pace, std::string_view key, int64_t ms);
    // Replaces the time source (tests, before any order traffic of theirs);
    // empty members use the real clock.
    void useClock(LimitClock clock);
    // Forgets every count and hold (tests that follow other tests' traffic).
    void forgetAll();
    // Off: every request passes at once, uncounted (the benchmark's baseline).
    void setEnabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }
    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }

    // The margin each window is held longer than the exchange's: its clock
    // starts when the request arrives, which the network may bring closer
    // to the one before.
    static int64_t heldMs(int32_t windowMs) { return windowMs + windowMs / 20; }

private:
    struct Count {
        std::deque<int64_t> sent;  // leave times, oldest first; the last may lie ahead
        int64_t holdUntil = 0;
    };
    LimitClock clock_;
    std::atomic<bool> enabled_{true};
    std::mutex mu_;
    std::map<std::string, Count, std::less<>> counts_;
    // The count the last request went to (a node of counts_).
    Count* last_ = nullptr;
    const OrderPace* lastPace_ = nullptr;
    std::string lastKey_;
};

// An order request paced before its connector takes the timestamp or nonce
// and signs it, so that a long wait never ages what the exchange checks: the
// constructor waits for the request's slot (when method and url make a place,
// amend or cancel of an exchange with a limit), and while the object lives
// this thread's order request is not counted again: liveErrorOf counts none
// of the thread's requests, the order sockets' paceSend none of the same
// pace. One object per request, each
// counted, nested ones too; a request sent again (a new nonce, a new
// signature) takes a new one.
class PacedOrder {
public:
    PacedOrder(std::string_view method, std::string_view url, std::string_view key);
    ~PacedOrder();
    PacedOrder(const PacedOrder&) = delete;
    PacedOrder& operator=(const PacedOrder&) = delete;

private:
    const OrderPace* outer_;
    bool mine_ = false;
};

// One send of `pace` under `key`: passes the pacer unless a PacedOrder of
// this thread already counted it.
void paceSend(const OrderPace& pace, std::string_view key);
// Whether a PacedOrder of this thread lives (its request counted already).
bool orderPacedAhead();

// The pace of an order request of a REST call, by the exchange whose domain
// the host lies in and the request's method and path; null when the request
// is no place, amend or cancel.
const OrderPace* orderPaceOf(std::string_view method, std::string_view host, std::string_view path);
// The pace of the order socket requests of a market; null when its exchange keeps none.
const OrderPace* orderSocketPace(Exch market);
// The key an order request counts under: the value of its first header whose
// name holds "key" in any case (the API key), empty when none does.
std::string orderPaceKey(const HttpHeaders& headers);
// A reply's limit headers correct the counts: Binance's and Aster's used
// weight of the minute raises the host's (HostLimits::noteUsed); Bybit's
// "none left" on an order request holds its pace until the reset time the
// reply names (wall ms), at most a minute. Numbers that do not read change nothing.
void noteLimitHeaders(const std::string& url, const OrderPace* pace, std::string_view key,
                      const HttpHeaders& headers, int64_t wallNowMs);
