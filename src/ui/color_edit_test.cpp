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
    ColorEditRects r = colorEditRects(670, 530);   // popup at (100, 100)
    void SetUp() override {
        colorEdit = ColorEdit{};
        editState = EditState{};
        colorEditOpen(L"Сетка", 0x336699, [this](std::uint32_t c) { reported.push_back(c); }, nullptr);
    }
    void TearDown() override {
        colorEdit = ColorEdit{};
        editState = EditState{};
    }
    void type(int field, const std::wstring& text) {
        colorEditPress(r, r.fields[field].left + 1, r.fields[field].top + 1);
        for (wchar_t c : text) colorEditChar(c);
    }
    std::int32_t current() const { return hsvToRgb(colorEdit.hue, colorEdit.saturation, colorEdit.value); }
};

// Reference values from an independent HSV implementation (hue in degrees).
TEST(Hsv, AgainstAReference) {
    struct Case {
        std::int32_t rgb;
        float h, s, v;
    };
    const Case cases[] = {
        {0xFF0000, 0, 1, 1},           {0x00FF00, 120, 1, 1},       {0x0000FF, 240, 1, 1},
        {0x1A73E8, 214.078f, 0.88793f, 0.9098f}, {0xE8833A, 25.172f, 0.75f, 0.9098f},
        {0x34A853, 136.034f, 0.69048f, 0.65882f}, {0x7F3FBF, 270, 0.67016f, 0.74902f},
        {0xFFFF00, 60, 1, 1},          {0x123456, 210, 0.7907f, 0.33725f},
    };
    for (const Case& c : cases) {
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
    const Back back[] = {{0, 1, 1, 0xFF0000}, {30, 0.5f, 0.5f, 0x806040}, {210, 0.3f, 0.8f, 0x8FADCC},
                         {359.9f, 1, 1, 0xFF0000}, {120, 1, 0.2f, 0x003300}, {300, 0.75f, 0.6f, 0x992699},
                         {45, 0.6f, 0.7f, 0xB39847}, {77, 0, 0.5f, 0x808080}, {0, 0, 0, 0}};
    for (const Back& b : back) EXPECT_EQ(hsvToRgb(b.h, b.s, b.v), b.rgb) << b.h << " " << b.s << " " << b.v;
}

TEST(Hsv, GreyHasNoSaturationAndKeepsTheHue) {
    colorEdit = ColorEdit{};
    colorEdit.hue = 123;
    rgbToHsv(0x808080);
    EXPECT_EQ(colorEdit.saturation, 0);
    EXPECT_FLOAT_EQ(colorEdit.hue, 123);
    EXPECT_NEAR(colorEdit.value, 128.0 / 255, 1e-6);
    colorEdit = ColorEdit{};
}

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
    EXPECT_EQ(current(), 0xA1B2C3);
    colorEditChar(L'5');                 // no field: dropped
    EXPECT_TRUE(colorEdit.fieldText.empty());
}

TEST_F(Editor, DragsOnTheSquareAndTheBar) {
    colorEditPress(r, r.hueBar.left - 5, r.hueBar.bottom - 0.5f);   // the widened bar
    EXPECT_EQ(colorEdit.dragMode, 2);
    colorEditDrag(r, 0, 10000);
    EXPECT_FLOAT_EQ(colorEdit.hue, 359.9f);
    colorEditDrag(r, 0, -50);
    EXPECT_FLOAT_EQ(colorEdit.hue, 0);
    colorEdit.dragMode = 0;
    colorEditPress(r, r.square.left, r.square.top);
    EXPECT_EQ(colorEdit.dragMode, 1);
    EXPECT_FLOAT_EQ(colorEdit.saturation, 0);
    EXPECT_FLOAT_EQ(colorEdit.value, 1);
    colorEditDrag(r, r.square.right + 40, r.square.bottom + 40);
    EXPECT_FLOAT_EQ(colorEdit.saturation, 1);
    EXPECT_FLOAT_EQ(colorEdit.value, 0);
    EXPECT_EQ(reported.back(), 0u);
}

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
    Win* host = reinterpret_cast<Win*>(&reported);
    colorEditOpen(L"x", 0x010203, nullptr, host);
    EXPECT_FALSE(colorEditKey(reinterpret_cast<Win*>(this), vk::escape));
    EXPECT_TRUE(colorEdit.open);
    EXPECT_TRUE(colorEditKey(host, 'Q'));
    EXPECT_TRUE(colorEditKey(host, vk::escape));
    EXPECT_FALSE(colorEdit.open);
    EXPECT_EQ(colorEdit.host, host);   // the host stays after closing
}

}  // namespace
