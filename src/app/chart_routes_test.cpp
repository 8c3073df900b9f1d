#include "app/chart_routes.h"

#include <gtest/gtest.h>

#include "app/panel_draw.h"
#include "app/win_proc.h"
#include "ladder/chart_view.h"
#include "ladder/drawings.h"
#include "ladder/ladder_hash.h"
#include "ladder/ladder_lines.h"
#include "ladder/panel.h"

namespace {

// Installs the chart routes for one test and puts every hook back after it.
struct Installed {
    ProcRoutes routes = procRoutes();
    LadderHashHooks hash = ladderHashHooks();
    LadderLineHooks lines = ladderLineHooks();
    PanelDrawer drawer = panelDrawers[chartPanel];
    Installed() {
        procRoutes() = {};
        ladderHashHooks().chartState = nullptr;
        ladderLineHooks().chartLevels = nullptr;
        panelDrawers[chartPanel] = nullptr;
        installChartRoutes();
    }
    ~Installed() {
        procRoutes() = routes;
        ladderHashHooks() = hash;
        ladderLineHooks() = lines;
        panelDrawers[chartPanel] = drawer;
    }
};

TEST(ChartRoutes, TheRulersTimeAndPriceComeFromThePublishedView) {
    Installed installed;
    ProcRoutes& r = procRoutes();
    ASSERT_TRUE(r.chartPointAt);
    Panel p;
    p.id = 41;
    p.kind = chartPanel;
    Win w;
    LayoutNode leaf;
    double t = 0, price = 0;
    EXPECT_FALSE(r.chartPointAt(w, leaf, p, 100, 100, t, price));   // nothing painted yet
    PanelView v;
    v.plotLeft = 0, v.plotTop = 26, v.plotRight = 500, v.plotBottom = 400;
    v.priceTopY = 26, v.priceBottomY = 326, v.barWidth = 10;
    v.priceTop = 200, v.priceBottom = 100, v.rightTime = 600000, v.periodMs = 60000, v.valid = 1;
    panelViews[41] = v;
    ASSERT_TRUE(r.chartPointAt(w, leaf, p, 492, 176, t, price));
    EXPECT_DOUBLE_EQ(t, 600000);
    EXPECT_DOUBLE_EQ(price, 150);
    panelViews.clear();
}

TEST(ChartRoutes, DrawingsReachTheLaddersAndTheChartsHash) {
    drawingsBySymbol.clear();
    chartTools = {};
    Installed installed;
    Drawing d;
    d.kind = horizontalLine;
    d.p[0] = 123.5;
    d.color = 0x00FF00;
    drawingsBySymbol["BNF:BTCUSDT"].push_back(d);
    ASSERT_TRUE(ladderLineHooks().chartLevels);
    const auto levels = ladderLineHooks().chartLevels("BNF:BTCUSDT");
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_DOUBLE_EQ(levels[0].price, 123.5);
    Panel p;
    p.id = 42;
    p.key = "BNF:BTCUSDT";
    LadderHashFold a, b;
    ASSERT_TRUE(ladderHashHooks().chartState);
    ladderHashHooks().chartState(p, a);
    drawingsBySymbol["BNF:BTCUSDT"][0].p[0] = 124;
    ladderHashHooks().chartState(p, b);
    EXPECT_NE(a.h, b.h);
    drawingsBySymbol.clear();
}

}  // namespace
