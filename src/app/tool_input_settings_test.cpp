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


TEST_F(InputTest, FieldMenuNeverCopiesASecret) {
    Win* w = tool(settingsWin);
    settingsPages.page = 0;
    // Which text stays out of the clipboard is the focused field's kind: the
    // exchange keys, the proxy password, the bot's token and PIN.
    struct Case {
        const char* name;
        int32_t field;
        std::wstring text;
        bool greyed;
        std::size_t copies;
    };
    const Case cases[] = {
        {"plain field copies", fieldId::proxyName, L"my proxy", false, 1},
        {"API key refused", fieldId::apiKey, L"s3cr3t-key", true, 0},
        {"proxy password refused", fieldId::proxyPassword, L"pw-1234", true, 0},
        {"bot token refused", fieldId::tgToken, L"123:abc", true, 0},
        {"bot PIN refused", fieldId::tgPin, L"4321", true, 0},
        {"empty field has nothing to copy", fieldId::connName, L"", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clipPuts.clear();
        s.pointer.menus.clear();
        setField = SetField{};
        w->ownFieldClicks = {{{10, 10, 200, 40}, [&] { setField.id = c.field; setField.text = c.text; }}};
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
    w->ownFieldClicks = {{{10, 10, 200, 40}, [] { setField.id = fieldId::connName; setField.text = L"ab"; }}};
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

// The fields of a scrolled page are registered where the page draws them:
// the menu finds the field under the mouse, not the one a scroll away.
TEST_F(InputTest, FieldMenuFindsTheFieldOfAScrolledPage) {
    Win* w = tool(settingsWin);
    settingsPages.page = 2;
    settingsPages.pageScroll[setPageKey()] = 100;
    w->ownFieldClicks = {{{10, 10, 200, 40}, [] { setField.id = fieldId::proxyName; setField.text = L"above"; }},
                   {{10, 110, 200, 140}, [] { setField.id = fieldId::proxyHost; setField.text = L"shown"; }}};
    s.pointer.menuChoice = menuClear;
    send(w, wm::rButtonDown, 0, at(50, 20));
    ASSERT_EQ(s.pointer.menus.size(), 1u);
    EXPECT_EQ(setField.id, fieldId::proxyHost);
    settingsPages.pageScroll[setPageKey()] = 0;
    settingsPages.page = 0;
}

// The menu's paste, Ctrl+V and the replace all go the one way of a paste:
// the field's limit holds however big the clipboard is.
TEST_F(InputTest, EveryPasteOfTheSettingsFieldKeepsItsLimit) {
    Win* w = tool(settingsWin);
    settingsPages.page = 0;
    w->ownFieldClicks = {{{10, 10, 200, 40}, [] { setField.id = fieldId::connName; setField.text = L"ab"; }}};
    clipHolds = L"\r\n" + std::wstring(3'000'000, L'z');
    s.pointer.menuChoice = menuPaste;
    send(w, wm::rButtonDown, 0, at(50, 20));
    EXPECT_EQ(setField.text.size(), maxFieldChars);
    EXPECT_EQ(setField.text.substr(0, 3), L"abz");
    s.pointer.menuChoice = menuReplace;
    send(w, wm::rButtonDown, 0, at(50, 20));
    EXPECT_EQ(setField.text, std::wstring(maxFieldChars, L'z'));
    setField.text = L"q";
    fieldSystem.keyHeld = [](int k) { return k == vk::control; };
    send(w, wm::keyDown, vkV);
    EXPECT_EQ(setField.text.size(), maxFieldChars);
    EXPECT_EQ(setField.text.front(), L'q');
}

// Esc leaves a typed secret as a commit leaves it: wiped where it lay.
TEST_F(InputTest, AnAbandonedSecretIsWiped) {
    Win* w = tool(settingsWin);
    fieldOpen(fieldId::apiKey, 0, 0, L"");
    type(w, L"0123456789abcdefghijklmnopqrstuvwxyzSECRET");
    const std::size_t typed = setField.text.size();
    const wchar_t* buffer = setField.text.data();
    send(w, wm::keyDown, vk::escape);
    EXPECT_EQ(setField.id, 0);
    EXPECT_TRUE(setField.text.empty());
    ASSERT_EQ(setField.text.data(), buffer);   // the same storage, not a fresh string
    for (std::size_t i = 0; i < typed; ++i) ASSERT_EQ(buffer[i], L'\0') << i;
}

TEST_F(InputTest, ConnectionRowDropsKeepOrMoveTheRow) {
    conns.clear();
    for (const wchar_t* n : {L"a", L"b", L"c", L"d"}) conns.push_back({0, n});
    auto names = [] {
        std::wstring out;
        for (const auto& c : conns) out += c.name;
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
    send(w, wm::mouseMove, mkLButton, at(50, 45));   // row 1's top is 40
    EXPECT_EQ(toolState.connDropIndex, 1);
    send(w, wm::lButtonUp, 0, at(50, 45));
    EXPECT_EQ(names(), L"bacd");
    EXPECT_EQ(saves, 0);
    conns.clear();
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

// Ctrl+V typed the clipboard's control character into the theme's name.
TEST_F(InputTest, TheSaveAsBoxTakesAPasteButNoControlCharacter) {
    Win* w = tool(settingsWin);
    settingsPages.page = 3;
    settingsPages.subPage = 3;
    themesCard.naming = true;
    themesCard.newName = L"Моя";
    clipHolds = L"тема\r\n";
    fieldSystem.keyHeld = [](int key) { return key == vk::control; };
    send(w, wm::keyDown, vkV);
    type(w, std::wstring(1, wchar_t(0x16)));   // the character Ctrl+V makes
    EXPECT_EQ(themesCard.newName, L"Моятема");
    EXPECT_TRUE(themesCard.naming);
    clipHolds = std::wstring(100, L'x');
    send(w, wm::keyDown, vkV);
    EXPECT_EQ(themesCard.newName.size(), static_cast<std::size_t>(themeNameLimit));
    fieldSystem.keyHeld = [](int) { return false; };
    type(w, L"\t!");
    EXPECT_EQ(themesCard.newName.size(), static_cast<std::size_t>(themeNameLimit));
    themesCard = {};
    settingsPages.page = 0;
    settingsPages.subPage = 0;
}
