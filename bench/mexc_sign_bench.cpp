// Times a MEXC contract signature as the connector makes it (a parameter
// list sorted by key and value, written as its query, then the HMAC-SHA256
// hex of key + time + query under the connector's keyed signer) against a
// bare HMAC of the same signed text in the same run. Targets: under 5 us and
// at most 2x the bare HMAC.
#include <cstdio>
#include <string>
#include <vector>

#include "marketdata/exchange_helpers.h"
#include "paired_timing.h"
#include "venues/mexc_live.h"

namespace {

volatile std::size_t sink;

const std::string key = "mx0vglXXXXXXXXXXXX";
const std::string secret = "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY";

// A plan-order list read as the connector asks it, in its given order.
const MexcLive::Params params = {{"symbol", "BTC_USDT"},        {"states", "1"},
                                 {"page_size", "100"},          {"page_num", "1"},
                                 {"start_time", "1700000000000"}, {"end_time", "1700086400000"}};

}  // namespace

int main() {
    const MexcLive venue(key, secret);
    const std::string ts = "1700000000000";
    const std::string signedText = key + ts + MexcLive::sortedQuery(params);
    // The connector signs the list it is given (sorted through pointers, the
    // list itself not copied).
    const Paired t = timePaired([&](int) { sink = hmacSha256Hex(secret, signedText).size(); },
                                [&](int) {
                                    const std::string query = MexcLive::sortedQuery(params);
                                    sink = venue.sign(ts, query).size() + query.size();
                                },
                                10000);
    std::printf("bare HMAC-SHA256 of the signed text  %8.0f ns\n", t.base);
    std::printf("parameters sorted, written, signed   %8.0f ns  ratio %5.2f  (targets <= 2 and < 5000 ns: %s)\n",
                t.work, t.ratio, t.ratio <= 2 && t.work < 5000 ? "met" : "MISSED");
    return 0;
}
