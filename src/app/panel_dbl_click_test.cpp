/*
 * Sends double click messages through the window procedure, which is routed to panelDblClick, and
 * checks the panel, the input box and the journal afterwards. Click points for ladders come from
 * the same ladderGeometry call the code uses, so the tests follow changes in the layout.
 */
#include "app/panel_dbl_click.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/market.h"
#include "ladder/chart_view.h"
#include "ladder/ladder_geom.h"
#include "ui/input_box.h"
#include "temp_data_dir.h"
#include "ui/primitives.h"
#include "app/win_proc_rig.h"

namespace {

// A market of its own for the panel, without a book.
void bindMarketless(Panel& p) {
    p.market = std::make_shared<Market>();
    p.market->info.symbol = "BTCUSDT";
    p.market->info.base = "BTC";
    p.market->info.quote = "USDT";
    p.market->info.tick = 0.01;
}

struct DblClick : ::testing::Test {
    Proc t;
    void SetUp() override {
        // Without this route the messages sent below would not reach the function under test.
        procRoutes().panelDblClick = panelDblClick;
        inputBox = {};
        layoutDirty = false;
    }
    void TearDown() override {
        inputBox = {};
        // Views are kept by panel id in a global map, so one left behind could serve a panel of a
        // later test.
        panelViews.clear();
    }
    std::intptr_t at(float x, float y) { return packXY(static_cast<int>(x), static_cast<int>(y)); }
    // Has to be called again after anything that changes the columns; rectangles from before a
    // fold no longer fit.
    LadderGeom geometry(Win& w, Panel& p) {
        LadderGeom g;
        const RectF& r = w.tree->rect;
        ladderGeometry(g, r.left, r.top, r.right, r.bottom, p);
        return g;
    }
    static float midX(const RectF& r) { return (r.left + r.right) / 2; }
    static float midY(const RectF& r) { return (r.top + r.bottom) / 2; }
};

TEST_F(DblClick, AScrolledZoomedChartReturnsToTheNewestCandlesAtZoomOneAndWidthSeven) {
    Panel* p = panelCreate("");
    p->kind = chartPanel;
    Win& w = t.open({0, 0, 500, 400}, {p->id});
    p->chartScroll = 40;
    p->priceZoom = 3;
    p->priceShift = 0.4f;
    p->barWidth = 19;
    t.send(w, wm::lButtonDblClk, 0, at(100, 100));   // no view painted yet: nothing
    // With no stored view there is no plot area to test against, so the chart keeps its scroll.
    EXPECT_EQ(p->chartScroll, 40);
    PanelView v;
    v.plotLeft = 0;
    v.plotTop = 26;
    v.plotRight = 438;
    v.plotBottom = 386;
    v.valid = 1;
    panelViews[p->id] = v;
    // x = 460 lies right of plotRight at 438, so the point misses the plot though it is inside the
    // window.
    t.send(w, wm::lButtonDblClk, 0, at(460, 100));   // the price axis
    EXPECT_EQ(p->chartScroll, 40);
    t.send(w, wm::lButtonDblClk, 0, at(100, 100));
    EXPECT_EQ(p->chartScroll, 0);
    EXPECT_FLOAT_EQ(p->priceZoom, 1);
    EXPECT_FLOAT_EQ(p->priceShift, 0);
    EXPECT_FLOAT_EQ(p->barWidth, 7);
    EXPECT_TRUE(layoutDirty);
}

TEST_F(DblClick, TheCompressionButtonStepsBackAndOpensTheBox) {
    Panel& p = ladder(100, 10);   // the first press of the double click stepped 5 to 10
    bindMarketless(p);
    Win& w = t.open({0, 0, 400, 600}, {p.id});
    const RectF b = geometry(w, p).compressionBtn;
    t.send(w, wm::lButtonDblClk, 0, at(midX(b), midY(b)));
    EXPECT_EQ(p.compression, 5);
    EXPECT_EQ(inputBox.kind, 1);
    EXPECT_EQ(inputBox.panelId, p.id);
    // The smallest step has nothing below it, so stepping back wraps to the largest, 1000.
    p.compression = 1;   // 1000 stepped up wraps to 1
    inputBox = {};
    t.send(w, wm::lButtonDblClk, 0, at(midX(b), midY(b)));
    EXPECT_EQ(p.compression, 1000);
}

TEST_F(DblClick, TheClusterAreaFoldsTheTapeIntoItAndBackAndVolumeButtonsOpenTheirBox) {
    Panel& p = ladder(100, 1);
    bindMarketless(p);
    Win& w = t.open({0, 0, 400, 600}, {p.id});
    const RectF area = geometry(w, p).clusterArea;
    t.send(w, wm::lButtonDblClk, 0, at(area.left + 3, area.top + 20));
    EXPECT_TRUE(p.mergedColumns);
    // Folding moves the columns, so the area is measured again before the second double click.
    const RectF again = geometry(w, p).clusterArea;
    t.send(w, wm::lButtonDblClk, 0, at(again.left + 3, again.top + 20));
    EXPECT_FALSE(p.mergedColumns);
    const RectF vol = geometry(w, p).volumeBtn[2];
    t.send(w, wm::lButtonDblClk, 0, at(midX(vol), midY(vol)));
    EXPECT_EQ(inputBox.kind, 3);
    // sub carries the index of the volume button, here 2, which tells the box which of the five
    // volumes it edits.
    EXPECT_EQ(inputBox.sub, 2);
    EXPECT_FALSE(p.mergedColumns);
}

TEST_F(DblClick, TheTickerOpensTheCoinsComboAndAWatchlistIsNotHandled) {
    Panel& p = ladder(100, 1);
    bindMarketless(p);
    // No market has this base, so opening the combo ends in a journal note, which the test can
    // check without a new window.
    p.market->info.base = "NOPE";
    Win& w = t.open({0, 0, 400, 600}, {p.id});
    const float top = w.tree->rect.top;
    // The ticker part covers the first 46 DIPs of the tab, so x = 60 is on the tab but past it,
    // while x = 20 further down hits it.
    t.send(w, wm::lButtonDblClk, 0, at(60, top + 10));   // past the ticker's 46 px: nothing
    EXPECT_TRUE(journal().empty());
    t.send(w, wm::lButtonDblClk, 0, at(20, top + 10));
    const auto notes = journal();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].text, "Нет рынков NOPE на включённых подключениях");

    Panel* list = panelCreate("");
    list->kind = watchPanel;
    LayoutNode leaf;
    leaf.ids = {list->id};
    leaf.rect = {0, 0, 300, 300};
    // Called directly with a leaf of its own: a watchlist has no handler here, so the result is
    // false wherever the point lies.
    EXPECT_FALSE(panelDblClick(w, leaf, *list, 50, 100));
}

}  // namespace
