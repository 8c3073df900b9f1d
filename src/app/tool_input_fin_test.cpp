#include "app/tool_input.h"

#include <gtest/gtest.h>

#include "accounts/conns.h"
#include "app/layout_file.h"
#include "app/layout_tree.h"
#include "app/pointer_os_fake.h"
#include "features/fin/pnl_days.h"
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


TEST_F(InputTest, PnlGoalReadsACommaAndRefusesMinus) {
    TempDataDir dir;
    Win* w = tool(finWin);
    toolState.finField = 2;
    type(w, L"-1500,5");
    EXPECT_EQ(toolState.finText, L"1500,5");
    send(w, wm::keyDown, vk::enter);
    EXPECT_DOUBLE_EQ(finGoal, 1500.5);
    EXPECT_EQ(toolState.finField, -1);
    finGoal = 0;
    finGoalLoad();
    EXPECT_DOUBLE_EQ(finGoal, 1500.5);
    // The day value takes a leading minus, and only there.
    toolState.finField = 0;
    type(w, L"-12-3");
    EXPECT_EQ(toolState.finText, L"-123");
    type(w, L"45678901234567");
    EXPECT_EQ(toolState.finText.size(), 16u);
    std::wstring day;
    toolHooks.finDayValue = [&](const std::wstring& t) {
        day = t;
        return true;
    };
    send(w, wm::keyDown, vk::enter);
    EXPECT_EQ(day.substr(0, 4), L"-123");
    finGoal = 0;
}

TEST_F(InputTest, PnlPressesReachTheTopmostRegionOfTheirList) {
    Win* w = tool(finWin);
    std::vector<std::string> ran;
    auto region = [&](RectF r, const char* name) { return ClickRegion{r, [&ran, name] { ran.push_back(name); }}; };
    finClicks = {};
    finClicks.bodyTop = 100;
    finClicks.header = {region({0, 0, 200, 100}, "tab"), region({0, 0, 600, 400}, "header all")};
    finClicks.body = {region({0, 100, 600, 400}, "row"), region({0, 150, 200, 200}, "day")};
    finClicks.second = {region({0, 100, 600, 400}, "menu")};
    struct Case {
        int x, y;
        bool right;
        const char* want;   // null: nothing runs
    } cases[] = {
        {50, 50, false, "header all"},   // the last drawn lies on top
        {50, 150, false, "day"},
        {300, 150, false, "row"},
        {50, 150, true, "menu"},
        {50, 50, true, nullptr},          // right presses above the body run nothing
        {50, 399, false, "row"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << (c.right ? " right" : ""));
        ran.clear();
        EXPECT_TRUE(send(w, c.right ? wm::rButtonDown : wm::lButtonDown, 0, at(c.x, c.y)));
        const std::vector<std::string> want = c.want ? std::vector<std::string>{c.want} : std::vector<std::string>{};
        EXPECT_EQ(ran, want);
    }
    // A region below the body top is never a header region.
    finClicks.body.clear();
    ran.clear();
    send(w, wm::lButtonDown, 0, at(50, 150));
    EXPECT_TRUE(ran.empty());
    finClicks = {};
}
