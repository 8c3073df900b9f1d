#include "list_replies.h"
#include "marketdata/fetch_test_kit.h"

namespace {

const Replies mexcFutures = testlists::keyedReplies("mexc_futures");

const Replies mexcSpot = testlists::keyedReplies("mexc_spot");

}  // namespace

TEST(FetchMexc, FuturesRows) {
    FakeRest rest{mexcFutures};
    expectRows(fetchMexc(rest.get(), false), marketByCode("MXF"),
               {
                   {.symbol = "BTC_USDT", .base = "BTC", .quote = "USDT", .tick = 0.1, .step = 0.0001, .last = 60000,
                    .vol = 5e8, .chg = 1.23, .mult = 0.0001},
                   // Without "state" the contract trades.
                   {.symbol = "ETH_USDT", .base = "ETH", .quote = "USDT", .tick = 0.01, .step = 0.02, .mult = 0.01},
               });
}

TEST(FetchMexc, SpotRowsInDollars) {
    FakeRest rest{mexcSpot};
    expectRows(fetchMexc(rest.get(), true), marketByCode("MXS"),
               {
                   {.symbol = "ETHBTC", .base = "ETH", .quote = "BTC", .tick = 0.000001, .step = 0.0001,
                    .minValue = 1, .last = 0.05, .vol = 600000, .chg = -2},
                   // A numeric status 1 trades as the text "1" does.
                   {.symbol = "BTCUSDT", .base = "BTC", .quote = "USDT", .tick = 0.01, .step = 0.000001,
                    .minValue = 1, .last = 60000, .vol = 1000000, .chg = 1, .st = true},
               });
}

TEST(FetchMexc, EveryRequestMatters) {
    expectEveryRequestMatters([](FakeRest& r) { return fetchMexc(r.get(), false); }, mexcFutures,
                              exchangeHost(marketByCode("MXF"), HostRole::Rest), {"/api/v1/contract/ticker"},
                              R"({"success":false,"code":1002,"message":"Contract not allow"})");
    expectEveryRequestMatters([](FakeRest& r) { return fetchMexc(r.get(), true); }, mexcSpot,
                              exchangeHost(marketByCode("MXS"), HostRole::Rest), {"/api/v3/ticker/24hr"},
                              R"({"code":-1121,"msg":"Invalid symbol."})");
}
