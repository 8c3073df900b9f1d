#include "core/symbols.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

SymbolInfo row(Exch m, const char* sym, const char* base, const char* quote, double tick = 0.01) {
    SymbolInfo s;
    s.market = m;
    s.symbol = sym;
    s.base = base;
    s.quote = quote;
    s.tick = tick;
    return s;
}

struct Catalogue : ::testing::Test {
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        for (Exch m = 0; m < marketCount; ++m) replaceMarketRows(m, {});
    }
};

}  // namespace

TEST(SymbolInfoRecord, DefaultsAndCopies) {
    SymbolInfo s;
    EXPECT_EQ(s.market, 0);
    EXPECT_DOUBLE_EQ(s.tick, 0.01);
    EXPECT_DOUBLE_EQ(s.step, 0.001);
    EXPECT_DOUBLE_EQ(s.minValue, 5.0);
    EXPECT_DOUBLE_EQ(s.multiplier, 1.0);
    EXPECT_EQ(s.maxDecimals, 6);
    EXPECT_TRUE(std::isnan(s.change24h));
    EXPECT_EQ(s.replay, 0);
    SymbolInfo a = row(3, "ETHUSDT", "ETH", "USDT", 0.05);
    a.status = "RO";
    a.st = true;
    SymbolInfo b;
    b.copyFrom(a);
    a.symbol[0] = 'X';   // copies own their strings
    EXPECT_EQ(b.symbol, "ETHUSDT");
    EXPECT_EQ(b.status, "RO");
    EXPECT_TRUE(b.st);
    EXPECT_DOUBLE_EQ(b.tick, 0.05);
}

TEST_F(Catalogue, LookupAfterReplaceSeesNewRows) {
    replaceMarketRows(0, {row(0, "BTCUSDT", "BTC", "USDT", 0.1)});
    EXPECT_DOUBLE_EQ(symbolByKey("BNF:BTCUSDT").tick, 0.1);   // builds the index
    replaceMarketRows(0, {row(0, "ETHUSDT", "ETH", "USDT"), row(0, "BTCUSDT", "BTC", "USDT", 0.5)});
    EXPECT_DOUBLE_EQ(symbolByKey("BNF:BTCUSDT").tick, 0.5);   // stale position would give ETH
    EXPECT_EQ(symbolByKey("BNF:ETHUSDT").base, "ETH");
    // replacing one market leaves the others
    replaceMarketRows(1, {row(1, "BTCUSDT", "BTC", "USDT", 0.01)});
    EXPECT_DOUBLE_EQ(symbolByKey("BNF:BTCUSDT").tick, 0.5);
    replaceMarketRows(0, {});
    EXPECT_EQ(symbolByKey("BNF:BTCUSDT").base, "");
    EXPECT_EQ(symbolByKey("BNS:BTCUSDT").base, "BTC");
}

TEST_F(Catalogue, RepeatedKeyGivesFirstRow) {
    replaceMarketRows(0, {row(0, "BTCUSDT", "BTC", "USDT", 0.1), row(0, "BTCUSDT", "BTC", "USDT", 0.2)});
    EXPECT_DOUBLE_EQ(symbolByKey("BNF:BTCUSDT").tick, 0.1);
}

TEST_F(Catalogue, MissingKeyGivesDefaultsWithKeyParts) {
    struct Case { const char* key; Exch market; const char* symbol; };
    const Case cases[] = {
        {"ZZZ:FOO", 0, "FOO"},
        {"KRS:XBTUSD", 22, "XBTUSD"},
        {"PLS:A:B", 25, "A:B"},       // only the first ':' splits
        {"NOCOLON", 0, "NOCOLON"},
        {"bnf:X", 0, "X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        SymbolInfo s = symbolByKey(c.key);
        EXPECT_EQ(s.market, c.market);
        EXPECT_EQ(s.symbol, c.symbol);
        EXPECT_EQ(s.base, "");
        EXPECT_DOUBLE_EQ(s.tick, 0.01);
        EXPECT_DOUBLE_EQ(s.minValue, 5.0);
    }
}

TEST_F(Catalogue, ByMarketFillsBaseOfUnlisted) {
    replaceMarketRows(10, {row(10, "BTC_USDT", "BTC", "USDT")});
    EXPECT_EQ(symbolByMarket(10, "BTC_USDT").base, "BTC");
    SymbolInfo s = symbolByMarket(10, "FOO_USDT");
    EXPECT_EQ(s.market, 10);
    EXPECT_EQ(s.symbol, "FOO_USDT");
    EXPECT_EQ(s.base, "FOO_USDT");
}

TEST_F(Catalogue, ByCoinPrefersLastUsdtRow) {
    replaceMarketRows(1, {row(1, "BTCUSDC", "BTC", "USDC"), row(1, "BTCUSDT", "BTC", "USDT"),
                          row(1, "BTCFDUSD", "BTC", "FDUSD"), row(1, "ETHUSDT", "ETH", "USDT")});
    EXPECT_EQ(symbolByCoin(1, "BTC").symbol, "BTCUSDT");
    replaceMarketRows(3, {row(3, "BTCUSDC", "BTC", "USDC"), row(3, "BTCEUR", "BTC", "EUR")});
    EXPECT_EQ(symbolByCoin(3, "BTC").symbol, "BTCUSDC");   // first match without USDT
    replaceMarketRows(7, {row(7, "BTC-USDT", "BTC", "USDT", 0.1), row(7, "BTC-USDT-2", "BTC", "USDT", 0.2)});
    EXPECT_EQ(symbolByCoin(7, "BTC").symbol, "BTC-USDT-2");
    SymbolInfo none = symbolByCoin(0, "BTC");   // other market only
    EXPECT_EQ(none.symbol, "");
    EXPECT_EQ(none.market, 0);
}

TEST_F(Catalogue, KrakenPairNames) {
    replaceMarketRows(22, {row(22, "XXBTZUSD", "BTC", "USD"), row(22, "XDGUSD", "DOGE", "USD"),
                           row(22, "ETHXBT", "ETH", "BTC")});
    replaceMarketRows(25, {row(25, "BTC_USD", "BTC", "USD")});   // not Kraken
    installSymbolHooks();
    struct Case { const char* pair; const char* want; };
    const Case cases[] = {
        {"xbt/usd", "XXBTZUSD"}, {"XBT/USD", "XXBTZUSD"}, {"BTC/USD", "XXBTZUSD"},
        {"XDG/USD", "XDGUSD"},   {"eth/xbt", "ETHXBT"},   {"XBTUSD", ""},
        {"SOL/USD", ""},         {"/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pair);
        EXPECT_EQ(krakenPairHook(c.pair), c.want);
    }
    EXPECT_EQ(symbolHook(22, "XDGUSD").base, "DOGE");
    EXPECT_EQ(symbolHook(25, "FOO").symbol, "FOO");
}
