#include "marketdata/fetch_test_kit.h"

namespace {

const Replies poloniex = {
    {"/markets/ticker24h",
     R"([{"symbol":"BTC_USDT","open":"50000","low":"49000","high":"61000","close":"60000","quantity":"10",
         "amount":"600000","tradeCount":12,"startTime":1,"closeTime":2,"displayName":"BTC/USDT",
         "dailyChange":"0.2","bid":"59999","ask":"60001","ts":3,"markPrice":"60000"},
        {"symbol":"ETH_BTC","open":"0.04","close":"0.05","amount":"10"},
        {"symbol":"TRX_USDC","close":"0.1","amount":"50"}])"},
    {"/markets",
     R"([{"symbol":"ETH_BTC","baseCurrencyName":"ETH","quoteCurrencyName":"BTC","displayName":"ETH/BTC",
          "state":"NORMAL","visibleStartTime":1,"tradableStartTime":1,
          "symbolTradeLimit":{"symbol":"ETH_BTC","priceScale":6,"quantityScale":4,"amountScale":8,
                              "minQuantity":"0.0001","minAmount":"0.00001","highestBid":"0","lowestAsk":"0"}},
         {"symbol":"BTC_USDT","baseCurrencyName":"BTC","quoteCurrencyName":"USDT","state":"NORMAL",
          "symbolTradeLimit":{"symbol":"BTC_USDT","priceScale":2,"quantityScale":6,"minAmount":"1"}},
         {"symbol":"TRX_USDC","baseCurrencyName":"TRX","quoteCurrencyName":"USDC","state":"NORMAL"},
         {"symbol":"X_","baseCurrencyName":"X","quoteCurrencyName":"","state":"NORMAL"},
         {"symbol":"PAUSE_USDT","baseCurrencyName":"PAUSE","quoteCurrencyName":"USDT","state":"PAUSE"}])"},
};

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
