#include "ladder/search_draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "accounts/conns.h"
#include "core/format.h"
#include "core/step_timer.h"
#include "ladder/instrument_search.h"
#include "ladder/ladder_paint_rig.h"
#include "listed_market.h"
#include "marketdata/instrument_lists.h"
#include "ui/edit_state.h"

namespace {

class SearchPaint : public PaintRig {
protected:
    std::vector<Conn> savedConns = conns;
    const Exch bnf = 0;
    std::optional<ListedMarket> listed;
    void SetUp() override {
        PaintRig::SetUp();
        searchState = SearchState{};
        conns.clear();
    }
    void TearDown() override {
        listed.reset();
        conns = savedConns;
        searchState = SearchState{};
        PaintRig::TearDown();
    }
    void withBtc() {
        SymbolInfo s = listedCoin("BTC", "USDT");
        s.tick = 0.1;
        s.lastPrice = 65000.5;
        s.volume24h = 2.5e9;
        listed.reset();
        listed.emplace("BNF", std::vector<SymbolInfo>{s});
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

// The focused field shows its caret where the keys left it, blinking 530 ms
// on and 530 ms off as the caret timer repaints; the other field shows none. A text wider than its field
// slides left so the caret stays in view.
TEST_F(SearchPaint, TheFocusedFieldShowsItsCaretBlinking) {
    textMeasureHook = sevenPerChar;
    std::uint64_t tick = 0;
    diagHooks().tickMs = [&tick] { return tick; };
    withBtc();
    SearchState& st = searchState;
    st.searchText = L"btc";
    st.searchCaret = 1;
    st.exchText = L"bin";   // filtering, with the caret at its end
    const RectF box{0, 0, 940, 680};
    const SearchLayout l = searchLayout(box, st, 1, {});
    const float searchLeft = l.searchField.left + 6, connLeft = l.connField.left + 6;
    // After "b" of "btc" and after "bin", on whole pixels.
    const float onSearch = std::floor(searchLeft + 7) + 0.5f, onConn = std::floor(connLeft + 21) + 0.5f;
    // The x of every vertical one-pixel line in a field's height.
    const auto caretsIn = [&](const RectF& field) {
        std::vector<float> xs;
        for (const DrawCall* c : calls(DrawCall::Line))
            if (c->rect.left == c->rect.right && c->rect.top > field.top && c->rect.bottom < field.bottom &&
                c->rect.left >= field.left && c->rect.left <= field.right)
                xs.push_back(c->rect.left);
        return xs;
    };
    struct Case {
        bool exchFocus;
        std::uint64_t tickMs;
        std::vector<float> search, conn;
    };
    const Case cases[] = {
        {false, 0, {onSearch}, {}},
        {false, 529, {onSearch}, {}},
        {false, 530, {}, {}},
        {false, 1059, {}, {}},
        {false, 1060, {onSearch}, {}},
        {true, 0, {}, {onConn}},
        {true, 600, {}, {}},
    };
    for (const Case& c : cases) {
        st.exchFocus = c.exchFocus;
        tick = c.tickMs;
        rec.calls.clear();
        drawConnections(win, box);
        EXPECT_EQ(caretsIn(l.searchField), c.search) << c.exchFocus << " " << c.tickMs;
        EXPECT_EQ(caretsIn(l.connField), c.conn) << c.exchFocus << " " << c.tickMs;
        ASSERT_NE(textCall(L"btc"), nullptr);
        EXPECT_EQ(textCall(L"btc")->rect.left, searchLeft);
    }

    st.exchFocus = false;
    st.searchText = std::wstring(200, L'x');
    st.searchCaret = caretAtEnd;
    tick = 0;
    rec.calls.clear();
    drawConnections(win, box);
    const RectF inner{searchLeft, l.searchField.top, l.searchField.right - 6, l.searchField.bottom};
    const std::vector<float> at = caretsIn(l.searchField);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_LE(at[0], inner.right);
    EXPECT_GE(at[0], inner.right - 3);
    const DrawCall* long_ = textCall(st.searchText);
    ASSERT_NE(long_, nullptr);
    EXPECT_FLOAT_EQ(long_->rect.left, inner.right - 2 - 1400);
    diagHooks().tickMs = nullptr;
    textMeasureHook = nullptr;
}

// The names beside an exchange badge start past it: a connection row, a
// market's header row of the ST list and an ST chip.
TEST_F(SearchPaint, NamesStandClearOfTheirBadges) {
    SymbolInfo st = listedCoin("ABC", "USDT");
    st.st = true;
    listed.emplace("BNF", std::vector<SymbolInfo>{st});
    searchState.stMode = true;
    drawConnections(win, {0, 0, 940, 680});
    const std::wstring name = marketName(bnf), table = std::wstring(marketTable[bnf].name);
    int seen = 0;
    for (const DrawCall& badge : rec.calls) {
        if (badge.kind != DrawCall::FillRound || !(badge.rect.right - badge.rect.left == 16)) continue;
        for (const DrawCall& c : rec.calls) {
            if (c.kind != DrawCall::Text || c.rect.top > badge.rect.bottom || c.rect.bottom < badge.rect.top) continue;
            if (c.text != name && c.text.rfind(table, 0) != 0) continue;
            EXPECT_GE(c.rect.left, badge.rect.right + 4) << toUtf8(c.text);
            ++seen;
        }
    }
    EXPECT_GE(seen, 3);
}

TEST(SearchTickDecimals, ByTheTick) {
    const std::pair<double, int> cases[] = {{1, 0}, {5, 0}, {0.1, 1}, {0.01, 2}, {0.5, 1}, {0.25, 2},
                                            {0.0001, 4}, {1e-13, 12}, {0, 0}};
    for (const auto& [tick, want] : cases) EXPECT_EQ(searchTickDecimals(tick), want) << tick;
}

}  // namespace
