/*
 * Runs delistToken over a table of single words, each with fresh results, then over a sequence
 * sharing one result, where order and duplicates show.
 */
#include "features/news/delist_token.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DelistToken, TakesCoinsAndRefusesTheRest) {
    // The two alphabet rows sit on the length limit: 15 letters are taken, 16 refused.
    struct Case {
        const char* token;
        const char* taken;   // empty: refused
    } cases[] = {
        {"BTCUSDT", "BTC"},   {"USDT", ""},           {"1000PEPE", "1000PEPE"}, {"btc", ""},
        {"ETHUSDC", "ETH"},   {"XUSDT", "XUSDT"},         {"ABUSDT", "AB"},    {"KYC", ""},
        {"2024", ""},         {"", ""},               {"SOL-USDT", ""},         {"ABCDEFGHIJKLMNOP", ""},
        {"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},       {"P2P", ""},              {"BTCUSDCUSDT", "BTC"},
    };
    for (const Case& c : cases) {
        DelistTokens out;
        delistToken(c.token, out);
        if (*c.taken)
            EXPECT_EQ(out.list, std::vector<std::string>{c.taken}) << c.token;
        else
            EXPECT_TRUE(out.list.empty()) << c.token;
        // Also holds for refused words, which must leave no trace in seen.
        EXPECT_EQ(out.seen.size(), out.list.size());
    }
}

// DOGEUSDT is stored as DOGE, so the later plain DOGE adds nothing; BTCUSDT likewise repeats BTC.
TEST(DelistToken, EachTokenOnceInTheOrderMet) {
    DelistTokens out;
    for (const char* t : {"DOGEUSDT", "BTC", "DOGE", "BTCUSDT", "XRP"}) delistToken(t, out);
    EXPECT_EQ(out.list, (std::vector<std::string>{"DOGE", "BTC", "XRP"}));
}

}  // namespace
