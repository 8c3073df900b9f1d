/*
 * Checks the ladder layout by computing rectangles for hand-made panels and comparing edges,
 * widths and the price width stored in the Panel. The fixture replaces text measuring and the
 * clock through the two global hooks, so text widths depend on length alone and time moves only
 * when a test sets it. The tests pass the tick themselves, so a bound market counts by its
 * presence and its own tick is not read. Several tests lay out the same panel repeatedly, and
 * there the order of calls matters because the stored width and its timer carry over.
 */
#include "ladder/ladder_geom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/market.h"
#include "ladder/panel.h"
#include "settings/settings_values.h"
#include "ui/text_formats.h"

namespace {

// Texts measure 7 px a character; the timer of the price width reads `fakeTickMs`.
std::uint64_t fakeTickMs = 1000;
// The font is ignored, but the price column still depends on it a little, since its width also
// takes in an estimate from the font size. Tests therefore compare price widths with each other or
// with the cap.
float sevenPerChar(const TextFormat*, const std::wstring& s) { return 7.0f * static_cast<float>(s.size()); }

// Hooks and settings are globals that outlive a test, so they are set up before each one and put
// back after it.
class Geom : public ::testing::Test {
protected:
    void SetUp() override {
        settings::values = settings::Values{};
        ladderMeasureHook = sevenPerChar;
        // The lambda reads the variable at each call, so a test moves time on by assigning
        // fakeTickMs. The clock starts at 1000 and not at 0, because a stored start of 0 means
        // that no timer runs.
        ladderTickHook = [] { return fakeTickMs; };
        fakeTickMs = 1000;
    }
    void TearDown() override {
        ladderMeasureHook = nullptr;
        ladderTickHook = nullptr;
        settings::values = settings::Values{};
        fontsRebuild();   // lets go of the ladder fonts the geometry made
    }
    static void bind(Panel& p, double centre) {
        p.market = std::make_shared<Market>();
        p.centre = centre;
    }
    static float width(const RectF& r) { return r.right - r.left; }
    static float height(const RectF& r) { return r.bottom - r.top; }
};

TEST_F(Geom, ColumnsTileThePanelAndThePriceColumnNeverTakesMoreThanHalf) {
    // The first price has 13 characters at 3 decimals, so it measures 91 px and meets the 50-px
    // cap. The 1-px panel checks that tiny sizes still give ordered edges, with at most half a
    // pixel for the price.
    struct Case {
        float panelWidth;
        double tick, centre;
    } cases[] = {
        {100, 0.001, 123456789.123},   // a long price in a narrow panel
        {100, 1, 5},
        {60, 0.00000001, 0.00012345},
        {600, 0.01, 100},
        {1, 0.01, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.panelWidth << " px, centre " << c.centre);
        Panel p;
        bind(p, c.centre);
        LadderGeom g;
        // An origin away from 0 shows up any edge that is computed as a width instead of a
        // position.
        ladderGeometry(g, 10, 20, 10 + c.panelWidth, 520, p, c.tick);
        EXPECT_LE(width(g.priceCol), c.panelWidth / 2);
        EXPECT_GE(width(g.priceCol), 0);
        EXPECT_FLOAT_EQ(g.priceCol.right, 10 + c.panelWidth);
        EXPECT_FLOAT_EQ(g.clusterCol.left, 10);
        EXPECT_FLOAT_EQ(g.clusterCol.right, g.tapeCol.left);
        EXPECT_FLOAT_EQ(g.tapeCol.right, g.bookCol.left);
        EXPECT_NEAR(g.bookCol.right, g.priceCol.left, 1e-3);
        EXPECT_FLOAT_EQ(g.body.top, 20 + 22);
        EXPECT_FLOAT_EQ(g.clusterCol.bottom, g.body.bottom - 14);
        EXPECT_FLOAT_EQ(g.bookCol.bottom, g.body.bottom);
        EXPECT_EQ(g.clusterArea, g.clusterCol);
        EXPECT_EQ(g.tapeArea, g.tapeCol);
        EXPECT_EQ(g.bookArea, g.bookCol);
        EXPECT_EQ(g.priceArea, g.priceCol);
        EXPECT_EQ(g.infoStrip, (RectF{10, g.body.bottom - 14, g.bookCol.left, g.body.bottom}));
    }
    // The long price is capped at exactly half of the 100 px.
    Panel p;
    bind(p, 123456789.123);
    LadderGeom g;
    ladderGeometry(g, 0, 0, 100, 500, p, 0.001);
    EXPECT_FLOAT_EQ(width(g.priceCol), 50);
}

TEST_F(Geom, PriceColumnWidensAtOnceAndNarrowsOnlyAfterTwoSeconds) {
    Panel p;
    bind(p, 12345678.901);   // "12345678.901": 12 characters at 3 decimals
    LadderGeom g;
    // The panel starts with no stored width, so the first call takes the 12 characters at once and
    // starts no timer.
    ladderGeometry(g, 0, 0, 1000, 500, p, 0.001);
    const float wide = width(g.priceCol);
    EXPECT_EQ(p.priceDigits, 12);
    EXPECT_EQ(p.priceDigitsAt, 0);

    p.centre = 12345.678;     // 9 characters
    ladderGeometry(g, 0, 0, 1000, 500, p, 0.001);
    EXPECT_EQ(p.priceDigits, 12);
    // The shorter price only starts the timer; the column keeps room for 12 characters.
    EXPECT_EQ(p.priceDigitsAt, 1000);
    fakeTickMs = 3000;             // 2000 ms: not yet
    ladderGeometry(g, 0, 0, 1000, 500, p, 0.001);
    EXPECT_FLOAT_EQ(width(g.priceCol), wide);
    // 3001 - 1000 = 2001 is the first difference above 2000, so this call narrows to the 9
    // characters and clears the timer.
    fakeTickMs = 3001;
    ladderGeometry(g, 0, 0, 1000, 500, p, 0.001);
    EXPECT_EQ(p.priceDigits, 9);
    EXPECT_EQ(p.priceDigitsAt, 0);
    const float narrow = width(g.priceCol);
    EXPECT_LT(narrow, wide);

    // A shorter price starts the timer, the same length again clears it, a
    // longer one widens at once.
    p.centre = 1.5;           // "1.500" -> at least 4, 5 characters
    ladderGeometry(g, 0, 0, 1000, 500, p, 0.001);
    // 5 characters are fewer than the stored 9, so a new wait begins at the current tick.
    EXPECT_EQ(p.priceDigitsAt, 3001);
    p.centre = 12345.678;
    ladderGeometry(g, 0, 0, 1000, 500, p, 0.001);
    // Needing exactly the stored 9 characters cancels the wait that the short price began.
    EXPECT_EQ(p.priceDigitsAt, 0);
    p.centre = 123456789012.5;
    ladderGeometry(g, 0, 0, 1000, 500, p, 0.001);
    // 12 digits, the point and 3 decimals make 16.
    EXPECT_EQ(p.priceDigits, 16);
    EXPECT_GT(width(g.priceCol), wide);

    // A caller without the tick keeps the stored width and its timer.
    p.priceDigitsAt = 77;
    // The centre still needs exactly the stored 16 characters, so a call that measured it would
    // reset the timer to 0. That 77 survives shows that the unknown tick skips the measuring
    // altogether.
    ladderGeometry(g, 0, 0, 1000, 500, p, tickUnknown);
    EXPECT_EQ(p.priceDigits, 16);
    EXPECT_EQ(p.priceDigitsAt, 77);
}

TEST_F(Geom, WithoutAMarketTheStoredWidthOrSevenCharacters) {
    Panel p;
    LadderGeom a, b;
    ladderGeometry(a, 0, 0, 1000, 500, p, 0.01);
    // The layout used 7 characters as a fallback but left the field at 0, so the first real price
    // is still taken over at once.
    EXPECT_EQ(p.priceDigits, 0);   // nothing written
    p.priceDigits = 7;
    ladderGeometry(b, 0, 0, 1000, 500, p, 0.01);
    // A stored 7 gives the same column as the fallback, which pins the fallback's value.
    EXPECT_EQ(a.priceCol, b.priceCol);
    p.priceDigits = 10;
    ladderGeometry(b, 0, 0, 1000, 500, p, 0.01);
    EXPECT_GT(width(b.priceCol), width(a.priceCol));
}

TEST_F(Geom, ButtonsFollowTheTapeColumnsWidth) {
    // Expected sizes follow from the tape width less 4 px of margin: 30 leaves 26, split into 12 +
    // 2 + 12, and 7 leaves 3, split into 0.5 + 2 + 0.5. From 48 px on the button stays at 44, and
    // at 4 px or less nothing is left.
    struct Case {
        float tapeWidth;
        float button, half;
    } cases[] = {
        {30, 26, 12},
        {60, 44, 21},
        {48, 44, 21},
        {7, 3, 0.5f},
        {4, 0, 0},
        {2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tape " << c.tapeWidth << " px");
        Panel p;
        p.autoColumns = false;
        LadderGeom g;
        ladderGeometry(g, 0, 0, 600, 700, p, 0.01);
        // The price column does not depend on the fractions, so a first layout can tell how many
        // pixels the other three share. Fractions that add up to that number are then pixel widths
        // themselves.
        const float rest = g.priceCol.left;   // what the three columns share
        p.columnFractions[0] = 0;
        p.columnFractions[1] = c.tapeWidth;
        p.columnFractions[2] = rest - c.tapeWidth;
        ladderGeometry(g, 0, 0, 600, 700, p, 0.01);
        // An assertion that stops the test, because the expected button sizes mean nothing if the
        // tape did not get the intended width.
        ASSERT_NEAR(width(g.tapeCol), c.tapeWidth, 1e-3);
        const float x = g.tapeCol.left + 2, q = g.tapeCol.top + 4;
        EXPECT_NEAR(width(g.compressionBtn), c.button, 1e-3);
        EXPECT_NEAR(width(g.chartBtn), c.half, 1e-3);
        EXPECT_NEAR(width(g.recordBtn), c.half, 1e-3);
        EXPECT_FLOAT_EQ(g.chartBtn.left, x);
        EXPECT_NEAR(g.clockBtn.right, x + c.button, 1e-3);   // halves flush with both edges
        EXPECT_EQ(g.buttonCol, (RectF{g.tapeCol.left, g.tapeCol.top, g.tapeCol.right, g.tapeCol.bottom}));
        const float rows[] = {g.chartBtn.top, g.resetBtn.top, g.compressionBtn.top, g.algoBtn.top, g.settingsBtn.top};
        // The step from the third row to the fourth is 20 px, the others are 21.
        const float want[] = {q, q + 21, q + 42, q + 62, q + 83};
        for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(rows[i], want[i]) << "row " << i + 1;
        EXPECT_FLOAT_EQ(g.syncBtn.top, g.resetBtn.top);
        EXPECT_FLOAT_EQ(g.clockBtn.top, g.chartBtn.top);
        EXPECT_FLOAT_EQ(height(g.algoBtn), 18);
    }
}

TEST_F(Geom, VolumeButtonsStackAboveTheBodyBottom) {
    Panel p;
    LadderGeom g;
    ladderGeometry(g, 0, 0, 600, 700, p, 0.01);
    EXPECT_FLOAT_EQ(g.volumeBtn[4].bottom, g.body.bottom - 18);
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(height(g.volumeBtn[i]), 18);
    // 18 px of button and a 3-px gap make the step of 21.
    for (int i = 1; i < 5; ++i) EXPECT_FLOAT_EQ(g.volumeBtn[i].top - g.volumeBtn[i - 1].top, 21);
    EXPECT_FLOAT_EQ(g.avgModeBtn.bottom, g.volumeBtn[0].top - 3);
    EXPECT_FLOAT_EQ(g.leverageBtn.bottom, g.avgModeBtn.top - 3);
}

TEST_F(Geom, MergedColumnsFoldTheTapeIntoTheClusterAndMoveTheButtons) {
    for (const bool automatic : {true, false}) {
        SCOPED_TRACE(automatic ? "automatic columns" : "stored columns");
        Panel p;
        p.autoColumns = automatic;
        LadderGeom apart, merged;
        ladderGeometry(apart, 0, 0, 600, 700, p, 0.01);
        p.mergedColumns = true;
        ladderGeometry(merged, 0, 0, 600, 700, p, 0.01);
        EXPECT_FLOAT_EQ(width(merged.tapeCol), 0);
        // Merging adds the tape's fraction to the cluster's and leaves the sum as it was, so the
        // book and price columns do not move.
        EXPECT_NEAR(width(merged.clusterCol), width(apart.clusterCol) + width(apart.tapeCol), 1e-3);
        EXPECT_FLOAT_EQ(merged.buttonCol.left, merged.clusterCol.right - 48);
        EXPECT_FLOAT_EQ(merged.buttonCol.right, merged.clusterCol.right);
        // The buttons start 2 px inside their 48-px strip, hence 46 from the right edge.
        EXPECT_FLOAT_EQ(merged.chartBtn.left, merged.clusterCol.right - 46);
        EXPECT_FLOAT_EQ(width(merged.compressionBtn), 44);
    }
    // A cluster column narrower than 48 px starts the buttons at its left.
    Panel p;
    p.mergedColumns = true;
    LadderGeom g;
    // Seven characters measure 49 px, so the price column is capped at 40 of the 80 px and the
    // cluster can have at most the other 40. Starting 48 px from its right edge would put the
    // buttons outside the panel.
    ladderGeometry(g, 0, 0, 80, 700, p, 0.01);
    EXPECT_FLOAT_EQ(g.buttonCol.left, g.clusterCol.left);
}

TEST_F(Geom, AutomaticColumnsGiveTheBookItsFontWidthAndShareTheRestByFractions) {
    Panel p;
    p.columnFractions[0] = 1;
    p.columnFractions[1] = 3;
    p.columnFractions[2] = 100;   // not read with automatic columns
    LadderGeom g;
    ladderGeometry(g, 0, 0, 1000, 700, p, 0.01);
    // Being below half of the shared width shows that the font sets the book's width here and not
    // the cap; the wider panel below relies on that.
    EXPECT_LT(width(g.bookCol), g.priceCol.left / 2);
    EXPECT_NEAR(width(g.tapeCol), 3 * width(g.clusterCol), 1e-2);
    const float book = width(g.bookCol);
    ladderGeometry(g, 0, 0, 1400, 700, p, 0.01);
    EXPECT_NEAR(width(g.bookCol), book, 1e-3);   // the font, not the panel, sets it
    // A narrow panel: half of what the three share.
    ladderGeometry(g, 0, 0, 60, 700, p, 0.01);
    // The price column takes 30 of the 60 px, so the book is held to 15 of the remaining 30.
    EXPECT_NEAR(width(g.bookCol), g.priceCol.left / 2, 1e-3);

    p.autoColumns = false;
    // With stored columns the book's fraction counts as well: 1 + 3 + 4 = 8, so the cluster gets
    // an eighth and the book a half.
    p.columnFractions[2] = 4;
    ladderGeometry(g, 0, 0, 1000, 700, p, 0.01);
    EXPECT_NEAR(width(g.clusterCol) / g.priceCol.left, 1.0 / 8, 1e-5);
    EXPECT_NEAR(width(g.bookCol) / g.priceCol.left, 4.0 / 8, 1e-5);
}

TEST_F(Geom, ClockBandAndPositionBarSlideInAndNeedAMarket) {
    // The bar's full height is 1.55 times the font size, rounded, and at least 22: size 20 gives
    // 31, size 10 gives 16 and is raised to 22. The slide values are held between 0 and 1, so 3
    // and 7 act as 1, while -1 and NaN act as 0. Half a slide gives 31 / 2 = 15.5 and 26 / 2 = 13.
    struct Case {
        bool market;
        float font, posBar, clockBand;
        float posHeight, clockHeight;
    } cases[] = {
        {true, 14.5f, 1, 1, 22, 26},       // round(22.475) = 22
        {true, 20, 1, 0, 31, 0},
        {true, 10, 1, 0, 22, 0},           // never below 22
        {true, 20, 0.5f, 0.5f, 15.5f, 13},
        {true, 20, 3, 7, 31, 26},
        {true, 20, -1, -1, 0, 0},
        {true, 20, NAN, NAN, 0, 0},
        {false, 24, 1, 1, 0, 26},          // no market: no bar, whatever the font
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "font " << c.font << " bar " << c.posBar << " band " << c.clockBand
                                        << (c.market ? "" : " no market"));
        settings::values.plqfs[0] = c.font;
        Panel p;
        if (c.market) bind(p, 100);
        p.posBar = c.posBar;
        p.clockBand = c.clockBand;
        LadderGeom g;
        ladderGeometry(g, 0, 100, 500, 900, p, 0.01);
        EXPECT_FLOAT_EQ(height(g.posBar), c.posHeight);
        EXPECT_FLOAT_EQ(height(g.clockBand), c.clockHeight);
        // The bar stays attached to the panel's bottom at any height, even 0, so it is the body
        // that gives way as the bands slide in.
        EXPECT_FLOAT_EQ(g.posBar.bottom, 900);
        EXPECT_FLOAT_EQ(g.clockBand.top, g.body.bottom);
        EXPECT_FLOAT_EQ(g.posBar.top, g.clockBand.bottom);
        // Without a market the layout writes the slide value back to 0; the clock band has no such
        // condition.
        if (!c.market) EXPECT_EQ(p.posBar, 0);
    }
}

TEST_F(Geom, BadViewSettingsGiveFiniteRectangles) {
    // Each row spoils one input, except the last, which combines very large values with negative
    // fractions. Unusable row heights fall back to 11, a step of 0 or NaN counts as 0 decimals,
    // and unusable fractions count as 0 and leave the whole shared width to the book.
    struct Case {
        float rowHeight;
        std::int32_t compression;
        double tick, centre;
        float fraction;
    } cases[] = {
        {0, 1, 0.01, 100, 0.2f},
        {NAN, 1, 0.01, 100, 0.2f},
        {-5, 1, 0.01, 100, 0.2f},
        {11, 0, 0.01, 100, 0.2f},
        {11, 1, 0, 100, 0.2f},
        {11, 1, NAN, 100, 0.2f},
        {11, 1, 0.01, NAN, 0.2f},
        {11, 1, 0.01, INFINITY, 0.2f},
        {11, 1, 0.01, 100, NAN},
        {11, 1, 0.01, 100, 0},
        {1e6f, 100000, 1e300, 1e300, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.rowHeight << " compression " << c.compression << " tick "
                                        << c.tick << " centre " << c.centre << " fraction " << c.fraction);
        // Both modes are run because each divides by its own sum of fractions.
        for (const bool automatic : {true, false}) {
            Panel p;
            bind(p, c.centre);
            p.rowHeight = c.rowHeight;
            p.compression = c.compression;
            p.autoColumns = automatic;
            for (float& f : p.columnFractions) f = c.fraction;
            LadderGeom g;
            ladderGeometry(g, 0, 0, 400, 600, p, c.tick);
            for (int i = 0; i < LadderGeom::count; ++i) {
                const RectF& r = g.at(i);
                EXPECT_TRUE(std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) &&
                            std::isfinite(r.bottom))
                    << "rectangle " << i;
            }
            EXPECT_LE(width(g.priceCol), 200);
            // A centre of 100 without decimals has 3 characters, and the stored width is still 4,
            // the least that is ever measured.
            if (std::isfinite(c.centre)) EXPECT_GE(p.priceDigits, 4);
            else EXPECT_EQ(p.priceDigits, 0);   // nothing to measure: the stored width stays
        }
    }
}

// Needs no fixture: the function uses neither the hooks nor the settings.
TEST(LadderRowDecimals, ShowTheRowStepExactly) {
    struct Case {
        double step;
        int decimals;
    } cases[] = {
        {1, 0}, {5, 0}, {0.5, 1}, {0.1 * 3, 1}, {0.25, 2}, {0.01, 2}, {0.0001, 4}, {0.00000001, 8},
        {0.000000000001, 12}, {0.0000000000001, 12},   // beyond 11 places
        {0.07, 2},   // 0.07 x 10 = 0.7 is not near a whole number
        {0, 0}, {-0.01, 0}, {NAN, 0}, {INFINITY, 0},
    };
    // At 11 places 0.000000000001 is still only 0.1, so it ends with the same 12 as the smaller
    // step after it.
    for (const Case& c : cases) EXPECT_EQ(rowDecimals(c.step), c.decimals) << c.step;
}

TEST_F(Geom, LabelWidthIsAtLeastThreeDigitsAndFitsTheTape) {
    Panel p;
    LadderGeom g;
    ladderGeometry(g, 0, 0, 1000, 600, p, 0.01);
    // The longest label that should fit is 48 px, so the tape must be wide enough for the cap not
    // to hide the widths checked next.
    ASSERT_GT(width(g.tapeCol), 60);
    EXPECT_FLOAT_EQ(labelWidth(g, L""), 3 * 7 + 6);
    EXPECT_FLOAT_EQ(labelWidth(g, L"7"), 3 * 7 + 6);
    EXPECT_FLOAT_EQ(labelWidth(g, L"150(3)"), 6 * 7 + 6);
    // 500 characters would need 3506 px, so only the tape's limit can decide this width.
    EXPECT_FLOAT_EQ(labelWidth(g, std::wstring(500, L'9')), width(g.tapeCol) - 2);
}

}  // namespace
