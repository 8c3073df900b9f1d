#include "app/settings_hot_keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "temp_data_dir.h"   // before the rig, which uses it
#include "recording_acc.h"   // before the rig, which uses it
#include "app/hot_key_rig.h"
#include "app/installed_hooks_rig.h"
#include "app/settings_conns.h"
#include "app/settings_frame.h"
#include "app/settings_page_rig.h"
#include "app/startup_hooks.h"
#include "app/tool_input.h"
#include "app/tool_input_parts.h"
#include "app/win_proc.h"
#include "core/chords.h"
#include "core/file_writer.h"
#include "settings/hot_keys_page.h"
#include "settings/set_field.h"
#include "settings/settings_pages.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/widgets.h"
#include "ui/win.h"

namespace {

std::set<unsigned> keysDown;   // as the window's messages have seen them

// Scan codes and the extended flag as Windows puts them in a key message.
constexpr unsigned scanLShift = 0x2A, scanRShift = 0x36, scanCtrl = 0x1D, scanAlt = 0x38;

std::uint32_t keyData(unsigned scan, bool extended, bool repeat = false) {
    return (scan << 16) | (extended ? 1u << 24 : 0u) | (repeat ? 1u << 30 : 0u);
}

// The main settings window on the hot-keys page, painted on the recording
// canvas and driven as the program drives it: presses through connsClick at
// what was drawn, keys through the tool window's input with start-up's hooks.
class HotKeysPageTest : public ::testing::Test, protected SettingsPageRig {
protected:
    HotKeyRig rig;
    SettingsPages savedPages = settingsPages;
    KeyReads savedReads = keyReads();

    void SetUp() override {
        if (!uiText) {
            startRender();
            makeFixedFormats();
        }
        installShellHooks();
        w.page = -1;
        w.clientRect = {0, 0, 900, 680};
        winList.push_back(&w);
        settingsPages = SettingsPages{};
        settingsPages.page = 1;
        hotKeysPage() = HotKeysPage{};
        toolState.hotKeyFirst = 0;
        setField = SetField{};
        keysDown.clear();
        keyReads().inView = [](unsigned vk) { return keysDown.count(vk) != 0; };
        keyReads().scanToVk = [](unsigned scan) { return scan == scanRShift ? 161u : 160u; };
        paint();
    }
    void TearDown() override {
        std::erase(winList, &w);
        keyReads() = savedReads;
        settingsPages = savedPages;
        hotKeysPage() = HotKeysPage{};
        toolState.hotKeyFirst = 0;
        setField = SetField{};
        clearInstalledHooks();
    }

    // The key chip of an action's row: the text drawn right of its name.
    void pressChip(int action) {
        const DrawCall* name = drawn(actionDefs[action].name);
        ASSERT_NE(name, nullptr) << "action " << action << " not shown";
        const HotKeysRects r = hotKeysRects(200, 12, 888, 668);
        pressAt(r.column.right - 100, (name->rect.top + name->rect.bottom) / 2);
    }
    std::intptr_t send(unsigned msg, unsigned vk, std::uint32_t data) {
        std::intptr_t result = 0;
        inputWin(w, nullptr, msg, vk, static_cast<std::intptr_t>(data), result);
        return result;
    }
    // A key down and up as the window gets them: the generic Shift, Ctrl and
    // Alt codes with their scan code and extended flag; Alt and what is
    // pressed with it come as system keys.
    void down(unsigned vk, std::uint32_t data = 0) {
        const bool alt = vk == 18 || keysDown.count(18);
        keysDown.insert(vk);
        send(alt ? wm::sysKeyDown : wm::keyDown, vk, data);
    }
    void up(unsigned vk, std::uint32_t data = 0) {
        const bool alt = vk == 18 || keysDown.count(18);
        keysDown.erase(vk);
        send(alt ? wm::sysKeyUp : wm::keyUp, vk, data | 1u << 30 | 1u << 31);
    }
    void tap(unsigned vk, std::uint32_t data = 0) {
        down(vk, data);
        up(vk, data);
    }
    std::vector<std::wstring> headersShown() const {
        std::vector<std::wstring> out;
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && (c.text.rfind(L"▸  ", 0) == 0 || c.text.rfind(L"▾  ", 0) == 0))
                out.push_back(c.text);
        return out;
    }
    int actionsShown() const {
        int n = 0;
        for (int a = 0; a < actionCount; ++a) n += shows(actionDefs[a].name);
        return n;
    }
};

bool bound(int a, std::uint32_t key, std::uint32_t mods) { return hotKeys[a].key == key && hotKeys[a].mods == mods; }

}  // namespace

TEST_F(HotKeysPageTest, ThreeClosedGroupsAtStartAndOneOpenAtATime) {
    EXPECT_EQ(headersShown(), (std::vector<std::wstring>{L"▸  Общие", L"▸  Стакан",
                                                         L"▸  Торговля  (и режимы: клик по цене)"}));
    EXPECT_EQ(actionsShown(), 0);
    press(L"▸  Стакан");
    EXPECT_TRUE(shows(L"▾  Стакан"));
    EXPECT_TRUE(shows(actionDefs[20].name));
    EXPECT_EQ(actionsShown(), 15);
    press(L"▸  Общие");
    EXPECT_TRUE(shows(L"▸  Стакан"));
    EXPECT_TRUE(shows(L"▾  Общие"));
    EXPECT_FALSE(shows(actionDefs[20].name));
    EXPECT_TRUE(shows(actionDefs[0].name));
    press(L"▾  Общие");
    EXPECT_EQ(actionsShown(), 0);
    // The page registers no regions: the frame's lists stay empty.
    EXPECT_TRUE(widgetClicks.empty());
}

TEST_F(HotKeysPageTest, ASearchHidesOtherRowsAndOpensTheGroupsItMatches) {
    press(L"🔍 поиск действия или клавиши");
    EXPECT_EQ(setField.id, fieldId::hotKeySearch);
    for (wchar_t c : std::wstring(L"лимит")) send(wm::charMsg, c, 0);
    paint();
    EXPECT_EQ(headersShown(), (std::vector<std::wstring>{L"▾  Торговля  (и режимы: клик по цене)"}));
    EXPECT_TRUE(shows(L"Отменить лимитные заявки"));
    EXPECT_EQ(actionsShown(), 6);
    // A press in the list commits the query: it stays after the field closes.
    pressAt(300, 60);   // on the hint, above the list
    EXPECT_EQ(setField.id, 0);
    EXPECT_EQ(hotKeysPage().search, L"лимит");
    EXPECT_EQ(actionsShown(), 6);
}

TEST_F(HotKeysPageTest, ACapturedChordMovesFromItsOwnerAndIsSaved) {
    hotKeys[14] = {120, 1};   // "Следующая вкладка" holds Ctrl + F9
    press(L"▸  Торговля  (и режимы: клик по цене)");
    pressChip(30);
    EXPECT_EQ(hotKeyCapture, 30);
    EXPECT_TRUE(shows(L"нажмите клавишу…"));
    down(17, keyData(scanCtrl, false));
    tap(120, keyData(0x43, false));
    up(17, keyData(scanCtrl, false));
    paint();
    EXPECT_EQ(hotKeyCapture, -1);
    EXPECT_TRUE(bound(30, 120, 1));
    EXPECT_TRUE(bound(14, 0, 0));
    EXPECT_TRUE(shows(L"Ctrl + F9"));
    press(L"▸  Общие");
    EXPECT_TRUE(shows(L"не задано"));   // the chip of "Следующая вкладка"
    flushFileWrites();
    std::string keys;
    {
        std::ifstream f(rig.dir.fs() / "keys.txt", std::ios::binary);
        keys.assign(std::istreambuf_iterator<char>(f), {});
    }
    EXPECT_NE(keys.find("\r\n30 120 1\r\n"), std::string::npos);
    EXPECT_NE(keys.find("\r\n14 0 0\r\n"), std::string::npos);
}

// Key events during a capture of action 25 and the binding they leave.
TEST_F(HotKeysPageTest, CaptureTellsLeftAndRightModifiersApart) {
    struct Event {
        bool press;
        unsigned vk;
        std::uint32_t data;
    };
    const auto dn = [](unsigned vk, std::uint32_t data = 0) { return Event{true, vk, data}; };
    const auto rl = [](unsigned vk, std::uint32_t data = 0) { return Event{false, vk, data}; };
    const std::uint32_t lShift = keyData(scanLShift, false), rShift = keyData(scanRShift, false);
    const std::uint32_t lCtrl = keyData(scanCtrl, false), rCtrl = keyData(scanCtrl, true);
    const std::uint32_t lAlt = keyData(scanAlt, false), rAlt = keyData(scanAlt, true);
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::uint32_t key, mods;
        bool capturing;   // still capturing afterwards
    };
    const Case cases[] = {
        {"left Shift alone", {dn(16, lShift), rl(16, lShift)}, 160, 0, false},
        {"right Shift alone", {dn(16, rShift), rl(16, rShift)}, 161, 0, false},
        {"left Ctrl alone", {dn(17, lCtrl), rl(17, lCtrl)}, 162, 0, false},
        {"right Ctrl alone", {dn(17, rCtrl), rl(17, rCtrl)}, 163, 0, false},
        {"left Alt alone", {dn(18, lAlt), rl(18, lAlt)}, 164, 0, false},
        {"right Alt alone", {dn(18, rAlt), rl(18, rAlt)}, 165, 0, false},
        {"a held modifier waits for its release", {dn(17, rCtrl)}, 81, 0, true},
        {"auto-repeats of the Ctrl are ignored",
         {dn(17, lCtrl), dn(17, lCtrl | 1u << 30), dn(17, lCtrl | 1u << 30), rl(17, lCtrl)}, 162, 0, false},
        {"right Ctrl + F9", {dn(17, rCtrl), dn(120), rl(120), rl(17, rCtrl)}, 120, 1, false},
        {"Ctrl + Shift + A", {dn(17, lCtrl), dn(16, rShift), dn(65), rl(65), rl(16, rShift), rl(17, lCtrl)}, 65, 3,
         false},
        {"Alt + W", {dn(18, lAlt), dn(87), rl(87), rl(18, lAlt)}, 87, 4, false},
        {"Shift + Esc binds", {dn(16, lShift), dn(27), rl(27), rl(16, lShift)}, 27, 2, false},
        {"Esc cancels", {dn(27), rl(27)}, 81, 0, false},
        {"Backspace clears", {dn(8), rl(8)}, 0, 0, false},
        {"Ctrl + Backspace binds", {dn(17, lCtrl), dn(8), rl(8), rl(17, lCtrl)}, 8, 1, false},
        {"a key's auto-repeat binds once", {dn(66), dn(66, 1u << 30), rl(66)}, 66, 0, false},
        {"an unknown key code", {dn(0xE9), rl(0xE9)}, 0xE9, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int a = 0; a < actionCount; ++a) hotKeys[a] = {actionDefs[a].defaultKey, actionDefs[a].defaultMods};
        keysDown.clear();
        hotKeyCapture = 25;
        hotKeyPending = 0;
        for (const Event& e : c.events) {
            if (e.press)
                down(e.vk, e.data);
            else
                up(e.vk, e.data);
        }
        EXPECT_TRUE(bound(25, c.key, c.mods)) << hotKeys[25].key << " " << hotKeys[25].mods;
        EXPECT_EQ(hotKeyCapture >= 0, c.capturing);
    }
    hotKeyCapture = -1;
    EXPECT_EQ(keyText(0xE9), L"Key233");   // an unknown key still has a name
}

TEST_F(HotKeysPageTest, ModeChipFlipsHoldAndLatchAndIsKept) {
    press(L"▸  Торговля  (и режимы: клик по цене)");
    EXPECT_EQ(hotKeyLatch[30], 0);
    const DrawCall* name = drawn(actionDefs[30].name);
    ASSERT_NE(name, nullptr);
    const HotKeysRects r = hotKeysRects(200, 12, 888, 668);
    const float y = (name->rect.top + name->rect.bottom) / 2;
    pressAt(r.column.right - 260, y);
    EXPECT_EQ(hotKeyLatch[30], 1);
    EXPECT_EQ(hotKeyCapture, -1);   // the chip is no capture
    // Only the click-on-price actions have one: there the press captures.
    const DrawCall* other = drawn(actionDefs[25].name);
    ASSERT_NE(other, nullptr);
    pressAt(r.column.right - 260, (other->rect.top + other->rect.bottom) / 2);
    EXPECT_EQ(hotKeyCapture, 25);
    int chips = 0;
    for (const DrawCall& c : canvas.calls) chips += c.kind == DrawCall::Text && (c.text == L"фиксация" || c.text == L"удержание");
    EXPECT_EQ(chips, 5);
    hotKeysLoad();   // as after a restart
    EXPECT_EQ(hotKeyLatch[30], 1);
}

TEST_F(HotKeysPageTest, DefaultsAskNothingAndEndTheCapture) {
    hotKeys[0] = {};
    hotKeys[25] = {70, 1};
    press(L"▸  Общие");
    pressChip(14);
    ASSERT_EQ(hotKeyCapture, 14);
    press(L"По умолчанию");
    EXPECT_EQ(hotKeyCapture, -1);
    EXPECT_TRUE(bound(0, 160, 0));
    EXPECT_TRUE(bound(25, 81, 0));
    EXPECT_TRUE(bound(13, 0, 0));   // a retired action keeps no key, as at a fresh start
    flushFileWrites();
    std::ifstream f(rig.dir.fs() / "keys.txt", std::ios::binary);
    const std::string keys(std::istreambuf_iterator<char>(f), {});
    EXPECT_EQ(keys, keysText());
    hotKeysLoad();
    EXPECT_TRUE(bound(25, 81, 0));
}

TEST_F(HotKeysPageTest, NavigatingAwayEndsACapture) {
    press(L"▸  Общие");
    pressChip(14);
    ASSERT_EQ(hotKeyCapture, 14);
    pressAt(100, 54 + 34 * 0 + 15);   // "Биржи"
    EXPECT_EQ(hotKeyCapture, -1);
    EXPECT_EQ(settingsPages.page, 0);
    // A press on the captured row again ends it too.
    settingsPages.page = 1;
    paint();
    pressChip(14);
    pressChip(14);
    EXPECT_EQ(hotKeyCapture, -1);
}

TEST_F(HotKeysPageTest, WheelMovesThreeRowsAndStopsFiveRowsBeforeTheEnd) {
    press(L"▸  Торговля  (и режимы: клик по цене)");   // 3 headers + 26 actions
    ASSERT_EQ(hotKeyFilter().size(), 29u);
    toolin::settingsWheel(w, -1);
    EXPECT_EQ(toolState.hotKeyFirst, 3);
    for (int i = 0; i < 20; ++i) toolin::settingsWheel(w, -1);
    EXPECT_EQ(toolState.hotKeyFirst, 24);
    toolin::settingsWheel(w, 1);
    EXPECT_EQ(toolState.hotKeyFirst, 21);
    // The row under the press follows the scroll: the 22nd row is on top.
    paint();
    const int top = hotKeyFilter()[21];
    const HotKeysRects r = hotKeysRects(200, 12, 888, 668);
    pressAt(r.column.left + 100, r.list.top + 5);
    EXPECT_EQ(hotKeyCapture, top);
    hotKeyCapture = -1;
    // Closing the group leaves three rows: the wheel cannot scroll.
    toolState.hotKeyFirst = 0;
    paint();
    press(L"▾  Торговля  (и режимы: клик по цене)");
    EXPECT_EQ(toolState.hotKeyFirst, 0);
    toolin::settingsWheel(w, -1);
    EXPECT_EQ(toolState.hotKeyFirst, 0);
}
