#include "app/search_open.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ladder/instrument_search.h"
#include "listed_market.h"
#include "recording_acc.h"
#include "app/layout_file.h"
#include "app/openers.h"
#include "app/win_os_fake.h"
#include "app/windows.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/panel_switch.h"
#include "accounts/conns.h"
#include "ui/text_field.h"

namespace {

// A trading window showing one ladder and the instruments window opened for
// it; the demo account is a recording one and the leave question is answered
// by the test.
class SearchPick : public ::testing::Test {
protected:
    ShellState shell;
    RecordingAcc demo, retro;
    Win* trading = nullptr;
    Panel* target = nullptr;
    int questions = 0;
    bool answer = false;

    void SetUp() override {
        setAccounts({&demo, &demo, &retro});
        leaveHooks().ask = [this](void*, const std::wstring&, const std::wstring&) {
            ++questions;
            return answer;
        };
        trading = winOf(openWin(false, {0, 0, 600, 400}, false, tradingWin, nullptr));
        target = panelCreate("BNF:BTCUSDT");
        trading->tree->ids = {target->id};
    }
    void TearDown() override {
        leaveHooks() = {};
        setAccounts({});
        searchState = {};
    }
    void* openSearch(std::int32_t panelId) {
        // The fake system only records a destroy: the earlier window goes here.
        if (Win* old = toolWinOf(searchWin)) old->close();
        void* h = openWin(false, {0, 0, 900, 600}, false, searchWin, nullptr);
        searchState.searchTarget = panelId;
        return h;
    }
    bool destroyed(void* h) const {
        return std::find(shell.os.destroyed.begin(), shell.os.destroyed.end(), h) != shell.os.destroyed.end();
    }
};

TEST_F(SearchPick, AClickReplacesTheTargetsCoinCtrlEnterAddsALadderBesideIt) {
    void* search = openSearch(target->id);
    openSymbolFromSearch("BNF:ETHUSDT", false);
    EXPECT_EQ(target->key, "BNF:ETHUSDT");
    EXPECT_EQ(searchState.searchTarget, 0);
    EXPECT_TRUE(destroyed(search));
    EXPECT_TRUE(layoutDirty);

    layoutDirty = false;
    openSearch(target->id);
    openSymbolFromSearch("BNF:SOLUSDT", true);
    ASSERT_EQ(trading->tree->ids.size(), 2u);
    EXPECT_EQ(trading->tree->active, 1);
    EXPECT_EQ(panelOf(trading->tree->ids[1])->key, "BNF:SOLUSDT");
    EXPECT_EQ(target->key, "BNF:ETHUSDT");
    EXPECT_TRUE(layoutDirty);
    EXPECT_EQ(questions, 0);   // nothing was kept on the coins
}

TEST_F(SearchPick, NoToTheLeaveQuestionOrAGoneTargetChangesNoPanel) {
    demo.resting = {UOrder{}};
    demo.resting[0].price = 95;
    demo.resting[0].qty = 1;
    void* search = openSearch(target->id);
    openSymbolFromSearch("BNF:ETHUSDT", false);
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(target->key, "BNF:BTCUSDT");
    EXPECT_TRUE(destroyed(search));
    EXPECT_EQ(searchState.searchTarget, 0);
    EXPECT_FALSE(layoutDirty);

    // A target that no window shows: the window closes, nothing else.
    search = openSearch(9999);
    openSymbolFromSearch("BNF:ETHUSDT", true);
    EXPECT_TRUE(destroyed(search));
    EXPECT_EQ(trading->tree->ids.size(), 1u);
    EXPECT_FALSE(layoutDirty);
}

// The window's keys through start-up's hook: Ctrl+Enter puts the selected
// coin into a new ladder beside the target, Esc closes the window.
TEST_F(SearchPick, CtrlEnterAddsTheSelectedCoinEscCloses) {
    const ListedMarket listed("BNF", {listedCoin("ETH", "USDT")});
    const FieldSystem savedSystem = fieldSystem;
    fieldSystem.keyHeld = [](int k) { return k == vk::control; };

    void* search = openSearch(target->id);
    searchState.searchText = L"eth/usdt";
    EXPECT_TRUE(searchWinKey(*winOf(search), vk::enter));
    EXPECT_TRUE(destroyed(search));
    ASSERT_EQ(trading->tree->ids.size(), 2u);
    EXPECT_EQ(panelOf(trading->tree->ids[1])->key, "BNF:ETHUSDT");
    EXPECT_EQ(target->key, "BNF:BTCUSDT");

    search = openSearch(target->id);
    EXPECT_TRUE(searchWinKey(*winOf(search), vk::escape));
    EXPECT_TRUE(destroyed(search));
    EXPECT_EQ(searchState.searchTarget, 0);

    fieldSystem = savedSystem;
}

// A press on a result row of the real lists selects it and starts its drag;
// the window's box is the client area, or at most 940 x 680 centred.
TEST_F(SearchPick, APressOnAResultRowStartsItsDrag) {
    const ListedMarket listed("BNF", {listedCoin("ETH", "USDT")});

    Win* w = winOf(openSearch(target->id));
    w->clientRect = {0, 0, 1200, 900};
    EXPECT_EQ(searchBox(*w), (RectF{0, 0, 1200, 900}));
    trading->clientRect = {0, 0, 1200, 900};
    EXPECT_EQ(searchBox(*trading), (RectF{130, 110, 1070, 790}));

    const SearchLayout l = searchLayout(searchBox(*w), searchState, 1, {});
    searchWinClick(*w, l.rows.left + 100, l.rows.top + 5, false);
    EXPECT_EQ(searchState.searchDrag.key, "BNF:ETHUSDT");
    EXPECT_EQ(searchState.resultSel, 0);

    // The combo button of the row closes the window before the combo opens.
    searchState.searchDrag = {};
    searchWinClick(*w, l.rows.right - 10, l.rows.top + 5, false);
    EXPECT_TRUE(destroyed(w->hwnd));
    EXPECT_TRUE(searchState.searchDrag.key.empty());
}

}  // namespace
