#include "core/chords.h"

#include <gtest/gtest.h>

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

// Shift+Q pressed and let go before the busy UI thread took the message: the
// chord is the one the message was posted with, not the bare key the
// keyboard shows by then.
TEST(KeyChord, ModifiersAreTheMessagesNotThePhysicalState) {
    KeyReads& reads = keyReads();
    const KeyReads saved = reads;
    reads.scanToVk = fakeScan;
    reads.inView = [](unsigned vk) { return vk == 16; };   // Shift was down when Q was posted
    reads.now = [](unsigned vk) { return vk == 17; };      // and now only Ctrl is
    EXPECT_EQ(keyChord(81, 0x10u << 16), 81 | chordShift);
    EXPECT_TRUE(keyDownNow(17));      // held modes still ask the keyboard
    EXPECT_FALSE(keyDownInView(17));
    reads = saved;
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
