/*
 * Checks the market table, the parsing of codes, and the key, title and coin functions built on
 * them. The catalogue is shared by the whole process, so tests that fill it clear it before and
 * after, and each sees only the rows it put in. Keys that are not in the catalogue are used on
 * purpose, to reach the paths that work from the exchange symbol alone.
 */
#include "core/markets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/symbols.h"

namespace {

// Replaces the rows of each market with an empty list, so nothing from an earlier test can be
// found.
void clearCatalogue() {
    for (Exch m = 0; m < marketCount; ++m) replaceMarketRows(m, {});
}

// Sets just the fields that keys and names are built from; the others keep SymbolInfo's defaults.
SymbolInfo row(Exch m, const char* sym, const char* base, const char* quote) {
    SymbolInfo s;
    s.market = m;
    s.symbol = sym;
    s.base = base;
    s.quote = quote;
    return s;
}

}  // namespace

TEST(MarketTable, CodesInFixedOrderAndSpotMatchesLastLetter) {
    // Spelled out separately from the table, so moving a row fails here even though code and index
    // would still agree with each other.
    const char* order = "BNF BNS BYF BYS HLF HLS OKF OKS BGF BGS GTF GTS MXF MXS BXF BXS KCF KCS "
                        "ASF ASS LTF LTS KRS HXF HXS PLS";
    std::string joined;
    std::set<std::wstring> badges;
    for (Exch e = 0; e < marketCount; ++e) {
        const MarketRow& r = marketTable[e];
        if (e) joined += ' ';
        joined += r.code;
        SCOPED_TRACE(r.code);
        EXPECT_EQ(r.spot, r.code[2] == 'S');
        // Starts outside the table, so row 0 cannot pass by accident.
        Exch back = -1;
        EXPECT_TRUE(parseMarket(r.code, back));
        EXPECT_EQ(back, e);
        std::wstring name = r.name;
        EXPECT_NE(name.find(r.spot ? L": Spot" : L": Futures"), std::wstring::npos);
        // both rows of an exchange share badge and colour
        if (e > 0 && std::string(r.code, 2) == std::string(marketTable[e - 1].code, 2)) {
            // Rows of one exchange are neighbours, so comparing with the previous row is enough.
            // Kraken and Poloniex have a single row each and never get here.
            EXPECT_EQ(std::wstring(r.badge), std::wstring(marketTable[e - 1].badge));
            EXPECT_EQ(r.color, marketTable[e - 1].color);
        }
    }
    EXPECT_EQ(joined, order);
    EXPECT_EQ(std::wstring(marketTable[22].name), L"Kraken: Spot");
    EXPECT_EQ(marketTable[22].color, 0x7B61FFu);
    EXPECT_EQ(std::wstring(marketTable[8].badge), L"Bg");
}

TEST(MarketTable, ParseMarketRefusesNearMisses) {
    struct Case { const char* text; bool ok; Exch e; };
    const Case cases[] = {
        {"PLS", true, 25}, {"BNF", true, 0}, {"KRS", true, 22}, {"bnf", false, -1}, {"BN", false, -1},
        {"BNFX", false, -1}, {"", false, -1}, {"KRF", false, -1}, {"BNF:", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Neither a row nor the -1 that names no market, so even a failure path that wrote -1
        // would be noticed.
        Exch e = -7;
        EXPECT_EQ(parseMarket(c.text, e), c.ok);
        EXPECT_EQ(e, c.ok ? c.e : -7);   // untouched on failure
    }
}

TEST(MarketTable, ExchPrefixOutsideTableIsEmpty) {
    EXPECT_EQ(exchPrefix(-1), "");
    // 26 is marketCount, the first value past the end of the table.
    EXPECT_EQ(exchPrefix(26), "");
    EXPECT_EQ(exchPrefix(22), "KR");
    EXPECT_EQ(exchPrefix(0), "BN");
    EXPECT_EQ(exchPrefix(25), "PL");
}

TEST(SymbolKeys, ReplaySuffixOnlyOnRetroKey) {
    SymbolInfo s = row(0, "BTCUSDT", "BTC", "USDT");
    s.replay = 12;
    EXPECT_EQ(s.key(), "BNF:BTCUSDT");
    EXPECT_EQ(retroKey(s), "BNF:BTCUSDT#R12");
    EXPECT_EQ(s.pair(), "BTC/USDT");
    EXPECT_EQ(symbolLabel(s), "BNF BTC/USDT");
    EXPECT_EQ(symbolText(s), "BNF BTC/USDT");
    // A record without base and quote: pair() then returns the exchange symbol alone, with no
    // slash.
    SymbolInfo lighter = row(20, "17", "", "");
    EXPECT_EQ(lighter.key(), "LTF:17");
    EXPECT_EQ(lighter.pair(), "17");
}

TEST(SymbolKeys, TitleFromCatalogueAndFallbacks) {
    clearCatalogue();
    // The only row in the catalogue, so the BYF key below has to take the path for unlisted
    // symbols.
    replaceMarketRows(1, {row(1, "ETHUSDC", "ETH", "USDC")});
    EXPECT_EQ(symbolTitle("BNS:ETHUSDC"), L"ETH/USDC · Binance: Spot");
    // not listed: the exchange symbol stands in for the pair
    EXPECT_EQ(symbolTitle("BYF:FOOUSDT"), L"FOOUSDT · Bybit: Futures");
    // no symbol at all: the key itself
    EXPECT_EQ(symbolTitle("BNF:"), L"BNF:");
    clearCatalogue();
}

// Holds only while connNameHook is empty, because an installed name would win over the table's.
TEST(SymbolKeys, MarketNameWithoutConnectionsIsTheTableName) {
    EXPECT_EQ(marketName(3), L"Bybit: Spot");
    EXPECT_EQ(marketName(-1), L"");
    EXPECT_EQ(marketName(marketCount), L"");
}

TEST(Coins, IsStableWholeTextCaseSensitive) {
    for (const char* c : {"USDT", "USDC", "USD", "FDUSD", "USDE", "USD1", "USDH", "DAI", "TUSD"})
        EXPECT_TRUE(isStable(c)) << c;
    // Near misses: other letter case, one letter too many or too few, the empty text, and coins
    // that are not on the list.
    for (const char* c : {"usdt", "USDTT", "US", "", "EUR", "BUSD", "USDe"}) EXPECT_FALSE(isStable(c)) << c;
}

TEST(Coins, CoinNameRules) {
    // Knows just two coins, so UBTC and UETH lose their first letter while UXYZ keeps it. UBT is
    // stopped by the length rule before the predicate is asked.
    const KnownCoin knowsBtc = [](std::string_view c) { return c == "BTC" || c == "ETH"; };
    struct Case { const char* text; StripWrapped strip; const char* want; };
    const Case cases[] = {
        {"HLS:UBTC", StripWrapped::Yes, "BTC"},
        {"HLS:UXYZ", StripWrapped::Yes, "UXYZ"},      // predicate does not know XYZ
        {"HLS:UBTC", StripWrapped::No, "UBTC"},
        {"UETH", StripWrapped::Yes, "ETH"},
        {"OBTC", StripWrapped::Yes, "BTC"},
        {"UBT", StripWrapped::Yes, "UBT"},            // not longer than 3
        {"1000PEPE", StripWrapped::No, "PEPE"},
        {"1000000MOG", StripWrapped::No, "MOG"},
        {"10000", StripWrapped::No, "10000"},         // no prefix leaves two characters
        {"1000SATS", StripWrapped::No, "SATS"},
        {"1MBABYDOGE", StripWrapped::No, "BABYDOGE"},
        {"100000AB", StripWrapped::No, "AB"},
        {"kPEPE", StripWrapped::No, "PEPE"},
        {"kpepe", StripWrapped::No, "kpepe"},
        {"BTCUSDT_240628", StripWrapped::No, "BTCUSDT"},
        {"BTC_USDT", StripWrapped::No, "BTC_USDT"},    // suffix is not all digits
        {"BTC_", StripWrapped::No, "BTC_"},            // nothing after '_'
        {"NVDASTOCK", StripWrapped::No, "NVDA"},
        {"ASTOCK", StripWrapped::No, "ASTOCK"},        // not longer than 6
        {"AB", StripWrapped::No, "AB"},
        {"BNF:ETH:X", StripWrapped::No, "ETH:X"},      // only the first ':' counts
        {"1000kPEPE", StripWrapped::No, "PEPE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(coinName(c.text, c.strip, knowsBtc), c.want);
    }
    // nullptr becomes an empty std::function, which must be skipped and not called, as the call
    // would throw.
    EXPECT_EQ(coinName("UBTC", StripWrapped::Yes, nullptr), "UBTC");   // no predicate, no strip
}

TEST(Coins, BaseCoinFromRecordOrSymbol) {
    clearCatalogue();
    // Listed but with an empty base, so the coin still has to be cut from the symbol. The BTCUSDT
    // row below has a base and takes the direct path.
    replaceMarketRows(22, {row(22, "XBTZUSD", "", "")});
    replaceMarketRows(0, {row(0, "BTCUSDT", "BTC", "USDT")});
    // The expected value keeps the market code before the colon. USDT alone stays whole, since
    // cutting its ending would leave nothing, while EURGBP loses only GBP: EUR is also an ending,
    // but it is not at the end here.
    struct Case { const char* key; const char* want; };
    const Case cases[] = {
        {"KRS:XBTZUSD", "KRS:XBT"},        // longest ending wins: ZUSD, not USD
        {"BNF:FOOUSDT", "BNF:FOO"},        // not listed: from the symbol
        {"BNF:BTCUSDT", "BNF:BTC"},        // listed: the record's base
        {"BNF:", ""},
        {"BNS:BTC-USDT", "BNS:BTC"},       // separators after the coin go
        {"GTS:ETH_USDC", "GTS:ETH"},
        {"BNS:ABUSDT", "BNS:AB"},
        {"BNS:AUSDT", "BNS:AUSDT"},        // one character would be left: kept whole
        {"BNS:USDT", "BNS:USDT"},
        {"KRS:EURGBP", "KRS:EUR"},
        {"BNS:--", ""},                    // nothing left after the separators
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(baseCoin(c.key), c.want);
    }
    // Leaves the shared catalogue empty for whichever test runs next.
    clearCatalogue();
}
