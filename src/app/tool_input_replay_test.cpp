#include "app/tool_input.h"

#include <gtest/gtest.h>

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


TEST_F(InputTest, RecordMenuOpensTheFolderOrDeletesAValidRecord) {
    Win* w = tool(replayWin);
    recordRows = {{{0, 0, 300, 20}, 0}, {{0, 20, 300, 40}, 7}};
    toolHooks.recordCount = [] { return 2; };
    toolHooks.recordFiles = [](int i) {
        return i == 0 ? std::vector<std::wstring>{L"C:\\rec\\a.rtr", L"C:\\rec\\b.rtr"} : std::vector<std::wstring>{};
    };
    std::vector<int> deleted;
    toolHooks.retroDelete = [&](int i) { deleted.push_back(i); };
    s.pointer.menuChoice = menuOpenFolder;
    send(w, wm::rButtonDown, 0, at(10, 10));
    ASSERT_EQ(s.pointer.menus.size(), 1u);
    EXPECT_EQ(s.pointer.menus[0][0].text, L"Открыть папку");
    EXPECT_EQ(s.pointer.shownFiles, (std::vector<std::wstring>{L"C:\\rec\\a.rtr"}));
    send(w, wm::rButtonDown, 0, at(10, 30));   // index 7 of 2 records: no menu
    EXPECT_EQ(s.pointer.menus.size(), 1u);
    s.pointer.menuChoice = menuDeleteRecord;
    send(w, wm::rButtonDown, 0, at(10, 10));
    EXPECT_EQ(deleted, (std::vector<int>{0}));
    recordRows.clear();
}

TEST_F(InputTest, ReplayHourGridDragFollowsTheMouseUntilTheRelease) {
    Win* w = tool(replayWin);
    rwGrid = {};
    rwGrid.shown = true;
    rwGrid.left = 100;
    rwGrid.top = 50;
    rwGrid.cellW = 10;
    rwGrid.cellH = 20;
    rwFrom = rwTo = 0;
    toolHooks.replayGridPress = [](float x, float y) {
        if (x < 100 || y < 50) return false;
        rwDrag = {};
        rwDrag.mode = 1;
        rwDrag.anchor = dayHourMs(static_cast<int>((y - 50) / 20), static_cast<int>((x - 100) / 10));
        return true;
    };
    send(w, wm::lButtonDown, 0, at(125, 55));   // day 0, hour 2
    EXPECT_EQ(s.pointer.captured, w->hwnd);
    EXPECT_TRUE(send(w, wm::mouseMove, mkLButton, at(155, 95)));   // day 2, hour 5
    EXPECT_EQ(rwFrom, dayHourMs(0, 2));
    EXPECT_EQ(rwTo, dayHourMs(2, 5) + hourMs);
    EXPECT_EQ(hover.win, w);
    EXPECT_FLOAT_EQ(hover.x, 155);
    send(w, wm::mouseMove, mkLButton, at(105, 55));   // back before the anchor
    EXPECT_EQ(rwFrom, dayHourMs(0, 0));
    EXPECT_EQ(rwTo, dayHourMs(0, 2) + hourMs);
    send(w, wm::lButtonUp, 0, at(105, 55));
    EXPECT_EQ(rwDrag.mode, 0);
    EXPECT_EQ(s.pointer.captured, nullptr);
    // After the release a move changes no range.
    send(w, wm::mouseMove, mkLButton, at(200, 150));
    EXPECT_EQ(rwFrom, dayHourMs(0, 0));
    EXPECT_EQ(rwTo, dayHourMs(0, 2) + hourMs);
    rwGrid = {};
    rwFrom = rwTo = 0;
    rwDrag = {};
}
