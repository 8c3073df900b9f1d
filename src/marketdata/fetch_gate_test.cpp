#include "marketdata/fetch_test_kit.h"

namespace {

const Replies gateFutures = {
    {"/api/v4/futures/usdt/tickers",
     R"([{"contract":"BTC_USDT","last":"60000","change_percentage":"1.5","volume_24h_quote":"123456"},
        {"contract":"ODD","last":"2","change_percentage":"-3","volume_24h_quote":"50"}])"},
    {"/api/v4/futures/usdt/contracts",
     R"([{"name":"BTC_USDT","type":"direct","quanto_multiplier":"0.0001","order_price_round":"0.1",
          "order_size_min":1,"last_price":"60001","in_delisting":false,"status":"trading"},
         {"name":"ETH_USDT","quanto_multiplier":"0.001","order_price_round":"0.05","order_size_min":0,
          "last_price":"3000","in_delisting":false},
         {"name":"XRP_USDT","quanto_multiplier":"10","status":"delisting"},
         {"name":"LUNA_USDT","quanto_multiplier":"1","in_delisting":true},
         {"name":"ODD","quanto_multiplier":"0","order_size_min":3}])"},
};

const Replies gateSpot = {
    {"/api/v4/spot/tickers",
     R"([{"currency_pair":"ETH_BTC","last":"0.05","quote_volume":"10","change_percentage":"-2"},
        {"currency_pair":"BTC_USDT","last":"60000","quote_volume":"1000000","change_percentage":"1"}])"},
    {"/api/v4/spot/currency_pairs",
     R"([{"id":"ETH_BTC","base":"ETH","quote":"BTC","fee":"0.2","min_base_amount":"0.001",
          "min_quote_amount":"0.0001","precision":5,"amount_precision":3,"trade_status":"tradable","st_tag":false},
         {"id":"BTC_USDT","base":"BTC","quote":"USDT","min_quote_amount":"3","precision":1,"amount_precision":6,
          "trade_status":"tradable","st_tag":true},
         {"id":"NEW_USDT","base":"NEW","quote":"USDT","trade_status":"tradable"},
         {"id":"OFF_USDT","base":"OFF","quote":"USDT","trade_status":"sellable"}])"},
};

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
