#include "list_replies.h"
#include "marketdata/fetch_test_kit.h"

namespace {

const Replies bingxFutures = testlists::keyedReplies("bingx_futures");

// The ticker path ends in the current time, which the fake ignores.
const Replies bingxSpot = testlists::keyedReplies("bingx_spot");

const std::string bingxError = R"({"code":109400,"msg":"timestamp is invalid","data":{}})";

}  // namespace

TEST(FetchBingx, FuturesRows) {
    FakeRest rest{bingxFutures};
    expectRows(fetchBingx(rest.get(), false), marketByCode("BXF"),
               {
                   {.symbol = "BTC-USDT", .base = "BTC", .quote = "USDT", .tick = 0.1, .step = 0.0001,
                    .last = 60000, .vol = 9000000, .chg = 1.5},
                   {.symbol = "NCSKGME-USDT", .base = "NCSKGME", .quote = "USDT", .tick = 0.001, .step = 0.01},
               });
}

TEST(FetchBingx, SpotRowsInDollars) {
    FakeRest rest{bingxSpot};
    expectRows(fetchBingx(rest.get(), true), marketByCode("BXS"),
               {
                   {.symbol = "ETH-BTC", .base = "ETH", .quote = "BTC", .tick = 0.000001, .step = 0.001,
                    .minValue = 1, .last = 0.05, .vol = 600000, .chg = -2},
                   {.symbol = "BTC-USDT", .base = "BTC", .quote = "USDT", .tick = 0.01, .step = 0.00001,
                    .minValue = 1, .last = 60000, .vol = 1000000, .chg = 1},
                   // No "-": no quote, and no "-USDT" pair to convert with.
                   {.symbol = "ODD", .base = "ODD", .quote = "", .tick = 0.0001, .step = 0.0001, .minValue = 1,
                    .last = 3, .vol = 4},
               });
    ASSERT_FALSE(rest.asked.empty());
    const std::string prefix = "/openApi/spot/v1/ticker/24hr?timestamp=";
    ASSERT_EQ(rest.asked[0].compare(0, prefix.size(), prefix), 0);
    EXPECT_GT(std::stoll(rest.asked[0].substr(prefix.size())), 1'600'000'000'000LL);
}

TEST(FetchBingx, EveryRequestMatters) {
    expectEveryRequestMatters([](FakeRest& r) { return fetchBingx(r.get(), false); }, bingxFutures,
                              exchangeHost(marketByCode("BXF"), HostRole::Rest), {"/openApi/swap/v2/quote/ticker"},
                              bingxError);
    expectEveryRequestMatters([](FakeRest& r) { return fetchBingx(r.get(), true); }, bingxSpot,
                              exchangeHost(marketByCode("BXS"), HostRole::Rest),
                              {"/openApi/spot/v1/ticker/24hr?timestamp="}, bingxError);
}
