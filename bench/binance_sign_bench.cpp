// Times building and signing one Binance order request (ten parameters: the
// query text and its HMAC-SHA256 under the connector's keyed signer) against a
// bare HMAC of the same query in the same run, and an order-socket request
// (sorted, signed parameters written as one JSON text). Targets: the REST
// request under 5 us and at most 1.5x the bare HMAC; the socket request under
// 10 us. Times are the thread's CPU time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "core/json.h"
#include "marketdata/exchange_helpers.h"
#include "net/clock.h"
#include "net/hash.h"
#include "venues/binance_live.h"

namespace {

volatile std::size_t sink;

// The CPU time of this thread, ns: on a shared machine the time other loads
// take the core away counts against neither side.
double cpuNs() {
#ifdef CLOCK_THREAD_CPUTIME_ID
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0) return ts.tv_sec * 1e9 + ts.tv_nsec;
#endif
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Median over rounds of the time per call, in ns.
template <class F>
double nsPerCall(F&& f, int callsPerRound) {
    std::vector<double> rounds;
    for (int r = 0; r < 9; ++r) {
        const double t0 = cpuNs();
        for (int i = 0; i < callsPerRound; ++i) f(i);
        rounds.push_back((cpuNs() - t0) / callsPerRound);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

// The bare HMAC and the request side by side, a round of each in turn, so
// that both meet the same machine: the median time per call of each and the
// median of the rounds' ratios.
struct SideBySide {
    double bare = 0, request = 0, ratio = 0;
};
template <class Bare, class Request>
SideBySide sideBySide(Bare&& bare, Request&& request, int callsPerRound) {
    std::vector<double> bares, requests, ratios;
    for (int r = 0; r < 15; ++r) {
        double t0 = cpuNs();
        for (int i = 0; i < callsPerRound; ++i) bare(i);
        const double b = (cpuNs() - t0) / callsPerRound;
        t0 = cpuNs();
        for (int i = 0; i < callsPerRound; ++i) request(i);
        const double q = (cpuNs() - t0) / callsPerRound;
        bares.push_back(b);
        requests.push_back(q);
        ratios.push_back(q / b);
    }
    auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {median(bares), median(requests), median(ratios)};
}

BinanceLive::Params orderParams(int i) {
    return {{"symbol", "BTCUSDT"},   {"side", i & 1 ? "BUY" : "SELL"}, {"type", "LIMIT"},
            {"timeInForce", "GTC"},  {"quantity", "0.5"},              {"price", "101234.5"},
            {"reduceOnly", "true"},  {"newClientOrderId", "vd12345678"},  {"recvWindow", "10000"},
            {"timestamp", std::to_string(1700000000000LL + i)}};
}

}  // namespace

int main() {
    const std::string secret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
    const std::string query = queryString(orderParams(0));
    // The connector's key state, made once with the connector.
    const HmacSha256 signer(secret);
    const SideBySide rest = sideBySide([&](int) { sink = hmacSha256Hex(secret, query).size(); },
                                       [&](int i) { sink = BinanceLive::signedQuery(orderParams(i), signer).size(); },
                                       10000);
    const double socket = nsPerCall(
        [&](int i) {
            BinanceLive::Params p = orderParams(i);
            p.emplace_back("apiKey", "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A");
            J request = J::object({});
            request.set("id", J("1234567812"));
            request.set("method", J("order.place"));
            request.set("params", BinanceLive::wsParams(std::move(p), signer));
            sink = request.dump().size();
        },
        20000);
    std::printf("bare HMAC-SHA256 of the query   %8.0f ns\n", rest.bare);
    std::printf("REST order request built+signed %8.0f ns  ratio %5.2f  (targets <= 1.5 and < 5000 ns: %s)\n",
                rest.request, rest.ratio, rest.ratio <= 1.5 && rest.request < 5000 ? "met" : "MISSED");
    std::printf("socket order request            %8.0f ns  (target < 10000 ns: %s)\n", socket,
                socket < 10000 ? "met" : "MISSED");
    return 0;
}
