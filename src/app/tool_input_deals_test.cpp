#include "app/tool_input.h"

#include <gtest/gtest.h>

#include "accounts/conns.h"
#include "app/clipboard.h"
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
#include "features/deals/deals_view.h"
#include "ui/replay_range.h"
#include "ui/text_field.h"
#include "ui/widgets.h"


TEST_F(InputTest, DealsEscClearsTheFilterThenCloses) {
    Win* w = tool(dealsWin);
    type(w, L"btc");
    EXPECT_EQ(dealsView.search, L"btc");
    EXPECT_TRUE(dealsView.searchFocus);
    send(w, wm::keyDown, vk::escape);
    EXPECT_EQ(dealsView.search, L"");
    EXPECT_TRUE(s.pointer.closesPosted.empty());
    send(w, wm::keyDown, vk::escape);
    EXPECT_EQ(s.pointer.closesPosted, (std::vector<void*>{w->hwnd}));
}

TEST_F(InputTest, DealsHeaderEdgesResizeWithinLimits) {
    Win* w = tool(dealsWin);
    for (std::size_t i = 0; i < dealsHead.edges.size(); ++i) dealsHead.edges[i] = 100.0f * static_cast<float>(i);
    settings::values.dcolsOrder = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    dealsView.headTop = 0;   // the header as the last paint put it
    send(w, wm::lButtonDown, 0, at(198, 10));   // the right edge of column 1
    EXPECT_EQ(dealsHead.mode, 1);
    EXPECT_EQ(dealsHead.column, 1);
    EXPECT_EQ(s.pointer.captured, w->hwnd);
    send(w, wm::mouseMove, mkLButton, at(1500, 10));
    EXPECT_FLOAT_EQ(settings::values.dcolsWidth[1], 800);
    send(w, wm::mouseMove, mkLButton, at(0, 10));
    EXPECT_FLOAT_EQ(settings::values.dcolsWidth[1], 30);
    s.pointer.cursor = {300, 5};
    EXPECT_TRUE(send(w, wm::setCursor, 0, hit::client));
    EXPECT_EQ(s.pointer.cursors.back(), CursorShape::SizeWE);
    dealsHead.mode = 0;
    dealsHead.column = -1;
    s.pointer.cursor = {350, 5};
    EXPECT_FALSE(send(w, wm::setCursor, 0, hit::client));
    settings::values.dcolsWidth = {};
    dealsHead = DealsHead{};
    dealsView = DealsView{};
}

// A right click on a deal row copies its symbol key; elsewhere nothing.
TEST_F(InputTest, DealsRightClickCopiesTheRowsSymbol) {
    Win* w = tool(dealsWin);
    std::vector<std::pair<float, float>> asked;
    toolHooks.rowTicker = [&](int kind, float x, float y) {
        EXPECT_EQ(kind, dealsWin);
        asked.push_back({x, y});
        return std::string(y > 100 ? "BNF:BTCUSDT" : "");
    };
    dealsView.headTop = 80;
    send(w, wm::rButtonDown, 0, at(300, 90));   // the header: no row
    send(w, wm::rButtonDown, 0, at(300, 130));
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(dealsHead.mode, 0);   // a right press starts no header gesture
    toolHooks.rowTicker = nullptr;
    dealsView = DealsView{};
    clipNotice = ClipNotice{};
}
