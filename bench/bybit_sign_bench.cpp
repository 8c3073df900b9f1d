// Times building and signing one Bybit order as the connector does (the JSON
// body of a futures limit order and the HMAC-SHA256 hex of timestamp + key +
// window + body under the connector's keyed signer) against a bare HMAC of
// the same signed text in the same run. Targets: under 5 us and at most 1.5x
// the bare HMAC.
#include <cstdio>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/markets.h"
#include "marketdata/exchange_helpers.h"
#include "paired_timing.h"
#include "venues/bybit_live.h"

namespace {

volatile std::size_t sink;

const std::string key = "XXXXXXXXXXXXXXXXXX";
const std::string secret = "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY";

SymbolInfo btc() {
    SymbolInfo s;
    parseMarket("BYF", s.market);
    s.symbol = "BTCUSDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 0.001;
    return s;
}

// The body of a reduce-only limit order, as the connector's limit writes it.
BodyText limitBody(const SymbolInfo& s, int i) {
    BodyText body = BybitLive::orderFields(s, i & 1, 0.5, 0, true);
    body.raw("orderType", "\"Limit\"");
    body.text("price", priceText(s.tick, s.sigDigits, s.maxDecimals, 101234.5));
    body.raw("timeInForce", "\"GTC\"");
    return body;
}

}  // namespace

int main() {
    const SymbolInfo s = btc();
    const BybitLive venue(key, secret);
    const std::string ts = "1700000000000";
    const std::string signedText = ts + key + "10000" + limitBody(s, 0).str();
    const Paired t = timePaired([&](int) { sink = hmacSha256Hex(secret, signedText).size(); },
                                [&](int i) {
                                    const BodyText body = limitBody(s, i);
                                    sink = venue.sign(ts, "10000", body.str()).size() + body.str().size();
                                },
                                10000);
    std::printf("bare HMAC-SHA256 of the signed text  %8.0f ns\n", t.base);
    std::printf("order body built and signed          %8.0f ns  ratio %5.2f  (targets <= 1.5 and < 5000 ns: %s)\n",
                t.work, t.ratio, t.ratio <= 1.5 && t.work < 5000 ? "met" : "MISSED");
    return 0;
}
