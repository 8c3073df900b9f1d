// A Binance futures limit order from LiveAcc::limit to the transport (the
// account's queue, its worker, the real connector signing it, restHook
// answering at once), with the order pacer under its limit and with the
// pacer bypassed as the baseline, in alternating passes of the same run; and
// the pacer's own pass alone (the request's pace found by its method and url,
// and counted). Prints the fastest ns per order of each, the median of the
// pairs' ratios and the pass's ns. A benchmark: it never fails on speed.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/live_acc.h"
#include "bench_symbols.h"
#include "core/journal.h"
#include "core/markets.h"
#include "net/clock.h"
#include "net/host_limits.h"
#include "net/order_pacer.h"
#include "venues/binance_live.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ordersPerPass = 250;  // under the 300 per 10 s
constexpr int passes = 24;
constexpr int pacerPassesPerRound = 250;
constexpr int pacerRounds = 40;

std::atomic<int> placed{0};
std::atomic<int64_t> lastPlacedNs{0};

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// ns per order from the first LiveAcc::limit until the last order reached
// the transport.
double timeOrders(LiveAcc& acc, const SymbolInfo& s, bool paced, int round) {
    OrderPacer::instance().forgetAll();
    HostLimits::instance().forgetAll();
    OrderPacer::instance().setEnabled(paced);
    placed = 0;
    const int64_t t0 = steadyNs();
    // Prices of their own each pass: no order is one already in flight.
    for (int i = 0; i < ordersPerPass; ++i)
        acc.limit(s, i % 2 == 0, 1000 + round * ordersPerPass * 0.1 + i * 0.1, 0.5, Reduce::No);
    while (placed.load() < ordersPerPass) std::this_thread::yield();
    const double ns = static_cast<double>(lastPlacedNs.load() - t0) / ordersPerPass;
    // The records stay until a refresh settles them; none runs here.
    std::lock_guard<std::recursive_mutex> lock(acc.mu);
    acc.pends.clear();
    return ns;
}

double timePacerPasses(const std::string& url) {
    OrderPacer::instance().forgetAll();
    OrderPacer::instance().setEnabled(true);
    const int64_t t0 = steadyNs();
    for (int i = 0; i < pacerPassesPerRound; ++i) const PacedOrder paced("POST", url, "key");
    return static_cast<double>(steadyNs() - t0) / pacerPassesPerRound;
}

}  // namespace

int main() {
    restSleepHook = [](int64_t) {};
    clockLogHook = [](const std::string&) {};
    restHook = [](const std::string& method, const std::string& url, const HttpHeaders&, const std::string&,
                  const std::string&) {
        if (method == "POST" && url.find("/fapi/v1/order?") != std::string::npos) {
            lastPlacedNs = steadyNs();
            placed.fetch_add(1);
            return HttpReply{200, R"({"orderId":1,"status":"NEW"})"};
        }
        return HttpReply{200, "[]"};
    };
    const SymbolInfo s = bnfBtcUsdt();

    Journal journal;
    auto acc = std::make_unique<LiveAcc>(KeyStore{});
    acc->journal = &journal;
    acc->venueMaker = [](const KeySpec&, KeyStore&) -> std::unique_ptr<Venue> {
        return std::make_unique<BinanceLive>("key", "secret", false);
    };
    const std::string url = "https://fapi.binance.com/fapi/v1/order";

    // Alternate passes, the fastest of each: the machine's other load then
    // weighs on both alike. The first pass also builds the queue and the
    // connector.
    // The ratio is the median of the pairs' own ratios, each pair run back
    // to back (the worker's wake-ups weigh on single passes).
    double bypassed = 1e300, paced = 1e300, pass = 1e300;
    std::vector<double> ratios;
    int round = 0;
    timeOrders(*acc, s, false, round++);
    for (int p = 0; p < passes; ++p) {
        const double b = timeOrders(*acc, s, false, round++);
        const double w = timeOrders(*acc, s, true, round++);
        bypassed = std::min(bypassed, b);
        paced = std::min(paced, w);
        ratios.push_back(w / b);
    }
    std::sort(ratios.begin(), ratios.end());
    const double ratio = ratios[ratios.size() / 2];
    for (int r = 0; r < pacerRounds; ++r) pass = std::min(pass, timePacerPasses(url));
    std::printf("%-52s %10.1f ns\n", "LiveAcc::limit to the transport, pacer bypassed", bypassed);
    std::printf("%-52s %10.1f ns\n", "LiveAcc::limit to the transport, paced", paced);
    std::printf("%-52s %9.3fx  (target: at most 1.1)\n", "ratio paced / bypassed (median of pairs)", ratio);
    std::printf("%-52s %10.1f ns  (target: under 200)\n", "pacer's pass under the limit", pass);
    acc.reset();
    return 0;
}
