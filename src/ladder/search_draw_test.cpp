#include "ladder/search_draw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/conns.h"
#include "ladder/ladder_paint_rig.h"
#include "marketdata/instrument_lists.h"

namespace {

class SearchPaint : public PaintRig {
protected:
    std::vector<Conn> savedConns = conns;
    const Exch bnf = 0;
    void SetUp() override {
        PaintRig::SetUp();
        searchState = SearchState{};
        conns.clear();
    }
    void TearDown() override {
        replaceMarketRows(bnf, {});
        listLoaded[0] = false;
        conns = savedConns;
        searchState = SearchState{};
        PaintRig::TearDown();
    }
    void withBtc() {
        Conn c;
        c.market = bnf;
        c.on = true;
        conns = {c};
        SymbolInfo s;
        s.market = bnf;
        s.symbol = "BTCUSDT";
        s.base = "BTC";
        s.quote = "USDT";
        s.tick = 0.1;
        s.lastPrice = 65000.5;
        s.volume24h = 2.5e9;
        replaceMarketRows(bnf, {s});
        listLoaded[0] = true;
    }
};

TEST_F(SearchPaint, EmptyStatesSayWhy) {
    drawConnections(win, {0, 0, 940, 680});
    EXPECT_TRUE(drew(L"Нет подключений: добавьте их в «Настройки» → «Подключения»"));
    EXPECT_TRUE(drew(L"Поиск бирж…"));
    EXPECT_TRUE(drew(L"Поиск: начните печатать (BTC, eth/usdt…)"));

    withBtc();
    replaceMarketRows(bnf, {});   // its list has not come yet
    listLoaded[0] = false;
    rec.calls.clear();
    drawConnections(win, {0, 0, 940, 680});
    EXPECT_TRUE(drew(L"Загрузка списков бирж…"));

    withBtc();
    searchState.searchText = L"zzz";
    rec.calls.clear();
    drawConnections(win, {0, 0, 940, 680});
    EXPECT_TRUE(drew(L"Ничего не найдено"));
}

TEST_F(SearchPaint, WideTablesShowPriceAndVolumeNarrowOnesDoNot) {
    withBtc();
    drawConnections(win, {0, 0, 940, 680});
    for (const wchar_t* t : {L"Символ", L"Цена", L"Объём 24ч", L"Уже открыто", L"BTC/USDT", L"65000.5", L"$2.5B"})
        EXPECT_TRUE(drew(t)) << testing::PrintToString(std::wstring(t));

    // A 400-px table: pane 230 + 10, table to right - 10.
    rec.calls.clear();
    drawConnections(win, {0, 0, 650, 680});
    EXPECT_TRUE(drew(L"Символ"));
    EXPECT_TRUE(drew(L"Уже открыто"));
    EXPECT_FALSE(drew(L"Цена"));
    EXPECT_FALSE(drew(L"Объём 24ч"));
}

TEST(SearchTickDecimals, ByTheTick) {
    const std::pair<double, int> cases[] = {{1, 0}, {5, 0}, {0.1, 1}, {0.01, 2}, {0.5, 1}, {0.25, 2},
                                            {0.0001, 4}, {1e-13, 12}, {0, 0}};
    for (const auto& [tick, want] : cases) EXPECT_EQ(searchTickDecimals(tick), want) << tick;
}

}  // namespace
