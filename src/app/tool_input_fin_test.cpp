#include "app/tool_input.h"

#include <gtest/gtest.h>

#include "accounts/conns.h"
#include "app/layout_file.h"
#include "app/layout_tree.h"
#include "app/pointer_os_fake.h"
#include "features/fin/fin_view.h"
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


namespace {
// The PnL window's state is the program's: each test starts fresh and
// leaves it as it was.
struct SavedFinView {
    FinView view = finView;
    std::vector<ClickRegion> left = finClicks, right = finRightClicks;
    SavedFinView() { finView = FinView{}; }
    ~SavedFinView() {
        finView = view;
        finClicks = left;
        finRightClicks = right;
    }
};
}  // namespace

// The key table of the window's fields: which characters each takes, the
// 16-character limit, Enter on the goal and on the day's value, Esc.
TEST_F(InputTest, PnlFieldsTakeTheirCharactersAndEnter) {
    TempDataDir dir;
    SavedFinView saved;
    Win* w = tool(finWin);
    FinView& v = finView;
    v.editField = finAmountField;
    type(w, L"-5");
    EXPECT_EQ(v.editText, L"5") << "no minus in the amount";
    type(w, L"x,5.");
    EXPECT_EQ(v.editText, L"5,5.");
    send(w, wm::keyDown, vk::enter);
    EXPECT_EQ(v.editField, finAmountField) << "Enter leaves the amount to «Добавить»";
    send(w, wm::keyDown, vk::back);
    EXPECT_EQ(v.editText, L"5,5");

    finEditStart(finManualField);
    type(w, L"-5-");
    EXPECT_EQ(v.editText, L"-5") << "a minus only into the empty field";
    type(w, L"12345678901234567");
    EXPECT_EQ(v.editText, L"-512345678901234") << "a 17th character is refused";
    std::vector<std::wstring> days;
    toolHooks.finDayValue = [&](const std::wstring& t) {
        days.push_back(t);
        return true;
    };
    send(w, wm::keyDown, vk::enter);
    EXPECT_TRUE(days.empty()) << "no chosen day: Enter does nothing";
    EXPECT_EQ(v.editField, finManualField);
    v.selectedDay = "2025-03-07";
    send(w, wm::keyDown, vk::enter);
    EXPECT_EQ(days, std::vector<std::wstring>{L"-512345678901234"});
    EXPECT_EQ(v.editField, finNoField);
    finEditStart(finManualField);
    send(w, wm::keyDown, vk::enter);
    EXPECT_EQ(days.size(), 1u) << "an empty text sets nothing";
    EXPECT_EQ(v.editField, finNoField) << "and still ends the editing";

    finEditStart(finGoalField);
    type(w, L"1500,5");
    send(w, wm::keyDown, vk::enter);
    EXPECT_DOUBLE_EQ(finGoal, 1500.5);
    EXPECT_EQ(v.editField, finNoField);
    finGoal = 0;
    finGoalLoad();
    EXPECT_DOUBLE_EQ(finGoal, 1500.5);
    finEditStart(finGoalField);
    send(w, wm::keyDown, vk::enter);
    EXPECT_EQ(finGoal, 0) << "an empty goal is none";
    finGoalLoad();
    EXPECT_EQ(finGoal, 0);

    // Esc ends the editing; a second Esc closes the window.
    finEditStart(finAmountField);
    v.editText = L"3";
    send(w, wm::keyDown, vk::escape);
    EXPECT_EQ(v.editField, finNoField);
    EXPECT_TRUE(v.editText.empty());
    EXPECT_TRUE(s.os.destroyed.empty());
    void* h = w->hwnd;
    send(w, wm::keyDown, vk::escape);
    EXPECT_EQ(s.os.destroyed, (std::vector<void*>{h}));
}

TEST_F(InputTest, PnlPressesAndWheelReachTheWindowsLists) {
    SavedFinView saved;
    Win* w = tool(finWin);
    std::vector<std::string> ran;
    auto region = [&](RectF r, const char* name) { return ClickRegion{r, [&ran, name] { ran.push_back(name); }}; };
    finClicks = {region({0, 0, 200, 40}, "nav"), region({0, 0, 600, 400}, "row")};
    finRightClicks = {region({0, 0, 600, 400}, "copy")};
    finView.headerClicks = 1;
    finView.scrollTop = 54;
    send(w, wm::lButtonDown, 0, at(50, 20));
    send(w, wm::lButtonDown, 0, at(50, 100));
    send(w, wm::rButtonDown, 0, at(50, 20));
    send(w, wm::rButtonDown, 0, at(50, 100));
    EXPECT_EQ(ran, (std::vector<std::string>{"nav", "row", "copy"}));

    send(w, wm::mouseWheel, wheelBy(-240));
    EXPECT_EQ(finView.scroll, 120);
    send(w, wm::mouseWheel, wheelBy(360));
    EXPECT_EQ(finView.scroll, 0);
}
