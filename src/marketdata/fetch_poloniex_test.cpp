#include "list_replies.h"
#include "marketdata/fetch_test_kit.h"

namespace {

const Replies poloniex = testlists::keyedReplies("poloniex");

}  // namespace

TEST(FetchPoloniex, RowsInTheExchangesOrder) {
    FakeRest rest{poloniex};
    const ListFetch f = fetchPoloniex(rest.get());
    expectRows(f, marketByCode("PLS"),
               {
                   {.symbol = "ETH_BTC", .base = "ETH", .quote = "BTC", .tick = 0.000001, .step = 0.0001,
                    .minValue = 0.00001, .last = 0.05, .vol = 600000, .chg = 25},
                   {.symbol = "BTC_USDT", .base = "BTC", .quote = "USDT", .tick = 0.01, .step = 0.000001,
                    .minValue = 1, .last = 60000, .vol = 600000, .chg = 20},
                   {.symbol = "TRX_USDC", .base = "TRX", .quote = "USDC", .tick = 0.0001, .step = 0.0001,
                    .minValue = 1, .last = 0.1, .vol = 50},
               });
    EXPECT_EQ(symbolsOf(f), (std::vector<std::string>{"ETH_BTC", "BTC_USDT", "TRX_USDC"}));
}

TEST(FetchPoloniex, EveryRequestMatters) {
    expectEveryRequestMatters([](FakeRest& r) { return fetchPoloniex(r.get()); }, poloniex,
                              exchangeHost(marketByCode("PLS"), HostRole::Rest), {"/markets/ticker24h"},
                              R"({"code":500,"message":"System error"})");
}
