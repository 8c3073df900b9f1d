// The screener's costs in one run, each against a baseline measured in the
// same run: the trade scan of 10000 new events over 600 instruments of three
// markets with 1-hour histories (target: under 5 ms, at most 2x a reference
// that finds each event's window reference by a binary search over the same
// histories); one trade into the price store, lock uncontended (target:
// under 1 µs); the ticker scan over 800 HTX instruments (target: under
// 2 ms). A benchmark: it never fails on speed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "features/screener/scan_store.h"
#include "features/screener/scr_scan.h"

namespace {

using Clock = std::chrono::steady_clock;
using Rng = BenchRng;
double ms(Clock::duration d) { return benchMs(d); }
template <class F>
double best(int runs, F f) {
    return benchBest(runs, f);
}

constexpr std::int64_t t0 = 1700000000000;
constexpr std::int64_t hourMs = 3600000;
constexpr int instruments = 600;
constexpr int newEvents = 10000;

SymbolInfo row(Exch m, int i) {
    SymbolInfo s;
    s.market = m;
    s.symbol = "C" + std::to_string(i) + "USDT";
    s.base = "C" + std::to_string(i);
    s.quote = "USDT";
    return s;
}

// An hour of trades, one a second per instrument, through the store (its
// own thinning shapes the histories).
void fillHour(ScanStore& s, std::vector<SymbolInfo>& rows) {
    const Exch markets[3] = {0, 1, 2};
    for (int i = 0; i < instruments; ++i) rows.push_back(row(markets[i % 3], i));
    s.retentionMin = 60;
    Rng r;
    for (std::int64_t t = t0 - hourMs; t < t0; t += 1000)
        for (const SymbolInfo& x : rows) s.scanAddTrade(x, t + std::int64_t(r.next() % 900), 100 + r.unit(), 1, 1, 1);
}

}  // namespace

int main() {
    ScanStore store;
    std::vector<SymbolInfo> rows;
    fillHour(store, rows);
    ScrTemplate t;
    t.windowMin = 60;
    t.thresholdPct = 50;   // a scan that finds the references, not a flood of signals
    t.markets = {0, 1, 2};
    Rng r;
    for (int i = 0; i < newEvents; ++i)
        store.scanAddTrade(rows[r.next() % rows.size()], t0 + i / 10, 100 + r.unit(), 1, 1, 1);
    const std::int64_t from = store.lastSeq - newEvents;
    ScrSignals signals;
    const double scan = best(5, [&] {
        std::int64_t seq = from;
        signals.clear();
        scrScanTrades(store, t, t0 + 2000, seq, signals);
    });
    double sink = 0;
    const double reference = best(5, [&] {
        std::lock_guard lock(store.mu);
        const std::size_t start = store.events.size() - newEvents;
        for (std::size_t i = start; i < store.events.size(); ++i) {
            const ScanStore::Event& e = store.events[i];
            const ScanStore::Sym& sym = store.instruments.find(e.key)->second;
            const std::int64_t at = e.timeMs - hourMs;
            const auto it = std::lower_bound(sym.history.begin(), sym.history.end(), at,
                                             [](const ScanStore::Sample& s, std::int64_t v) { return s.timeMs < v; });
            if (it != sym.history.end()) sink += (e.price / it->price - 1) * 100;
        }
    });
    std::printf("scrScanTrades, %d new events over %d instruments of 3 markets, 1-hour histories: %.2f ms (target 5), "
                "binary-search reference %.2f ms, ratio %.2f (target 2)\n",
                newEvents, instruments, scan, reference, scan / reference);

    // One trade into the store, uncontended.
    constexpr int adds = 1000000;
    ScanStore fresh;
    fresh.retentionMin = 60;
    const auto a0 = Clock::now();
    for (int i = 0; i < adds; ++i) fresh.scanAddTrade(rows[i % rows.size()], t0 + i / 10, 100 + (i % 7), 1, 1, 1);
    const double addNs = ms(Clock::now() - a0) * 1e6 / adds;
    std::printf("scanAddTrade, lock uncontended: %.0f ns a trade (target 1000)\n", addNs);

    // The ticker scan over 800 HTX instruments polled every 3 s for an hour.
    ScanStore htx;
    htx.retentionMin = 60;
    std::vector<SymbolInfo> htxRows;
    for (int i = 0; i < 800; ++i) htxRows.push_back(row(24, i));
    for (std::int64_t at = t0 - hourMs; at < t0; at += 3000) {
        Tickers24 tick;
        for (const SymbolInfo& x : htxRows) tick[x.symbol] = {100 + r.unit(), 1e6 + double(at - t0), NAN};
        htx.scanAddTickers(24, at, tick, htxRows);
    }
    ScrTemplate th = t;
    th.markets = {24};
    ScrSignals htxSignals;
    const double tickers = best(5, [&] {
        htxSignals.clear();
        scrScanTickers(htx, th, t0, htxSignals);
    });
    std::printf("scrScanTickers over 800 HTX instruments: %.2f ms (target 2) (%zu)\n", tickers,
                static_cast<std::size_t>(sink != 0) + htxSignals.size() + signals.size());
    return 0;
}
