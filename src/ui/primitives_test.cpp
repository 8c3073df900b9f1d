#include "ui/primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "settings/settings_values.h"
#include "ui/recording_canvas.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

namespace {

// Pick mode, language and the window are process-wide or per test: put back
// whatever the assertions do.
class Primitives : public ::testing::Test {
protected:
    void SetUp() override {
        registerThemeSlots();
        w.cv = &rec;
    }
    void TearDown() override {
        colorPickMode = false;
        settings::values.lang = 0;
    }
    Win w;
    RecordingCanvas rec;
    const ThemeColor slot7{0x336699, 7};
    const ThemeColor white{0xFFFFFF, -1};
};

TEST_F(Primitives, ColourIsRgbOverOpacity) {
    const ColorF c = colorF(0xFF8000, 0.25f);
    EXPECT_FLOAT_EQ(c.r, 1);
    EXPECT_FLOAT_EQ(c.g, 128.0f / 255);
    EXPECT_FLOAT_EQ(c.b, 0);
    EXPECT_FLOAT_EQ(c.a, 0.25f);
}

TEST_F(Primitives, PickModeOffRecordsNothingButDraws) {
    w.fill({0, 0, 10, 10}, slot7, 1);
    w.line(0, 0, 5, 5, slot7, 1, nullptr, 1);
    w.strokeRound({0, 0, 10, 10}, 3, slot7, 1, nullptr);
    EXPECT_TRUE(w.hits.empty());
    EXPECT_EQ(rec.calls.size(), 3u);
}

TEST_F(Primitives, HitRegionsOfEachPrimitive) {
    colorPickMode = true;
    w.line(10, 10, 10, 50, slot7, 1, nullptr, 1);
    ASSERT_EQ(w.hits.size(), 1u);
    EXPECT_EQ(w.hits[0].rect, (RectF{7, 7, 13, 53}));
    EXPECT_EQ(w.hits[0].slot, 7);

    // A thin outline records bands 2 either side of each edge, never the inside.
    w.hits.clear();
    w.strokeRound({20, 30, 120, 80}, 4, slot7, 0.5f, nullptr);
    ASSERT_EQ(w.hits.size(), 4u);
    EXPECT_EQ(w.hits[0].rect, (RectF{18, 28, 122, 32}));
    EXPECT_EQ(w.hits[1].rect, (RectF{18, 78, 122, 82}));
    EXPECT_EQ(w.hits[2].rect, (RectF{18, 30, 22, 80}));
    EXPECT_EQ(w.hits[3].rect, (RectF{118, 30, 122, 80}));
    EXPECT_FLOAT_EQ(rec.calls.back().width, 0.5f);
    EXPECT_FLOAT_EQ(rec.calls.back().colour.a, 1);

    w.hits.clear();
    w.ellipse({50, 60, 5, 8}, slot7, 0.5f, 0);
    w.fillRound({1, 2, 3, 4}, 2, slot7, 1);
    ASSERT_EQ(w.hits.size(), 2u);
    EXPECT_EQ(w.hits[0].rect, (RectF{45, 52, 55, 68}));
    EXPECT_EQ(w.hits[1].rect, (RectF{1, 2, 3, 4}));

    // White without a slot draws white and records nothing.
    w.hits.clear();
    w.fill({0, 0, 4, 4}, white, 1);
    EXPECT_TRUE(w.hits.empty());
    EXPECT_EQ(rec.calls.back().colour, (ColorF{1, 1, 1, 1}));
}

TEST_F(Primitives, SettingsWindowsRecordNoRegions) {
    colorPickMode = true;
    for (int kind : {1, 4}) {
        Win s;
        s.kind = kind;
        s.fill({0, 0, 1, 1}, slot7, 1);
        EXPECT_TRUE(s.hits.empty()) << kind;
    }
}

TEST_F(Primitives, HitListIsCappedPerFrame) {
    colorPickMode = true;
    for (std::size_t i = 0; i < maxHitsPerFrame + 5; ++i) w.fill({0, 0, 1, 1}, slot7, 1);
    EXPECT_EQ(w.hits.size(), maxHitsPerFrame);
    EXPECT_EQ(rec.calls.size(), maxHitsPerFrame + 5);   // still painted
}

TEST_F(Primitives, EllipseFillsOrOutlines) {
    w.ellipse({0, 0, 2, 2}, slot7, 1, 0);
    w.ellipse({0, 0, 2, 2}, slot7, 1, 1.5f);
    EXPECT_EQ(rec.calls[0].kind, DrawCall::FillEllipse);
    EXPECT_EQ(rec.calls[1].kind, DrawCall::Ellipse);
    EXPECT_FLOAT_EQ(rec.calls[1].width, 1.5f);
}

TEST_F(Primitives, ArrowHeadAndArrow) {
    colorPickMode = true;
    drawArrowHead(w, 0, 0, 100, 0, 0xFF0000, 2);
    ASSERT_EQ(rec.calls.size(), 2u);
    const float len = 14;
    EXPECT_NEAR(rec.calls[0].rect.right, 100 - len * std::cos(-0.45f), 1e-4);
    EXPECT_NEAR(rec.calls[0].rect.bottom, -len * std::sin(-0.45f), 1e-4);
    EXPECT_NEAR(rec.calls[1].rect.bottom, -len * std::sin(0.45f), 1e-4);
    EXPECT_TRUE(w.hits.empty());

    w.drawArrow(50, 50, true);
    w.drawArrow(50, 50, false);
    EXPECT_EQ(rec.calls[2].kind, DrawCall::Triangle);
    EXPECT_EQ(rec.calls[2].rect, (RectF{45, 47, 55, 53}));   // pointing down
    EXPECT_EQ(rec.calls[3].rect, (RectF{47, 45, 53, 55}));   // pointing right
    EXPECT_EQ(rec.calls[3].colour, colorF(th::dim.rgb, 1));
    EXPECT_TRUE(w.hits.empty());
}

TEST_F(Primitives, NoCanvasDrawsNothingAndDoesNotCrash) {
    Win bare;
    bare.fill({0, 0, 1, 1}, slot7, 1);
    bare.drawArrow(0, 0, true);
    TextFormat f;
    drawText(bare, L"Текст", {0, 0, 10, 10}, slot7, &f, 0);
    SUCCEED();
}

TEST_F(Primitives, DrawTextAlignsTranslatesAndSkipsBadInput) {
    TextFormat f;
    f.size = 12;
    colorPickMode = true;
    drawText(w, L"Настройки", {0, 0, 100, 20}, slot7, &f, alignCentre);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].text, L"Настройки");
    EXPECT_EQ(rec.calls[0].align, alignCentre);
    EXPECT_EQ(f.align, alignCentre);   // the shared format keeps it
    EXPECT_EQ(rec.calls[0].format, &f);
    EXPECT_EQ(rec.calls[0].colour, colorF(slot7.rgb, 1));
    ASSERT_EQ(w.hits.size(), 1u);
    EXPECT_EQ(w.hits[0].rect, (RectF{0, 0, 100, 20}));

    settings::values.lang = 1;   // the translation is the table's; here it passes through tr
    drawText(w, L"Цена", {0, 0, 100, 20}, slot7, &f, alignTrailing);
    EXPECT_EQ(rec.calls.back().align, alignTrailing);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::size_t before = rec.calls.size();
    drawText(w, L"", {0, 0, 100, 20}, slot7, &f, 0);
    drawText(w, L"x", {10, 0, 10, 20}, slot7, &f, 0);
    drawText(w, L"x", {10, 20, 0, 0}, slot7, &f, 0);
    drawText(w, L"x", {nan, 0, 10, 10}, slot7, &f, 0);
    drawText(w, L"x", {0, 0, 10, 10}, slot7, nullptr, 0);
    drawText(w, L"x", {0, 0, 10, 10}, slot7, &f, 99);   // an unknown alignment is leading
    EXPECT_EQ(rec.calls.size(), before + 1);
    EXPECT_EQ(rec.calls.back().align, alignLeading);
    // A text longer than any cache: drawn once, whole.
    const std::wstring huge(200000, L'Ж');
    drawText(w, huge, {0, 0, 10, 10}, slot7, &f, 0);
    EXPECT_EQ(rec.calls.back().text.size(), huge.size());
}

}  // namespace
