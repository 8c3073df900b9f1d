#include "marketdata/fetch_test_kit.h"

namespace {

const Replies kucoinFutures = {
    {"/api/v1/contracts/active",
     R"({"code":"200000","data":[
        {"symbol":"XBTUSDTM","rootSymbol":"USDT","type":"FFWCSX","baseCurrency":"XBT","quoteCurrency":"USDT",
         "settleCurrency":"USDT","isInverse":false,"status":"Open","multiplier":0.001,"lotSize":1,"tickSize":0.1,
         "lastTradePrice":60000,"turnoverOf24h":1.5E8,"priceChgPct":0.0123},
        {"symbol":"XBTUSDM","baseCurrency":"XBT","quoteCurrency":"USD","isInverse":true,"status":"Open"},
        {"symbol":"ETHUSDTM","baseCurrency":"ETH","quoteCurrency":"USDT","isInverse":false,"status":"Paused"},
        {"symbol":"SOLUSDTM","baseCurrency":"SOL","quoteCurrency":"USDT","isInverse":false,"status":"Open",
         "multiplier":0.1,"lotSize":2}]})"},
};

const Replies kucoinSpot = {
    {"/api/v1/market/allTickers",
     R"({"code":"200000","data":{"time":1,"ticker":[
        {"symbol":"ETH-BTC","last":"0.05","volValue":"10","changeRate":"-0.02"},
        {"symbol":"BTC-USDT","last":"60000","volValue":"1000000","changeRate":"0.01"},
        {"symbol":"USDC-USDT","last":"1.0001","volValue":"5","changeRate":"0"},
        {"symbol":"FOO-USDC","last":"2","volValue":"7"}]}})"},
    {"/api/v2/symbols",
     R"({"code":"200000","data":[
        {"symbol":"ETH-BTC","baseCurrency":"ETH","quoteCurrency":"BTC","baseIncrement":"0.0001",
         "priceIncrement":"0.000001","enableTrading":true,"st":false},
        {"symbol":"BTC-USDT","baseCurrency":"BTC","quoteCurrency":"USDT","baseIncrement":"0.00000001",
         "priceIncrement":"0.1","enableTrading":true,"st":true},
        {"symbol":"FOO-USDC","baseCurrency":"FOO","quoteCurrency":"USDC","enableTrading":true},
        {"symbol":"OFF-USDT","baseCurrency":"OFF","quoteCurrency":"USDT","enableTrading":false}]})"},
};

const std::string kucoinError = R"({"code":"400100","msg":"Parameter error"})";

}  // namespace

TEST(FetchKucoin, FuturesRowsCarryTheirTickers) {
    FakeRest rest{kucoinFutures};
    expectRows(fetchKucoin(rest.get(), false), marketByCode("KCF"),
               {
                   // XBT is BTC; the symbol stays as the exchange writes it.
                   {.symbol = "XBTUSDTM", .base = "BTC", .quote = "USDT", .tick = 0.1, .step = 0.001, .last = 60000,
                    .vol = 1.5e8, .chg = 1.23, .mult = 0.001},
                   {.symbol = "SOLUSDTM", .base = "SOL", .quote = "USDT", .tick = 0.01, .step = 0.2, .mult = 0.1},
               });
}

TEST(FetchKucoin, SpotRowsInDollars) {
    FakeRest rest{kucoinSpot};
    expectRows(fetchKucoin(rest.get(), true), marketByCode("KCS"),
               {
                   {.symbol = "ETH-BTC", .base = "ETH", .quote = "BTC", .tick = 0.000001, .step = 0.0001,
                    .minValue = 1, .last = 0.05, .vol = 600000, .chg = -2},
                   {.symbol = "BTC-USDT", .base = "BTC", .quote = "USDT", .tick = 0.1, .step = 0.00000001,
                    .minValue = 1, .last = 60000, .vol = 1000000, .chg = 1, .st = true},
                   // A stable quote is never converted, though USDC-USDT has a ticker.
                   {.symbol = "FOO-USDC", .base = "FOO", .quote = "USDC", .tick = 0.0001, .step = 0.0001,
                    .minValue = 1, .last = 2, .vol = 7},
               });
}

TEST(FetchKucoin, EveryRequestMatters) {
    expectEveryRequestMatters([](FakeRest& r) { return fetchKucoin(r.get(), false); }, kucoinFutures,
                              exchangeHost(marketByCode("KCF"), HostRole::Rest), {}, kucoinError);
    expectEveryRequestMatters([](FakeRest& r) { return fetchKucoin(r.get(), true); }, kucoinSpot,
                              exchangeHost(marketByCode("KCS"), HostRole::Rest), {"/api/v1/market/allTickers"},
                              kucoinError);
}
