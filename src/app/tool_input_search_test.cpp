#include "app/tool_input.h"

#include <gtest/gtest.h>

#include "ladder/instrument_search.h"
#include "accounts/conns.h"
#include "app/layout_file.h"
#include "app/layout_tree.h"
#include "app/pointer_os_fake.h"
#include "app/shell_files.h"
#include "ladder/panel.h"
#include "settings/deals_head.h"
#include "settings/set_field.h"
#include "settings/settings_values.h"
#include "settings/settings_pages.h"
#include "settings/themes_card.h"
#include "temp_data_dir.h"
#include "app/tool_input_rig.h"
#include "ui/replay_range.h"
#include "ui/text_field.h"
#include "ui/widgets.h"


TEST_F(InputTest, CyrillicLettersTypeTheirLatinKeys) {
    Win* w = tool(searchWin);
    type(w, L"ЙЦУК", 0x10);   // scan codes of Q, W, E, R
    EXPECT_EQ(searchState.searchText, L"QWER");
    EXPECT_EQ(searchState.searchCaret, caretAtEnd);
    searchState.resultScroll = 9;
    searchState.searchCaret = 0;
    type(w, L"1");
    EXPECT_EQ(searchState.searchText, L"1QWER");
    EXPECT_EQ(searchState.searchCaret, 1u);
    EXPECT_EQ(searchState.resultScroll, 0);
}

// A pasted or typed control character never enters a field, nor does text
// past the field's length; typing into the connection filter drops the
// chosen connection.
TEST_F(InputTest, ControlCharactersAndOverlongTextStayOutOfTheSearchFields) {
    Win* w = tool(searchWin);
    type(w, L"b\x01\x1b\x7f\x0a" L"tc");
    EXPECT_EQ(searchState.searchText, L"btc");
    type(w, std::wstring(maxSearchChars + 10, L'x'));
    EXPECT_EQ(searchState.searchText.size(), maxSearchChars);
    EXPECT_EQ(searchState.searchText.substr(0, 3), L"btc");

    searchState.exchFocus = true;
    searchState.searchConn = 3;
    searchState.resultSel = 5;
    type(w, L"bin");
    EXPECT_EQ(searchState.exchText, L"bin");
    EXPECT_EQ(searchState.searchConn, -1);
    EXPECT_EQ(searchState.resultSel, 0);
}

TEST_F(InputTest, SymbolDraggedOntoAPanelBindsItAClickOpensIt) {
    Win* t = s.trading({1000, 0, 1600, 600});
    Panel* p = panelCreate("");
    t->tree->ids = {p->id};
    t->tree->place(t->clientRect);
    Win* w = tool(searchWin);
    std::string opened;
    toolHooks.openSymbolFromSearch = [&](const std::string& k, bool) { opened = k; };
    toolHooks.searchClick = [&](Win&, float, float, bool) { searchState.searchDrag.key = "BNF:BTCUSDT"; };

    s.pointer.cursor = {100, 100};
    send(w, wm::lButtonDown, 0, at(100, 100));
    s.pointer.cursor = {104, 105};
    send(w, wm::mouseMove, mkLButton, at(104, 105));
    EXPECT_FALSE(searchState.searchDrag.moved);
    send(w, wm::lButtonUp, 0, at(104, 105));
    EXPECT_EQ(opened, "BNF:BTCUSDT");
    EXPECT_TRUE(p->key.empty());

    opened.clear();
    s.pointer.cursor = {100, 100};
    send(w, wm::lButtonDown, 0, at(100, 100));
    s.pointer.cursor = {1300, 300};
    send(w, wm::mouseMove, mkLButton, at(1300, 300));
    EXPECT_TRUE(searchState.searchDrag.moved);
    EXPECT_EQ(searchState.searchDrag.target, p->id);
    // The panel goes away before the drop: nothing is bound, nothing breaks.
    const std::int32_t id = p->id;
    t->tree->ids.clear();
    panelRegistry.erase(id);
    send(w, wm::lButtonUp, 0, at(1300, 300));
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(searchState.searchDrag.key.empty());
}

TEST_F(InputTest, SearchKeysLeaveUntakenKeysToTheCommonRules) {
    Win* w = tool(searchWin);
    std::vector<int> keys;
    toolHooks.searchKeys = [&](Win&, int k, bool) {
        keys.push_back(k);
        return k != vkF1;
    };
    const std::intptr_t repeat = 1 << 30;
    send(w, wm::keyDown, 0x41, repeat);   // a repeated letter never reaches it
    send(w, wm::keyDown, vk::back, repeat);
    EXPECT_EQ(keys, (std::vector<int>{vk::back}));
    send(w, wm::keyDown, vkF1);
    EXPECT_EQ(s.pointer.closesPosted, (std::vector<void*>{w->hwnd}));
}

// Alt+Tab while dragging: the capture goes elsewhere, or the button comes up
// unseen and the next move has no button. Both end the drag as its release.
TEST_F(InputTest, DividerAndSymbolDragsEndWhenTheCaptureGoesOrTheButtonIsUp) {
    Win* t = s.trading({1000, 0, 1600, 600});
    Panel* p = panelCreate("");
    t->tree->ids = {p->id};
    t->tree->place(t->clientRect);
    Win* w = tool(searchWin);
    int other = 0;

    searchState.boxLeft = 0;
    searchState.splitDrag = 1;
    send(w, wm::mouseMove, mkLButton, at(300, 100));
    EXPECT_FLOAT_EQ(searchState.paneWidth, 300);
    send(w, wm::captureChanged, 0, reinterpret_cast<std::intptr_t>(w->hwnd));   // taken again by itself
    EXPECT_EQ(searchState.splitDrag, 1);
    const int released = s.pointer.releases;
    send(w, wm::captureChanged, 0, reinterpret_cast<std::intptr_t>(&other));
    EXPECT_EQ(searchState.splitDrag, 0);
    EXPECT_EQ(s.pointer.releases, released);   // the mouse is the other window's
    send(w, wm::mouseMove, 0, at(500, 100));
    EXPECT_FLOAT_EQ(searchState.paneWidth, 300);

    searchState.splitDrag = 1;
    send(w, wm::mouseMove, 0, at(200, 100));
    EXPECT_EQ(searchState.splitDrag, 0);
    EXPECT_FLOAT_EQ(searchState.paneWidth, 300);

    toolHooks.searchClick = [&](Win&, float, float, bool) { searchState.searchDrag.key = "BNF:BTCUSDT"; };
    s.pointer.cursor = {100, 100};
    send(w, wm::lButtonDown, 0, at(100, 100));
    s.pointer.cursor = {1300, 300};
    send(w, wm::mouseMove, mkLButton, at(1300, 300));
    ASSERT_EQ(searchState.searchDrag.target, p->id);
    send(w, wm::captureChanged, 0, reinterpret_cast<std::intptr_t>(&other));
    EXPECT_TRUE(searchState.searchDrag.key.empty());
    EXPECT_EQ(p->key, "BNF:BTCUSDT");
}
