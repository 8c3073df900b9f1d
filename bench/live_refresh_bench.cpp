// The live account's refresh of one symbol with 50 open orders, read from a
// scripted exchange that answers at once: the whole refreshNow, the exchange
// reads alone, and what is left (the cache update under the account lock,
// which the ladder painter waits on, plus a little preparation outside it),
// beside a baseline of the same run: copying 50 orders under a mutex. Also
// the case where all 50 orders are replaced at once (50 journal entries). Prints
// microseconds per refresh and the ratios; a benchmark: it never fails on
// speed.

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/live_acc.h"
#include "core/journal.h"
#include "core/markets.h"
#include "scripted_venue.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int orderCount = 50;
constexpr int passes = 20000;
constexpr int fillPasses = 2000;

double usSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

std::vector<UOrder> bookOf(int firstId) {
    std::vector<UOrder> b;
    for (int i = 0; i < orderCount; ++i) {
        UOrder o;
        o.id = std::to_string(firstId + i) + "0123456789";
        o.buy = i % 2 == 0;
        o.price = o.buy ? 100 - i * 0.1 : 101 + i * 0.1;
        o.qty = 0.5 + i;
        b.push_back(o);
    }
    return b;
}

// Steady state: the same 50 orders every read.
double baselineCopy(const std::vector<UOrder>& book) {
    std::mutex mu;
    std::vector<UOrder> cache;
    const auto t0 = Clock::now();
    for (int i = 0; i < passes; ++i) {
        std::lock_guard<std::mutex> lock(mu);
        cache = book;
    }
    return usSince(t0) / passes;
}

}  // namespace

int main() {
    Exch bnf = 0;
    parseMarket("BNF", bnf);
    SymbolInfo s;
    s.market = bnf;
    s.symbol = "BTCUSDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 0.001;

    Journal journal;
    LiveAcc acc(KeyStore{});
    acc.journal = &journal;
    std::vector<UOrder> book = bookOf(1000);
    ScriptedVenue* venue = nullptr;
    acc.venueMaker = [&](const KeySpec&, KeyStore&) -> std::unique_ptr<Venue> {
        auto v = std::make_unique<ScriptedVenue>();
        v->onOpenOrders = [&](const SymbolInfo&) { return book; };
        v->onPosition = [](const SymbolInfo&) {
            VenuePos p;
            p.qty = 1;
            p.entry = 100;
            p.mark = 100.5;
            return p;
        };
        venue = v.get();
        return v;
    };
    acc.refreshNow(s, true, false);   // builds the connector, first read

    // The exchange reads alone, as refreshNow makes them.
    const auto tr = Clock::now();
    for (int i = 0; i < passes; ++i) {
        std::vector<UOrder> list = venue->openOrders(s);
        (void)venue->ordersReadAt(s);
        (void)venue->position(s);
    }
    const double readUs = usSince(tr) / passes;

    const auto tf = Clock::now();
    for (int i = 0; i < passes; ++i) acc.refreshNow(s, true, false);
    const double fullUs = usSince(tf) / passes;

    const double baseUs = baselineCopy(book);
    const double heldUs = fullUs - readUs;

    // Every read replaces all 50 orders: 50 journal entries per refresh.
    const std::vector<UOrder> a = bookOf(1000), b = bookOf(5000);
    const auto tc = Clock::now();
    for (int i = 0; i < fillPasses; ++i) {
        book = i % 2 ? a : b;
        acc.refreshNow(s, true, false);
    }
    const double churnUs = usSince(tc) / fillPasses - readUs;

    std::printf("refreshNow, 50 orders unchanged: %.2f us per refresh (exchange reads %.2f us)\n", fullUs, readUs);
    std::printf("  cache update (under the account lock, with its preparation): %.2f us; target under 50 us\n",
                heldUs);
    std::printf("  baseline, copying 50 orders under a mutex: %.3f us; ratio %.1f\n", baseUs, heldUs / baseUs);
    std::printf("refreshNow, all 50 orders replaced: cache update %.2f us (ratio %.1f to the baseline)\n", churnUs,
                churnUs / baseUs);
    return 0;
}
