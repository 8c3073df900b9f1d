#include "core/chords.h"

#include <gtest/gtest.h>

#include "app/hot_keys.h"
#include "settings/hot_keys_page.h"

namespace {
unsigned downMask = 0;  // bit 0 Ctrl, 1 Shift, 2 Alt
bool fakeDown(unsigned vk) {
    return (vk == 17 && (downMask & 1)) || (vk == 16 && (downMask & 2)) || (vk == 18 && (downMask & 4));
}
unsigned fakeScan(unsigned scan) { return scan == 0x36 ? 161 : 160; }
const KeyProbe probe{fakeScan, fakeDown};
constexpr std::uint32_t extended = 1u << 24;
}  // namespace

TEST(KeyChord, ModifierKeysAreKeysOfTheirOwn) {
    struct Case {
        const char* name;
        unsigned vk;
        std::uint32_t param;
        unsigned held;
        KeyChord want;
    } cases[] = {
        {"left shift by scan code", 16, 0x2Au << 16, 2, 160},
        {"right shift by scan code", 16, 0x36u << 16, 2, 161},
        {"left ctrl", 17, 0, 1, 162},
        {"right ctrl", 17, extended, 1, 163},
        {"left alt", 18, 0, 4, 164},
        {"right alt", 18, extended, 4 | 1, 165},
        {"left shift as its own key", 160, 0, 7, 160},
        {"ctrl+shift+F5", 116, 0, 3, 116 | chordCtrl | chordShift},
        {"alt+return", 13, 0, 4, 13 | chordAlt},
        {"plain key", 65, 0, 0, 65},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        downMask = c.held;
        EXPECT_EQ(keyChordWith(c.vk, c.param, probe), c.want);
    }
    downMask = 0;
}

TEST(KeyText, Names) {
    struct Case {
        KeyChord chord;
        const wchar_t* text;
    } cases[] = {
        {116 | chordCtrl | chordShift, L"Ctrl + Shift + F5"},
        {13 | chordCtrl | chordShift | chordAlt, L"Ctrl + Shift + Alt + Return"},
        {165, L"RightAlt"},
        {0, L"не задано"},
        {chordCtrl | chordAlt, L"не задано"},
        {222, L"Key222"},
        {5, L"Мышь «назад» (X1)"},
        {6, L"Мышь «вперёд» (X2)"},
        {48, L"D0"},
        {57, L"D9"},
        {65, L"A"},
        {90, L"Z"},
        {96, L"NumPad0"},
        {105, L"NumPad9"},
        {112, L"F1"},
        {135, L"F24"},
        {136, L"Key136"},
        {106, L"Multiply"},
        {108, L"Key108"},
        {111, L"Divide"},
        {186, L"Key186"},
        {187, L"OemPlus"},
        {190, L"OemPeriod"},
        {191, L"Key191"},
        {192, L"Oem3"},
        {33, L"PageUp"},
        {46, L"Delete"},
        {9 | chordShift, L"Shift + Tab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "chord " << c.chord);
        EXPECT_EQ(keyText(c.chord), c.text);
    }
}

namespace {
int countActions(const std::vector<std::int32_t>& rows) {
    int n = 0;
    for (int r : rows) n += r >= 0;
    return n;
}
}  // namespace

TEST(HotKeyFilter, EmptySearchListsSectionTitlesAndOpenSection) {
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

TEST(HotKeyFilter, SearchByKeyFindsCtrlBindingsInEverySection) {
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

TEST(HotKeyFilter, SearchByNameIsCaseBlindInCyrillic) {
    hotKeysLoad();
    auto& page = hotKeysPage();
    page = HotKeysPage{};
    page.search = L"ВКЛАДКА";
    EXPECT_EQ(hotKeyFilter(), (std::vector<std::int32_t>{-1, 14, 15}));
    // The live text wins while the field is being edited.
    page.editingSearch = true;
    page.editText = L"сжат";
    EXPECT_EQ(hotKeyFilter(), (std::vector<std::int32_t>{-2, 41, 42, 44, 48}));
    page = HotKeysPage{};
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
