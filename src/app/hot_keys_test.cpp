#include "app/hot_keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "temp_data_dir.h"   // before the rig, which uses it
#include "recording_acc.h"   // before the rig, which uses it
#include "app/hot_key_rig.h"
#include "app/windows.h"
#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "settings/hot_keys_page.h"
#include "settings/set_field.h"
#include "ui/input_box.h"
#include "ui/text_field.h"
#include "ui/theme_slots.h"

namespace {
int countActions(const std::vector<std::int32_t>& rows) {
    int n = 0;
    for (int r : rows) n += r >= 0;
    return n;
}

// The filter reads the process-wide bindings and page state: put both back
// even when an assertion ends a test early.
class HotKeyFilter : public ::testing::Test {
protected:
    void SetUp() override {
        hotKeysLoad();
        hotKeysPage() = HotKeysPage{};
    }
    void TearDown() override {
        hotKeysLoad();
        hotKeysPage() = HotKeysPage{};
    }
};
}  // namespace

TEST_F(HotKeyFilter, EmptySearchListsSectionTitlesAndOpenSection) {
    hotKeysLoad();
    auto& page = hotKeysPage();
    page = HotKeysPage{};
    page.expandedSection = 2;
    const auto rows = hotKeyFilter();
    ASSERT_EQ(rows.size(), 18u);
    EXPECT_EQ(rows[0], -1);
    EXPECT_EQ(rows[1], -2);
    EXPECT_EQ(rows[2], 20);
    EXPECT_EQ(rows[16], 48);
    EXPECT_EQ(rows[17], -3);
    EXPECT_EQ(countActions(rows), 15);
}

TEST_F(HotKeyFilter, SearchByKeyFindsCtrlBindingsInEverySection) {
    hotKeysLoad();
    hotKeys[25] = {81, 1};   // Ctrl + Q in section 3
    auto& page = hotKeysPage();
    page = HotKeysPage{};
    page.search = L"CTRL";   // matched in any case
    page.expandedSection = 2;
    const auto rows = hotKeyFilter();
    // Section 1: Ctrl+C (16), LeftCtrl (58); section 2 has none and vanishes;
    // section 3: Ctrl+Q (25). The names of 18 mention "Ctrl+Z" (no blanks).
    EXPECT_EQ(rows, (std::vector<std::int32_t>{-1, 16, 58, 18, -3, 25}));
    hotKeysLoad();
}

TEST_F(HotKeyFilter, SearchByNameIsCaseBlindInCyrillic) {
    hotKeysLoad();
    auto& page = hotKeysPage();
    page = HotKeysPage{};
    page.search = L"ВКЛАДКА";
    EXPECT_EQ(hotKeyFilter(), (std::vector<std::int32_t>{-1, 14, 15}));
    // The live text wins while the field is being edited.
    setField.id = fieldId::hotKeySearch;
    setField.text = L"сжат";
    EXPECT_EQ(hotKeyFilter(), (std::vector<std::int32_t>{-2, 41, 42, 44, 48}));
    setField = SetField{};
    page = HotKeysPage{};
}

// Queries over the names and default keys of all 64 actions, every group
// closed: the rows in layout order, a group header only over its matches.
TEST_F(HotKeyFilter, QueriesOverTheSixtyFourActions) {
    struct Case {
        const wchar_t* query;
        std::vector<std::int32_t> rows;
    };
    const Case cases[] = {
        {L"", {-1, -2, -3}},
        {L"лимит", {-3, 25, 26, 27, 28, 35, 1}},
        {L"отменить все", {-3, 1, 2, 3}},                     // two words: one text
        {L"ЗАЯВКА", {-3, 30, 31, 32, 33}},
        {L"ОБЪЁМ", {-3, 49, 50, 51, 52, 53}},                 // Ё lowered to ё
        {L"стакан", {-1, 0, 59, 18, -2, 20, 42, 43, 44, 45, 22, 62, 48, -3, 61}},
        {L"f1", {-1, 4}},                                       // by the key: F1
        {L"leftalt", {-3, 31}},
        {L"ctrl", {-1, 16, 58, 18}},
        {L"убрано", {}},                                        // hidden actions never show
        {L"нет такого", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.query));
        hotKeysPage().search = c.query;
        EXPECT_EQ(hotKeyFilter(), c.rows);
    }
    // An open group lists all its actions without a query, and only the
    // matches with one.
    hotKeysPage().expandedSection = 1;
    hotKeysPage().search.clear();
    EXPECT_EQ(hotKeyFilter().size(), 19u);
    hotKeysPage().search = L"лимит";
    EXPECT_EQ(hotKeyFilter(), (std::vector<std::int32_t>{-3, 25, 26, 27, 28, 35, 1}));
}

TEST(HotKeyLayout, EveryActionOnceExceptTheHiddenOnes) {
    int seen[actionCount] = {};
    int sections = 0;
    for (int e : hotKeyLayout) {
        if (e < 0) ++sections;
        else ++seen[e];
    }
    EXPECT_EQ(sections, 3);
    for (int a = 0; a < actionCount; ++a) {
        const bool hidden = a == 11 || a == 13 || a == 19 || a == 24 || a == 54 || a == 57 || a == 63;
        EXPECT_EQ(seen[a], hidden ? 0 : 1) << "action " << a;
    }
}

namespace {
void writeData(const TempDataDir& dir, const char* name, const std::string& text) {
    std::ofstream(dir.fs() / name, std::ios::binary) << text;
}
std::string readData(const TempDataDir& dir, const char* name) {
    flushFileWrites();   // the saves queue their files for the writer
    std::ifstream f(dir.fs() / name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
std::vector<int> latched() {
    std::vector<int> out;
    for (int a = 0; a < actionCount; ++a)
        if (hotKeyLatch[a]) out.push_back(a);
    return out;
}
bool bound(int a, std::uint32_t key, std::uint32_t mods) { return hotKeys[a].key == key && hotKeys[a].mods == mods; }
}  // namespace

TEST(HotKeyFiles, DefaultsWriteSixtyFourLinesAndTheLatchedCloseMode) {
    HotKeyRig rig;
    std::vector<std::string> steps;
    flushFileWrites();   // the writer's thread calls the step hook: nothing else may be under way
    atomicWriteStepHook = [&](const char* step) { steps.push_back(step); };
    ASSERT_TRUE(hotKeysSave());
    ASSERT_TRUE(flushFileWrites());
    atomicWriteStepHook = nullptr;
    const std::string keys = readData(rig.dir, "keys.txt");
    std::size_t lines = 0;
    for (char c : keys) lines += c == '\n';
    EXPECT_EQ(lines, 64u);
    EXPECT_EQ(keys.substr(0, 9), "0 160 0\r\n");
    EXPECT_NE(keys.find("\r\n15 9 2\r\n"), std::string::npos);
    EXPECT_EQ(readData(rig.dir, "keymodes.txt"), "32\r\n");
    // Both files go through the temporary file, flushed, then renamed.
    EXPECT_EQ(steps, (std::vector<std::string>{"flushed", "replaced", "flushed", "replaced"}));
    // What was written reads back as it was.
    hotKeys[25] = {70, 1};
    hotKeyLatch[30] = 1;
    ASSERT_TRUE(hotKeysSave());
    hotKeysLoad();
    EXPECT_TRUE(bound(25, 70, 1));
    EXPECT_EQ(latched(), (std::vector<int>{30, 32}));
}

TEST(HotKeyFiles, OnlyAMissingModesFileLatchesActionThirtyTwo) {
    HotKeyRig rig;
    EXPECT_EQ(latched(), (std::vector<int>{32}));
    writeData(rig.dir, "keymodes.txt", "");
    hotKeysLoad();
    EXPECT_TRUE(latched().empty());
}

TEST(HotKeyFiles, BadKeyLinesAreLoggedAndLeaveTheirActionsAtDefaults) {
    HotKeyRig rig;
    writeData(rig.dir, "keys.txt",
              "19 65 0\r\n"      // a retired action stays unbound
              "5 113\r\n"        // short
              "64 65 0\r\n"      // no such action
              "-1 65 0\r\n"
              "3 999 0\r\n"      // no such key
              "4 112 8\r\n"      // no such modifier
              "6 70 0 1\r\n"     // one number too many
              "7 84 0\r\n"
              "7 85 0\r\n"       // repeated: the first one counts
              "abc\r\n"
              "\r\n"
              "25 70 1\r\n");    // after all of them, still read
    hotKeysLoad();
    EXPECT_TRUE(bound(19, 0, 0));
    EXPECT_TRUE(bound(5, 113, 0));
    EXPECT_TRUE(bound(3, 79, 0));
    EXPECT_TRUE(bound(4, 112, 0));
    EXPECT_TRUE(bound(6, 114, 0));
    EXPECT_TRUE(bound(7, 84, 0));
    EXPECT_TRUE(bound(25, 70, 1));
    const std::string log = rig.dir.logText();
    for (int line : {2, 3, 4, 5, 6, 7, 9, 10}) {
        char want[64];
        std::snprintf(want, sizeof want, "keys.txt: строка %d пропущена", line);
        EXPECT_NE(log.find(want), std::string::npos) << want;
    }
    EXPECT_EQ(log.find("keys.txt: строка 1 "), std::string::npos);
    EXPECT_EQ(log.find("keys.txt: строка 8 "), std::string::npos);
}

TEST(HotKeyFiles, BadModeLinesAreSkipped) {
    HotKeyRig rig;
    writeData(rig.dir, "keymodes.txt", "30\n31 x\n5\n99\n-3\n34\n34\n");
    hotKeysLoad();
    EXPECT_EQ(latched(), (std::vector<int>{30, 34}));
    const std::string log = rig.dir.logText();
    for (int line : {2, 3, 4, 5}) {
        char want[64];
        std::snprintf(want, sizeof want, "keymodes.txt: строка %d пропущена", line);
        EXPECT_NE(log.find(want), std::string::npos) << want;
    }
}

TEST(HotKeyFiles, OldCloseKeyDefaultMovesToLeftAlt) {
    HotKeyRig rig;
    writeData(rig.dir, "keys.txt", "31 104 0\n33 164 2\n");
    hotKeysLoad();
    EXPECT_TRUE(bound(31, 164, 0));
    EXPECT_TRUE(bound(33, 0, 0));
    // Any other pair is left as it is.
    writeData(rig.dir, "keys.txt", "31 104 0\n33 90 0\n");
    hotKeysLoad();
    EXPECT_TRUE(bound(31, 104, 0));
    EXPECT_TRUE(bound(33, 90, 0));
}

TEST(HotKeyTable, CancelLimitsKeyReadsAsP) {
    EXPECT_EQ(actionDefs[1].defaultKey, 80u);
    EXPECT_EQ(keyText(hotKeyChord({actionDefs[1].defaultKey, actionDefs[1].defaultMods})), L"P");
}

TEST(HotKeyCapture, LeftShiftIsSharedOnlyByCentringAndTheRuler) {
    HotKeyRig rig;
    hotKeyCapture = 0;
    hotKeyUnbind(160);
    EXPECT_TRUE(bound(0, 160, 0));
    EXPECT_TRUE(bound(59, 160, 0));
    EXPECT_EQ(hotKeyCapture, -1);
    hotKeyCapture = 25;
    hotKeyUnbind(160);
    EXPECT_TRUE(bound(25, 160, 0));
    EXPECT_TRUE(bound(0, 0, 0));
    EXPECT_TRUE(bound(59, 0, 0));
    // Saved at once.
    EXPECT_NE(readData(rig.dir, "keys.txt").find("25 160 0\r\n"), std::string::npos);
}

TEST(HotKeyCapture, KeysOfACapture) {
    HotKeyRig rig;
    // A bare Ctrl waits for its release and binds the left Ctrl alone.
    hotKeyCapture = 25;
    EXPECT_TRUE(hotKeyCaptureDown(17, 0));
    EXPECT_EQ(hotKeyPending, 162u);
    EXPECT_TRUE(bound(25, 81, 0));
    EXPECT_TRUE(hotKeyCaptureUp(17, 0));
    EXPECT_TRUE(bound(25, 162, 0));
    EXPECT_TRUE(bound(58, 0, 0));   // taken from "Масштаб окна"
    EXPECT_EQ(hotKeyCapture, -1);
    // Esc ends the capture and changes nothing; Backspace clears the key.
    hotKeyCapture = 26;
    EXPECT_TRUE(hotKeyCaptureDown(27, 0));
    EXPECT_EQ(hotKeyCapture, -1);
    EXPECT_TRUE(bound(26, 65, 0));
    hotKeyCapture = 26;
    EXPECT_TRUE(hotKeyCaptureDown(8, 0));
    EXPECT_TRUE(bound(26, 0, 0));
    // Ctrl + Backspace and Ctrl + C are chords like any other.
    hotKeyCapture = 26;
    hotKeyUnbind(8 | chordCtrl);
    EXPECT_TRUE(bound(26, 8, 1));
    hotKeyCapture = 27;
    hotKeyUnbind(67 | chordCtrl);
    EXPECT_TRUE(bound(27, 67, 1));
    EXPECT_TRUE(bound(16, 0, 0));
    // A mouse side button is a key.
    hotKeyCapture = 28;
    EXPECT_TRUE(hotKeyCaptureDown(5, 0));
    EXPECT_TRUE(bound(28, 5, 0));
    // No capture: nothing is taken.
    EXPECT_FALSE(hotKeyCaptureDown(65, 0));
    EXPECT_FALSE(hotKeyCaptureUp(17, 0));
}

TEST(HotKeyPress, KeypadPlusCompressesUnlessBound) {
    HotKeyRig rig;
    Panel& p = rig.ladder("BTCUSDT", 100, 100.02);
    p.compression = 25;
    hotKeyPress(nullptr, &p, 107, 0);
    EXPECT_EQ(p.compression, 30);
    hotKeyPress(nullptr, &p, 109, 0);
    EXPECT_EQ(p.compression, 20);
    hotKeys[35] = {107, 0};   // keypad + now cancels the limit orders
    hotKeyPress(nullptr, &p, 107, 0);
    EXPECT_EQ(p.compression, 20);
    EXPECT_EQ(rig.demo.calls, (std::vector<std::string>{"cancelLimits BNF:BTCUSDT"}));
}

// Each field is drawn focused as its owner draws it and then closed the way
// its owner closes it: the hot keys are dead while it is live and back at once
// after it closed (no focus lapse to wait for).
TEST(HotKeyPress, NothingFiresWhileAFieldIsLiveEverythingOnceItClosed) {
    struct Case {
        const char* name;
        std::function<std::wstring&()> open;
        std::function<void()> close;
    };
    Win win;
    const Case cases[] = {
        {"input box, Esc",
         [&]() -> std::wstring& {
             inputBoxOpen(1, &win, 0, {}, L"5", 0);
             return inputBox.text;
         },
         [] { inputBoxKey(vk::escape); }},
        {"input box, Enter",
         [&]() -> std::wstring& {
             inputBoxOpen(3, &win, 0, {}, L"100", 0);
             return inputBox.text;
         },
         [] { inputBoxKey(vk::enter); }},
        {"tab rename, Enter",
         [&]() -> std::wstring& {
             tabRename = {&win, 0, L"Вкладка"};
             return tabRename.text;
         },
         [] { tabRenameCommit(); }},
        {"tab rename, Esc",
         [&]() -> std::wstring& {
             tabRename = {&win, 0, L"Вкладка"};
             return tabRename.text;
         },
         [] { tabRenameDrop(); }},
    };
    for (const Case& c : cases) {
        HotKeyRig rig;
        Panel& p = rig.ladder("BTCUSDT", 100, 100.02);
        editText(win, {10, 10, 110, 30}, c.open(), Focus::Yes, th::text, nullptr, Password::No, SelectAll::No);
        hotKeyPress(nullptr, &p, 81, 0);   // Q: buy at the bid
        hotKeyPress(nullptr, &p, 88, 0);   // X: a latched close mode
        EXPECT_TRUE(rig.demo.calls.empty()) << c.name;
        EXPECT_TRUE(latchedModes.empty()) << c.name;
        c.close();
        hotKeyPress(nullptr, &p, 81, 0);
        EXPECT_EQ(rig.demo.calls.size(), 1u) << c.name;
        EXPECT_FALSE(fieldLive()) << c.name;
    }
}

TEST(HotKeyPress, DisabledRowsAndRepeatsDoNothing) {
    HotKeyRig rig;
    Panel& p = rig.ladder("BTCUSDT", 100, 100.02);
    hotKeyPress(nullptr, &p, 81, 1u << 30);   // a repeat
    hotKeys[24] = {70, 0};                    // a disabled row takes F from action 55
    hotKeyPress(nullptr, &p, 70, 0);          // the lowest action wins and swallows the key
    EXPECT_TRUE(rig.demo.calls.empty());
    hotKeys[24] = {};
    hotKeyPress(nullptr, &p, 70, 0);
    EXPECT_EQ(rig.demo.calls, (std::vector<std::string>{"close BNF:BTCUSDT"}));
}

TEST(HotKeyPress, UnboundKeysAreLoggedAtMostEveryTwoSeconds) {
    HotKeyRig rig;
    fakeKeysDown = {17};
    hotKeyPress(nullptr, nullptr, 120, 0);   // F9: its action is retired
    rig.clockMs = 1999;
    hotKeyPress(nullptr, nullptr, 120, 0);
    rig.clockMs = 2000;
    hotKeyPress(nullptr, nullptr, 121, 0);
    hotKeyPress(nullptr, nullptr, 160, 0);   // a bare modifier is never logged
    const std::string log = rig.dir.logText();
    EXPECT_NE(log.find("клавиша без действия: F9 (Ctrl 1/1, Shift 0/0, Alt 0/0 — окно/физически)"),
              std::string::npos);
    EXPECT_NE(log.find("клавиша без действия: F10 "), std::string::npos);
    std::size_t n = 0;
    for (auto at = log.find("клавиша без действия"); at != std::string::npos;
         at = log.find("клавиша без действия", at + 1))
        ++n;
    EXPECT_EQ(n, 2u);
}

TEST(HotKeyModes, LatchedTogglesOnItsPanelAndHeldEndsOnRelease) {
    HotKeyRig rig;
    Panel& p = rig.ladder("BTCUSDT", 100, 100.02);
    Panel* chart = panelCreate("");
    chart->kind = chartPanel;
    hotKeyPress(nullptr, chart, 88, 0);   // X over a chart: nothing
    EXPECT_TRUE(latchedModes.empty());
    hotKeyPress(nullptr, &p, 88, 0);
    ASSERT_EQ(latchedModes.count(p.id), 1u);
    EXPECT_EQ(clickModeOf(p.id).action, 32);
    hotKeyRelease(nullptr, &p, 88, 0);
    EXPECT_EQ(clickModeOf(p.id).action, 32);   // stays after the release
    hotKeyPress(nullptr, &p, 90, 0);           // Z: held, over the panel under the mouse
    hotKeyHoverPanel = [&] { return p.id; };
    EXPECT_EQ(clickModeOf(p.id).action, 34);
    EXPECT_EQ(clickModeOf(chart->id).action, -1);
    hotKeyHoverPanel = [] { return 0; };        // the mouse left: the latched mode shows again
    EXPECT_EQ(clickModeOf(p.id).action, 32);
    hotKeyRelease(nullptr, nullptr, 90, 0);
    EXPECT_EQ(heldMode.action, -1);
    hotKeyPress(nullptr, &p, 88, 0);            // X again: off
    EXPECT_EQ(clickModeOf(p.id).action, -1);
    // A held mode whose key is found up at the next press ends there.
    hotKeyPress(nullptr, &p, 90, 0);
    EXPECT_EQ(heldMode.action, 34);
    hotKeyPress(nullptr, &p, 120, 0);
    EXPECT_EQ(heldMode.action, -1);
    fakeKeysDown = {90};
    hotKeyPress(nullptr, &p, 90, 0);
    hotKeyPress(nullptr, &p, 120, 0);
    EXPECT_EQ(heldMode.action, 34);
    hotKeysFocusChange();
    EXPECT_EQ(heldMode.action, -1);
}

TEST(HotKeyModes, KeyDownReadsEitherSideOfAModifier) {
    HotKeyRig rig;
    fakeKeysDown = {18};
    EXPECT_TRUE(hotKeyDown(31));    // LeftAlt reads VK_MENU
    EXPECT_FALSE(hotKeyDown(32));
    EXPECT_FALSE(hotKeyDown(33));   // not bound
    fakeKeysDown = {17};
    EXPECT_TRUE(hotKeyDown(58));
}

TEST(HotKeyModes, CloseModeCountsHalfAStep) {
    HotKeyRig rig;
    Panel& p = rig.ladder("BTCUSDT", 100, 100.02);   // quantity step 0.001
    SymbolInfo s = p.market->info;
    latchedModes[p.id] = {32, 1, p.id, 0};
    struct Case {
        double qty;
        bool buy, ok;
    } cases[] = {{-0.0004, true, false}, {-0.0005, true, true}, {-0.0005, false, false},
                 {0.002, false, true},   {0.002, true, false},  {0, true, false}};
    for (const Case& c : cases) {
        rig.demo.posQty = c.qty;
        EXPECT_EQ(closeModeOk(p.id, rig.demo, s, c.buy), c.ok) << c.qty << " " << c.buy;
    }
    latchedModes[p.id] = {30, 1, p.id, 0};
    rig.demo.posQty = -1;
    EXPECT_FALSE(closeModeOk(p.id, rig.demo, s, true));
}

TEST(HotKeyCompress, TapCyclesAndWheelDoesNot) {
    HotKeyRig rig;
    Panel& p = rig.ladder("BTCUSDT", 100, 100.02);
    p.compression = 7;
    hotKeyPress(nullptr, &p, 72, 0);
    EXPECT_EQ(p.compression, 7);   // the press only arms it
    hotKeyRelease(nullptr, &p, 72, 0);
    EXPECT_EQ(p.compression, 10);
    hotKeyPress(nullptr, &p, 72, 0);
    compressWheelUsed = true;      // the wheel turned while H was held
    hotKeyRelease(nullptr, &p, 72, 0);
    EXPECT_EQ(p.compression, 10);
}
