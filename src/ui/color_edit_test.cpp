/*
 * Exercises the colour editor and its screen picker without a real window or screen. The editor's
 * state is global, so the fixtures reset it around each test and collect the reported colours in a
 * vector through the change callback. Input is played by calling the press, drag, character and
 * key functions directly, and the result is read back from that state. The picker tests also
 * replace the table of system calls with a scripted one, then follow ticks and mouse events
 * through its flags and counters.
 */
#include "ui/color_edit.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/step_timer.h"
#include "ui/edit_state.h"
#include "ui/text_field.h"

namespace {

class Editor : public ::testing::Test {
protected:
    std::vector<std::uint32_t> reported;
    // Presses and drags take their geometry as an argument, so rectangles for one fixed window
    // size serve all the tests of this fixture.
    ColorEditRects r = colorEditRects(670, 530);   // popup at (100, 100)
    void SetUp() override {
        colorEdit = ColorEdit{};
        editState = EditState{};
        colorEditOpen(L"Сетка", 0x336699, [this](std::uint32_t c) { reported.push_back(c); }, nullptr);
    }
    // The callback captures the fixture, so the global that holds it has to be cleared before the
    // fixture is destroyed.
    void TearDown() override {
        colorEdit = ColorEdit{};
        editState = EditState{};
    }
    // Focuses the field with a press just inside its corner, then types. The text is left pending:
    // the test itself applies it or sends a key.
    void type(int field, const std::wstring& text) {
        colorEditPress(r, r.fields[field].left + 1, r.fields[field].top + 1);
        for (wchar_t c : text) colorEditChar(c);
    }
    // The editor holds HSV, so a comparison with an exact RGB value also shows that the conversion
    // there and back loses nothing.
    std::int32_t current() const { return hsvToRgb(colorEdit.hue, colorEdit.saturation, colorEdit.value); }
};

// Reference values from an independent HSV implementation (hue in degrees).
TEST(Hsv, AgainstAReference) {
    struct Case {
        std::int32_t rgb;
        float h, s, v;
    };
    // For 0x1A73E8 the channels are 26, 115 and 232. Value is 232 / 255 = 0.9098, saturation is
    // (232 - 26) / 232 = 0.88793, and with blue the largest the hue is 60 * (4 + (26 - 115) / 206)
    // = 214.078.
    const Case cases[] = {
        {0xFF0000, 0, 1, 1},           {0x00FF00, 120, 1, 1},       {0x0000FF, 240, 1, 1},
        {0x1A73E8, 214.078f, 0.88793f, 0.9098f}, {0xE8833A, 25.172f, 0.75f, 0.9098f},
        {0x34A853, 136.034f, 0.69048f, 0.65882f}, {0x7F3FBF, 270, 0.67016f, 0.74902f},
        {0xFFFF00, 60, 1, 1},          {0x123456, 210, 0.7907f, 0.33725f},
    };
    for (const Case& c : cases) {
        // rgbToHsv writes into the global editor, so clearing it keeps a case from passing on
        // values left by the one before.
        colorEdit = ColorEdit{};
        rgbToHsv(c.rgb);
        EXPECT_NEAR(colorEdit.hue, c.h, 0.002) << std::hex << c.rgb;
        EXPECT_NEAR(colorEdit.saturation, c.s, 1e-4) << std::hex << c.rgb;
        EXPECT_NEAR(colorEdit.value, c.v, 1e-4) << std::hex << c.rgb;
        EXPECT_EQ(hsvToRgb(colorEdit.hue, colorEdit.saturation, colorEdit.value), c.rgb) << std::hex << c.rgb;
    }
    struct Back {
        float h, s, v;
        std::int32_t rgb;
    };
    // Channels are rounded, not cut off: hue 30 with 0.5 and 0.5 gives 127.5, 95.6 and 63.75,
    // expected as 0x80, 0x60 and 0x40. At hue 359.9 blue is about 0.4 and rounds to 0, which makes
    // the end of the bar pure red.
    const Back back[] = {{0, 1, 1, 0xFF0000}, {30, 0.5f, 0.5f, 0x806040}, {210, 0.3f, 0.8f, 0x8FADCC},
                         {359.9f, 1, 1, 0xFF0000}, {120, 1, 0.2f, 0x003300}, {300, 0.75f, 0.6f, 0x992699},
                         {45, 0.6f, 0.7f, 0xB39847}, {77, 0, 0.5f, 0x808080}, {0, 0, 0, 0}};
    for (const Back& b : back) EXPECT_EQ(hsvToRgb(b.h, b.s, b.v), b.rgb) << b.h << " " << b.s << " " << b.v;
}

TEST(Hsv, GreyHasNoSaturationAndKeepsTheHue) {
    colorEdit = ColorEdit{};
    colorEdit.hue = 123;
    // Equal channels define no hue. If it were overwritten, entering a grey would make the hue
    // bar's marker jump.
    rgbToHsv(0x808080);
    EXPECT_EQ(colorEdit.saturation, 0);
    EXPECT_FLOAT_EQ(colorEdit.hue, 123);
    EXPECT_NEAR(colorEdit.value, 128.0 / 255, 1e-6);
    colorEdit = ColorEdit{};
}

// Each step starts from the colour the last one left: R 300 is clamped to 255 and turns 0x336699
// into 0xFF6699, then G 0 gives 0xFF0099. The text is applied in three ways here: directly, by
// Enter and by Tab.
TEST_F(Editor, ChannelFieldsClampAndHexNeedsSixDigits) {
    type(1, L"300");
    colorEditApply();
    EXPECT_EQ(current(), 0xFF6699);
    EXPECT_EQ(reported.back(), 0xFF6699u);
    type(2, L"0");
    colorEditKey(nullptr, vk::enter);
    EXPECT_EQ(current(), 0xFF0099);
    type(0, L"12AB");
    colorEditApply();
    EXPECT_EQ(current(), 0xFF0099);   // four digits change nothing
    type(0, L"a1b2c3d4");             // lower case is stored upper, six at most
    EXPECT_EQ(colorEdit.fieldText, L"A1B2C3");
    colorEditKey(nullptr, vk::tab);
    EXPECT_EQ(current(), 0xA1B2C3);
    type(3, L"9x-9z");                // digits only
    EXPECT_EQ(colorEdit.fieldText, L"99");
    colorEditKey(nullptr, vk::back);
    EXPECT_EQ(colorEdit.fieldText, L"9");
    colorEditKey(nullptr, vk::escape);   // leaves the field, the editor stays
    EXPECT_TRUE(colorEdit.open);
    // Esc discarded the pending 9; applied, it would have made the colour 0xA1B209.
    EXPECT_EQ(current(), 0xA1B2C3);
    colorEditChar(L'5');                 // no field: dropped
    EXPECT_TRUE(colorEdit.fieldText.empty());
}

TEST_F(Editor, DragsOnTheSquareAndTheBar) {
    colorEditPress(r, r.hueBar.left - 5, r.hueBar.bottom - 0.5f);   // the widened bar
    EXPECT_EQ(colorEdit.dragMode, 2);
    // A drag that began on the bar goes on outside it. The height is clamped, to 359.9 and not
    // 360, which would be the same red as 0.
    colorEditDrag(r, 0, 10000);
    EXPECT_FLOAT_EQ(colorEdit.hue, 359.9f);
    colorEditDrag(r, 0, -50);
    EXPECT_FLOAT_EQ(colorEdit.hue, 0);
    // No button release is played here, so the mode is put back by hand before the next press.
    colorEdit.dragMode = 0;
    colorEditPress(r, r.square.left, r.square.top);
    EXPECT_EQ(colorEdit.dragMode, 1);
    // The press alone already moves the control: the top left corner means saturation 0 and value
    // 1.
    EXPECT_FLOAT_EQ(colorEdit.saturation, 0);
    EXPECT_FLOAT_EQ(colorEdit.value, 1);
    colorEditDrag(r, r.square.right + 40, r.square.bottom + 40);
    EXPECT_FLOAT_EQ(colorEdit.saturation, 1);
    EXPECT_FLOAT_EQ(colorEdit.value, 0);
    EXPECT_EQ(reported.back(), 0u);
}

TEST_F(Editor, TheBarIsWidenedBySixPixelsOnly) {
    struct Case {
        float x;
        int mode;
    };
    // Five units outside either edge still grabs the bar and seven does not, which brackets the
    // margin without testing its exact limit.
    const Case cases[] = {{r.hueBar.left - 5, 2}, {r.hueBar.right + 5, 2}, {r.hueBar.left - 7, 0},
                          {r.hueBar.right + 7, 0}};
    for (const Case& c : cases) {
        // Without this a miss would still show the 2 of an earlier hit.
        colorEdit.dragMode = 0;
        colorEditPress(r, c.x, r.hueBar.top + 10);
        EXPECT_EQ(colorEdit.dragMode, c.mode) << c.x - r.hueBar.left;
        EXPECT_TRUE(colorEdit.open);   // a press inside the popup never closes it
    }
}

TEST_F(Editor, ReopeningReplacesEverythingWithoutTheOldCallback) {
    colorEdit.hue = 200;
    // Typed but not applied, so reopening has to drop the text without reporting it.
    type(1, L"12");
    std::vector<std::uint32_t> second;
    colorEditOpen(L"Цвет меню и окон", 0x808080, [&second](std::uint32_t c) { second.push_back(c); }, nullptr);
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(colorEdit.title, L"Цвет меню и окон");
    EXPECT_EQ(colorEdit.initial, 0x808080);
    EXPECT_EQ(colorEdit.field, -1);
    EXPECT_TRUE(colorEdit.fieldText.empty());
    EXPECT_EQ(colorEdit.saturation, 0);   // grey: no saturation, and the hue of the reset
    EXPECT_EQ(colorEdit.hue, 0);
    colorEditKey(nullptr, vk::escape);
    // With no field focused Esc cancels, and that reports the opening colour even when nothing was
    // changed.
    EXPECT_EQ(second, std::vector<std::uint32_t>{0x808080});
    EXPECT_TRUE(reported.empty());
}

// Changes are reported as they happen, so leaving by an outside press has to report 0x336699 once
// more to undo them, while Done has nothing left to report.
TEST_F(Editor, CancelOutsideAndDone) {
    colorEditSet(0x112233);
    colorEditPress(r, 5, 5);   // outside the popup: the starting colour goes back
    EXPECT_FALSE(colorEdit.open);
    EXPECT_EQ(reported, (std::vector<std::uint32_t>{0x112233, 0x336699}));
    reported.clear();
    colorEditOpen(L"x", 0x010203, [this](std::uint32_t c) { reported.push_back(c); }, nullptr);
    colorEditPress(r, r.done.left + 1, r.done.top + 1);
    EXPECT_FALSE(colorEdit.open);
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(colorEditKey(nullptr, vk::enter));   // closed
}

TEST_F(Editor, KeysOfAnotherSettingsWindowAreNotTaken) {
    // These are just two distinct addresses, not windows. That works as long as the key handling
    // compares the pointers and does not read through them.
    Win* host = reinterpret_cast<Win*>(&reported);
    // The empty callback also covers cancelling with nobody to report to, since calling an empty
    // std::function throws.
    colorEditOpen(L"x", 0x010203, nullptr, host);
    EXPECT_FALSE(colorEditKey(reinterpret_cast<Win*>(this), vk::escape));
    EXPECT_TRUE(colorEdit.open);
    EXPECT_TRUE(colorEditKey(host, 'Q'));
    EXPECT_TRUE(colorEditKey(host, vk::escape));
    EXPECT_FALSE(colorEdit.open);
    EXPECT_EQ(colorEdit.host, host);   // the host stays after closing
}

TEST(Picker, PlacedBesideTheCursorAndFlippedNearTheEdges) {
    const RectI m{0, 0, 1920, 1080};
    struct Case {
        ScreenPoint p, want;
    };
    // The picker sits 22 units from the point, and a flip also subtracts its size: 1723 - 22 - 176
    // = 1525 across, 987 - 22 - 72 = 893 down. Each axis flips on its own.
    const Case cases[] = {
        {{100, 100}, {122, 122}},
        {{1722, 100}, {1744, 122}},   // 1722 + 197 = 1919 < 1920: still to the right
        {{1723, 100}, {1525, 122}},
        {{100, 986}, {122, 1008}},
        {{100, 987}, {122, 893}},
        {{1900, 1070}, {1702, 976}},
    };
    for (const Case& c : cases) {
        const ScreenPoint got = pickerPlace(c.p, m);
        EXPECT_EQ(got.x, c.want.x) << c.p.x << "," << c.p.y;
        EXPECT_EQ(got.y, c.want.y) << c.p.x << "," << c.p.y;
    }
    // A second monitor to the left of the first.
    const ScreenPoint left = pickerPlace({-100, 50}, RectI{-1280, 0, 0, 1024});
    // The right edge is at 0 and -100 + 197 passes it, so the result is -100 - 198. Comparing with
    // the monitor's width instead of its edge would not flip here.
    EXPECT_EQ(left.x, -298);
}

// A scripted system: what the tick asked for.
struct FakeSystem {
    // PickerSystem holds plain function pointers, which a capturing lambda cannot become, so the
    // script's state is static and needs a reset before each test.
    static inline bool front = true, alt = true, window = false, hook = false, shown = false;
    static inline int installs = 0, removals = 0, quietAlts = 0, placed = 0;
    static inline ScreenPoint at;
    static void reset() {
        front = alt = true;
        window = hook = shown = false;
        installs = removals = quietAlts = placed = 0;
        at = {};
    }
    static PickerSystem make() {
        PickerSystem s;
        s.ownAppInFront = [] { return front; };
        s.altHeld = [] { return alt; };
        // The assignment is also the answer: the window now exists, and the call returns true.
        s.ensureWindow = [] { return window = true; };
        s.windowExists = [] { return window; };
        s.hideWindow = [] { shown = false; };
        s.hookInstalled = [] { return hook; };
        s.installHook = [] {
            hook = true;
            ++installs;
        };
        s.removeHook = [] {
            hook = false;
            ++removals;
        };
        s.releaseAltQuietly = [] { ++quietAlts; };
        s.cursorPos = [](ScreenPoint& p) {
            p = {500, 400};
            return true;
        };
        s.monitorRect = [](ScreenPoint, RectI& r) {
            r = {0, 0, 1920, 1080};
            return true;
        };
        s.placeWindow = [](ScreenPoint p) {
            at = p;
            shown = true;
            ++placed;
        };
        return s;
    }
};

class Eyedropper : public Editor {
protected:
    PickerSystem saved;
    void SetUp() override {
        Editor::SetUp();
        // The table is one object shared by all tests of the program, so it is kept here and put
        // back in TearDown.
        saved = pickerSystem();
        FakeSystem::reset();
        pickerSystem() = FakeSystem::make();
        pickedColor = -1;
        pickerActive = pressSwallowed = false;
    }
    void TearDown() override {
        pickerSystem() = saved;
        pickedColor = -1;
        pickerActive = pressSwallowed = false;
        Editor::TearDown();
    }
};

TEST_F(Eyedropper, ShownWhileAltIsHeldAndHiddenAfter) {
    eyeDropTick();
    EXPECT_TRUE(pickerActive);
    EXPECT_EQ(FakeSystem::installs, 1);
    EXPECT_EQ(FakeSystem::quietAlts, 1);
    EXPECT_TRUE(FakeSystem::shown);
    EXPECT_EQ(FakeSystem::at.x, 522);   // beside the cursor
    EXPECT_EQ(cursorPoint.x, 500);
    eyeDropTick();                      // already active: nothing again
    EXPECT_EQ(FakeSystem::installs, 1);
    EXPECT_EQ(FakeSystem::quietAlts, 1);
    // The mouse moves the picker; presses are consumed with their release.
    EXPECT_FALSE(eyeDropMouse(MouseEvent::Move, {10, 10}));
    EXPECT_EQ(FakeSystem::at.x, 32);
    EXPECT_TRUE(eyeDropMouse(MouseEvent::LeftDown, {10, 10}));
    EXPECT_EQ(pickedColor.load(), 0);   // the host build reads black
    EXPECT_TRUE(pressSwallowed);
    EXPECT_FALSE(eyeDropMouse(MouseEvent::Other, {10, 10}));
    // Alt let go before the release: the picker goes, the hook waits for it.
    FakeSystem::alt = false;
    eyeDropTick();
    EXPECT_FALSE(pickerActive);
    EXPECT_FALSE(FakeSystem::shown);
    // Removing the hook now would let the release through to whatever lies under the cursor,
    // without the press that belongs to it.
    EXPECT_TRUE(FakeSystem::hook);
    EXPECT_EQ(reported.back(), 0u);     // the pick went into the editor
    EXPECT_EQ(colorEdit.field, -1);
    EXPECT_FALSE(eyeDropMouse(MouseEvent::LeftDown, {10, 10}));   // an inactive picker takes no press
    EXPECT_TRUE(eyeDropMouse(MouseEvent::LeftUp, {10, 10}));      // ... but the waiting release
    EXPECT_FALSE(eyeDropMouse(MouseEvent::LeftUp, {10, 10}));
    // The release cleared the wait, but it is the following tick that removes the hook.
    eyeDropTick();
    EXPECT_FALSE(FakeSystem::hook);
    EXPECT_EQ(FakeSystem::removals, 1);
}

TEST_F(Eyedropper, OnlyWithTheEditorOpenAndTheProgramInFront) {
    // Alt stays held in the script, so each refusal comes from the one condition changed: first
    // the foreground, then the closed editor.
    FakeSystem::front = false;
    eyeDropTick();
    EXPECT_FALSE(pickerActive);
    EXPECT_EQ(FakeSystem::installs, 0);
    FakeSystem::front = true;
    colorEditClose();
    eyeDropTick();
    EXPECT_FALSE(pickerActive);
    // A colour picked after the editor closed is dropped, not reported.
    const std::size_t before = reported.size();
    pickedColor = 0x123456;
    eyeDropTick();
    EXPECT_EQ(reported.size(), before);
    // Left in place, the colour would go into the next editor opened.
    EXPECT_EQ(pickedColor.load(), -1);
    // Without any system (the host build) the tick does nothing at all.
    pickerSystem() = PickerSystem{};
    colorEditOpen(L"Сетка", 0x336699, [this](std::uint32_t c) { reported.push_back(c); }, nullptr);
    eyeDropTick();
    EXPECT_FALSE(pickerActive);
    // Taking a picked colour needs nothing from the system table, so it still reaches the editor.
    pickedColor = 0x654321;
    eyeDropTick();
    EXPECT_EQ(reported.back(), 0x654321u);
    EXPECT_EQ(current(), 0x654321);
}

}  // namespace
