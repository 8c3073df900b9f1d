#include "ui/panel_formulas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/step_timer.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(LadderRowY, CentreOfThePriceRow) {
    LadderRowMap g{1000, 0.5, 16, 22};
    EXPECT_FLOAT_EQ(ladderRowY(g, 499.5), 46);
    EXPECT_FLOAT_EQ(ladderRowY(g, 500), 30);
}

TEST(ToolPoints, ByKind) {
    const int want[17] = {2, 2, 2, 2, 1, 1, 1, 3, 2, 1, 1, 2, 2, 2, 2, 1, 1};
    for (int k = 0; k < 17; ++k) EXPECT_EQ(toolPoints(k), want[k]) << k;
    EXPECT_EQ(toolPoints(-3), 2);
}

TEST(RayToEdge, EndsOnThePlotEdge) {
    const RectF plot{0, 0, 200, 100};
    struct Case {
        float x1, y1, x2, y2, wantX, wantY;
    };
    const Case cases[] = {
        {10, 10, 10, 20, 10, 100},      // vertical down: bottom edge
        {50, 50, 50, 50, 50, 50},       // zero length: nothing moves
        {100, 50, 110, 45, 200, 0},     // up and right: the top edge comes first
        {100, 50, 90, 50, 0, 50},       // left
        {10, 10, 10.0005f, 10.0005f, 10.0005f, 10.0005f},   // below the threshold
    };
    for (const Case& c : cases) {
        float x = c.x2, y = c.y2;
        rayToEdge(plot, c.x1, c.y1, x, y);
        EXPECT_FLOAT_EQ(x, c.wantX);
        EXPECT_FLOAT_EQ(y, c.wantY);
    }
}

class ChartPoint : public ::testing::Test {
protected:
    ChartPlot g;
    void SetUp() override {
        g.rect = {0, 0, 203, 100};
        g.plotTop = 0;
        g.plotBottom = 100;
        g.candleWidth = 10;
        g.priceTop = 200;
        g.priceBottom = 100;   // 1 px per price unit
        g.lastTime = 600000;
        g.durationMs = 60000;
    }
};

TEST_F(ChartPoint, MapsWithoutMagnet) {
    double t = 0;
    // x at the rightmost candle's centre: right - 3 - 5 = 195.
    EXPECT_DOUBLE_EQ(chartPointAt(g, {}, Magnet::On, 195, 25, t), 175);
    EXPECT_DOUBLE_EQ(t, 600000);
    chartPointAt(g, {}, Magnet::Off, 185, 25, t);
    EXPECT_DOUBLE_EQ(t, 540000);
}

TEST_F(ChartPoint, MagnetSnapsTimeAndNearPriceOnly) {
    const Candle c[] = {{480000, 150, 160, 140, 155}, {540000, 150, 170, 130, 160}};
    double t = 0;
    // Time 543000 belongs to the candle at 540000. y 28 is price 172: the
    // high (170) is 2 px away.
    EXPECT_DOUBLE_EQ(chartPointAt(g, c, Magnet::On, 185.5f, 28, t), 170);
    EXPECT_DOUBLE_EQ(t, 540000);
    // y 17 is price 183, 13 px from the high: the time snaps, the price stays.
    EXPECT_DOUBLE_EQ(chartPointAt(g, c, Magnet::On, 185, 200 - 183, t), 183);
    EXPECT_DOUBLE_EQ(t, 540000);
    // No candle near the time: the unsnapped values stay.
    chartPointAt(g, c, Magnet::On, 195, 28, t);
    EXPECT_DOUBLE_EQ(t, 600000);
}

TEST(BookUsable, BySide) {
    struct Case {
        BookTop t;
        bool want;
    };
    const Case cases[] = {
        {{nan, nan, 5, 0.1}, true},    // empty book, a last trade
        {{nan, nan, 0, 0.1}, false},
        {{nan, 2, 0, 0}, true},
        {{nan, 0, 9, 0}, false},       // only an ask of 0: the last price does not count
        {{0, nan, 0, 0.1}, true},      // bid + tick
        {{0, nan, 0, -1}, false},      // a negative tick counts as 0
        {{0, 0, 5, 0.1}, false},
        {{0, 3, 0, 0}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bookUsable(c.t), c.want) << c.t.bid << " " << c.t.ask << " " << c.t.last << " " << c.t.tick;
}

TEST(BookStale, AfterFiveSecondsOfNothingUsable) {
    std::uint64_t now = 1000;
    diagHooks().tickMs = [&] { return now; };
    int panel = 0;
    const BookTop empty{nan, nan, 0, 0.1}, live{10, 11, 10, 0.1};
    EXPECT_FALSE(bookStale(&panel, 0, empty));     // still connecting
    EXPECT_EQ(bookStaleTimers(), 0u);
    EXPECT_FALSE(bookStale(&panel, 1, empty));
    now += 5000;
    EXPECT_FALSE(bookStale(&panel, 1, empty));
    EXPECT_FALSE(bookStaleNow(&panel, 1));
    now += 1;
    // The paint hash reads the decision without a sight of the book.
    EXPECT_TRUE(bookStaleNow(&panel, 1));
    EXPECT_FALSE(bookStaleNow(&panel, 0));
    EXPECT_TRUE(bookStale(&panel, 1, empty));
    EXPECT_FALSE(bookStale(&panel, 1, live));      // usable again: timer forgotten
    EXPECT_FALSE(bookStaleNow(&panel, 1));
    now += 10000;
    EXPECT_FALSE(bookStale(&panel, 1, empty));
    bookStaleForget(&panel);
    EXPECT_EQ(bookStaleTimers(), 0u);
    diagHooks() = DiagHooks{};
}

TEST(LadderLevels, KindsFourAndFiveUnlessHidden) {
    const LevelDrawing d[] = {{4, 10, 0xFF0000}, {2, 11, 1}, {5, 12, 0x00FF00}, {6, 13, 2}};
    const auto levels = ladderLevels(d, DrawingsHidden::No);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0].price, 10);
    EXPECT_EQ(levels[1].rgb, 0x00FF00);
    EXPECT_TRUE(ladderLevels(d, DrawingsHidden::Yes).empty());
}

TEST(ValueTexts, PercentAndClock) {
    EXPECT_EQ(pctChange(200, 150), L"-25.00%");
    EXPECT_EQ(pctChange(0, 5), L"+0.00%");
    EXPECT_EQ(pctChange(-1, 5), L"+0.00%");
    EXPECT_EQ(pctChange(100, 100.5), L"+0.50%");
    EXPECT_FALSE(pctChange(1e-300, 1e300).empty());
    const std::string hm = hmText(1760000000000LL, false), hms = hmText(1760000000000LL, true);
    ASSERT_EQ(hm.size(), 5u);
    ASSERT_EQ(hms.size(), 8u);
    EXPECT_EQ(hms.substr(0, 5), hm);
    EXPECT_EQ(hms.substr(5), ":20");
}

TEST(SpotEntryHook, KnowsNoEntryUntilInstalled) {
    EXPECT_EQ(spotEntryHook("BNS:BTCUSDT"), 0);
    EXPECT_EQ(spotEntryHook("BNF:BTCUSDT"), 0);
}

}  // namespace
