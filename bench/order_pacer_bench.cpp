// A Binance futures limit order from BinanceLive::limit to the transport
// (restHook answering at once), with the order pacer under its limit and
// with the pacer bypassed as the baseline, and the pacer's own pass alone.
// Prints ns per order of each and the ratio. A benchmark: it never fails on
// speed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "net/clock.h"
#include "net/exchanges.h"
#include "net/host_limits.h"
#include "net/order_pacer.h"
#include "venues/binance_live.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ordersPerPass = 250;  // under the 300 per 10 s
constexpr int passes = 8;

double nsSince(Clock::time_point t0) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
}

double timeOrders(BinanceLive& v, const SymbolInfo& s, bool paced) {
    OrderPacer::instance().forgetAll();
    HostLimits::instance().forgetAll();
    OrderPacer::instance().setEnabled(paced);
    const auto t0 = Clock::now();
    for (int i = 0; i < ordersPerPass; ++i) v.limit(s, i % 2 == 0, 100 + (i % 50) * 0.1, 0.5, false);
    return nsSince(t0) / ordersPerPass;
}

double timePasses(const OrderPace& pace) {
    OrderPacer::instance().forgetAll();
    OrderPacer::instance().setEnabled(true);
    const auto t0 = Clock::now();
    for (int i = 0; i < ordersPerPass; ++i) OrderPacer::instance().pass(pace, "key");
    return nsSince(t0) / ordersPerPass;
}

}  // namespace

int main() {
    restSleepHook = [](int64_t) {};
    clockLogHook = [](const std::string&) {};
    restHook = [](const std::string&, const std::string&, const HttpHeaders&, const std::string&,
                  const std::string&) { return HttpReply{200, R"({"orderId":1})"}; };
    SymbolInfo s;
    parseMarket("BNF", s.market);
    s.symbol = "BTCUSDT";
    s.tick = 0.1;
    s.step = 0.001;
    BinanceLive v("key", "secret", false);
    const OrderPace* pace = orderPaceOf("POST", "fapi.binance.com", "/fapi/v1/order");
    if (!pace) return 1;
    double best[3] = {1e18, 1e18, 1e18};
    for (int p = 0; p < passes; ++p) {
        best[0] = std::min(best[0], timeOrders(v, s, false));
        best[1] = std::min(best[1], timeOrders(v, s, true));
        best[2] = std::min(best[2], timePasses(*pace));
    }
    std::printf("binance futures limit to the transport: %.0f ns bypassed, %.0f ns paced, ratio %.3f (at most 1.1)\n",
                best[0], best[1], best[1] / best[0]);
    std::printf("pacer pass under the limit: %.0f ns (under 200)\n", best[2]);
    return 0;
}
