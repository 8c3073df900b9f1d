// Times building and signing one Bitget futures order (the one-way reduce-only
// limit body written straight to its compact JSON text in the thread's reused
// buffer, the parts of the text to sign fed to the HMAC-SHA256 under the
// connector's key state one after the other, its Base64 written into a fixed
// array) against a bare HMAC-SHA256 of the same text in the same run.
// Targets: under 5 us and at most 1.5x the bare HMAC.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/markets.h"
#include "net/hash.h"
#include "paired_timing.h"
#include "venues/bitget_live.h"

namespace {

volatile std::size_t sink;

// What the connector sends and signs for the order: the body built, written
// and signed by its own routines.
std::size_t signedOrder(const BitgetLive& v, const SymbolInfo& s, int i) {
    BodyText body = bitgetOrderBody(s, i & 1, 0.01);
    body.add("reduceOnly", "YES");
    bitgetLimitFill(s, 65000.5 + (i & 7) * 0.1)(body);
    const std::string& text = body.str();
    const BitgetLive::Sign sign =
        v.signature(std::to_string(1700000000000LL + i), "POST", "/api/v2/mix/order/place-order", "", text);
    return static_cast<unsigned char>(sign[i % sign.size()]) + text.size();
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
    BodyText body = bitgetOrderBody(s, false, 0.01);
    body.text("reduceOnly", "YES");
    bitgetLimitFill(s, 65000.5)(body);
    const std::string text =
        BitgetLive::prehash("1700000000000", "POST", "/api/v2/mix/order/place-order", "", body.str());
    const Bytes key = bytesOf(secret), message = bytesOf(text);
    const BitgetLive v("key", secret, "passphrase");
    const Paired t = timePaired([&](int) { sink = hmac(false, key, message).size(); },
                                [&](int i) { sink = signedOrder(v, s, i); }, 10000);
    std::printf("text signed: %zu bytes\n", text.size());
    std::printf("bare HMAC-SHA256 of the text       %8.0f ns\n", t.base);
    std::printf("order body built + Base64 signed   %8.0f ns  ratio %5.2f  (targets <= 1.5 and < 5000 ns: %s)\n",
                t.work, t.ratio, t.ratio <= 1.5 && t.work < 5000 ? "met" : "MISSED");
    return 0;
}
