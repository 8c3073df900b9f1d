#include "marketdata/fetch_test_kit.h"

namespace {

const Replies lighter = {
    {"/api/v1/orderBookDetails",
     R"({"code":200,"order_book_details":[
        {"symbol":"ETH","market_id":0,"status":"active","taker_fee":"0.0000","maker_fee":"0.0000",
         "liquidation_fee":"1.0000","min_base_amount":"0.0050","min_quote_amount":"10.000000",
         "supported_size_decimals":4,"supported_price_decimals":2,"supported_quote_decimals":6,
         "size_decimals":4,"price_decimals":2,"quote_multiplier":1,"last_trade_price":3000.5,
         "daily_trades_count":1,"daily_base_token_volume":10,"daily_quote_token_volume":30005,
         "daily_price_low":1,"daily_price_high":2,"daily_price_change":1.5,"open_interest":1},
        {"symbol":"BTC","market_id":1,"status":"active","size_decimals":5,"price_decimals":1,
         "last_trade_price":60000,"daily_quote_token_volume":1e7,"daily_price_change":-0.5},
        {"symbol":"OLD","market_id":5,"status":"inactive"},
        {"symbol":"SEVEN","market_id":"7","status":"active"}],
      "spot_order_book_details":[
        {"symbol":"ETH/USDC","market_id":2048,"status":"active","size_decimals":4,"price_decimals":2,
         "last_trade_price":3001,"daily_quote_token_volume":500,"daily_price_change":1.2},
        {"symbol":"LIT/USDC","market_id":2049,"status":"frozen"}]})"},
};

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
