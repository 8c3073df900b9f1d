// The demo account's fill engine per trade: DemoAcc::onPrice with 100 resting
// orders over 10 symbols, against a plain scan of the same orders written
// here (the trigger test and nothing else). Prints ns per trade of both and
// the ratio; then a trade that fills one order (booking, fill hook, journal
// entry) beside the cost of that journal entry alone. A benchmark: it never
// fails on speed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "accounts/demo_acc.h"
#include "core/format.h"
#include "core/journal.h"
#include "core/markets.h"
#include "core/texts.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int symbolCount = 10;
constexpr int ordersPerSymbol = 10;
constexpr long tradesPerPass = 200000;
constexpr int fillsPerPass = 20000;

SymbolInfo coin(int i) {
    SymbolInfo s;
    s.market = 0;
    s.base = "C" + std::to_string(i);
    s.quote = "USDT";
    s.symbol = s.base + s.quote;
    s.tick = 0.1;
    s.step = 0.001;
    return s;
}

// Per symbol: buy limits 90..94, sell limits 116..119, one sell stop at 80;
// a trade at 100..110 triggers none of them.
void restOrders(DemoAcc& acc, const std::vector<SymbolInfo>& coins) {
    for (const SymbolInfo& s : coins) {
        for (int k = 0; k < 5; ++k) acc.limit(s, true, 90 + k, 1, Reduce::No);
        for (int k = 0; k < 4; ++k) acc.limit(s, false, 116 + k, 1, Reduce::No);
        acc.stop(s, false, 80, 1, 100, Reduce::No);
    }
}

double nsSince(Clock::time_point t0) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
}

// The trades: symbol i % 10, a price that moves inside 100..110.
double tradePrice(long i) { return 100 + static_cast<double>(i % 101) * 0.1; }

double runOnPrice(DemoAcc& acc, const std::vector<SymbolInfo>& coins) {
    const auto t0 = Clock::now();
    for (long i = 0; i < tradesPerPass; ++i) acc.onPrice(coins[i % symbolCount], tradePrice(i));
    return nsSince(t0) / tradesPerPass;
}

// The least a scan over the same orders must do: find the symbol's orders and
// test each against the trade.
double runPlainScan(const std::vector<DemoOrder>& orders, const std::vector<std::string>& keys, long& hits) {
    const auto t0 = Clock::now();
    for (long i = 0; i < tradesPerPass; ++i) {
        const std::string& key = keys[i % symbolCount];
        const double x = tradePrice(i);
        for (const DemoOrder& o : orders) {
            if (o.key != key) continue;
            const bool hit = o.stop ? (o.buy ? x >= o.price : x <= o.price) : (o.buy ? x <= o.price : x >= o.price);
            hits += hit;
        }
    }
    return nsSince(t0) / tradesPerPass;
}

// Each timed trade fills the one order placed before it (untimed), buys and
// sells in turn so the position stays small.
double runFills(DemoAcc& acc, const SymbolInfo& s) {
    double ns = 0;
    for (int i = 0; i < fillsPerPass; ++i) {
        const bool buy = i % 2 == 0;
        acc.limit(s, buy, 105, 1, Reduce::No);
        const auto t0 = Clock::now();
        acc.onPrice(s, 105);
        ns += nsSince(t0);
    }
    return ns / fillsPerPass;
}

// The fill's journal entry on its own: its text and the add.
double runEntries(Journal& j, const SymbolInfo& s) {
    double ns = 0;
    for (int i = 0; i < fillsPerPass; ++i) {
        const auto t0 = Clock::now();
        j.add(std::string("Исполнено ") + (i % 2 == 0 ? "BUY " : "SELL ") + symbolLabel(s) + " " + numStr(1) + " @ " +
                  priceText(s.tick, s.sigDigits, s.maxDecimals, 105),
              false, true, s.key());
        ns += nsSince(t0);
    }
    return ns / fillsPerPass;
}

// What a timed call costs with nothing inside.
double clockCost() {
    double ns = 0;
    for (int i = 0; i < fillsPerPass; ++i) {
        const auto t0 = Clock::now();
        ns += nsSince(t0);
    }
    return ns / fillsPerPass;
}

}  // namespace

int main() {
    std::vector<SymbolInfo> coins;
    std::vector<std::string> keys;
    for (int i = 0; i < symbolCount; ++i) {
        coins.push_back(coin(i));
        keys.push_back(coins.back().key());
    }
    Journal journal;
    long fills = 0;
    demoAcc.journal = &journal;
    demoAcc.onFill = [&fills](const std::string&, bool, double, double, double) { ++fills; };
    restOrders(demoAcc, coins);
    const std::vector<DemoOrder> copy = demoAcc.book;
    std::printf("resting orders: %zu over %d symbols\n", copy.size(), symbolCount);

    // Alternate passes, the fastest of each: the machine's other load then
    // weighs on both roads alike.
    long hits = 0;
    double own = 1e300, plain = 1e300;
    for (int pass = 0; pass < 4; ++pass) {
        own = std::min(own, runOnPrice(demoAcc, coins));
        plain = std::min(plain, runPlainScan(copy, keys, hits));
    }
    const bool untouched = demoAcc.book.size() == copy.size() && fills == 0 && hits == 0;
    std::printf("%-34s %10.1f ns\n", "onPrice, a trade that fills nothing", own);
    std::printf("%-34s %10.1f ns\n", "plain scan of the same orders", plain);
    std::printf("%-34s %9.2fx  (target: under 2000 ns and at most 4x)%s\n", "ratio onPrice / plain scan",
                own / plain, untouched ? "" : "  (an order filled: the rows measure something else)");

    const double timer = clockCost();
    double fill = 1e300, entry = 1e300;
    for (int pass = 0; pass < 3; ++pass) {
        fill = std::min(fill, runFills(demoAcc, coins[0]) - timer);
        entry = std::min(entry, runEntries(journal, coins[0]) - timer);
    }
    std::printf("%-34s %10.1f ns\n", "onPrice, a trade that fills one", fill);
    std::printf("%-34s %10.1f ns\n", "  its journal entry alone", entry);
    std::printf("%-34s %10.1f ns\n", "  the rest (booking, hook, scan)", fill - entry);
    demoAcc.journal = nullptr;
    demoAcc.onFill = nullptr;
    return 0;
}
