#include "list_replies.h"
#include "marketdata/fetch_test_kit.h"

namespace {

const Replies bitgetFutures = testlists::keyedReplies("bitget_futures");

const Replies bitgetSpot = testlists::keyedReplies("bitget_spot");

const std::string bitgetError = R"({"code":"40034","msg":"Parameter does not exist","data":null})";

ListFetch runBitget(FakeRest& r, bool spot) { return fetchBitget(r.get(), spot); }

}  // namespace

// The same exchange symbol under both product types gives two rows, each
// joined to the ticker of its own product type.
TEST(FetchBitget, FuturesRowsOfBothProductTypes) {
    FakeRest rest{bitgetFutures};
    expectRows(runBitget(rest, false), marketByCode("BGF"),
               {
                   {.symbol = "USDT-FUTURES:BTCUSDT", .base = "BTC", .quote = "USDT", .tick = 0.5, .step = 0.001,
                    .last = 60000, .vol = 900000, .chg = 1.2},
                   {.symbol = "USDT-FUTURES:DOGEUSDT", .base = "DOGE", .quote = "USDT", .tick = 0.01, .step = 0.001},
                   {.symbol = "USDC-FUTURES:BTCUSDT", .base = "BTC", .quote = "USDC", .tick = 0.01, .step = 0.0001,
                    .last = 60010, .vol = 7000},
               });
}

TEST(FetchBitget, SpotRowsWithPrecisionSteps) {
    FakeRest rest{bitgetSpot};
    expectRows(runBitget(rest, true), marketByCode("BGS"),
               {
                   {.symbol = "BTCUSDT", .base = "BTC", .quote = "USDT", .tick = 0.01, .step = 0.0001,
                    .minValue = 1, .last = 60000, .vol = 123456, .chg = 2},
                   {.symbol = "ETHBTC", .base = "ETH", .quote = "BTC", .tick = 0.0001, .step = 0.0001, .minValue = 1,
                    .last = 0.05, .vol = 99, .chg = -0.5},
               });
}

// A failed USDC-FUTURES pass used to leave a list of the USDT contracts
// alone, which then replaced the whole futures list.
TEST(FetchBitget, EveryRequestMatters) {
    const std::string host = exchangeHost(marketByCode("BGF"), HostRole::Rest);
    expectEveryRequestMatters([](FakeRest& r) { return runBitget(r, false); }, bitgetFutures, host,
                              {"/api/v2/mix/market/tickers?productType=USDT-FUTURES",
                               "/api/v2/mix/market/tickers?productType=USDC-FUTURES"},
                              bitgetError);
    expectEveryRequestMatters([](FakeRest& r) { return runBitget(r, true); }, bitgetSpot, host,
                              {"/api/v2/spot/market/tickers"}, bitgetError);
}
