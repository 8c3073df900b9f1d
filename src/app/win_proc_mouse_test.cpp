#include "app/win_proc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/hot_keys.h"
#include "app/layout_tree.h"
#include "app/main_loop.h"
#include "app/redraw.h"
#include "app/win_os_fake.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "ladder/chart_view.h"
#include "ladder/order_drag.h"
#include "ladder/panel.h"
#include "settings/lad_cfg.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"
#include "temp_data_dir.h"
#include "ui/primitives.h"
#include "app/win_proc_rig.h"

namespace {

Panel& chart() {
    Panel* p = panelCreate("");
    p->kind = chartPanel;
    return *p;
}

// A time and price for every point: time = x, price = 1000 - y.
void chartPoints() {
    procRoutes().chartPointAt = [](const Win&, const LayoutNode&, const Panel&, float x, float y, double& t,
                                   double& v) {
        t = x;
        v = 1000 - y;
        return true;
    };
}

}  // namespace

TEST(WinProcMouse, SplitterDragMovesTheRatioWithinBoundsAndMarksTheLayout) {
    Proc t;
    Win& w = t.open({0, 0, 400, 300});
    LayoutNode* a = makeLayoutNode();
    LayoutNode* b = makeLayoutNode();
    w.tree->isSplit = 1;
    w.tree->a = a;
    w.tree->b = b;
    a->parent = b->parent = w.tree;
    w.tree->place({0, 0, 400, 300}, 4);
    const int sx = static_cast<int>(a->rect.right) + 1;
    t.send(w, wm::lButtonDown, 0, packXY(sx, 150));
    EXPECT_EQ(mouseDrag.kind, MouseDrag::Splitter);
    t.send(w, wm::mouseMove, mkLButton, packXY(300, 150));
    EXPECT_FLOAT_EQ(w.tree->ratio, 0.75f);
    t.send(w, wm::mouseMove, mkLButton, packXY(399, 150));
    EXPECT_FLOAT_EQ(w.tree->ratio, 0.9f);
    EXPECT_FALSE(layoutDirty);
    t.send(w, wm::lButtonUp, 0, packXY(399, 150));
    EXPECT_TRUE(layoutDirty);
    EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
    EXPECT_EQ(std::count(t.sys.calls.begin(), t.sys.calls.end(), "capture"), 1);
    EXPECT_EQ(std::count(t.sys.calls.begin(), t.sys.calls.end(), "release"), 1);
}

TEST(WinProcMouse, MagnetButtonTogglesWithItsJournalNotes) {
    Proc t;
    procRoutes().titleBarHeight = [](const Win&) { return 30.0f; };
    procRoutes().captionButtonAt = [](const Win&, float x, float) { return x > 350 ? 4 : -1; };
    Win& w = t.open({0, 0, 400, 300}, {}, true);
    t.send(w, wm::lButtonDown, 0, packXY(360, 10));
    EXPECT_EQ(w.magnet, 1);
    t.send(w, wm::lButtonDown, 0, packXY(360, 10));
    EXPECT_EQ(w.magnet, 0);
    const auto j = journal();
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0].text, "🧲 Магнит: окно двигается вместе с соседними (у которых магнит тоже включён)");
    EXPECT_EQ(j[1].text, "🧲 Магнит выключен: окно отдельно");
    EXPECT_TRUE(j[0].quiet);
    EXPECT_TRUE(layoutDirty);
}

TEST(WinProcMouse, PressesReachTheLadderInDipsAndHoverFollows) {
    Proc t;
    Panel& p = ladder(100, 1);
    std::vector<std::pair<float, float>> clicks;
    procRoutes().clickLadder = [&](Win&, LayoutNode&, Panel&, float x, float y, Button b) {
        if (b == Button::Left) clicks.emplace_back(x, y);
    };
    Win& w = t.open({0, 0, 800, 600}, {p.id});
    w.dpi = 192;
    w.tree->place({0, 0, 400, 300});
    t.send(w, wm::lButtonDown, 0, packXY(200, 300));
    EXPECT_EQ(clicks, (std::vector<std::pair<float, float>>{{100.f, 150.f}}));
    t.send(w, wm::mouseMove, 0, packXY(202, 302));
    EXPECT_EQ(hoverWin, &w);
    EXPECT_EQ(hoverPanelId, p.id);
    EXPECT_FLOAT_EQ(hoverX, 101);
    t.send(w, wm::destroy);
    EXPECT_EQ(hoverWin, nullptr);
    EXPECT_EQ(hoverPanelId, 0);
}

TEST(WinProcMouse, LastPanelClosedFromItsTabDestroysASecondaryWindow) {
    for (bool main : {false, true}) {
        SCOPED_TRACE(main ? "main" : "secondary");
        Proc t;
        Panel& p = ladder(100, 1);
        Win& w = t.open({0, 0, 400, 300}, {p.id}, main);
        const RectF tab = tabRect(*w.tree, 0);
        t.send(w, wm::lButtonDown, 0, packXY(static_cast<int>(tab.right) - 8, 10));
        EXPECT_TRUE(layoutHasNoPanels(w.tree));
        EXPECT_EQ(t.os.destroyed.size(), main ? 0u : 1u);
    }
}

TEST(WinProcMouse, CloseAskRefusedKeepsThePanel) {
    Proc t;
    Panel& p = ladder(100, 1);
    procRoutes().closeLadderAsk = [](const std::vector<std::int32_t>&) { return false; };
    Win& w = t.open({0, 0, 400, 300}, {p.id});
    const RectF tab = tabRect(*w.tree, 0);
    t.send(w, wm::lButtonDown, 0, packXY(static_cast<int>(tab.right) - 8, 10));
    EXPECT_EQ(w.tree->ids, (std::vector<std::int32_t>{p.id}));
    EXPECT_TRUE(t.os.destroyed.empty());
}

// The close question runs a message loop of its own: what it did to the
// window meanwhile must not meet a Win or a leaf held from before it.
TEST(WinProcMouse, CloseAskThatClosedTheWindowTouchesNothing) {
    Proc t;
    Panel& p = ladder(100, 1);
    Win& w = t.open({0, 0, 400, 300}, {p.id});
    void* const hwnd = w.hwnd;
    procRoutes().closeLadderAsk = [&](const std::vector<std::int32_t>&) {
        w.close();
        return true;
    };
    const RectF tab = tabRect(*w.tree, 0);
    t.send(w, wm::lButtonDown, 0, packXY(static_cast<int>(tab.right) - 8, 10));
    EXPECT_EQ(winOf(hwnd), nullptr);
    EXPECT_TRUE(t.os.destroyed.empty());
}

TEST(WinProcMouse, CloseAskThatMovedThePanelLeavesTheNewLayout) {
    Proc t;
    Panel& p = ladder(100, 1);
    Panel& q = ladder(100, 1);
    Win& w = t.open({0, 0, 400, 300}, {p.id, q.id});
    procRoutes().closeLadderAsk = [&](const std::vector<std::int32_t>&) {
        w.removePanel(p.id);   // closed from elsewhere while the question was up
        return true;
    };
    const RectF tab = tabRect(*w.tree, 0);
    t.send(w, wm::lButtonDown, 0, packXY(static_cast<int>(tab.right) - 8, 10));
    EXPECT_EQ(w.tree->ids, (std::vector<std::int32_t>{q.id}));
}

TEST(WinProcMouse, TitleTabClosedAfterTheQuestionIsTheOneAsked) {
    Proc t;
    procRoutes().titleBarHeight = [](const Win&) { return 30.0f; };
    procRoutes().titleTabRect = [](const Win&, int i) {
        return RectF{100.0f * static_cast<float>(i), 0, 100.0f * static_cast<float>(i) + 100, 30};
    };
    Panel& asked = ladder(100, 1);
    Panel& other = ladder(100, 1);
    Win& w = t.open({0, 0, 400, 300}, {}, true);
    for (std::int32_t id : {0, asked.id, other.id}) {
        LayoutNode* leaf = makeLayoutNode();
        if (id) leaf->ids = {id};
        w.tabs.push_back(leaf);
    }
    // Tabs: 0 active, 1 empty, 2 the asked ladder, 3 another ladder.
    std::vector<std::int32_t> askedIds;
    procRoutes().closeLadderAsk = [&](const std::vector<std::int32_t>& ids) {
        askedIds = ids;
        w.closeTab(1);   // meanwhile a tab to its left went
        return true;
    };
    t.send(w, wm::lButtonDown, 0, packXY(290, 10));   // the close mark of tab 2
    EXPECT_EQ(askedIds, (std::vector<std::int32_t>{asked.id}));
    ASSERT_EQ(w.tabs.size(), 2u);
    std::vector<std::int32_t> left;
    collectPanelIds(w.tabs[1], left);
    EXPECT_EQ(left, (std::vector<std::int32_t>{other.id}));

    void* const hwnd = w.hwnd;
    procRoutes().closeLadderAsk = [&](const std::vector<std::int32_t>&) {
        w.close();
        return true;
    };
    t.send(w, wm::lButtonDown, 0, packXY(190, 10));
    EXPECT_EQ(winOf(hwnd), nullptr);
}

TEST(WinProcMouse, VolumeAreaDragKeepsTheFractionWithinBounds) {
    Proc t;
    Panel* p = panelCreate("");
    p->kind = chartPanel;
    Win& w = t.open({0, 0, 400, 400}, {p->id});
    const RectF plot = paneRect(*w.tree).r[1];
    const float edge = plot.bottom - (plot.bottom - plot.top) * p->volPane;
    t.send(w, wm::lButtonDown, 0, packXY(100, static_cast<int>(edge)));
    ASSERT_EQ(mouseDrag.kind, MouseDrag::VolumeArea);
    t.send(w, wm::mouseMove, mkLButton, packXY(100, 0));
    EXPECT_FLOAT_EQ(p->volPane, 0.6f);
    t.send(w, wm::mouseMove, mkLButton, packXY(100, 399));
    EXPECT_FLOAT_EQ(p->volPane, 0.0f);
    t.send(w, wm::lButtonUp, 0, packXY(100, 399));
    EXPECT_TRUE(layoutDirty);
}

TEST(WinProcChart, RulerHeldStartsAtThePointFollowsTheMouseAndLeavesTheLayout) {
    Proc t;
    chartPoints();
    Panel& p = chart();
    Win& w = t.open({0, 0, 400, 400}, {p.id});
    const HotKey saved = hotKeys[59];
    hotKeys[59] = {82, 0};
    t.sys.down.insert(82);
    int drawings = 0;
    procRoutes().drawingsMouse = [&](Win&, LayoutNode&, Panel&, float, float) { return ++drawings, true; };
    t.send(w, wm::lButtonDown, 0, packXY(100, 100));
    ASSERT_EQ(mouseDrag.kind, MouseDrag::Ruler);
    EXPECT_EQ(mouseDrag.panelId, p.id);
    EXPECT_DOUBLE_EQ(mouseDrag.rulerT0, 100);
    EXPECT_DOUBLE_EQ(mouseDrag.rulerP0, 900);
    EXPECT_EQ(drawings, 0);   // the ruler comes before the drawings
    t.send(w, wm::mouseMove, mkLButton, packXY(150, 200));
    EXPECT_DOUBLE_EQ(mouseDrag.rulerT0, 100);
    EXPECT_DOUBLE_EQ(mouseDrag.rulerT1, 150);
    EXPECT_DOUBLE_EQ(mouseDrag.rulerP1, 800);
    EXPECT_EQ(p.chartScroll, 0);   // no pan while measuring
    t.send(w, wm::lButtonUp, 0, packXY(150, 200));
    EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
    EXPECT_FALSE(layoutDirty);
    EXPECT_EQ(std::count(t.sys.calls.begin(), t.sys.calls.end(), "release"), 1);

    // Outside the plot (the price axis) the ruler does not start.
    const RectF axis = paneRect(*w.tree).r[2];
    t.send(w, wm::lButtonDown, 0, packXY(static_cast<int>(axis.left) + 5, 100));
    EXPECT_NE(mouseDrag.kind, MouseDrag::Ruler);
    t.send(w, wm::lButtonUp, 0, packXY(static_cast<int>(axis.left) + 5, 100));

    // Space over the chart ends a ruler under way; the ruler key itself is swallowed.
    int hot = 0;
    procRoutes().hoveredPanel = [&]() { return &p; };
    procRoutes().hotKeyDown = [&](Win*, std::uint32_t, std::uint64_t, Panel*) { return ++hot, true; };
    t.send(w, wm::lButtonDown, 0, packXY(100, 100));
    ASSERT_EQ(mouseDrag.kind, MouseDrag::Ruler);
    t.send(w, wm::keyDown, 82, 0);
    EXPECT_EQ(mouseDrag.kind, MouseDrag::Ruler);
    t.send(w, wm::keyDown, vk::space, 0);
    EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
    EXPECT_EQ(hot, 0);
    hotKeys[59] = saved;
}

TEST(WinProcChart, TheRulerStaysAfterTheReleaseUntilSpace) {
    Proc t;
    chartPoints();
    Panel& p = chart();
    Win& w = t.open({0, 0, 400, 400}, {p.id});
    const HotKey saved = hotKeys[59];
    hotKeys[59] = {82, 0};
    t.sys.down.insert(82);
    chartRuler = {};
    t.send(w, wm::lButtonDown, 0, packXY(100, 100));
    EXPECT_EQ(chartRuler.panel, p.id);
    EXPECT_TRUE(chartRuler.dragging);
    t.send(w, wm::mouseMove, mkLButton, packXY(150, 200));
    t.send(w, wm::lButtonUp, 0, packXY(150, 200));
    EXPECT_EQ(chartRuler.panel, p.id);
    EXPECT_FALSE(chartRuler.dragging);
    EXPECT_DOUBLE_EQ(chartRuler.t0, 100);
    EXPECT_DOUBLE_EQ(chartRuler.p0, 900);
    EXPECT_DOUBLE_EQ(chartRuler.t1, 150);
    EXPECT_DOUBLE_EQ(chartRuler.p1, 800);
    t.sys.down.erase(82);
    t.send(w, wm::mouseMove, 0, packXY(50, 50));   // a plain move leaves it
    EXPECT_EQ(chartRuler.panel, p.id);
    procRoutes().hoveredPanel = [&]() { return &p; };
    t.send(w, wm::keyDown, vk::space, 0);
    EXPECT_EQ(chartRuler.panel, 0);
    hotKeys[59] = saved;
}

TEST(WinProcChart, APanShiftsPricesByASharePriceAreaTheChartLastDrew) {
    Proc t;
    Panel& p = chart();
    Win& w = t.open({0, 0, 400, 400}, {p.id});
    PanelView v;
    v.plotLeft = 0, v.plotTop = 26, v.plotRight = 338, v.plotBottom = 386;
    v.priceTopY = 26, v.priceBottomY = 176, v.barWidth = 7, v.valid = 1;
    panelViews[p.id] = v;
    t.send(w, wm::lButtonDown, 0, packXY(100, 100));
    ASSERT_EQ(mouseDrag.kind, MouseDrag::ChartPan);
    t.send(w, wm::mouseMove, mkLButton, packXY(135, 130));
    EXPECT_FLOAT_EQ(p.priceShift, 30.0f / 150);
    EXPECT_EQ(p.chartScroll, 5);
    t.send(w, wm::lButtonUp, 0, packXY(135, 130));
    panelViews.clear();
}

TEST(WinProcChart, DrawingDragCapturesMovesAndSavesAtTheEnd) {
    Proc t;
    Panel& p = chart();
    Win& w = t.open({0, 0, 400, 400}, {p.id});
    bool dragging = false;
    std::vector<std::pair<float, float>> moves;
    int saved = 0;
    procRoutes().drawingsMouse = [&](Win&, LayoutNode&, Panel&, float x, float) {
        dragging = x < 200;   // a drawing under the left half only
        return true;
    };
    procRoutes().drawingDragActive = [&] { return dragging; };
    procRoutes().drawingDragMove = [&](Win&, LayoutNode&, Panel&, float x, float y) { moves.emplace_back(x, y); };
    procRoutes().drawingDragEnd = [&](Panel& q) { saved += q.id == p.id; };

    // A press the drawings take without a drag (a tool placing a point) captures nothing.
    t.send(w, wm::lButtonDown, 0, packXY(300, 100));
    EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
    EXPECT_EQ(std::count(t.sys.calls.begin(), t.sys.calls.end(), "capture"), 0);
    t.send(w, wm::lButtonUp, 0, packXY(300, 100));

    t.send(w, wm::lButtonDown, 0, packXY(100, 100));
    ASSERT_EQ(mouseDrag.kind, MouseDrag::DrawingMove);
    EXPECT_EQ(std::count(t.sys.calls.begin(), t.sys.calls.end(), "capture"), 1);
    t.send(w, wm::mouseMove, mkLButton, packXY(120, 130));
    EXPECT_EQ(moves, (std::vector<std::pair<float, float>>{{120.f, 130.f}}));
    EXPECT_EQ(p.chartScroll, 0);
    EXPECT_EQ(saved, 0);
    dragging = false;
    t.send(w, wm::lButtonUp, 0, packXY(120, 130));
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
    EXPECT_FALSE(layoutDirty);
}

TEST(WinProcChart, VolumeEdgeIsNotTakenWhileADrawingIsDragged) {
    Proc t;
    Panel& p = chart();
    Win& w = t.open({0, 0, 400, 400}, {p.id});
    int drawings = 0;
    procRoutes().drawingDragActive = [] { return true; };
    procRoutes().drawingsMouse = [&](Win&, LayoutNode&, Panel&, float, float) { return ++drawings, true; };
    const RectF plot = paneRect(*w.tree).r[1];
    const float edge = plot.bottom - (plot.bottom - plot.top) * p.volPane;
    t.send(w, wm::lButtonDown, 0, packXY(100, static_cast<int>(edge)));
    EXPECT_EQ(drawings, 1);
    EXPECT_EQ(mouseDrag.kind, MouseDrag::DrawingMove);
}

TEST(WinProcChart, HeaderButtonsSetTheTimeframeAndLeaveUnplacedOnesUnhit) {
    RectF buttons[6];
    for (int i = 0; i < 6; ++i) buttons[i] = {10.0f + 30 * i, 30, 38.0f + 30 * i, 46};
    struct Case {
        float x, y;
        bool alone;
        std::int32_t minutes;
    } cases[] = {
        {12, 35, false, 1},     {45, 35, false, 5},      {165, 40, false, 1440}, {39, 35, false, 0},
        {12, 35, true, 0},      {42, 35, true, 1},       {195, 40, true, 1440},  {12, 50, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << (c.alone ? " alone" : ""));
        EXPECT_EQ(chartHeaderHit(buttons, c.alone, c.x, c.y), c.minutes);
    }
    // The pane places its buttons at the plot's top right: a press near the
    // top left pans, one on the fourth button (alone in the window: 30 to the
    // right) sets an hour.
    Proc t;
    Panel& p = chart();
    p.chartTf = 15;
    Win& w = t.open({0, 0, 400, 400}, {p.id});
    const PaneRects pane = paneRect(*w.tree);
    RectF placed[6];
    std::copy(pane.r + 4, pane.r + 10, placed);
    for (const RectF& b : placed) {
        EXPECT_GE(b.left, pane.r[1].left);
        EXPECT_LE(b.right + 30, pane.r[1].right);
    }
    t.send(w, wm::lButtonDown, 0, packXY(40, 40));
    EXPECT_EQ(p.chartTf, 15);
    EXPECT_EQ(mouseDrag.kind, MouseDrag::ChartPan);
    t.send(w, wm::lButtonUp, 0, packXY(40, 40));
    const RectF hour = placed[3];
    t.send(w, wm::lButtonDown, 0,
           packXY(static_cast<int>(hour.left + 30 + 5), static_cast<int>((hour.top + hour.bottom) / 2)));
    EXPECT_EQ(p.chartTf, 60);
}

TEST(WinProcLadder, ColumnDragMovesWidthBetweenNeighboursKeepingTwelvePixels) {
    const LadderColumns cols{10, 310, {30, 290, {110, 210}}};
    struct Case {
        int edge;
        float x;
        float w0, w1, w2;
    } cases[] = {
        {0, 150, 140, 60, 100},   // the first boundary to the right
        {0, 0, 12, 188, 100},     // not below 12 px on its left
        {0, 300, 188, 12, 100},   // nor on its right
        {1, 250, 100, 140, 60},
        {1, 400, 100, 188, 12},
        {1, 110, 100, 12, 188},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "edge " << c.edge << " to " << c.x);
        float w[3] = {0, 0, 0};
        ladderColumnDrag(cols, c.edge, c.x, w);
        EXPECT_FLOAT_EQ(w[0], c.w0);
        EXPECT_FLOAT_EQ(w[1], c.w1);
        EXPECT_FLOAT_EQ(w[2], c.w2);
        EXPECT_FLOAT_EQ(w[0] + w[1] + w[2], 300);
    }
}

TEST(WinProcLadder, ColumnDragStartsOnABoundaryInsteadOfTheClickAndStoresFractions) {
    Proc t;
    Panel& p = ladder(100, 1);
    Win& w = t.open({0, 0, 400, 400}, {p.id});
    int clicks = 0;
    procRoutes().clickLadder = [&](Win&, LayoutNode&, Panel&, float, float, Button) { ++clicks; };
    // The geometry follows the stored fractions once automatic columns are off, as the ladder's does.
    procRoutes().ladderGeometry = [](const Win&, const LayoutNode&, const Panel& q, LadderColumns& c) {
        c.left = 0;
        c.right = 300;
        const float w0 = q.autoColumns ? 100 : 300 * q.columnFractions[0];
        const float w1 = q.autoColumns ? 100 : 300 * q.columnFractions[1];
        c.edges = {40, 380, {w0, w0 + w1}};
        return true;
    };
    const float fourth = p.columnFractions[3];
    t.send(w, wm::lButtonDown, 0, packXY(150, 100));   // between the boundaries
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(p.autoColumns);
    t.send(w, wm::lButtonUp, 0, packXY(150, 100));
    layoutDirty = false;

    t.send(w, wm::lButtonDown, 0, packXY(202, 100));
    EXPECT_EQ(clicks, 1);
    ASSERT_EQ(mouseDrag.kind, MouseDrag::LadderColumn);
    EXPECT_EQ(mouseDrag.edge, 1);
    EXPECT_TRUE(p.autoColumns);   // a press alone changes nothing
    t.send(w, wm::mouseMove, mkLButton, packXY(250, 100));
    EXPECT_FALSE(p.autoColumns);
    EXPECT_FLOAT_EQ(p.columnFractions[0], 100.0f / 300);
    EXPECT_FLOAT_EQ(p.columnFractions[1], 150.0f / 300);
    EXPECT_FLOAT_EQ(p.columnFractions[2], 50.0f / 300);
    t.send(w, wm::mouseMove, mkLButton, packXY(299, 100));
    EXPECT_FLOAT_EQ(p.columnFractions[2], 12.0f / 300);
    EXPECT_FLOAT_EQ(p.columnFractions[0] + p.columnFractions[1] + p.columnFractions[2], 1);
    EXPECT_FLOAT_EQ(p.columnFractions[3], fourth);   // kept, not used
    EXPECT_FALSE(layoutDirty);
    t.send(w, wm::lButtonUp, 0, packXY(299, 100));
    EXPECT_TRUE(layoutDirty);
    EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
    // Outside the rows the boundary is not there.
    t.send(w, wm::lButtonDown, 0, packXY(100, 390));
    EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
    EXPECT_EQ(clicks, 2);
}

TEST(WinProcScreener, StoppingClearsTheResultsStartingKeepsThem) {
    Proc t;
    Panel* p = panelCreate("");
    p->kind = screenerPanel;
    p->scrOn = false;   // starts stopped
    int cleared = 0;
    procRoutes().screenerResultsClear = [&](Panel& q) { cleared += q.id == p->id; };
    Win& w = t.open({0, 0, 400, 400}, {p->id});
    const RectF tab = tabRect(*w.tree, 0);
    const int x = static_cast<int>(tab.right) - 30, y = static_cast<int>((tab.top + tab.bottom) / 2);
    t.send(w, wm::lButtonDown, 0, packXY(x, y));
    EXPECT_TRUE(p->scrOn);
    EXPECT_EQ(cleared, 0);
    t.send(w, wm::lButtonDown, 0, packXY(x, y));
    EXPECT_FALSE(p->scrOn);
    EXPECT_EQ(cleared, 1);
    EXPECT_TRUE(layoutDirty);
}

TEST(WinProcChart, ADragWhosePanelLeftTheTreeChangesNothing) {
    Proc t;
    Panel& p = chart();
    Panel& other = ladder(100, 1);
    Win& w = t.open({0, 0, 400, 400}, {p.id, other.id});
    const RectF plot = paneRect(*w.tree).r[1];
    const float edge = plot.bottom - (plot.bottom - plot.top) * p.volPane;
    t.send(w, wm::lButtonDown, 0, packXY(100, static_cast<int>(edge)));
    ASSERT_EQ(mouseDrag.kind, MouseDrag::VolumeArea);
    w.removePanel(p.id);   // e.g. closed by a key while the mouse is held
    const float before = p.volPane;
    t.send(w, wm::mouseMove, mkLButton, packXY(100, 0));
    EXPECT_FLOAT_EQ(p.volPane, before);
    t.send(w, wm::lButtonUp, 0, packXY(100, 0));
    EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
}

// Alt+Tab during a drag: the capture goes to another window and the button
// comes up where this window never hears of it. Either way the drag ends as
// its release would end it, and later moves drag nothing.
TEST(WinProcMouse, ADragEndsAsAReleaseWhenTheCaptureGoesOrAMoveComesWithoutTheButton) {
    Proc t;
    Win& w = t.open({0, 0, 400, 300});
    LayoutNode* a = makeLayoutNode();
    LayoutNode* b = makeLayoutNode();
    w.tree->isSplit = 1;
    w.tree->a = a;
    w.tree->b = b;
    a->parent = b->parent = w.tree;
    w.tree->place({0, 0, 400, 300}, 4);
    const int sx = static_cast<int>(a->rect.right) + 1;
    int other = 0;
    const auto releases = [&] { return std::count(t.sys.calls.begin(), t.sys.calls.end(), "release"); };

    t.send(w, wm::lButtonDown, 0, packXY(sx, 150));
    t.send(w, wm::mouseMove, mkLButton, packXY(300, 150));
    t.send(w, wm::captureChanged, 0, reinterpret_cast<std::intptr_t>(w.hwnd));   // its own new capture
    EXPECT_EQ(mouseDrag.kind, MouseDrag::Splitter);
    t.send(w, wm::captureChanged, 0, reinterpret_cast<std::intptr_t>(&other));
    EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
    EXPECT_TRUE(layoutDirty);
    EXPECT_EQ(releases(), 0);   // the mouse is another window's now
    t.send(w, wm::mouseMove, 0, packXY(100, 150));
    EXPECT_FLOAT_EQ(w.tree->ratio, 0.75f);

    layoutDirty = false;
    t.send(w, wm::lButtonDown, 0, packXY(sx, 150));   // the rectangles follow at the next paint
    ASSERT_EQ(mouseDrag.kind, MouseDrag::Splitter);
    t.send(w, wm::mouseMove, 0, packXY(100, 150));
    EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
    EXPECT_FLOAT_EQ(w.tree->ratio, 0.75f);
    EXPECT_TRUE(layoutDirty);
    EXPECT_EQ(releases(), 1);

    // A panel drag is dropped where the cursor is when the capture goes.
    bool panelDrag = true;
    std::vector<std::pair<float, float>> drops;
    procRoutes().panelDragActive = [&] { return panelDrag; };
    procRoutes().panelDragEnd = [&](Win&, float x, float y) {
        drops.push_back({x, y});
        panelDrag = false;
    };
    t.sys.cursor = {50, 60};
    // While the window itself is moved, the system's move loop holds the
    // mouse: the panel stays in flight until the move ends.
    w.moving = true;
    t.send(w, wm::captureChanged, 0, reinterpret_cast<std::intptr_t>(&other));
    EXPECT_TRUE(drops.empty());
    w.moving = false;
    t.send(w, wm::captureChanged, 0, reinterpret_cast<std::intptr_t>(&other));
    EXPECT_EQ(drops, (std::vector<std::pair<float, float>>{{50.f, 60.f}}));
    EXPECT_EQ(releases(), 1);
}

TEST(WinProcChart, PanAndVolumeDragsEndWithTheLostButton) {
    Proc t;
    Panel& p = chart();
    Win& w = t.open({0, 0, 400, 400}, {p.id});
    const RectF plot = paneRect(*w.tree).r[1];
    const float frac = p.volPane;
    const int edge = static_cast<int>(plot.bottom - (plot.bottom - plot.top) * frac);
    t.send(w, wm::lButtonDown, 0, packXY(100, edge));
    ASSERT_EQ(mouseDrag.kind, MouseDrag::VolumeArea);
    t.send(w, wm::mouseMove, 0, packXY(100, 0));
    EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
    EXPECT_FLOAT_EQ(p.volPane, frac);
    EXPECT_TRUE(layoutDirty);

    const int midY = static_cast<int>((plot.top + plot.bottom) / 2) - 40;
    t.send(w, wm::lButtonDown, 0, packXY(200, midY));
    ASSERT_EQ(mouseDrag.kind, MouseDrag::ChartPan);
    int other = 0;
    t.send(w, wm::captureChanged, 0, reinterpret_cast<std::intptr_t>(&other));
    EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
    t.send(w, wm::mouseMove, 0, packXY(50, midY + 50));
    EXPECT_EQ(p.chartScroll, 0);
    EXPECT_FLOAT_EQ(p.priceShift, 0);
}

// A press that holds an order label takes the mouse; its moves reach the
// hold; the release, Esc, a lost capture and a move without the button each
// end it (the last three without a move: the hold is dropped before any
// release could act).
TEST(WinProcMouse, AHeldOrderLabelFollowsTheMouseAndEndsOnEsc) {
    Proc t;
    Panel* p = panelCreate("");
    p->kind = ladderPanel;
    Win& w = t.open({0, 0, 400, 400}, {p->id});
    int presses = 0;
    procRoutes().clickLadder = [&](Win&, LayoutNode&, Panel& q, float x, float y, Button) {
        ++presses;
        orderDrag = {q.id, {}, x, y, x, y, false};
    };
    const auto captures = [&](const char* what) { return std::count(t.sys.calls.begin(), t.sys.calls.end(), what); };
    const int other = 0;
    struct End {
        const char* what;
        std::function<void()> send;
        long releases;   // calls of releaseCapture it makes
    };
    const End ends[] = {
        {"release", [&] { t.send(w, wm::lButtonUp, 0, packXY(100, 140)); }, 1},
        {"Esc", [&] { t.send(w, wm::keyDown, vk::escape, 0); }, 1},
        {"capture lost", [&] { t.send(w, wm::captureChanged, 0, reinterpret_cast<std::intptr_t>(&other)); }, 0},
        {"a move without the button", [&] { t.send(w, wm::mouseMove, 0, packXY(100, 150)); }, 1},
    };
    for (const End& e : ends) {
        SCOPED_TRACE(e.what);
        t.sys.calls.clear();
        t.send(w, wm::lButtonDown, 0, packXY(100, 100));
        ASSERT_EQ(mouseDrag.kind, MouseDrag::OrderLabel);
        EXPECT_EQ(captures("capture"), 1);
        t.send(w, wm::mouseMove, mkLButton, packXY(100, 104));
        EXPECT_FALSE(orderDrag.moved);
        t.send(w, wm::mouseMove, mkLButton, packXY(110, 130));
        EXPECT_TRUE(orderDrag.moved);
        EXPECT_FLOAT_EQ(orderDrag.y, 130);
        e.send();
        EXPECT_FALSE(orderDragHeld());
        EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
        EXPECT_EQ(captures("release"), e.releases);
    }
    EXPECT_EQ(presses, 4);
    // A press that held nothing starts no drag.
    procRoutes().clickLadder = [&](Win&, LayoutNode&, Panel&, float, float, Button) { ++presses; };
    t.send(w, wm::lButtonDown, 0, packXY(100, 100));
    EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
    t.send(w, wm::lButtonUp, 0, packXY(100, 100));
}
