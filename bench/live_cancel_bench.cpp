// Two UI-thread paths of the live account's order management:
// - cancelling a ladder row of five orders (cancelRange: the orders leave the
//   order list, the cancel job is queued), beside a bare Worker::post of an
//   empty job; the account's queue is held shut while timed, the jobs run
//   between passes;
// - onPrice for a trade with 50 kept stops and takes of other symbols,
//   beside a plain scan of the same list written here.
// Prints ns per call and the ratios. A benchmark: it never fails on speed.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "accounts/live_acc.h"
#include "core/journal.h"
#include "core/markets.h"
#include "scripted_venue.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int rowsPerPass = 400;
constexpr int tradesPerPass = 20000;
constexpr int passes = 6;

double nsBetween(Clock::time_point t0, Clock::time_point t1) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
}

void release(Worker& w, Gate& gate) {
    std::atomic<bool> done{false};
    w.post([&done] { done = true; });
    gate.open();
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

SymbolInfo symbolOf(const char* code, const std::string& base) {
    SymbolInfo s;
    parseMarket(code, s.market);
    s.base = base;
    s.quote = "USDT";
    s.symbol = base + "USDT";
    s.tick = 0.1;
    s.step = 0.001;
    return s;
}

double timeRows(LiveAcc& acc, const SymbolInfo& s) {
    Worker& w = *acc.auxWorkerFor(s.market);
    Gate gate;
    w.post([&gate] { gate.wait(); });
    gate.arrived();
    double ns = 0;
    for (int i = 0; i < rowsPerPass; ++i) {
        {
            std::lock_guard<std::recursive_mutex> lock(acc.mu);
            std::vector<UOrder>& row = acc.ordersByKey[s.key()];
            row.clear();
            for (int k = 0; k < 5; ++k) {
                UOrder o;
                o.id = std::to_string(i) + "-" + std::to_string(k);
                o.buy = true;
                o.price = 100;
                o.qty = 0.1;
                row.push_back(o);
            }
        }
        const auto t0 = Clock::now();
        acc.cancelRange(s, 99.95, 100.05, false);
        ns += nsBetween(t0, Clock::now());
    }
    release(w, gate);
    std::lock_guard<std::recursive_mutex> lock(acc.mu);
    acc.cancelledIds.clear();
    acc.cancelSentAt.clear();
    acc.cancellingByKey.clear();
    return ns / rowsPerPass;
}

double timePosts(Worker& w) {
    Gate gate;
    w.post([&gate] { gate.wait(); });
    gate.arrived();
    const auto t0 = Clock::now();
    for (int i = 0; i < rowsPerPass; ++i) w.post([] {});
    const double ns = nsBetween(t0, Clock::now()) / rowsPerPass;
    release(w, gate);
    return ns;
}

double timeOnPrice(LiveAcc& acc, const SymbolInfo& s) {
    const auto t0 = Clock::now();
    for (int i = 0; i < tradesPerPass; ++i) acc.onPrice(s, 100 + (i % 7) * 0.1);
    return nsBetween(t0, Clock::now()) / tradesPerPass;
}

// What any walk of the kept orders costs: the key test and the trigger test
// of each entry.
double timeScan(const std::vector<KeptOrder>& kept, const std::string& key) {
    std::size_t hits = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < tradesPerPass; ++i) {
        const double x = 100 + (i % 7) * 0.1;
        for (const KeptOrder& k : kept)
            if (k.key == key && (k.order.buy ? x >= k.order.price : x <= k.order.price)) ++hits;
    }
    const double ns = nsBetween(t0, Clock::now()) / tradesPerPass;
    if (hits == 12345) std::printf(" ");
    return ns;
}

}  // namespace

int main() {
    const SymbolInfo s = symbolOf("BNF", "BTC");
    Journal journal;
    auto acc = std::make_unique<LiveAcc>(KeyStore{});
    acc->journal = &journal;
    acc->venueMaker = [](const KeySpec&, KeyStore&) -> std::unique_ptr<Venue> {
        return std::make_unique<ScriptedVenue>();
    };
    Worker bare;

    // 50 kept orders of other symbols: 25 stops and 25 takes, none of them
    // reachable by this symbol's trades.
    std::vector<KeptOrder> all;
    {
        std::lock_guard<std::recursive_mutex> lock(acc->mu);
        for (int i = 0; i < 50; ++i) {
            const SymbolInfo other = symbolOf("BNF", "C" + std::to_string(i));
            KeptOrder k = keptOrder(other.key(), "local" + std::to_string(i), i % 2 == 0, 100, 1);
            k.order.stop = i < 25;
            (i < 25 ? acc->keptStops : acc->keptTakes).push_back(k);
            all.push_back(k);
        }
    }

    double rowNs = 1e300, postNs = 1e300, priceNs = 1e300, scanNs = 1e300;
    for (int pass = 0; pass < passes; ++pass) {
        rowNs = std::min(rowNs, timeRows(*acc, s));
        postNs = std::min(postNs, timePosts(bare));
        priceNs = std::min(priceNs, timeOnPrice(*acc, s));
        scanNs = std::min(scanNs, timeScan(all, s.key()));
    }
    std::printf("%-48s %10.1f ns\n", "cancelRange of a row of five, call to job", rowNs);
    std::printf("%-48s %10.1f ns\n", "Worker::post of an empty job", postNs);
    std::printf("%-48s %9.2fx  (target: row under 15000 ns)\n", "ratio row / bare post", rowNs / postNs);
    std::printf("%-48s %10.1f ns\n", "onPrice, 50 kept orders of other symbols", priceNs);
    std::printf("%-48s %10.1f ns\n", "plain scan of the same 50", scanNs);
    std::printf("%-48s %9.2fx  (target: onPrice under 2000 ns)\n", "ratio onPrice / scan", priceNs / scanNs);
    acc.reset();
    return 0;
}
