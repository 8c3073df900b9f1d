#include "accounts/conns.h"

#include <gtest/gtest.h>

#include "accounts/field_hooks.h"
#include "core/data_folder.h"
#include "core/symbols.h"
#include "settings/set_field.h"
#include "temp_data_dir.h"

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

namespace {

using ConnsFile = ConnsTest;

Exch marketByCode(const char* c) {
    Exch e = -1;
    parseMarket(c, e);
    return e;
}

std::string connsFile() { return readFile(dataDir() + L"\\conns.txt"); }

}  // namespace

TEST_F(ConnsFile, OneLinePerConnectionInListOrder) {
    TempDataDir dir;
    connsList.push_back({marketByCode("BNF"), L"Binance main", true, 1733608});
    ConnEntry okx{marketByCode("OKF"), L"", false, 0x5F6368, true};
    okx.autoConnect = false;
    connsList.push_back(okx);
    connsList.push_back({marketByCode("GTS"), L"Гейт спот", true, 255});
    ASSERT_TRUE(connsSave());
    EXPECT_EQ(connsFile(), "BNF 1 1733608 01x Binance main\nOKF 0 6251368 10x \nGTS 1 255 01x Гейт спот\n");
    // The list shrinks: the whole file is written again.
    connsList.erase(connsList.begin());
    ASSERT_TRUE(connsSave());
    EXPECT_EQ(connsFile(), "OKF 0 6251368 10x \nGTS 1 255 01x Гейт спот\n");
}

// A name holding a line break cannot add a connection line of its own, and
// an entry without a market is not written.
TEST_F(ConnsFile, NameNeverSpillsIntoAnotherLine) {
    connsList.push_back({marketByCode("BYF"), L"main\nBNF 1 0 01x fake\r", true, 1});
    connsList.push_back({-1, L"none", true, 2});
    connsList.push_back({marketCount, L"none", true, 3});
    EXPECT_EQ(connsText(connsList), "BYF 1 1 01x main BNF 1 0 01x fake \n");
}

// Renaming a connection in its field saves the list.
TEST_F(ConnsFile, RenameSaves) {
    TempDataDir dir;
    const FieldHooks saved = fieldHooks;
    installFieldHooks();
    connsList.push_back({marketByCode("HLF"), L"old", true, 7});
    EXPECT_TRUE(fieldHooks.connRename(0, L"Hyper"));
    EXPECT_FALSE(fieldHooks.connRename(1, L"nobody"));
    fieldHooks = saved;
    EXPECT_EQ(connsFile(), "HLF 1 7 01x Hyper\n");
}
