// Times an HTX request signature as the connector makes it (the caller's two
// parameters with the four authentication pairs sorted and encoded, the text
// of method, host, path and query, the keyed HMAC-SHA256 and its Base64)
// against a bare HMAC-SHA256 of the same signed text in the same run.
// Targets: under 5 us and at most 2x the bare HMAC.
#include <cstdio>
#include <string>
#include <vector>

#include "net/hash.h"
#include "paired_timing.h"
#include "venues/htx_live.h"

namespace {

volatile std::size_t sink;

const std::string key = "e2xxxxxx-99xxxxxx-84xxxxxx-7xxxx";
const std::string secret = "b0xxxxxx-c6xxxxxx-94xxxxxx-dxxxx";

}  // namespace

int main() {
    const HtxLive venue(key, secret);
    const std::string time = "2023-11-14T22:13:20";
    const HtxLive::Params params = {{"symbol", "btcusdt"}, {"account-id", "10000001"}};
    const std::string signedText = HtxLive::signText("GET", "api.huobi.pro", "/v1/order/openOrders",
                                                     HtxLive::signedQuery(params, key, time));
    const Bytes secretBytes = bytesOf(secret);
    const Paired t = timePaired([&](int) { sink = hmac(false, secretBytes, bytesOf(signedText)).size(); },
                                [&](int) {
                                    const std::string query = HtxLive::signedQuery(params, key, time);
                                    const std::string text =
                                        HtxLive::signText("GET", "api.huobi.pro", "/v1/order/openOrders", query);
                                    sink = venue.signature(text).size() + query.size();
                                },
                                10000);
    std::printf("bare HMAC-SHA256 of the signed text        %8.0f ns\n", t.base);
    std::printf("6-parameter query sorted, encoded, signed  %8.0f ns  ratio %5.2f  (targets <= 2 and < 5000 ns: %s)\n",
                t.work, t.ratio, t.ratio <= 2 && t.work < 5000 ? "met" : "MISSED");
    return 0;
}
