#include "list_replies.h"
#include "marketdata/fetch_test_kit.h"

namespace {

const char* const mainBody = R"({"type":"metaAndAssetCtxs"})";
const char* const dexesBody = R"({"type":"perpDexs"})";

const Replies hlSpot = testlists::keyedReplies("hyperliquid_spot");

const Replies hlFutures = testlists::keyedReplies("hyperliquid_futures");

}  // namespace

TEST(FetchHyperliquid, SpotRowsWithFiveFigureTicks) {
    FakeRest rest{hlSpot};
    const ListFetch f = fetchHyperliquid(rest.post(), true);
    expectRows(f, marketByCode("HLS"),
               {
                   // Five figures would be 10^-9, below the eighth decimal.
                   {.symbol = "PURR/USDC", .base = "PURR", .quote = "USDC", .tick = 1e-8, .step = 1, .minValue = 10,
                    .last = 0.0000123, .vol = 1000, .chg = 23, .sig = true, .maxDec = 8},
                   {.symbol = "@107", .base = "HYPE", .quote = "USDC", .tick = 0.001, .step = 0.01, .minValue = 10,
                    .last = 25.5, .vol = 2000000, .chg = 2, .sig = true, .maxDec = 6},
                   // Quoted in HYPE: the day volume at HYPE's USDC price.
                   {.symbol = "@5", .base = "FOO", .quote = "HYPE", .tick = 0.00001, .step = 1, .minValue = 10,
                    .last = 0.5, .vol = 2550, .sig = true, .maxDec = 8},
               });
    EXPECT_EQ(rest.hosts, std::vector<std::string>{exchangeHost(marketByCode("HLS"), HostRole::Rest)});
}

TEST(FetchHyperliquid, FuturesRowsOfEveryDex) {
    FakeRest rest{hlFutures};
    const ListFetch f = fetchHyperliquid(rest.post(), false);
    expectRows(f, marketByCode("HLF"),
               {
                   {.symbol = "BTC", .base = "BTC", .quote = "USDC", .tick = 0.1, .step = 0.00001, .minValue = 10,
                    .last = 12.345, .vol = 100, .chg = 2.875, .sig = true, .maxDec = 1},
                   {.symbol = "ETH", .base = "ETH", .quote = "USDC", .tick = 0.1, .step = 0.0001, .minValue = 10,
                    .last = 3000.5, .vol = 5000, .chg = 100 * (3000.5 / 3100 - 1), .sig = true, .maxDec = 2},
                   {.symbol = "xyz:AAPL", .base = "xyz:AAPL", .quote = "USDC", .tick = 0.01, .step = 0.001,
                    .minValue = 10, .last = 200, .vol = 10, .sig = true, .maxDec = 3},
                   {.symbol = "flx:TSLA", .base = "flx:TSLA", .quote = "USDH", .tick = 0.01, .step = 0.01,
                    .minValue = 10, .last = 300, .vol = 20, .sig = true, .maxDec = 4},
               });
    EXPECT_EQ(symbolsOf(f), (std::vector<std::string>{"ETH", "BTC", "flx:TSLA", "xyz:AAPL"})) << "by volume";
}

TEST(FetchHyperliquid, OnlyTheMainDex) {
    Replies replies = {{mainBody, hlFutures.at(mainBody)}, {dexesBody, "[null]"}};
    FakeRest rest{replies};
    const ListFetch f = fetchHyperliquid(rest.post(), false);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(symbolsOf(f), (std::vector<std::string>{"ETH", "BTC"}));
}

// A failed dex list, dex or token list used to cost only the extra dexes,
// and that shorter list replaced the full one.
TEST(FetchHyperliquid, EveryRequestMatters) {
    const std::string host = exchangeHost(marketByCode("HLF"), HostRole::Rest);
    expectEveryRequestMatters([](FakeRest& r) { return fetchHyperliquid(r.post(), false); }, hlFutures, host, {},
                              "null");
    expectEveryRequestMatters([](FakeRest& r) { return fetchHyperliquid(r.post(), true); }, hlSpot, host, {},
                              R"({"error":"bad request"})");
}
