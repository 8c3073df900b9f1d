/*
 * Runs newsFits over a table of titles against one futures and one spot instrument of the same
 * exchange. The items carry a market and a title and nothing else, which is all the rule reads
 * from them.
 */
#include "features/news/news_item.h"

#include <gtest/gtest.h>

namespace {

SymbolInfo row(Exch m, const char* sym, const char* base, const char* quote) {
    SymbolInfo s;
    s.market = m;
    s.symbol = sym;
    s.base = base;
    s.quote = quote;
    return s;
}

}  // namespace

TEST(News, FitsByExchangeAndKindWords) {
    // Both instruments share symbol, base and quote, so a differing answer can come from the
    // market alone.
    SymbolInfo fut = row(2, "BTCUSDT", "BTC", "USDT");    // BYF
    SymbolInfo spot = row(3, "BTCUSDT", "BTC", "USDT");   // BYS
    struct Case { Exch market; const char* title; bool fut, spot; };
    const Case cases[] = {
        {-1, "New listing", false, false},
        {0, "Binance will list FOO", false, false},                    // another exchange
        {2, "New Perpetual contract: FOOUSDT", true, false},
        {3, "Perpetual FOO", true, false},                             // market side does not matter
        {2, "Delisting of FOO futures", true, false},
        {2, "FOO listed on Spot and Futures", true, true},
        {2, "New spot pair FOO/USDT", false, true},
        {2, "Spot and contract trading for FOO", true, true},
        {2, "Contract upgrade", true, false},
        {2, "System maintenance", true, true},
        {2, "", true, true},
    };
    for (const Case& c : cases) {
        // Names the failing title, since the expectations below are shared by the whole table.
        SCOPED_TRACE(c.title);
        NewsItem n;
        n.market = c.market;
        n.title = c.title;
        EXPECT_EQ(newsFits(n, fut), c.fut);
        EXPECT_EQ(newsFits(n, spot), c.spot);
    }
}
