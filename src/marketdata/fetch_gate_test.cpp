#include "list_replies.h"
#include "marketdata/fetch_test_kit.h"

namespace {

const Replies gateFutures = testlists::keyedReplies("gate_futures");

const Replies gateSpot = testlists::keyedReplies("gate_spot");

const std::string gateError = R"({"label":"INVALID_PARAM_VALUE","message":"invalid settle"})";

}  // namespace

TEST(FetchGate, FuturesRows) {
    FakeRest rest{gateFutures};
    expectRows(fetchGate(rest.get(), false), marketByCode("GTF"),
               {
                   {.symbol = "BTC_USDT", .base = "BTC", .quote = "USDT", .tick = 0.1, .step = 0.0001,
                    .minValue = 0.01, .last = 60001, .vol = 123456, .chg = 1.5, .mult = 0.0001, .minQty = 0.0001},
                   // No "status" key: listed; "order_size_min" 0 still needs one contract.
                   {.symbol = "ETH_USDT", .base = "ETH", .quote = "USDT", .tick = 0.05, .step = 0.001,
                    .minValue = 0.01, .last = 3000, .mult = 0.001, .minQty = 0.001},
                   // A name without "_" is its own base, quoted in USDT; a multiplier of 0 is 1.
                   {.symbol = "ODD", .base = "ODD", .quote = "USDT", .tick = 0.01, .step = 1, .minValue = 0.01,
                    .vol = 50, .chg = -3, .mult = 1, .minQty = 3},
               });
}

TEST(FetchGate, SpotRowsInDollars) {
    FakeRest rest{gateSpot};
    expectRows(fetchGate(rest.get(), true), marketByCode("GTS"),
               {
                   {.symbol = "ETH_BTC", .base = "ETH", .quote = "BTC", .tick = 0.00001, .step = 0.001,
                    .minValue = 0.0001, .last = 0.05, .vol = 600000, .chg = -2, .minQty = 0.001},
                   {.symbol = "BTC_USDT", .base = "BTC", .quote = "USDT", .tick = 0.1, .step = 0.000001,
                    .minValue = 3, .last = 60000, .vol = 1000000, .chg = 1, .st = true},
                   {.symbol = "NEW_USDT", .base = "NEW", .quote = "USDT", .tick = 0.0001, .step = 0.0001,
                    .minValue = 3},
               });
}

TEST(FetchGate, EveryRequestMatters) {
    expectEveryRequestMatters([](FakeRest& r) { return fetchGate(r.get(), false); }, gateFutures,
                              exchangeHost(marketByCode("GTF"), HostRole::Rest), {"/api/v4/futures/usdt/tickers"},
                              gateError);
    expectEveryRequestMatters([](FakeRest& r) { return fetchGate(r.get(), true); }, gateSpot,
                              exchangeHost(marketByCode("GTS"), HostRole::Rest), {"/api/v4/spot/tickers"}, gateError);
}
