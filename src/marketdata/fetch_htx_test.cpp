#include "list_replies.h"
#include "marketdata/fetch_test_kit.h"

namespace {

const Replies htxFutures = testlists::keyedReplies("htx_futures");

const Replies htxSpot = testlists::keyedReplies("htx_spot");

const std::string htxError = R"({"status":"error","err-code":"invalid-parameter","err-msg":"bad","data":null})";

}  // namespace

TEST(FetchHtx, FuturesRows) {
    FakeRest rest{htxFutures};
    expectRows(fetchHtx(rest.get(), false), marketByCode("HXF"),
               {
                   {.symbol = "BTC-USDT", .base = "BTC", .quote = "USDT", .tick = 0.1, .step = 0.001, .minValue = 1,
                    .last = 60000, .vol = 7000000, .chg = 20, .mult = 0.001},
                   // A contract size of 0 is one coin per contract.
                   {.symbol = "ETH-USDT", .base = "ETH", .quote = "USDT", .tick = 0.01, .step = 1, .minValue = 1},
               });
}

TEST(FetchHtx, SpotRowsInDollars) {
    FakeRest rest{htxSpot};
    expectRows(fetchHtx(rest.get(), true), marketByCode("HXS"),
               {
                   {.symbol = "ethbtc", .base = "ETH", .quote = "BTC", .tick = 0.000001, .step = 0.0001,
                    .minValue = 0.0001, .last = 0.05, .vol = 600000, .chg = 25},
                   {.symbol = "btcusdt", .base = "BTC", .quote = "USDT", .tick = 0.01, .step = 0.000001,
                    .minValue = 5, .last = 60000, .vol = 1000000, .chg = 20},
               });
}

TEST(FetchHtx, SpotVolumeStaysInQuoteWithoutAUsdtPrice) {
    Replies replies = htxSpot;
    replies["/market/tickers"] = R"({"status":"ok","data":[{"symbol":"ethbtc","open":0.04,"close":0.05,"vol":10},
        {"symbol":"btcusdt","open":0,"close":0,"vol":0}]})";
    FakeRest rest{replies};
    const ListFetch f = fetchHtx(rest.get(), true);
    ASSERT_TRUE(f.ok);
    ASSERT_FALSE(f.rows.empty());
    EXPECT_EQ(f.rows[0].symbol, "ethbtc");
    EXPECT_DOUBLE_EQ(f.rows[0].volume24h, 10);
}

TEST(FetchHtx, EveryRequestMatters) {
    expectEveryRequestMatters([](FakeRest& r) { return fetchHtx(r.get(), false); }, htxFutures,
                              exchangeHost(marketByCode("HXF"), HostRole::Rest),
                              {"/linear-swap-ex/market/detail/batch_merged?business_type=swap"}, htxError);
    expectEveryRequestMatters([](FakeRest& r) { return fetchHtx(r.get(), true); }, htxSpot,
                              exchangeHost(marketByCode("HXS"), HostRole::Rest), {"/market/tickers"}, htxError);
}
