#include "accounts/conns.h"

#include <gtest/gtest.h>

#include "core/symbols.h"

namespace {

// The connections list and the market-name hook are process-wide: each test
// starts with its own list and the hook installed, and both go back to what
// they were whatever its assertions do.
class ConnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedList_ = connsList;
        savedHook_ = connNameHook;
        connsList.clear();
        installConnHooks();
    }
    void TearDown() override {
        connsList = savedList_;
        connNameHook = savedHook_;
    }

private:
    std::vector<ConnEntry> savedList_;
    std::function<std::optional<std::wstring>(Exch)> savedHook_;
};
using MarketName = ConnsTest;
using InMarketFilter = ConnsTest;

TEST_F(MarketName, PrefersFirstConnection) {
    EXPECT_EQ(marketName(3), L"Bybit: Spot");
    connsList.push_back({2, L"Основной", true});
    connsList.push_back({3, L"Спот 1", false});
    connsList.push_back({3, L"Спот 2", true});
    EXPECT_EQ(marketName(3), L"Спот 1");
    EXPECT_EQ(marketName(2), L"Основной");
    EXPECT_EQ(marketName(4), L"Hyperliquid: Futures");
}

TEST_F(InMarketFilter, ConnectionChosenMarketAndFilterText) {
    connsList = {{0, L"Мой бинанс", false}, {0, L"Основной", true}, {2, L"Bybit", true}, {6, L"OKX", false}};
    Exch bnf = 0, byf = 0, okf = 0;
    ASSERT_TRUE(parseMarket("BNF", bnf));
    ASSERT_TRUE(parseMarket("BYF", byf));
    ASSERT_TRUE(parseMarket("OKF", okf));
    SymbolInfo s;
    struct Case {
        const char* name;
        Exch market;
        Exch chosen;
        std::wstring filter;
        bool want;
    };
    const Case cases[] = {
        {"switched-on connection, no filter", bnf, -1, L"", true},
        {"only connection is off", okf, -1, L"", false},
        {"other market chosen", bnf, byf, L"", false},
        {"own market chosen, filter ignored", bnf, bnf, L"zzz", true},
        {"filter in the table name", bnf, -1, L"futures", true},
        {"filter nowhere", bnf, -1, L"kraken", false},
        {"filter in the connection name", byf, -1, L"byb", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.market = c.market;
        EXPECT_EQ(inMarketFilter(s, c.chosen, c.filter), c.want);
    }
}

}  // namespace
