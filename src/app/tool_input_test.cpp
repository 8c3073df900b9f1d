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
#include "ui/replay_range.h"
#include "core/step_timer.h"
#include "ui/edit_state.h"
#include "ui/text_field.h"
#include "ui/notes_window.h"
#include "ui/widgets.h"


TEST_F(InputTest, F1ClosesEveryToolWindowThatReachesTheCommonRules) {
    for (int kind : {noticesWin, screenerHistWin, limitsWin, algoHistWin, newsWin, dealsWin, settingsWin}) {
        Win* w = tool(kind);
        s.pointer.closesPosted.clear();
        EXPECT_TRUE(send(w, wm::keyDown, vkF1)) << kind;
        EXPECT_EQ(s.pointer.closesPosted, (std::vector<void*>{w->hwnd})) << kind;
        w->close();
    }
}

TEST_F(InputTest, MessagesLeftToTheWindowProcedure) {
    Win* w = tool(noticesWin);
    EXPECT_FALSE(send(w, wm::sysKeyDown, vkF4));   // Alt+F4 closes the window
    EXPECT_FALSE(send(w, wm::keyUp, vk::escape));  // the hot-key release rules
    EXPECT_TRUE(send(w, wm::sysKeyUp, 0x12));
    EXPECT_TRUE(send(w, wm::charMsg, 8));        // control characters are swallowed
    EXPECT_TRUE(send(w, wm::sysChar, L'a'));
    EXPECT_FALSE(send(w, wm::lButtonDblClk, 0, at(5, 5)));
    EXPECT_FALSE(send(w, 0x0400, 0));
    Win* trading = winOf(openWin(false, {0, 0, 300, 300}, false, tradingWin, nullptr));
    EXPECT_FALSE(send(trading, wm::keyDown, vkF1));
    Win gone;
    gone.kind = noticesWin;
    std::intptr_t result = 0;
    EXPECT_FALSE(inputWin(gone, nullptr, wm::keyDown, vkF1, 0, result));
}

TEST_F(InputTest, WheelScrollsWholeNotchesOnly) {
    Win* w = tool(noticesWin);
    notesScroll = 4;
    send(w, wm::mouseWheel, wheelBy(-119));
    EXPECT_EQ(notesScroll, 4);
    send(w, wm::mouseWheel, wheelBy(-240));
    EXPECT_EQ(notesScroll, 10);
    send(w, wm::mouseWheel, wheelBy(120 * 5));
    EXPECT_EQ(notesScroll, 0);

    Win* set = tool(settingsWin);
    settingsPages.page = 5;
    toolHooks.pageScrollMax = [](int) { return 100.0f; };
    settingsPages.pageScroll[setPageKey()] = 0;
    send(set, wm::mouseWheel, wheelBy(-360));
    EXPECT_FLOAT_EQ(settingsPages.pageScroll[setPageKey()], 100);
    send(set, wm::mouseWheel, wheelBy(60));
    EXPECT_FLOAT_EQ(settingsPages.pageScroll[setPageKey()], 100);
    settingsPages.page = 0;
}

// A touchpad sends many small deltas: they add up to notches in every tool
// window, and a turn the other way starts afresh.
TEST_F(InputTest, TouchpadDeltasAddUpToNotches) {
    Win* notes = tool(noticesWin);
    notesScroll = 0;
    for (int i = 0; i < 3; ++i) send(notes, wm::mouseWheel, wheelBy(-30));
    EXPECT_EQ(notesScroll, 0);
    send(notes, wm::mouseWheel, wheelBy(-30));
    EXPECT_EQ(notesScroll, 3);

    Win* limits = tool(limitsWin);
    for (int i = 0; i < 8; ++i) send(limits, wm::mouseWheel, wheelBy(-40));
    EXPECT_EQ(toolState.limitsScroll, 6);   // 320 of 360: two notches, 80 kept
    send(limits, wm::mouseWheel, wheelBy(100));
    EXPECT_EQ(toolState.limitsScroll, 6);   // the rest dropped, not 20 short of one up
    send(limits, wm::mouseWheel, wheelBy(20));
    EXPECT_EQ(toolState.limitsScroll, 3);
    notesScroll = 0;
}

// The mouse over a tool window with a focused field moves its caret only
// during a selection drag that a press in the field started; any other move
// takes its ordinary course (here the hover of a list window).
TEST_F(InputTest, MouseMoveMovesTheCaretOnlyDuringASelectionDrag) {
    Win* w = tool(screenerHistWin);
    std::wstring text = L"BTCUSDT";
    editState = EditState{};
    editState.focused = true;
    editState.text = &text;
    editState.owner = w;
    editState.drawnMs = diagTickMs();
    editState.caret = editState.anchor = 3;
    EXPECT_TRUE(send(w, wm::mouseMove, 0, at(200, 50)));
    EXPECT_EQ(hover.win, w);
    EXPECT_EQ(editState.caret, 3);

    hover = {};
    editState.dragSelect = true;
    EXPECT_TRUE(send(w, wm::mouseMove, mkLButton, at(210, 50)));
    EXPECT_EQ(hover.win, nullptr);   // the drag took the move
    editState = EditState{};
}

// A right press in the news window copies the instrument name drawn under
// the point; the list windows' row ticker is not asked there.
TEST_F(InputTest, NewsRightPressCopiesTheNameUnderThePoint) {
    Win* w = tool(newsWin);
    bool rowAsked = false;
    toolHooks.rowTicker = [&](int, float, float) {
        rowAsked = true;
        return std::string("BNF:ETHUSDT");
    };
    const std::vector<CopyTarget> saved = copyTargets;
    const ClipNotice savedNotice = clipNotice;
    copyTargets = {{{20, 40, 80, 60}, "WIF", -1}};
    clipNotice = ClipNotice{};
    EXPECT_TRUE(send(w, wm::rButtonDown, 0, at(30, 50)));
    // The copy's notice is up (which text it copies the clipboard tests hold:
    // Windows refuses the clipboard to this test's made-up window handle).
    EXPECT_NE(clipNotice.text, L"");
    clipNotice = ClipNotice{};
    send(w, wm::rButtonDown, 0, at(100, 50));   // no name there
    EXPECT_EQ(clipNotice.text, L"");
    EXPECT_FALSE(rowAsked);
    copyTargets = saved;
    clipNotice = savedNotice;
    w->close();
}
