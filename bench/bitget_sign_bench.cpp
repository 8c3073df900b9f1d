// Times building and signing one Bitget futures order (the one-way reduce-only
// limit body written as compact JSON, the text to sign and its Base64
// HMAC-SHA256 under the connector's key state) against a bare HMAC-SHA256 of
// the same text in the same run.
// Targets: under 5 us and at most 1.5x the bare HMAC.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/markets.h"
#include "net/hash.h"
#include "venues/bitget_live.h"

namespace {

volatile std::size_t sink;

// Median over rounds of the time per call, in ns.
template <class F>
double nsPerCall(F&& f, int callsPerRound) {
    std::vector<double> rounds;
    for (int r = 0; r < 9; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < callsPerRound; ++i) f(i);
        const auto t1 = std::chrono::steady_clock::now();
        rounds.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / callsPerRound);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

// What the connector sends and signs for the order: the body built, written
// and signed by its own routines.
std::string signedOrder(const BitgetLive& v, const SymbolInfo& s, int i) {
    J body = bitgetOrderBody(s, i & 1, 0.01);
    body.set("reduceOnly", J("YES"));
    bitgetLimitFill(s, 65000.5 + (i & 7) * 0.1)(body);
    const std::string text = BitgetLive::bodyText(body);
    return text + v.signature(std::to_string(1700000000000LL + i), "POST", "/api/v2/mix/order/place-order", "", text);
}

}  // namespace

int main() {
    const std::string secret = "b6f5a2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f";
    SymbolInfo s;
    parseMarket("BGF", s.market);
    s.symbol = "USDT-FUTURES:BTCUSDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 0.001;
    J body = bitgetOrderBody(s, false, 0.01);
    body.set("reduceOnly", J("YES"));
    bitgetLimitFill(s, 65000.5)(body);
    const std::string text =
        BitgetLive::prehash("1700000000000", "POST", "/api/v2/mix/order/place-order", "", body.dump());
    const Bytes key = bytesOf(secret), message = bytesOf(text);
    const double bare = nsPerCall([&](int) { sink = hmac(false, key, message).size(); }, 20000);
    const BitgetLive v("key", secret, "passphrase");
    const double order = nsPerCall([&](int i) { sink = signedOrder(v, s, i).size(); }, 20000);
    std::printf("text signed: %zu bytes\n", text.size());
    std::printf("bare HMAC-SHA256 of the text       %8.0f ns\n", bare);
    std::printf("order body built + Base64 signed   %8.0f ns  ratio %5.2f  (targets <= 1.5 and < 5000 ns: %s)\n",
                order, order / bare, order / bare <= 1.5 && order < 5000 ? "met" : "MISSED");
    return 0;
}
