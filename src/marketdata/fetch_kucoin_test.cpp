#include "list_replies.h"
#include "marketdata/fetch_test_kit.h"

namespace {

const Replies kucoinFutures = testlists::keyedReplies("kucoin_futures");

const Replies kucoinSpot = testlists::keyedReplies("kucoin_spot");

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
