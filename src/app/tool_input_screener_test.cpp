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


TEST_F(InputTest, ScreenerFieldTakesDigitsAndEscEndsTheEditThenTheWindow) {
    Win* w = tool(screenerSetWin);
    toolState.scrField = 1;
    type(w, L"1a,5.x");
    EXPECT_EQ(toolState.scrText, L"1,5.");
    int applied = 0;
    toolHooks.screenerApply = [&] { ++applied; };
    send(w, wm::keyDown, vk::enter);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(toolState.scrField, -1);
    toolState.scrField = 0;
    type(w, std::wstring(45, L'n'));
    EXPECT_EQ(toolState.scrText.size(), 40u);
    send(w, wm::keyDown, vk::escape);
    EXPECT_EQ(toolState.scrField, -1);
    EXPECT_TRUE(toolState.scrText.empty());
    EXPECT_TRUE(isOpenWindow(w));
    void* h = w->hwnd;
    send(w, wm::keyDown, vk::escape);
    EXPECT_EQ(s.os.destroyed, (std::vector<void*>{h}));
    EXPECT_FALSE(isOpenWindow(w));
}
