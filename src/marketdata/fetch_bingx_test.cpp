#include "marketdata/fetch_test_kit.h"

namespace {

const Replies bingxFutures = {
    {"/openApi/swap/v2/quote/ticker",
     R"({"code":0,"msg":"","data":[{"symbol":"BTC-USDT","lastPrice":"60000","quoteVolume":"9000000",
        "priceChangePercent":"1.5"}]})"},
    {"/openApi/swap/v2/quote/contracts",
     R"({"code":0,"msg":"","data":[
        {"contractId":"100","symbol":"BTC-USDT","quantityPrecision":4,"pricePrecision":1,"currency":"USDT",
         "asset":"BTC","status":1},
        {"contractId":"200","symbol":"NCSKGME-USDT","quantityPrecision":2,"pricePrecision":3,"asset":"NCSKGME",
         "status":1},
        {"contractId":"300","symbol":"OFF-USDT","asset":"OFF","currency":"USDT","status":0}]})"},
};

// The ticker path ends in the current time, which the fake ignores.
const Replies bingxSpot = {
    {"/openApi/spot/v1/ticker/24hr?timestamp=",
     R"({"code":0,"timestamp":1,"data":[
        {"symbol":"ETH-BTC","lastPrice":0.05,"quoteVolume":10,"priceChangePercent":"-2.0"},
        {"symbol":"BTC-USDT","lastPrice":60000,"quoteVolume":1000000,"priceChangePercent":"1.0"},
        {"symbol":"ODD","lastPrice":3,"quoteVolume":4}]})"},
    {"/openApi/spot/v1/common/symbols",
     R"({"code":0,"data":{"symbols":[
        {"symbol":"ETH-BTC","minQty":0.001,"tickSize":0.000001,"stepSize":0.001,"status":1},
        {"symbol":"BTC-USDT","tickSize":0.01,"stepSize":0.00001,"status":1},
        {"symbol":"ODD","status":1},
        {"symbol":"OFF-USDT","tickSize":0.01,"stepSize":0.01,"status":0}]}})"},
};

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
