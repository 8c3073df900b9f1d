#include "ui/theme_palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "settings/settings_values.h"
#include "settings/theme_files.h"
#include "ui/theme_slots.h"

namespace {

// Settings and own values are process-wide: defaults while a test runs, and
// the palette recomputed from them again after it.
class Palette : public ::testing::Test {
protected:
    settings::Values saved = settings::values;
    void SetUp() override {
        settings::values = {};
        clearOwn();
    }
    void TearDown() override {
        settings::values = saved;
        clearOwn();
        setThemeHost(nullptr);
        applyTheme();
    }
    static void clearOwn() {
        for (ThemeSlot& s : themeSlots()) s.hasOwn = false;
    }
    static void setOwn(ThemeColor& c, int32_t rgb) {
        ThemeSlot& s = themeSlots()[c.slot];
        s.hasOwn = true;
        s.ownRgb = rgb;
    }
};

TEST_F(Palette, DarkThemeKeepsTheRegisteredDefaults) {
    applyTheme();
    for (const ThemeSlot& s : themeSlots()) {
        const int32_t want = s.linked ? themeSlots()[s.linked->slot].effectiveDefault : s.defaultRgb;
        EXPECT_EQ(s.variable->rgb, want) << s.key;
        EXPECT_EQ(s.effectiveDefault, s.variable->rgb) << s.key;
    }
    EXPECT_EQ(th::lb_on_text.rgb, th::ink.rgb);
    EXPECT_EQ(th::grid.rgb, 0xB4B4B4);
}

TEST_F(Palette, BuiltInThemesAndUiModes) {
    struct Case {
        int32_t theme, uimode;
        int32_t bg, panel, rowA, lad, chBg, chGrid;
    } cases[] = {
        {0, 0, 0x202124, 0x2B2C30, 0x2F3034, 0xC8C8C8, 0x1B1C1F, 0x2C2E33},
        {1, 0, 0xF1F3F4, 0xFFFFFF, 0x2F3034, 0xE6E6E6, 0xFFFFFF, 0xE3E5E8},
        {1, 1, 0xF1F3F4, 0xFFFFFF, 0xFFFFFF, 0xE6E6E6, 0xFFFFFF, 0xE3E5E8},
        {2, 0, 0x0F1B2D, 0x152238, 0x2F3034, 0xC3D1E4, 0x0F1B2D, 0x1C2D4A},
        {0, 1, 0xF1F3F4, 0xFFFFFF, 0xFFFFFF, 0xC8C8C8, 0x1B1C1F, 0x2C2E33},
        {-3, 0, 0x202124, 0x2B2C30, 0x2F3034, 0xC8C8C8, 0x1B1C1F, 0x2C2E33},   // below 0: dark
        {7, 0, 0x0F1B2D, 0x152238, 0x2F3034, 0xC3D1E4, 0x1B1C1F, 0x2C2E33},    // above 2: blue, own chart
        {0, 9, 0x202124, 0x2B2C30, 0x2F3034, 0xC8C8C8, 0x1B1C1F, 0x2C2E33},    // unknown mode: dark
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "theme " << c.theme << " uimode " << c.uimode);
        settings::values.theme = c.theme;
        settings::values.uimode = c.uimode;
        applyTheme();
        EXPECT_EQ(th::bg.rgb, c.bg);
        EXPECT_EQ(th::panel.rgb, c.panel);
        EXPECT_EQ(th::row_a.rgb, c.rowA);
        EXPECT_EQ(th::lad.rgb, c.lad);
        EXPECT_EQ(th::ch_bg.rgb, c.chBg);
        EXPECT_EQ(th::ch_grid.rgb, c.chGrid);
        // Linked slots follow their target's final colour.
        EXPECT_EQ(th::leaf_bg.rgb, th::panel.rgb);
        EXPECT_EQ(th::page_text.rgb, th::text.rgb);
    }
}

TEST_F(Palette, ThemeFileTakesThePlaceOfTheBuiltInPalette) {
    settings::values.themename = "Ночь";
    for (int32_t theme : {0, 1, 2}) {
        settings::values.theme = theme;
        applyTheme();
        EXPECT_EQ(th::bg.rgb, 0x202124) << theme;
        EXPECT_EQ(th::tab_off.rgb, 0x26272A) << theme;
        EXPECT_EQ(th::ch_bg.rgb, 0x1B1C1F) << theme;
    }
    setOwn(th::bg, 0x101010);
    applyTheme();
    EXPECT_EQ(th::bg.rgb, 0x101010);
    EXPECT_EQ(themeSlots()[th::bg.slot].effectiveDefault, 0x202124);
}

TEST_F(Palette, LinkedSlotsFollowOwnValuesOfTheirTarget) {
    setOwn(th::ink, 0x111111);
    setOwn(th::tape_text, 0x222222);
    applyTheme();
    EXPECT_EQ(th::lb_on_text.rgb, 0x111111);    // follows
    EXPECT_EQ(th::tape_text.rgb, 0x222222);     // keeps its own
    EXPECT_EQ(themeSlots()[th::tape_text.slot].effectiveDefault, 0x111111);
    // A chain: hdr_bg follows bg, cl_sum_bg follows bg too.
    setOwn(th::bg, 0x0A0B0C);
    applyTheme();
    EXPECT_EQ(th::hdr_bg.rgb, 0x0A0B0C);
    EXPECT_EQ(th::list_row.rgb, 0x0A0B0C);
}

TEST_F(Palette, GridFollowsItsSettingUnlessOwn) {
    settings::values.grid = 0x123456;
    for (int32_t theme : {0, 1, 2}) {
        settings::values.theme = theme;
        applyTheme();
        EXPECT_EQ(th::grid.rgb, 0x123456);
        EXPECT_EQ(th::tape_grid.rgb, 0x123456);   // linked
    }
    settings::values.grid = static_cast<int32_t>(0xFF654321);   // high bits carry nothing
    applyTheme();
    EXPECT_EQ(th::grid.rgb, 0x654321);
    setOwn(th::grid, 0x00FF00);
    applyTheme();
    EXPECT_EQ(th::grid.rgb, 0x00FF00);
}

TEST_F(Palette, DerivedModeFromOneColour) {
    settings::values.uimode = 2;
    settings::values.uicolor = 0x202124;
    applyTheme();
    EXPECT_EQ(th::bg.rgb, 0x202124);
    EXPECT_EQ(th::panel.rgb, 0x2D2E31);
    EXPECT_EQ(th::text.rgb, 0xE8EAED);
    EXPECT_EQ(th::dim.rgb, 0x9AA0A6);
    EXPECT_EQ(th::row_b.rgb, 0x323336);
    EXPECT_EQ(th::row_off.rgb, 0x323336);
    EXPECT_EQ(th::row_on.rgb, 0x33503D);   // row_b a quarter of the way to green
    EXPECT_EQ(th::title.rgb, shadeColor(0x202124, -0.10f));
    EXPECT_EQ(th::lad.rgb, 0xC8C8C8);      // not a chrome colour of the mode

    settings::values.uicolor = static_cast<int32_t>(0xAAFFFFFF);   // only the low 24 bits
    applyTheme();
    EXPECT_EQ(th::bg.rgb, 0xFFFFFF);
    EXPECT_EQ(th::panel.rgb, 0xF0F0F0);
    EXPECT_EQ(th::text.rgb, 0x202124);
    EXPECT_EQ(th::dim.rgb, 0x5F6368);
    EXPECT_EQ(th::title.rgb, 0xFFFFFF);    // lightening white stays white
    EXPECT_EQ(th::row_b.rgb, 0xEBEBEB);
    EXPECT_EQ(th::row_on.rgb, 0xCADFD0);
}

TEST(ShadeColor, LightensAndDarkensPerChannel) {
    struct Case {
        int32_t rgb;
        float f;
        int32_t want;
    } cases[] = {
        {0x000000, -0.5f, 0x000000}, {0xFFFFFF, 0.5f, 0xFFFFFF}, {0x808080, 0.5f, 0xC0C0C0},
        {0x808080, -0.5f, 0x404040}, {0x808080, 0.0f, 0x808080}, {0x123456, 1.0f, 0xFFFFFF},
        {0x123456, -1.0f, 0x000000}, {0xFF0000, 0.5f, 0xFF8080}, {0x808080, 3.0f, 0xFFFFFF},
        {0x808080, -7.0f, 0x000000},
    };
    for (const Case& c : cases) EXPECT_EQ(shadeColor(c.rgb, c.f), c.want) << std::hex << c.rgb << " " << c.f;
    // Factors that are no number, or endless, never reach an integer conversion.
    EXPECT_EQ(shadeColor(0x808080, std::numeric_limits<float>::quiet_NaN()), 0x808080);
    EXPECT_EQ(shadeColor(0xFFFFFF, std::numeric_limits<float>::infinity()), 0xFFFFFF);
    EXPECT_EQ(shadeColor(0x808080, -std::numeric_limits<float>::infinity()), 0x000000);
    EXPECT_EQ(shadeColor(static_cast<int32_t>(0xFF808080), 0.5f), 0xC0C0C0);
}

TEST_F(Palette, RegistryServesThemeFiles) {
    int redraws = 0;
    installThemeHost([&] { ++redraws; });
    ThemeHost* host = themeHost();
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->rowCount(), std::size_t(themeSlotCount));
    const ThemeRow text = host->row(th::lb_on_text.slot);
    EXPECT_EQ(text.key, "lb_on_text");
    EXPECT_TRUE(text.linked);
    host->setOwn(th::ink.slot, true, static_cast<int32_t>(0x7F345678));
    host->applyTheme();
    EXPECT_EQ(th::ink.rgb, 0x345678);
    EXPECT_EQ(host->row(th::lb_on_text.slot).rgb, 0x345678);
    host->setOwn(th::ink.slot, false, 0);
    host->applyTheme();
    EXPECT_EQ(th::ink.rgb, 0x202124);
    host->invalidateAll();
    EXPECT_EQ(redraws, 1);
    host->setOwn(themeSlotCount + 5, true, 1);   // out of range: ignored
}

}  // namespace
