#include "ui/color_pick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings_hooks.h"
#include "settings/settings_values.h"
#include "settings/theme_files.h"
#include "ui/color_edit.h"
#include "ui/display_settings.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/recording_canvas.h"
#include "ui/text_formats.h"
#include "ui/theme_palette.h"
#include "ui/theme_slots.h"

namespace {

int redraws = 0;

class ColourPick : public ::testing::Test {
protected:
    Win w;
    RecordingCanvas canvas;
    void SetUp() override {
        if (!uiText) makeFixedFormats();
        registerThemeSlots();
        w.cv = &canvas;
        colorPickMode = false;
        pickedSlots.clear();
        redraws = 0;
        settingsHooks.invalidateAll = [] { ++redraws; };
    }
    void TearDown() override {
        w.cv = nullptr;
        colorPickMode = false;
        pickedSlots.clear();
        settingsHooks.invalidateAll = nullptr;
    }
    std::vector<DrawCall> rounds() const {
        std::vector<DrawCall> out;
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::FillRound) out.push_back(c);
        return out;
    }
};

const std::wstring bannerText = L"Подбор цвета — клики и клавиши не торгуют · Esc — выключить";

TEST_F(ColourPick, ToggleFlipsTheModeForgetsThePickAndRedraws) {
    colorPickToggle();
    EXPECT_TRUE(colorPickMode);
    EXPECT_EQ(redraws, 1);
    pickedSlots = {3, 1};
    colorPickToggle();
    EXPECT_FALSE(colorPickMode);
    EXPECT_TRUE(pickedSlots.empty());
    EXPECT_EQ(redraws, 2);
}

TEST_F(ColourPick, NothingWhileOffOrInTheSettingsWindows) {
    drawColorPick(w, 800, 600, {&w, 10, 10});
    EXPECT_TRUE(canvas.calls.empty());
    colorPickMode = true;
    for (std::int32_t kind : {1, 4}) {
        w.kind = kind;
        drawColorPick(w, 800, 600, {&w, 10, 10});
        EXPECT_TRUE(canvas.calls.empty()) << kind;
    }
}

TEST_F(ColourPick, OnlyTheBannerInAWindowNotUnderTheMouse) {
    colorPickMode = true;
    w.fill({0, 0, 800, 600}, th::bg, 1);
    canvas.calls.clear();
    Win other;
    drawColorPick(w, 800, 600, {&other, 10, 10});
    const std::vector<DrawCall> r = rounds();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rect, (RectF{140, 536, 660, 562}));
    EXPECT_EQ(r[0].radius, 6);
    EXPECT_EQ(r[0].colour, colorF(0x5B2B8A, 0.95f));
    EXPECT_EQ(canvas.texts(), std::vector<std::wstring>{bannerText});
    EXPECT_TRUE(colorPickMode);
}

TEST_F(ColourPick, NamesTheTopmostSlotUnderTheMouseAndCountsTheOthers) {
    colorPickMode = true;
    th::bg.rgb = 0x101010;
    th::plaque_bg.rgb = 0x0A0B0C;
    w.fill({0, 0, 800, 600}, th::bg, 1);
    w.fill({700, 500, 800, 600}, th::plaque_bg, 1);
    const std::size_t hits = w.hits.size();
    canvas.calls.clear();
    drawColorPick(w, 800, 600, {&w, 790, 590});   // near the corner: the box is kept inside
    const ThemeSlot& s = themeSlots()[static_cast<std::size_t>(th::plaque_bg.slot)];
    const std::wstring text = s.group + L" · " + s.label + L" · #0A0B0C  (+1 под ним)";
    ASSERT_EQ(canvas.texts(), (std::vector<std::wstring>{bannerText, text}));
    const float t = std::min(measureText(text, uiText) + 40, 792.0f);
    const std::vector<DrawCall> r = rounds();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].rect, (RectF{800 - t - 4, 574, 800 - 4, 596}));
    EXPECT_EQ(r[1].colour, colorF(0x202124, 0.95f));
    EXPECT_EQ(r[2].rect, (RectF{800 - t - 4 + 5, 578, 800 - t - 4 + 19, 592}));
    EXPECT_EQ(r[2].colour, colorF(0x0A0B0C, 1));
    EXPECT_EQ(w.hits.size(), hits);   // the overlay's own colours are never hits
    EXPECT_TRUE(colorPickMode);

    canvas.calls.clear();
    drawColorPick(w, 800, 600, {&w, 100, 100});   // only the background: no count
    const std::wstring one = canvas.texts().back();
    EXPECT_EQ(one.find(L"под ним"), std::wstring::npos);
    EXPECT_EQ(rounds()[1].rect.left, 116);
    EXPECT_EQ(rounds()[1].rect.top, 118);
    applyTheme();
}

// A theme slot's editor: a change gives the slot its own colour; coming back
// to the colour it showed at opening gives back what it had then.
TEST_F(ColourPick, SlotEditorKeepsTheSlotAsItWasWhenTheColourComesBack) {
    installThemeHost([] { ++redraws; });
    ThemeHost* host = themeHost();
    ASSERT_NE(host, nullptr);
    const auto slot = static_cast<std::size_t>(th::plaque_bg.slot);
    host->setOwn(slot, false, 0);
    host->applyTheme();
    const std::int32_t shown = th::plaque_bg.rgb;
    slotColorEdit(static_cast<std::int32_t>(slot), shown, L"Плашки событий · Фон", nullptr);
    ASSERT_TRUE(colorEdit.open);
    EXPECT_EQ(colorEdit.title, L"Плашки событий · Фон");
    colorEditSet(0x123456);
    EXPECT_TRUE(host->row(slot).hasOwn);
    EXPECT_EQ(host->row(slot).ownRgb, 0x123456);
    EXPECT_EQ(th::plaque_bg.rgb, 0x123456);
    EXPECT_EQ(redraws, 1);
    colorEditSet(shown);
    EXPECT_FALSE(host->row(slot).hasOwn);
    EXPECT_EQ(th::plaque_bg.rgb, shown);

    // A slot with its own value keeps that value when the editor is cancelled.
    host->setOwn(slot, true, 0x00AA00);
    host->applyTheme();
    slotColorEdit(static_cast<std::int32_t>(slot), 0x00AA00, L"x", nullptr);
    colorEditSet(0xFF0000);
    const ColorEditRects r = colorEditRects(670, 530);
    colorEditPress(r, 1, 1);   // outside the popup: cancel
    EXPECT_FALSE(colorEdit.open);
    EXPECT_TRUE(host->row(slot).hasOwn);
    EXPECT_EQ(host->row(slot).ownRgb, 0x00AA00);
    host->setOwn(slot, false, 0);
    host->applyTheme();
    colorEdit = ColorEdit{};
}

TEST_F(ColourPick, GradientsOfTheSquareAndTheHueBar) {
    const GradientStop none[1] = {};
    gradientFill(w, {0, 0, 10, 10}, {0, 0}, {10, 0}, std::span<const GradientStop>(none, 0));
    EXPECT_TRUE(canvas.calls.empty());   // no stops: nothing to fill

    colorEdit = ColorEdit{};
    colorEdit.hue = 120;
    const ColorEditRects r = colorEditRects(670, 530);
    drawColorSquare(w, r);
    ASSERT_EQ(canvas.calls.size(), 3u);
    const DrawCall& across = canvas.calls[0];
    EXPECT_EQ(across.kind, DrawCall::Gradient);
    EXPECT_EQ(across.rect, r.square);
    EXPECT_EQ(across.points[1].x, r.square.right);
    EXPECT_EQ(across.points[1].y, r.square.top);
    ASSERT_EQ(across.stops.size(), 2u);
    EXPECT_EQ(across.stops[0].colour, colorF(0xFFFFFF, 1));
    EXPECT_EQ(across.stops[1].colour, colorF(0x00FF00, 1));   // the hue at full saturation and value
    const DrawCall& down = canvas.calls[1];
    EXPECT_EQ(down.points[1].y, r.square.bottom);
    ASSERT_EQ(down.stops.size(), 2u);
    EXPECT_EQ(down.stops[0].colour.a, 0);
    EXPECT_EQ(down.stops[1].colour, colorF(0, 1));
    const DrawCall& bar = canvas.calls[2];
    EXPECT_EQ(bar.rect, r.hueBar);
    EXPECT_EQ(bar.points[0].y, r.hueBar.top);
    EXPECT_EQ(bar.points[1].y, r.hueBar.bottom);
    const std::int32_t hues[] = {0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF, 0x0000FF, 0xFF00FF, 0xFF0000};
    ASSERT_EQ(bar.stops.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_FLOAT_EQ(bar.stops[i].position, static_cast<float>(i) / 6) << i;
        EXPECT_EQ(bar.stops[i].colour, colorF(hues[i], 1)) << i;
    }
    colorEdit = ColorEdit{};
}

}  // namespace
