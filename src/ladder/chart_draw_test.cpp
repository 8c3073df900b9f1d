/*
 * Runs the chart's paint against a recording canvas and checks the recorded draw calls, the
 * published view and the clamped panel state. The fixture binds a market, fills its 1-minute
 * series directly and replaces the candle loader, so tests depend on no outside data. Since the
 * chart keeps views, ruler and hooks in globals, they are reset around the fixture's tests. The
 * grid, range and label functions are also tested directly with edge values.
 */
#include "ladder/chart_draw.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/dates.h"
#include "core/format.h"
#include "core/market.h"
#include "ladder/chart_view.h"
#include "ladder/ladder_hash.h"
#include "ladder/ladder_paint_rig.h"
#include "marketdata/chart_candles.h"

namespace {

constexpr std::int64_t minute = 60000;

// One panel with id 7 in a leaf of 600 by 400. Published views are looked up by that id, so it has
// to match in the panel, the leaf and the ruler.
class ChartPaint : public PaintRig {
protected:
    Panel panel;
    LayoutNode leaf;

    void SetUp() override {
        PaintRig::SetUp();
        panel.id = 7;
        panel.kind = chartPanel;
        panel.chartScaleWidth = 62;
        leaf.ids = {7};
        leaf.rect = {0, 0, 600, 400};
        panelViews.clear();
        visibleCandles.clear();
        chartRuler = {};
        // No load reaches the network: a first load stores nothing.
        setCandleLoader([](const SymbolInfo&, int, int, std::int64_t) { return std::vector<Candle>{}; });
    }
    void TearDown() override {
        setCandleLoader({});
        // The hook is global and would otherwise show a crosshair in later tests.
        ladderHashHooks().pointer = nullptr;
        panelViews.clear();
        visibleCandles.clear();
        chartRuler = {};
        PaintRig::TearDown();
    }
    // Binds a market whose 1-minute series holds these candles; the history
    // counts as ended so that no older load starts.
    void hold(std::vector<Candle> candles, double tick = 0.01) {
        // Binding comes first, because it gives the panel the market that the next lines fill.
        bindBtcUsdt(panel);
        panel.market->info.tick = tick;
        std::lock_guard<std::mutex> lock(panel.market->mu);
        panel.market->candles[1] = std::move(candles);
        panel.market->candleHist[1] = 2;
    }
    // Candles one minute apart from minute 1000, each closing 1 above its open, so all are drawn
    // in the up colour. The first is open 100, high 102, low 99, close 101.
    static std::vector<Candle> rising(std::size_t n) {
        std::vector<Candle> out(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double o = 100 + static_cast<double>(i);
            out[i] = {static_cast<std::int64_t>(1000 + i) * minute, o, o + 2, o - 1, o + 1, 5};
        }
        return out;
    }
    std::vector<const DrawCall*> gridLines() const { return tinted(DrawCall::Line, th::ch_grid); }
    void paint() {
        // Drops earlier calls, so the checks see the latest paint only.
        rec.calls.clear();
        drawChart(win, leaf, panel);
    }
};

// The second paint has a market but no candles; it returns before publishing, so no view exists.
TEST_F(ChartPaint, WithoutAMarketOrCandlesItSaysSo) {
    paint();
    EXPECT_TRUE(drew(L"Нет монеты"));
    bindBtcUsdt(panel);
    paint();
    EXPECT_TRUE(drew(L"загрузка свечей…"));
    EXPECT_EQ(panelViewOf(7), nullptr);
}

TEST_F(ChartPaint, AFlatRangeDrawsAFewGridLinesAndThePaintEnds) {
    // Every candle at one price: the padded range alone would be 2e-12 wide,
    // below the spacing of doubles at these prices.
    for (const double price : {3000.0, 20000.0, 65000.0}) {
        std::vector<Candle> flat(30);
        for (std::size_t i = 0; i < flat.size(); ++i)
            flat[i] = {static_cast<std::int64_t>(i + 1) * minute, price, price, price, price, 1};
        hold(flat, 0.1);
        paint();
        const std::size_t lines = gridLines().size();
        EXPECT_GE(lines, 2u) << price;   // the grid lines and the volume separator
        EXPECT_LE(lines, static_cast<std::size_t>(chartGridMax) + 1) << price;
        const PanelView* v = panelViewOf(7);
        ASSERT_NE(v, nullptr);
        // The floor of price x 1e-4 gives widths of about 0.3, 2 and 6.5 for the three prices, all
        // above the 0.05 asked for.
        EXPECT_GT(v->priceTop - v->priceBottom, 0.05) << price;
        EXPECT_TRUE(std::isfinite(v->yOfPrice(price)));
    }
}

TEST_F(ChartPaint, TheGridLoopEndsWhenAStepNoLongerMovesTheValue) {
    const double lo = 3000, hi = 3000 + 1e-9;
    const std::vector<double> tiny = chartGridLines(lo, hi, 1e-14);   // below half the spacing of doubles here
    EXPECT_GE(tiny.size(), 1u);
    EXPECT_LE(tiny.size(), static_cast<std::size_t>(chartGridMax));
    // A million lines would fit here, so this reaches the cap and not the end of the range.
    EXPECT_EQ(chartGridLines(0, 1e6, 1).size(), static_cast<std::size_t>(chartGridMax));
    EXPECT_TRUE(chartGridLines(0, 1, 0).empty());
    EXPECT_TRUE(chartGridLines(NAN, 1, 0.1).empty());
    PriceRange r;
    // At this size the padding of 1e-12 vanishes in rounding, and only the floor relative to the
    // price, 1e296, opens the range.
    const Candle flat[] = {{0, 1e300, 1e300, 1e300, 1e300, 0}};
    ASSERT_TRUE(chartPriceRange(flat, 0, 1, 0, r));
    EXPECT_GT(r.hi, r.lo);
}

TEST_F(ChartPaint, ScrollBeyondTheHistoryKeepsTwoCandlesAndNegativeScrollLeavesAtMostVisibleLessTwoEmpty) {
    hold(rising(100));
    panel.chartScroll = 100000;
    paint();
    // 100 candles less the 2 that stay in view.
    EXPECT_EQ(panel.chartScroll, 98);
    EXPECT_EQ(visibleCandles[7].size(), 2u);
    // Reads the axis width after the first paint, which may have changed it; the next paint lays
    // out with this value.
    const std::int64_t visible = static_cast<std::int64_t>((600 - panel.chartScaleWidth - 6) / 7.0f);
    panel.chartScroll = -100000;
    paint();
    EXPECT_EQ(panel.chartScroll, 2 - visible);
    EXPECT_EQ(visibleCandles[7].size(), 2u);
    panel.chartScroll = 0;
    paint();
    const PanelView* v = panelViewOf(7);
    ASSERT_NE(v, nullptr);
    // The 100 candles start at minute 1000, so the newest opens at minute 1099.
    EXPECT_EQ(v->rightTime, 1099 * minute);
    // The newest candle sits in the rightmost slot.
    EXPECT_FLOAT_EQ(v->xOfTime(static_cast<double>(1099 * minute)), v->plotRight - 3 - 3.5f);
    EXPECT_DOUBLE_EQ(v->timeAtX(v->xOfTime(1050.0 * minute)), 1050.0 * minute);
    EXPECT_NEAR(v->priceAtY(v->yOfPrice(150)), 150, 1e-3);
}

TEST_F(ChartPaint, CandleWidthTwoDrawsOnePixelBodiesAndTimeLabelsEvery45Candles) {
    hold(rising(400));
    panel.barWidth = 2;
    paint();
    const ChartPane pane = chartPane(leaf.rect, panel.chartScaleWidth, ToolBar::Closed);
    int labels = 0;
    for (const DrawCall* t : calls(DrawCall::Text))
        if (t->rect.top == pane.timeAxis.top) ++labels;
    const std::size_t shown = visibleCandles[7].size();
    // Labels stand every 90 / 2 = 45 candles, and adding 44 rounds the division up: 100 candles
    // shown would give 3 labels.
    EXPECT_EQ(labels, static_cast<int>((shown + 44) / 45));
    const auto bodies = tinted(DrawCall::Fill, th::ch_up);
    ASSERT_FALSE(bodies.empty());
    // The body runs from x + 1 to x + 2 at this bar width.
    EXPECT_FLOAT_EQ(bodies[0]->rect.right - bodies[0]->rect.left, 1);
}

TEST_F(ChartPaint, OneCandleIsDrawnAndStartsTheOlderLoad) {
    // Fills the series without hold, which would mark the history as ended and so prevent the load
    // under test.
    bindBtcUsdt(panel);
    {
        std::lock_guard<std::mutex> lock(panel.market->mu);
        panel.market->candles[1] = rising(1);
    }
    const std::uint32_t was = panel.market->version.load();
    paint();
    EXPECT_EQ(coloured(DrawCall::Fill, th::ch_up, 1).size(), 1u);
    std::lock_guard<std::mutex> lock(panel.market->mu);
    // The load may already be over when the test looks, so either a state of 1 or a changed
    // version counts as proof that it started.
    EXPECT_TRUE(panel.market->candleHist[1] == 1 || panel.market->version.load() != was);
}

TEST_F(ChartPaint, BrokenCandlesAreSkippedOrDrawnTheOtherWayRound) {
    std::vector<Candle> c = rising(20);
    c[3].high = NAN;
    c[5].open = INFINITY;
    std::swap(c[8].high, c[8].low);
    hold(c);
    paint();
    // Two of the 20 are skipped, for the NaN high and the infinite open. The one with high and low
    // swapped is still drawn, as the price range sorts them and the wick is the same line either
    // way.
    EXPECT_EQ(coloured(DrawCall::Fill, th::ch_up, 1).size(), 18u);
    const PanelView* v = panelViewOf(7);
    ASSERT_NE(v, nullptr);
    EXPECT_GT(v->priceTop, v->priceBottom);
}

TEST_F(ChartPaint, TheCrosshairFollowsThePointerOverThePlot) {
    hold(rising(50));
    // Puts the pointer over the price part of the plot, so a price tag and a time tag appear
    // besides the two lines.
    ladderHashHooks().pointer = [](const Win&, LadderPointer& out) {
        out.x = 200;
        out.y = 100;
        return true;
    };
    paint();
    EXPECT_EQ(tinted(DrawCall::Line, th::ch_cross).size(), 2u);
    EXPECT_EQ(tinted(DrawCall::FillRound, th::ch_cross_bg).size(), 2u);
}

TEST_F(ChartPaint, TheRulerStaysDrawnWithItsLabel) {
    hold(rising(50));
    paint();
    // From 120 to 132 is +10 % and a difference of 12, over 1030 - 1020 = 10 one-minute candles.
    // The id 7 ties the ruler to this panel.
    chartRuler = {7, false, 1020.0 * minute, 120, 1030.0 * minute, 132};
    paint();
    EXPECT_TRUE(drew(L"+10.00%   12.00   10 свечей"));
}

TEST(ChartTexts, DecimalsTimeLabelsRulerAndMoney) {
    EXPECT_EQ(chartDecimals(0.0005), 4);
    EXPECT_EQ(chartDecimals(5), 0);
    EXPECT_EQ(chartDecimals(0), 0);
    const std::int64_t ms = 1'700'000'000'000;
    std::tm t{};
    // The expected texts are built from the same local conversion, so the test holds in any time
    // zone.
    ASSERT_TRUE(localFields(ms / 1000, t));
    char day[16], hour[16];
    std::snprintf(day, sizeof day, "%02d.%02d", t.tm_mday, t.tm_mon + 1);
    std::snprintf(hour, sizeof hour, "%02d:%02d", t.tm_hour, t.tm_min);
    EXPECT_EQ(chartTimeLabel(ms, 1440), toWide(day));
    EXPECT_EQ(chartTimeLabel(ms, 60), toWide(hour));
    // A start price of 0 must give 0 % and not a division by zero.
    EXPECT_EQ(rulerLabel(0, 5, 0, 0, minute, 2), L"+0.00%   5.00   0 свечей");
    // Just below the limit the value rounds to 1000 but keeps the integer form.
    EXPECT_EQ(compactMoney(999.6), L"1000");
    EXPECT_EQ(compactMoney(2000), L"2K");
    EXPECT_EQ(compactMoney(1500), L"1.5K");
}

}  // namespace
