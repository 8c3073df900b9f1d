#include "list_replies.h"
#include "marketdata/fetch_test_kit.h"

namespace {

const Replies kraken = testlists::keyedReplies("kraken");

}  // namespace

TEST(FetchKraken, RowsRenamedTaggedAndInDollars) {
    FakeRest rest{kraken};
    const ListFetch f = fetchKraken(rest.get());
    expectRows(f, marketByCode("KRS"),
               {
                   {.symbol = "XBTUSD", .base = "BTC", .quote = "USD", .tick = 0.1, .step = 1e-8, .last = 60000,
                    .vol = 12e6, .chg = 20, .minQty = 0.0001},
                   // Priced in EUR: the volume at the EUR/USD price.
                   {.symbol = "XDGEUR", .base = "DOGE", .quote = "EUR", .tick = 1e-7, .step = 1e-8, .last = 0.2,
                    .vol = 1100, .chg = -20, .minQty = 50, .tag = "CO"},
                   {.symbol = "EURUSD", .base = "EUR", .quote = "USD", .tick = 0.00001, .step = 1e-8, .last = 1.1,
                    .vol = 110, .chg = 0},
                   // Without "altname" the pair's key is its symbol.
                   {.symbol = "ETHXBT", .base = "ETH", .quote = "BTC", .tick = 0.00001, .step = 1e-8, .last = 0.05,
                    .vol = 60000, .chg = 25, .tag = "PO"},
               });
    EXPECT_EQ(symbolsOf(f), (std::vector<std::string>{"XBTUSD", "ETHXBT", "XDGEUR", "EURUSD"})) << "by volume";
}

TEST(FetchKraken, InversePriceWithoutADirectOne) {
    Replies replies = kraken;
    replies["/0/public/AssetPairs"] = R"({"error":[],"result":{
        "XDGEUR":{"altname":"XDGEUR","wsname":"XDG/EUR","status":"online"},
        "USDEUR":{"altname":"USDEUR","wsname":"USD/EUR","status":"online"}}})";
    replies["/0/public/Ticker"] = R"({"error":[],"result":{
        "XDGEUR":{"c":["0.2","10"],"v":["1000","5000"],"o":"0.25"},
        "USDEUR":{"c":["0.8","5"],"v":["10","100"],"o":"0.8"}}})";
    FakeRest rest{replies};
    const ListFetch f = fetchKraken(rest.get());
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.rows.size(), 2u);
    EXPECT_EQ(f.rows[0].symbol, "XDGEUR");
    EXPECT_DOUBLE_EQ(f.rows[0].volume24h, 1000 / 0.8);
    EXPECT_DOUBLE_EQ(f.rows[1].volume24h, 80 / 0.8);
}

TEST(FetchKraken, ModeTags) {
    struct Case {
        const char* status;
        bool listed;
        const char* tag;
    };
    const Case cases[] = {
        {"online", true, ""},       {"cancel_only", true, "CO"}, {"post_only", true, "PO"},
        {"limit_only", true, "LO"}, {"reduce_only", true, "RO"}, {"maintenance", true, "MT"},
        {"work_in_progress", true, ""}, {"delisted", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string pairs =
            std::string(R"({"error":[],"result":{"XXBTZUSD":{"wsname":"XBT/USD","status":")") + c.status + R"("}}})";
        FakeRest rest{{{"/0/public/AssetPairs", pairs}}};
        const ListFetch f = fetchKraken(rest.get());
        EXPECT_TRUE(f.ok);
        ASSERT_EQ(f.rows.size(), c.listed ? 1u : 0u);
        if (c.listed) EXPECT_EQ(f.rows[0].status, c.tag);
    }
}

TEST(FetchKraken, EveryRequestMatters) {
    expectEveryRequestMatters([](FakeRest& r) { return fetchKraken(r.get()); }, kraken,
                              exchangeHost(marketByCode("KRS"), HostRole::Rest), {"/0/public/Ticker"},
                              R"({"error":["EGeneral:Internal error"]})");
}

TEST(KrakenCoin, Names) {
    EXPECT_EQ(krakenCoin("XBT"), "BTC");
    EXPECT_EQ(krakenCoin("xdg"), "DOGE");
    EXPECT_EQ(krakenCoin("eth"), "ETH");
}
