#include "venues/exchange_keys.h"

#include <gtest/gtest.h>

#include <set>

namespace {

std::string idsOf(const KeySpec& s) {
    std::string out;
    for (const KeyField& f : s.fields) out += (out.empty() ? "" : " ") + f.id;
    return out;
}

// The prefixes and field ids name the entries of keys.dat: a changed one
// loses the user's stored keys.
TEST(KeySpecs, RowsNameTheStoredEntries) {
    struct Row {
        const char* prefix;
        const char* markets;
        const char* ids;
    };
    const Row rows[] = {
        {"BINANCE", "BNF BNS", "key secret"},      {"ASTER", "ASF ASS", "key secret"},
        {"HL", "HLF HLS", "seed addr"},            {"KUCOIN", "KCF KCS", "key secret pass"},
        {"GATE", "GTF GTS", "key secret"},         {"BITGET", "BGF BGS", "key secret pass"},
        {"MEXC", "MXF MXS", "key secret"},         {"BINGX", "BXF BXS", "key secret"},
        {"BYBIT", "BYF BYS", "key secret"},        {"OKX", "OKF OKS", "key secret pass"},
        {"HTX", "HXF HXS", "key secret"},          {"POLONIEX", "PLS", "key secret"},
        {"KRAKEN", "KRS", "key secret"},           {"LIGHTER", "LTF LTS", "seed api account apiIndex"},
    };
    const std::vector<KeySpec>& table = keySpecs();
    ASSERT_EQ(table.size(), std::size(rows));
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(rows[i].prefix);
        EXPECT_EQ(table[i].prefix, rows[i].prefix);
        std::string codes;
        for (Exch e : table[i].markets) codes += (codes.empty() ? "" : " ") + std::string(marketTable[e].code);
        EXPECT_EQ(codes, rows[i].markets);
        EXPECT_EQ(idsOf(table[i]), rows[i].ids);
        EXPECT_FALSE(table[i].name.empty());
        EXPECT_FALSE(table[i].hint.empty());
        for (const KeyField& f : table[i].fields) EXPECT_FALSE(f.label.empty()) << f.id;
    }
    EXPECT_EQ(table[0].entry("secret"), "BINANCE.secret");
    EXPECT_EQ(table[2].hint,
              L"Сид-фраза: первый адрес MetaMask. Можно ключ API-кошелька (app.hyperliquid.xyz → API) + адрес "
              L"основного кошелька.");
    EXPECT_EQ(&keySpecs(), &table);   // built once
}

TEST(KeySpecs, EveryMarketHasExactlyOneRowFuturesFirst) {
    std::multiset<Exch> seen;
    for (const KeySpec& s : keySpecs()) {
        seen.insert(s.markets.begin(), s.markets.end());
        if (s.markets.size() == 2) {
            EXPECT_FALSE(marketTable[s.markets[0]].spot) << s.prefix;
            EXPECT_TRUE(marketTable[s.markets[1]].spot) << s.prefix;
        }
    }
    for (Exch e = 0; e < marketCount; ++e) {
        EXPECT_EQ(seen.count(e), 1u) << marketTable[e].code;
        const KeySpec* s = keySpecFor(e);
        ASSERT_NE(s, nullptr);
        EXPECT_NE(std::find(s->markets.begin(), s->markets.end(), e), s->markets.end());
    }
    EXPECT_EQ(seen.size(), std::size_t(marketCount));
    EXPECT_EQ(keySpecFor(-1), nullptr);
    EXPECT_EQ(keySpecFor(marketCount), nullptr);
    Exch krs = -1;
    ASSERT_TRUE(parseMarket("KRS", krs));
    EXPECT_EQ(keySpecFor(krs)->prefix, "KRAKEN");
}

}  // namespace
