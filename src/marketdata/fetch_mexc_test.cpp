#include "marketdata/fetch_test_kit.h"

namespace {

const Replies mexcFutures = {
    {"/api/v1/contract/ticker",
     R"({"success":true,"code":0,"data":[{"symbol":"BTC_USDT","lastPrice":60000,"amount24":5e8,
        "riseFallRate":0.0123}]})"},
    {"/api/v1/contract/detail",
     R"({"success":true,"code":0,"data":[
        {"symbol":"BTC_USDT","baseCoin":"BTC","quoteCoin":"USDT","contractSize":0.0001,"priceUnit":0.1,
         "volUnit":1,"state":0,"apiAllowed":true},
        {"symbol":"ETH_USDT","baseCoin":"ETH","quoteCoin":"USDT","contractSize":0.01,"volUnit":2},
        {"symbol":"OLD_USDT","baseCoin":"OLD","quoteCoin":"USDT","state":1},
        {"symbol":"NOAPI_USDT","baseCoin":"NOAPI","quoteCoin":"USDT","state":0,"apiAllowed":false}]})"},
};

const Replies mexcSpot = {
    {"/api/v3/ticker/24hr",
     R"([{"symbol":"ETHBTC","lastPrice":"0.05","quoteVolume":"10","priceChangePercent":"-0.02"},
        {"symbol":"BTCUSDT","lastPrice":"60000","quoteVolume":"1000000","priceChangePercent":"0.01"}])"},
    {"/api/v3/exchangeInfo",
     R"({"timezone":"CST","serverTime":1,"symbols":[
        {"symbol":"ETHBTC","status":"1","baseAsset":"ETH","quoteAsset":"BTC","baseAssetPrecision":4,
         "quotePrecision":6,"baseSizePrecision":"0","isSpotTradingAllowed":true,"st":false},
        {"symbol":"BTCUSDT","status":1,"baseAsset":"BTC","quoteAsset":"USDT","quotePrecision":2,
         "baseSizePrecision":"0.000001","st":true},
        {"symbol":"HALTUSDT","status":"2","baseAsset":"HALT","quoteAsset":"USDT"},
        {"symbol":"NOSPOTUSDT","status":"1","baseAsset":"NOSPOT","quoteAsset":"USDT",
         "isSpotTradingAllowed":false}]})"},
};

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
