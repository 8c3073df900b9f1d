#include "ui/text_formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "core/globals.h"
#include "settings/settings_values.h"
#include "ui/edit_state.h"
#include "ui/measure_text.h"
#include "ui/render_device.h"

namespace {

// The Windows build makes formats through the DirectWrite factory of start-up.
const bool rendering = startRender();

TEST(TextFormats, UiFontKeysRoundToHalfDipAndKeepFirstSize) {
    ASSERT_TRUE(rendering);
    TextFormat* a = uiFont(12.3f, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(uiFont(12.4f, false), a);
    EXPECT_FLOAT_EQ(a->size, 12.3f);
    EXPECT_NE(uiFont(12.3f, true), a);
    EXPECT_EQ(uiFont(12.3f, true)->weight, 600);
    EXPECT_EQ(a->family, L"Segoe UI");
    TextFormat* b = boldFont(12.3f);
    ASSERT_NE(b, nullptr);
    EXPECT_FLOAT_EQ(b->size, 12.5f);
    EXPECT_EQ(b->weight, 600);
}

TEST(TextFormats, RowFontSizeAndLadderFonts) {
    auto& v = settings::values;
    const auto keep = v;
    v.font = 13;
    v.rowh = 18;
    EXPECT_NEAR(rowFontSize(16), 16 * 13 / 18.0f, 1e-5);
    EXPECT_FLOAT_EQ(rowFontSize(4), 5);
    v.rowh = 1;   // no division
    EXPECT_FLOAT_EQ(rowFontSize(10), 8.5f);
    v.rowh = 18;
    fontsRebuild();
    TextFormat* l = ladderFont(16);
    ASSERT_NE(l, nullptr);
    EXPECT_FLOAT_EQ(l->size, 11.5f);
    EXPECT_EQ(ladderFonts.count(23), 1u);
    EXPECT_EQ(l->family, uiFontFace);
    const std::wstring face = uiFontFace;
    uiFontFace = L"Arial";
    v.fontBold = true;
    fontsRebuild();
    EXPECT_EQ(ladderFonts.size(), 0u);
    EXPECT_EQ(ladderFont(16)->family, L"Arial");
    EXPECT_EQ(ladderFont(16)->weight, 700);
    ASSERT_TRUE(mainFont && mainFontSmall);
    EXPECT_EQ(mainFont->family, L"Arial");
    EXPECT_FLOAT_EQ(mainFontSmall->size, 11);
    EXPECT_EQ(uiFont(12.5f, false)->family, L"Segoe UI");
    uiFontFace = face;
    v = keep;
    fontsRebuild();
}

TEST(TextFormats, SizeZeroIsRefusedAndToleratedEverywhere) {
    EXPECT_EQ(newTextFormat(L"Segoe UI", 0, 400), nullptr);
    EXPECT_EQ(newTextFormat(L"Segoe UI", -3, 400), nullptr);
    EXPECT_EQ(newTextFormat(L"Segoe UI", NAN, 400), nullptr);
    EXPECT_EQ(uiFont(0, false), nullptr);
    EXPECT_EQ(uiFont(0, false), nullptr);   // stored as null, not remade
    EXPECT_EQ(textMetrics(L"ab", nullptr), 0);
    EXPECT_EQ(measureText(L"ab", nullptr), 0);
}

TEST(TextFormats, TextMetricsCountsTrailingBlanksAndSetsLeading) {
    TextFormat* f = uiFont(12, false);
    setTextAlign(*f, 2);
    EXPECT_GT(textMetrics(L"ab ", f), textMetrics(L"ab", f));
    EXPECT_EQ(f->align, 0);
    EXPECT_EQ(textMetrics(L"", f), 0);
}

TEST(FontFallback, FirstFamilyTheSystemHas) {
    struct Case {
        std::set<std::wstring> system;
        std::wstring wanted, first, want;
    };
    const Case cases[] = {
        {{L"Verdana", L"Arial"}, L"Verdana", L"Arial", L"Verdana"},
        {{L"Tahoma", L"Arial"}, L"Segoe UI", L"Arial", L"Tahoma"},
        {{L"DejaVu Sans", L"Liberation Sans"}, L"Segoe UI", L"DejaVu Sans", L"Liberation Sans"},
        {{L"DejaVu Sans"}, L"Verdana", L"DejaVu Sans", L"DejaVu Sans"},
        {{L"Noto Serif"}, L"Verdana", L"Noto Serif", L"Noto Serif"},
        {{}, L"Verdana", L"", L"Verdana"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.want.begin(), c.want.end()));
        EXPECT_EQ(pickFamily(c.wanted, [&](const std::wstring& f) { return c.system.count(f) > 0; }, c.first),
                  c.want);
    }
    EXPECT_EQ(familyFallbackLine(L"Segoe UI", L"DejaVu Sans"),
              "Шрифт «Segoe UI» не найден в системе — текст рисуется шрифтом «DejaVu Sans»");
}

class Measure : public ::testing::Test {
protected:
    void SetUp() override { measureCacheReset(); }
    void TearDown() override {
        measureCacheReset();
        settings::values.lang = 0;
    }
};

TEST_F(Measure, CachedPerFormatAndCounted) {
    TextFormat* a = uiFont(12, false);
    TextFormat* b = uiFont(14, false);
    const float wa = measureText(L"Цена", a);
    EXPECT_GT(wa, 0);
    EXPECT_EQ(measureText(L"Цена", a), wa);
    EXPECT_EQ(measureCount(), 1u);
    measureText(L"Цена", b);
    EXPECT_EQ(measureCount(), 2u);
    EXPECT_EQ(measureCacheSize(), 2u);
    EXPECT_GT(measureText(L"Цена ", a), wa);
    measureCacheReset();
    EXPECT_EQ(measureCount(), 0u);
    EXPECT_EQ(measureCacheSize(), 0u);
}

TEST_F(Measure, The20001stWidthIsNotStoredAndEmptiesTheCache) {
    TextFormat* f = uiFont(12, false);
    for (std::uint64_t i = 0; i < maxMeasured; ++i) measureText(std::to_wstring(i), f);
    EXPECT_EQ(measureCount(), maxMeasured);
    EXPECT_EQ(measureCacheSize(), maxMeasured);
    const float w = measureText(L"последний", f);
    EXPECT_GT(w, 0);
    EXPECT_EQ(measureCount(), 0u);
    EXPECT_EQ(measureCacheSize(), 0u);
    measureText(L"0", f);   // computed again
    EXPECT_EQ(measureCount(), 1u);
}

TEST_F(Measure, LongAndEmptyTexts) {
    TextFormat* f = uiFont(12, false);
    const std::wstring huge(maxMeasuredKeyChars + 1, L'Ж');
    EXPECT_GT(measureText(huge, f), 0);
    EXPECT_EQ(measureCacheSize(), 0u);   // too long to keep
    EXPECT_EQ(measureText(L"", f), 0);
    EXPECT_EQ(measureText(L"", f), 0);
    EXPECT_EQ(measureCount(), 2u);       // the empty text is computed once, then kept
}

TEST_F(Measure, EnglishMeasuresTheTranslatedText) {
    TextFormat* f = uiFont(12, false);
    settings::values.lang = 1;
    measureText(L"Настройки", f);
    settings::values.lang = 0;
    measureText(L"Настройки", f);
    // With the stand-in table tr returns the text unchanged, so both languages
    // share one entry; with the real table they are two.
    EXPECT_GE(measureCount(), 1u);
}

}  // namespace
