// Times building and signing one Binance order request (ten parameters: the
// query text and its HMAC-SHA256 under the connector's keyed signer) against a
// bare HMAC of the same query in the same run, and an order-socket request
// (sorted, signed parameters written as one JSON text). Targets: the REST
// request under 5 us and at most 1.5x the bare HMAC; the socket request under
// 10 us. Times are the thread's CPU time.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/json.h"
#include "marketdata/exchange_helpers.h"
#include "net/clock.h"
#include "net/hash.h"
#include "paired_timing.h"
#include "venues/binance_live.h"

namespace {

volatile std::size_t sink;

// Median over rounds of the time per call, in ns.
template <class F>
double nsPerCall(F&& f, int callsPerRound) {
    std::vector<double> rounds;
    for (int r = 0; r < 9; ++r) {
        const double t0 = threadCpuNs();
        for (int i = 0; i < callsPerRound; ++i) f(i);
        rounds.push_back((threadCpuNs() - t0) / callsPerRound);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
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
    const Paired rest = timePaired([&](int) { sink = hmacSha256Hex(secret, query).size(); },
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
    std::printf("bare HMAC-SHA256 of the query   %8.0f ns\n", rest.base);
    std::printf("REST order request built+signed %8.0f ns  ratio %5.2f  (targets <= 1.5 and < 5000 ns: %s)\n",
                rest.work, rest.ratio, rest.ratio <= 1.5 && rest.work < 5000 ? "met" : "MISSED");
    std::printf("socket order request            %8.0f ns  (target < 10000 ns: %s)\n", socket,
                socket < 10000 ? "met" : "MISSED");
    return 0;
}
