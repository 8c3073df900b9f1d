// The socket-fed account state on its hot paths: hasRecent of a symbol with
// 50 orders (the live account's read instead of a REST request), beside a
// baseline of the same run: copying 50 orders under a mutex; setOrder of one
// report (the private stream's write); reconcile of a REST list of 50 orders.
// Prints nanoseconds per call and the ratio; a benchmark: it never fails on
// speed. Targets: hasRecent under 2 µs and at most 3x the baseline, setOrder
// under 300 ns, reconcile under 20 µs.

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/fast_model.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int orderCount = 50;
constexpr int passes = 20000;

double nsSince(Clock::time_point t0, int n) {
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / n;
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

}  // namespace

int main() {
    Exch bnf = 0;
    parseMarket("BNF", bnf);
    FastModel& f = fastModel();
    std::int64_t now = 1'700'000'000'000;
    f.clock = [&now] { return now; };
    f.streamUp[bnf] = f.ordersOk[bnf] = f.positionsOk[bnf] = true;
    const std::vector<UOrder> book = bookOf(1000);
    f.reconcile(bnf, "BTCUSDT", book, now);

    // Baseline: a plain copy of 50 orders under a mutex.
    std::mutex mu;
    std::vector<UOrder> copy;
    auto t0 = Clock::now();
    for (int i = 0; i < passes; ++i) {
        std::lock_guard<std::mutex> lock(mu);
        copy = book;
    }
    const double baseNs = nsSince(t0, passes);

    std::vector<UOrder> out;
    t0 = Clock::now();
    int answered = 0;
    for (int i = 0; i < passes; ++i) answered += f.hasRecent(bnf, "BTCUSDT", out);
    const double recentNs = nsSince(t0, passes);

    t0 = Clock::now();
    for (int i = 0; i < passes; ++i)
        f.setOrder(bnf, "BTCUSDT", book[i % orderCount].id, true, 100 - (i % 7) * 0.1, 1 + i % 3);
    const double setNs = nsSince(t0, passes);

    constexpr int reconcilePasses = 2000;
    t0 = Clock::now();
    for (int i = 0; i < reconcilePasses; ++i) {
        now += 5000;
        f.reconcile(bnf, "BTCUSDT", book, now);
    }
    const double reconcileNs = nsSince(t0, reconcilePasses);

    std::printf("fast model, %d orders (%d of %d reads answered)\n", orderCount, answered, passes);
    std::printf("  baseline copy under a mutex  %8.0f ns\n", baseNs);
    std::printf("  hasRecent                    %8.0f ns  (%.2fx the baseline; target under 2000 ns and 3x)\n",
                recentNs, recentNs / baseNs);
    std::printf("  setOrder of one report       %8.0f ns  (target under 300 ns)\n", setNs);
    std::printf("  reconcile of 50 orders       %8.0f ns  (target under 20000 ns)\n", reconcileNs);
    return 0;
}
