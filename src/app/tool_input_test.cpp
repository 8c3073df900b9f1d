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
#include "ui/replay_range.h"
#include "ui/text_field.h"
#include "ui/widgets.h"

namespace {

std::intptr_t at(int x, int y) { return static_cast<std::intptr_t>((y & 0xFFFF) << 16 | (x & 0xFFFF)); }
std::uintptr_t wheelBy(int delta) { return static_cast<std::uintptr_t>((delta & 0xFFFF) << 16); }

std::vector<std::wstring> clipPuts;
std::wstring clipHolds;

struct InputTest : ::testing::Test {
    PointerShell s;
    FieldSystem savedSystem = fieldSystem;
    void SetUp() override {
        toolState = ToolState{};
        toolHooks = ToolHooks{};
        setField = SetField{};
        settingsSearch.clear();
        drawnFields.clear();
        clipPuts.clear();
        clipHolds.clear();
        fieldSystem.clipGet = [](void*) { return clipHolds; };
        fieldSystem.clipPut = [](void*, const std::wstring& t) {
            clipPuts.push_back(t);
            return true;
        };
        fieldSystem.keyHeld = [](int) { return false; };
        fieldSystem.keyToggled = [](int) { return false; };
    }
    void TearDown() override {
        fieldSystem = savedSystem;
        setField = SetField{};
        drawnFields.clear();
        toolHooks = ToolHooks{};
        toolState = ToolState{};
        hover = {};
    }
    Win* tool(int kind) {
        Win* w = winOf(openWin(false, {0, 0, 600, 400}, false, kind, nullptr));
        w->dpi = 96;
        return w;
    }
    bool send(Win* w, unsigned msg, std::uintptr_t wp, std::intptr_t lp = 0) {
        std::intptr_t result = -1;
        return inputWin(*w, w->hwnd, msg, wp, lp, result);
    }
    void type(Win* w, const std::wstring& text, std::uint32_t firstScan = 0) {
        for (std::size_t i = 0; i < text.size(); ++i)
            send(w, wm::charMsg, text[i], firstScan ? static_cast<std::intptr_t>((firstScan + i) << 16) : 0);
    }
};

TEST_F(InputTest, FieldMenuNeverCopiesASecret) {
    Win* w = tool(settingsWin);
    settingsPages.page = 0;
    struct Case {
        const char* name;
        bool password;
        std::wstring text;
        bool greyed;
        std::size_t copies;
    };
    const Case cases[] = {
        {"plain field copies", false, L"my proxy", false, 1},
        {"API secret refused", true, L"s3cr3t-key", true, 0},
        {"empty field has nothing to copy", false, L"", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clipPuts.clear();
        s.pointer.menus.clear();
        setField = SetField{};
        drawnFields = {{{10, 10, 200, 40}, [&] { setField.id = fieldId::proxyPassword; setField.text = c.text; },
                        c.password, false}};
        s.pointer.menuChoice = menuCopy;
        EXPECT_TRUE(send(w, wm::rButtonDown, 0, at(50, 20)));
        ASSERT_EQ(s.pointer.menus.size(), 1u);
        const std::vector<MenuItem>& items = s.pointer.menus[0];
        ASSERT_EQ(items.size(), 4u);
        EXPECT_EQ(items[2].id, menuCopy);
        EXPECT_EQ(items[2].text, L"Копировать");
        EXPECT_EQ(items[2].greyed, c.greyed);
        EXPECT_EQ(clipPuts.size(), c.copies);
    }
}

TEST_F(InputTest, FieldMenuPastesReplacesAndClears) {
    Win* w = tool(settingsWin);
    settingsPages.page = 0;
    drawnFields = {{{10, 10, 200, 40}, [] { setField.id = fieldId::connName; setField.text = L"ab"; }, false, false}};
    clipHolds = L"x\ty";
    s.pointer.menuChoice = menuReplace;
    send(w, wm::rButtonDown, 0, at(50, 20));
    EXPECT_EQ(s.pointer.menus[0][0].text, L"Вставить\tCtrl+V");
    EXPECT_FALSE(s.pointer.menus[0][0].greyed);
    EXPECT_EQ(setField.text, L"xy");   // control characters stay out
    s.pointer.menuChoice = menuClear;
    send(w, wm::rButtonDown, 0, at(50, 20));
    EXPECT_EQ(setField.text, L"");
    clipHolds.clear();
    send(w, wm::rButtonDown, 0, at(50, 20));
    EXPECT_TRUE(s.pointer.menus.back()[0].greyed);   // nothing to paste
    // Outside every field: no menu.
    send(w, wm::rButtonDown, 0, at(400, 300));
    EXPECT_EQ(s.pointer.menus.size(), 3u);
}

TEST_F(InputTest, CyrillicLettersTypeTheirLatinKeys) {
    Win* w = tool(searchWin);
    type(w, L"ЙЦУК", 0x10);   // scan codes of Q, W, E, R
    EXPECT_EQ(toolState.search, L"QWER");
    EXPECT_EQ(toolState.caret, -1);
    toolState.resultScroll = 9;
    toolState.caret = 0;
    type(w, L"1");
    EXPECT_EQ(toolState.search, L"1QWER");
    EXPECT_EQ(toolState.caret, 1);
    EXPECT_EQ(toolState.resultScroll, 0);
}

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

TEST_F(InputTest, DealsEscClearsTheFilterThenCloses) {
    Win* w = tool(dealsWin);
    type(w, L"btc");
    EXPECT_EQ(toolState.dealsFilter, L"btc");
    EXPECT_TRUE(toolState.dealsTyping);
    send(w, wm::keyDown, vk::escape);
    EXPECT_EQ(toolState.dealsFilter, L"");
    EXPECT_TRUE(s.pointer.closesPosted.empty());
    send(w, wm::keyDown, vk::escape);
    EXPECT_EQ(s.pointer.closesPosted, (std::vector<void*>{w->hwnd}));
}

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
    toolState.noticesScroll = 4;
    send(w, wm::mouseWheel, wheelBy(-119));
    EXPECT_EQ(toolState.noticesScroll, 4);
    send(w, wm::mouseWheel, wheelBy(-240));
    EXPECT_EQ(toolState.noticesScroll, 10);
    send(w, wm::mouseWheel, wheelBy(120 * 5));
    EXPECT_EQ(toolState.noticesScroll, 0);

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

TEST_F(InputTest, ConnectionRowDropsKeepOrMoveTheRow) {
    connsList.clear();
    for (const wchar_t* n : {L"a", L"b", L"c", L"d"}) connsList.push_back({0, n});
    auto names = [] {
        std::wstring out;
        for (const auto& c : connsList) out += c.name;
        return out;
    };
    struct Case {
        int row, drop;
        bool moved;
        const wchar_t* order;
    };
    const Case cases[] = {{1, 2, false, L"abcd"}, {1, 1, false, L"abcd"}, {1, 4, true, L"acdb"},
                          {3, 0, true, L"bacd"},  {0, 9, false, L"bacd"}, {-1, 0, false, L"bacd"}};
    for (const auto& c : cases) {
        EXPECT_EQ(connsMove(c.row, c.drop), c.moved) << c.row << "->" << c.drop;
        EXPECT_EQ(names(), c.order) << c.row << "->" << c.drop;
    }
    // Through the window: a row let go over the row just below it.
    Win* w = tool(settingsWin);
    int saves = 0;
    toolHooks.connsSave = [&] { ++saves; };
    toolState.connDragRow = 0;
    toolState.connRowTops = {0, 40, 80, 120};
    send(w, wm::mouseMove, 0, at(50, 45));   // row 1's top is 40
    EXPECT_EQ(toolState.connDropIndex, 1);
    send(w, wm::lButtonUp, 0, at(50, 45));
    EXPECT_EQ(names(), L"bacd");
    EXPECT_EQ(saves, 0);
    connsList.clear();
}

TEST_F(InputTest, SymbolDraggedOntoAPanelBindsItAClickOpensIt) {
    Win* t = s.trading({1000, 0, 1600, 600});
    Panel* p = panelCreate("");
    t->tree->ids = {p->id};
    t->tree->place(t->clientRect);
    Win* w = tool(searchWin);
    std::string opened;
    toolHooks.openSymbolFromSearch = [&](const std::string& k) { opened = k; };
    toolHooks.searchClick = [&](Win&, float, float, bool) { toolState.symbolDrag.key = "BNF:BTCUSDT"; };

    s.pointer.cursor = {100, 100};
    send(w, wm::lButtonDown, 0, at(100, 100));
    s.pointer.cursor = {104, 105};
    send(w, wm::mouseMove, 0, at(104, 105));
    EXPECT_FALSE(toolState.symbolDrag.started);
    send(w, wm::lButtonUp, 0, at(104, 105));
    EXPECT_EQ(opened, "BNF:BTCUSDT");
    EXPECT_TRUE(p->key.empty());

    opened.clear();
    s.pointer.cursor = {100, 100};
    send(w, wm::lButtonDown, 0, at(100, 100));
    s.pointer.cursor = {1300, 300};
    send(w, wm::mouseMove, 0, at(1300, 300));
    EXPECT_TRUE(toolState.symbolDrag.started);
    EXPECT_EQ(toolState.symbolDrag.target, p->id);
    // The panel goes away before the drop: nothing is bound, nothing breaks.
    const std::int32_t id = p->id;
    t->tree->ids.clear();
    panelMap.erase(id);
    send(w, wm::lButtonUp, 0, at(1300, 300));
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(toolState.symbolDrag.key.empty());
}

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

TEST_F(InputTest, DealsHeaderEdgesResizeWithinLimits) {
    Win* w = tool(dealsWin);
    for (std::size_t i = 0; i < dealsHead.edges.size(); ++i) dealsHead.edges[i] = 100.0f * static_cast<float>(i);
    settings::values.dcolsOrder = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    send(w, wm::lButtonDown, 0, at(198, 10));   // the right edge of column 1
    EXPECT_EQ(dealsHead.mode, 1);
    EXPECT_EQ(dealsHead.column, 1);
    EXPECT_EQ(s.pointer.captured, w->hwnd);
    send(w, wm::mouseMove, 0, at(1500, 10));
    EXPECT_FLOAT_EQ(settings::values.dcolsWidth[1], 800);
    send(w, wm::mouseMove, 0, at(0, 10));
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
}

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

}  // namespace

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
    EXPECT_TRUE(send(w, wm::mouseMove, 0, at(155, 95)));   // day 2, hour 5
    EXPECT_EQ(rwFrom, dayHourMs(0, 2));
    EXPECT_EQ(rwTo, dayHourMs(2, 5) + hourMs);
    EXPECT_EQ(hover.win, w);
    EXPECT_FLOAT_EQ(hover.x, 155);
    send(w, wm::mouseMove, 0, at(105, 55));   // back before the anchor
    EXPECT_EQ(rwFrom, dayHourMs(0, 0));
    EXPECT_EQ(rwTo, dayHourMs(0, 2) + hourMs);
    send(w, wm::lButtonUp, 0, at(105, 55));
    EXPECT_EQ(rwDrag.mode, 0);
    EXPECT_EQ(s.pointer.captured, nullptr);
    // After the release a move changes no range.
    send(w, wm::mouseMove, 0, at(200, 150));
    EXPECT_EQ(rwFrom, dayHourMs(0, 0));
    EXPECT_EQ(rwTo, dayHourMs(0, 2) + hourMs);
    rwGrid = {};
    rwFrom = rwTo = 0;
    rwDrag = {};
}

TEST_F(InputTest, SearchFieldOverTheThemeViewKeepsItsKeysFromTheSaveAsBox) {
    Win* w = tool(settingsWin);
    settingsPages.page = 3;      // appearance
    settingsPages.subPage = 3;   // its theme view
    themesCard.naming = true;
    themesCard.newName = L"Моя";
    setField = SetField{};
    setField.id = fieldId::navSearch;
    type(w, L"цвет");
    EXPECT_EQ(setField.text, L"цвет");
    send(w, wm::keyDown, vk::back);
    EXPECT_EQ(setField.text, L"цве");
    EXPECT_EQ(themesCard.newName, L"Моя");
    EXPECT_TRUE(themesCard.naming);
    send(w, wm::keyDown, vk::escape);   // ends the search edit, not the naming
    EXPECT_EQ(setField.id, 0);
    EXPECT_TRUE(themesCard.naming);
    // With the search field closed the save-as box takes the typing again.
    type(w, L"!");
    EXPECT_EQ(themesCard.newName, L"Моя!");
    send(w, wm::keyDown, vk::back);
    EXPECT_EQ(themesCard.newName, L"Моя");
    themesCard = {};
    settingsPages.page = 0;
    settingsPages.subPage = 0;
}
