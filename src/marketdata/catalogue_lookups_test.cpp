#include "marketdata/catalogue_lookups.h"

#include <gtest/gtest.h>

namespace {

SymbolInfo row(Exch m, const char* base, const char* quote, double last) {
    SymbolInfo s;
    s.market = m;
    s.base = base;
    s.quote = quote;
    s.symbol = std::string(base) + quote;
    s.lastPrice = last;
    return s;
}

// The catalogue of a test, the previous rows put back at the end.
class CatalogueFixture : public ::testing::Test {
protected:
    void SetUp() override { swapRows(); }
    void TearDown() override { swapRows(); }
    void put(std::vector<SymbolInfo> rows) {
        SymbolCatalogue& c = symbolCatalogue();
        std::lock_guard lk(c.mu);
        c.rows = std::move(rows);
        ++c.gen;
    }
    void swapRows() {
        SymbolCatalogue& c = symbolCatalogue();
        std::lock_guard lk(c.mu);
        std::swap(c.rows, saved);
        ++c.gen;
    }
    std::vector<SymbolInfo> saved;
};

}  // namespace

TEST_F(CatalogueFixture, CoinUsdTakesTheFirstPricedStableRow) {
    put({row(2, "ETH", "USDT", 0), row(2, "ETH", "EUR", 2500), row(1, "ETH", "USDT", 3100),
         row(2, "ETH", "USDC", 3000), row(2, "ETH", "USDT", 2999), row(2, "BTC", "EUR", 60000)});
    EXPECT_EQ(coinUsd(2, "ETH"), 3000);
    EXPECT_EQ(coinUsd(2, "BTC"), 1.0);   // listed only against EUR
    EXPECT_EQ(coinUsd(5, "ETH"), 1.0);
    EXPECT_EQ(coinUsdOrOne(2, "USDC"), 1.0);
    EXPECT_EQ(coinUsdOrOne(2, "ETH"), 3000);
}

TEST(CatalogueLookups, QuoteSuffix) {
    EXPECT_EQ(quoteSuffix("EUR"), L" €");
    EXPECT_EQ(quoteSuffix("USD"), L" $");
    EXPECT_EQ(quoteSuffix("ZUSD"), L" $");
    EXPECT_EQ(quoteSuffix("GBP"), L" £");
    EXPECT_EQ(quoteSuffix("JPY"), L" JPY");
    EXPECT_EQ(quoteSuffix(""), L"");
}

TEST_F(CatalogueFixture, StableQuoteSymbolPrefersOwnQuoteThenUsdt) {
    put({row(3, "BTC", "USDC", 1), row(3, "BTC", "USDT", 1), row(3, "BTC", "USDT", 2), row(4, "BTC", "EUR", 1),
         row(4, "BTC", "USDT", 1), row(5, "BTC", "DAI", 1), row(5, "BTC", "TRY", 1)});
    const SymbolInfo eur = row(0, "BTC", "EUR", 1);
    EXPECT_EQ(stableQuoteSymbol(3, eur), "BYS:BTCUSDT");
    EXPECT_EQ(stableQuoteSymbol(4, eur), "HLF:BTCEUR");
    EXPECT_EQ(stableQuoteSymbol(5, eur), "HLS:BTCDAI");   // first of the same rank
    EXPECT_EQ(stableQuoteSymbol(6, eur), "");
}

TEST_F(CatalogueFixture, SymbolSnapshotCountsQuotesOfMatchingRows) {
    put({row(0, "A", "USDT", 1), row(0, "B", "USDT", 1), row(0, "C", "BTC", 1), row(1, "D", "EUR", 1)});
    const auto rows = symbolSnapshot([](const SymbolInfo& s) { return s.market == 0; });
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].quote, "All");
    EXPECT_EQ(rows[0].count, 3);
    EXPECT_EQ(rows[1].quote, "USDT");
    EXPECT_EQ(rows[1].count, 2);
    EXPECT_EQ(rows[2].quote, "BTC");
    const auto none = symbolSnapshot([](const SymbolInfo&) { return false; });
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].quote, "All");
    EXPECT_EQ(none[0].count, 0);
}

TEST(CatalogueLookups, ExchangeSearch) {
    const std::vector<ConnView> conns = {
        {2, L"Мой Bybit", true}, {0, L"main", true}, {2, L"second", true}, {6, L"okx", false}, {1, L"spot", true}};
    EXPECT_EQ(exchangeSearch(conns, L""), (std::vector<int>{-1, 2, 0, 1}));
    EXPECT_EQ(exchangeSearch(conns, L"bin"), (std::vector<int>{-1, 0, 1}));   // table names
    EXPECT_EQ(exchangeSearch(conns, L"SPOT"), (std::vector<int>{-1, 1}));     // "Binance: Spot"
    EXPECT_EQ(exchangeSearch(conns, L"sec"), (std::vector<int>{-1, 2}));      // connection name
    EXPECT_EQ(exchangeSearch(conns, L"okx"), (std::vector<int>{-1}));         // switched off
}
