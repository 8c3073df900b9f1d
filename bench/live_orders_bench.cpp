// The live account's order list as a ladder reads it on every paint:
// LiveAcc::orders of a symbol with 50 cached exchange orders, 5 orders kept by
// the program and 5 in flight, with a reduce-only send and a whole-position
// stop-loss to mark, among 20 other symbols' caches. Beside it the least such
// a read must do: copying 60 orders out under a mutex. Prints ns per call of
// both and the ratio. A benchmark: it never fails on speed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/live_acc.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int callsPerPass = 20000;
constexpr int otherSymbols = 20;
constexpr int cachedOrders = 50;

SymbolInfo coin(int i) {
    SymbolInfo s;
    s.market = 0;
    s.base = "C" + std::to_string(i);
    s.quote = "USDT";
    s.symbol = s.base + s.quote;
    s.tick = 0.01;
    s.step = 0.001;
    return s;
}

UOrder order(const std::string& id, bool buy, double price, bool stop) {
    UOrder o;
    o.id = id;
    o.buy = buy;
    o.price = price;
    o.qty = 1.5;
    o.stop = stop;
    return o;
}

// 25 buys below 100 and 25 sells above, the last sell a stop; the symbol's
// cached position is long.
std::vector<UOrder> exchangeOrders(int seed) {
    std::vector<UOrder> v;
    for (int k = 0; k < cachedOrders; ++k) {
        const bool buy = k < cachedOrders / 2;
        const double price = buy ? 99.0 - k * 0.1 : 101.0 + (k - cachedOrders / 2) * 0.1;
        v.push_back(order(std::to_string(seed * 1000 + k) + "1234567890", buy, price, k == cachedOrders - 1));
    }
    return v;
}

void fill(LiveAcc& a, const std::vector<SymbolInfo>& coins) {
    std::lock_guard<std::recursive_mutex> lock(a.mu);
    for (int i = 0; i < static_cast<int>(coins.size()); ++i) {
        const std::string key = coins[i].key();
        a.ordersByKey[key] = exchangeOrders(i);
        AccPos p;
        p.qty = 2;
        p.entry = 100;
        p.valid = true;
        a.posByKey[key] = p;
        for (int k = 0; k < 3; ++k)
            a.keptStops.push_back({key, order("local" + std::to_string(i * 10 + k), false, 95 - k, true)});
        for (int k = 0; k < 2; ++k)
            a.keptTakes.push_back({key, order("take" + std::to_string(i * 10 + k), false, 110 + k, false)});
        for (int k = 0; k < 5; ++k) {
            LiveAcc::Pend pend;
            pend.key = key;
            pend.order = order("pending" + std::to_string(i * 10 + k), true, 97 - k, false);
            pend.order.pending = true;
            a.pends.push_back(pend);
        }
        // A reduce-only send that matches the first sell (kept whatever its
        // age) and a stop-loss at the cached stop's price.
        a.reduceSends[key] = {{false, 101.0, 0}};
        a.slPriceByKey[key] = 101.0 + (cachedOrders / 2 - 1) * 0.1;
    }
}

double nsSince(Clock::time_point t0) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
}

double runOrders(LiveAcc& a, const SymbolInfo& s, std::size_t& sink) {
    const auto t0 = Clock::now();
    for (int i = 0; i < callsPerPass; ++i) sink += a.orders(s).size();
    return nsSince(t0) / callsPerPass;
}

double runPlainCopy(std::mutex& mu, const std::vector<UOrder>& held, std::size_t& sink) {
    const auto t0 = Clock::now();
    for (int i = 0; i < callsPerPass; ++i) {
        std::vector<UOrder> out;
        {
            std::lock_guard<std::mutex> lock(mu);
            out = held;
        }
        sink += out.size();
    }
    return nsSince(t0) / callsPerPass;
}

}  // namespace

int main() {
    std::vector<SymbolInfo> coins;
    for (int i = 0; i <= otherSymbols; ++i) coins.push_back(coin(i));
    const SymbolInfo& s = coins[otherSymbols / 2];

    LiveAcc acc{KeyStore{}};
    fill(acc, coins);
    const std::vector<UOrder> listed = acc.orders(s);
    int reduce = 0, whole = 0;
    for (const UOrder& o : listed) {
        reduce += o.reduce;
        whole += o.whole;
    }
    std::printf("orders listed: %zu (reduce-marked %d, whole-position stop %d)\n", listed.size(), reduce, whole);

    std::mutex mu;
    const std::vector<UOrder> held = listed;
    std::size_t sink = 0;
    // Alternate passes, the fastest of each: the machine's other load then
    // weighs on both roads alike.
    double own = 1e300, plain = 1e300;
    for (int pass = 0; pass < 5; ++pass) {
        own = std::min(own, runOrders(acc, s, sink));
        plain = std::min(plain, runPlainCopy(mu, held, sink));
    }
    std::printf("%-40s %10.1f ns  (target: under 10000 ns)\n", "LiveAcc::orders, 50 + 5 kept + 5 in flight", own);
    std::printf("%-40s %10.1f ns\n", "copy of 60 orders under a mutex", plain);
    std::printf("%-40s %9.2fx\n", "ratio orders / plain copy", own / plain);
    std::printf("(%zu)\n", sink % 7);
    return 0;
}
