#include "list_replies.h"
#include "marketdata/fetch_test_kit.h"

namespace {

const Replies lighter = testlists::keyedReplies("lighter");

}  // namespace

TEST(FetchLighter, FuturesRowsNamedByMarketNumber) {
    FakeRest rest{lighter};
    const ListFetch f = fetchLighter(rest.get(), false);
    expectRows(f, marketByCode("LTF"),
               {
                   {.symbol = "0", .base = "ETH", .quote = "USDC", .tick = 0.01, .step = 0.0001, .minValue = 10,
                    .last = 3000.5, .vol = 30005, .chg = 1.5},
                   {.symbol = "1", .base = "BTC", .quote = "USDC", .tick = 0.1, .step = 0.00001, .minValue = 10,
                    .last = 60000, .vol = 1e7, .chg = -0.5},
                   {.symbol = "7", .base = "SEVEN", .quote = "USDC", .tick = 0.01, .step = 0.01, .minValue = 10},
               });
    EXPECT_EQ(symbolsOf(f), (std::vector<std::string>{"1", "0", "7"})) << "by volume";
}

TEST(FetchLighter, SpotRows) {
    FakeRest rest{lighter};
    expectRows(fetchLighter(rest.get(), true), marketByCode("LTS"),
               {
                   {.symbol = "2048", .base = "ETH", .quote = "USDC", .tick = 0.01, .step = 0.0001, .minValue = 10,
                    .last = 3001, .vol = 500, .chg = 1.2},
               });
}

TEST(FetchLighter, EveryRequestMatters) {
    for (bool spot : {false, true})
        expectEveryRequestMatters([spot](FakeRest& r) { return fetchLighter(r.get(), spot); }, lighter,
                                  exchangeHost(marketByCode(spot ? "LTS" : "LTF"), HostRole::Rest), {},
                                  R"({"code":20001,"message":"invalid param"})");
}
