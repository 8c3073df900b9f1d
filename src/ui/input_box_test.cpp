#include "ui/input_box.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "core/step_timer.h"
#include "ui/recording_canvas.h"
#include "ui/shared_geometry.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"

namespace {

struct Keys {
    static inline bool shift = false, caps = false;
    static bool held(int k) { return k == vk::shift && shift; }
    static bool toggled(int k) { return k == vk::capital && caps; }
};

class Box : public ::testing::Test {
protected:
    FieldSystem saved;
    void SetUp() override {
        saved = fieldSystem;
        fieldSystem = FieldSystem{};
        fieldSystem.keyHeld = Keys::held;
        fieldSystem.keyToggled = Keys::toggled;
        Keys::shift = Keys::caps = false;
        editState = EditState{};
        inputBox = InputBox{};
        diagHooks().tickMs = [] { return std::uint64_t{100000}; };
    }
    void TearDown() override {
        fieldSystem = saved;
        editState = EditState{};
        inputBox = InputBox{};
        inputBoxCommit = nullptr;
        diagHooks() = DiagHooks{};
    }
    static std::wstring typed(int kind, const std::wstring& keys, const std::wstring& start = L"", int sub = 0) {
        inputBoxOpen(kind, nullptr, 7, {}, start, sub);
        for (wchar_t c : keys) EXPECT_TRUE(inputBoxChar(c));
        return kind == 8 ? inputBox.fields[inputBox.field] : inputBox.text;
    }
};

TEST_F(Box, FiltersPerKind) {
    struct Case {
        int kind;
        const wchar_t* keys;
        const wchar_t* want;
    };
    const Case cases[] = {
        {1, L"1,2.3a 4", L"1234"},
        {2, L"2x5", L"25"},
        {3, L"1,5.0$", L"1,5.0"},
        {8, L"0.5%", L"0.5"},
        {11, L"16.10 09:35:20x-", L"16.10 09:35:20"},
        {1, L"12345678901234", L"123456789012"},          // 12 at most
        {11, L"1111111111111111111111111", L"1111111111111111111111"},   // 22 at most
    };
    for (const Case& c : cases) EXPECT_EQ(typed(c.kind, c.keys), c.want) << c.kind << " " << c.keys;
}

TEST_F(Box, MenusAndAClosedBoxTakeNoCharacters) {
    for (int kind : {0, 4, 5, 6, 7, 9, 10}) {
        inputBoxOpen(kind, nullptr, 1, {}, L"", 0);
        EXPECT_FALSE(inputBoxChar(L'1')) << kind;
    }
}

TEST_F(Box, ReplayTimeReplacesThePrefilledTextOnce) {
    EXPECT_EQ(typed(11, L"0", L"16.10 09:35:20", 1), L"0");
    EXPECT_EQ(inputBox.sub, 0);
    inputBoxChar(L'9');
    EXPECT_EQ(inputBox.text, L"09");
    // A refused character does not clear the prefilled time.
    EXPECT_EQ(typed(11, L"x", L"16.10", 1), L"16.10");
}

TEST_F(Box, GridOpensAtSixByFour) {
    gridPicker = GridPicker{12, 9};
    inputBoxOpen(6, nullptr, 0, {}, L"", 1);
    EXPECT_EQ(gridPicker.cols, 6);
    EXPECT_EQ(gridPicker.rows, 4);
}

TEST_F(Box, KeysOfTheSingleLineKinds) {
    int commits = 0;
    InputBox committed;
    inputBoxCommit = [&](const InputBox& b) {
        ++commits;
        committed = b;
    };
    EXPECT_FALSE(inputBoxKey(vk::enter));  // closed
    typed(3, L"250", L"", 2);
    EXPECT_TRUE(inputBoxKey(vk::back));
    EXPECT_EQ(inputBox.text, L"25");
    EXPECT_TRUE(inputBoxKey('Q'));
    EXPECT_TRUE(inputBoxKey(vk::enter));
    EXPECT_EQ(inputBox.kind, 0);
    ASSERT_EQ(commits, 1);
    EXPECT_EQ(committed.text, L"25");
    EXPECT_EQ(committed.sub, 2);
    EXPECT_EQ(committed.panelId, 7);
    typed(1, L"5");
    EXPECT_TRUE(inputBoxKey(vk::escape));
    EXPECT_EQ(inputBox.kind, 0);
    EXPECT_EQ(commits, 1);
    inputBoxOpen(7, nullptr, 1, {}, L"", 0);
    EXPECT_FALSE(inputBoxKey(vk::enter));
    EXPECT_TRUE(inputBoxKey(vk::escape));
}

TEST_F(Box, TheSixFieldForm) {
    InputBox committed;
    inputBoxCommit = [&](const InputBox& b) { committed = b; };
    inputBoxOpen(8, nullptr, 3, {}, L"", 0);
    for (wchar_t c : std::wstring(L"1.5")) inputBoxChar(c);
    inputBoxKey(vk::tab);
    EXPECT_EQ(inputBox.field, 1);
    for (wchar_t c : std::wstring(L"100")) inputBoxChar(c);
    inputBoxKey(vk::up);
    inputBoxKey(vk::up);
    EXPECT_EQ(inputBox.field, 5);
    Keys::shift = true;
    inputBoxKey(vk::tab);
    Keys::shift = false;
    EXPECT_EQ(inputBox.field, 4);
    inputBoxKey(vk::down);
    inputBoxKey(vk::down);
    EXPECT_EQ(inputBox.field, 0);
    inputBoxKey(vk::back);
    EXPECT_EQ(inputBox.fields[0], L"1.");
    inputBoxKey(vk::down);
    inputBoxKey(vk::del);
    EXPECT_EQ(inputBox.fields[1], L"");
    inputBoxChar(L'7');
    EXPECT_TRUE(inputBoxKey(vk::enter));
    EXPECT_EQ(inputBox.kind, 0);
    EXPECT_EQ(committed.kind, 8);
    EXPECT_EQ(committed.fields[0], L"1.");
    EXPECT_EQ(committed.fields[1], L"7");
    // The opener's field index picks the focused field; a bad one picks field 0.
    inputBoxOpen(8, nullptr, 3, {}, L"", 4);
    EXPECT_EQ(inputBox.field, 4);
    inputBoxOpen(8, nullptr, 3, {}, L"", 9);
    EXPECT_EQ(inputBox.field, 0);
}

std::uint32_t scanData(std::uint32_t scan) { return scan << 16; }

// The standard Russian layout, key by key: the Latin letter, its set-1 scan
// code and the Cyrillic letter the Russian layout puts on it.
struct LayoutKey {
    wchar_t latin;
    std::uint32_t scan;
    wchar_t ru;
};
const LayoutKey layout[] = {
    {L'q', 16, L'й'}, {L'w', 17, L'ц'}, {L'e', 18, L'у'}, {L'r', 19, L'к'}, {L't', 20, L'е'}, {L'y', 21, L'н'},
    {L'u', 22, L'г'}, {L'i', 23, L'ш'}, {L'o', 24, L'щ'}, {L'p', 25, L'з'}, {L'[', 26, L'х'}, {L']', 27, L'ъ'},
    {L'a', 30, L'ф'}, {L's', 31, L'ы'}, {L'd', 32, L'в'}, {L'f', 33, L'а'}, {L'g', 34, L'п'}, {L'h', 35, L'р'},
    {L'j', 36, L'о'}, {L'k', 37, L'л'}, {L'l', 38, L'д'}, {L';', 39, L'ж'}, {L'\'', 40, L'э'}, {L'`', 41, L'ё'},
    {L'z', 44, L'я'}, {L'x', 45, L'ч'}, {L'c', 46, L'с'}, {L'v', 47, L'м'}, {L'b', 48, L'и'}, {L'n', 49, L'т'},
    {L'm', 50, L'ь'}, {L',', 51, L'б'}, {L'.', 52, L'ю'},
};

TEST_F(Box, LatinKeysOfTheRussianLayout) {
    for (const LayoutKey& k : layout) {
        SCOPED_TRACE(k.scan);
        EXPECT_EQ(ruToLatinKey(k.ru), k.latin);
        EXPECT_EQ(latinKey(k.ru, scanData(k.scan)), k.latin);
        const wchar_t capital = k.ru == L'ё' ? L'Ё' : static_cast<wchar_t>(k.ru - 0x20);
        const bool letter = k.latin >= L'a' && k.latin <= L'z';
        const wchar_t upper = letter ? static_cast<wchar_t>(k.latin - 32) : k.latin;
        EXPECT_EQ(ruToLatinKey(capital), upper);
        EXPECT_EQ(latinKey(capital, scanData(k.scan)), upper);
    }
    EXPECT_EQ(ruToLatinKey(L'7'), L'7');
    EXPECT_EQ(ruToLatinKey(L'ї'), L'ї');
}

TEST_F(Box, LatinKeyCaseFollowsShiftAndCapsLock) {
    struct Case {
        bool shift, caps;
        wchar_t typed;   // what the Russian layout gave for the q key
        wchar_t want;
    };
    const Case cases[] = {
        {false, false, L'й', L'q'},
        {true, false, L'Й', L'Q'},
        {true, true, L'й', L'q'},
        {false, true, L'Й', L'Q'},
        {false, true, L'q', L'Q'},   // a Latin layout with Caps Lock
    };
    for (const Case& c : cases) {
        Keys::shift = c.shift;
        Keys::caps = c.caps;
        EXPECT_EQ(latinKey(c.typed, scanData(16)), c.want) << c.shift << c.caps;
    }
}

TEST_F(Box, WatchListCellTyping) {
    WatchEdit e;
    e.panel = 5;
    e.column = 1;
    EXPECT_FALSE(panelTypeChar(e, 6, L'a', 0));   // another panel under the mouse
    EXPECT_TRUE(panelTypeChar(e, 5, L'\t', 0));
    EXPECT_TRUE(panelTypeChar(e, 5, L'ф', scanData(30)));
    EXPECT_TRUE(panelTypeChar(e, 5, L'B', 0));
    EXPECT_EQ(e.text0, L"aB");
    e.column = 2;
    e.field = 1;
    for (wchar_t c : std::wstring(L"-1,5x%")) EXPECT_TRUE(panelTypeChar(e, 5, c, 0));
    EXPECT_EQ(e.text1, L"-1,5");
    for (int i = 0; i < 30; ++i) panelTypeChar(e, 5, L'9', 0);
    EXPECT_EQ(e.text1.size(), 20u);
    e.column = 0;
    EXPECT_FALSE(panelTypeChar(e, 5, L'1', 0));
}

TEST(ReadNum, WordsAsNumbers) {
    std::istringstream in("1.5 nan abc -2e3");
    EXPECT_EQ(readNum(in), 1.5);
    EXPECT_TRUE(std::isnan(readNum(in)));
    EXPECT_EQ(readNum(in), 0);
    EXPECT_EQ(readNum(in), -2000);
    EXPECT_EQ(readNum(in), 0);   // nothing left
}

}  // namespace
