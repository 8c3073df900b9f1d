/*
 * Checks the painting of chart drawings together with the mouse handling that edits them. The
 * fixture sets up one chart panel with a fixed view; tests add drawings in time and price, press
 * and drag at screen points, and then look at the stored drawings, the edit state, the undo list
 * or the recorded draw calls. Painting and mouse handling get the same view, so a point worked out
 * from the painted geometry must also be hit. The drawings, undo lists, edit state and views are
 * globals, so they are reset around each test.
 */
#include "ladder/chart_tools.h"

#include <gtest/gtest.h>

#include "core/data_folder.h"
#include "core/file_writer.h"
#include "ladder/chart_view.h"
#include "ladder/drawing_mouse.h"
#include "ladder/drawings.h"
#include "ladder/ladder_paint_rig.h"
#include "temp_data_dir.h"

namespace {

constexpr std::int64_t minute = 60000;
constexpr std::int64_t rightMs = 1000 * minute;

// A view of 10 DIP candles: x = 492 - (rightMs - t) / minute * 10 and
// y = 26 + (200 - price) * 3 over the price area 26..326.
PanelView testView() {
    PanelView v;
    v.plotLeft = 0;
    v.plotTop = 26;
    v.plotRight = 500;
    v.plotBottom = 400;
    v.priceTopY = 26;
    v.priceBottomY = 326;
    v.barWidth = 10;
    v.priceTop = 200;
    v.priceBottom = 100;
    v.rightTime = rightMs;
    v.periodMs = minute;
    v.valid = 1;
    return v;
}

// The inverse of the view's x mapping: 492 is the centre of the rightmost candle (500 - 3 - 10 /
// 2), so x 482 is one minute earlier.
double timeAt(float x) { return static_cast<double>(rightMs) - (492 - x) / 10.0 * minute; }
double priceAt(float y) { return 200 - (y - 26) / 3.0; }

class DrawingTools : public PaintRig {
protected:
    TempDataDir dir;
    Panel panel;
    LayoutNode* leaf = nullptr;
    PanelView view = testView();

    void SetUp() override {
        PaintRig::SetUp();
        panel.id = 5;
        panel.kind = chartPanel;
        panel.key = "BNF:BTCUSDT";
        bindBtcUsdt(panel);
        leaf = makeLayoutNode();
        leaf->ids = {5};
        leaf->rect = {0, 0, 562, 414};
        win.tree = leaf;   // the chart alone in its window
        // drawingsMouse takes no view argument, so the view is registered under the panel's id; it
        // is the same one paint passes on.
        panelViews[5] = view;
        drawingsBySymbol.clear();
        drawingUndo.clear();
        drawEdit.reset();
        chartTools = {};
    }
    void TearDown() override {
        // Pending writes must finish here, while the temporary folder, a member of the fixture,
        // still exists.
        flushFileWrites();
        drawingsBySymbol.clear();
        drawingUndo.clear();
        drawEdit.reset();
        chartTools = {};
        panelViews.clear();
        PaintRig::TearDown();
    }
    std::vector<Drawing>& list() { return drawingsBySymbol[panel.key]; }
    // The reference returned points into a vector, so the next add can make it dangle.
    Drawing& add(int kind, double t0, double p0, double t1 = 0, double p1 = 0, double t2 = 0, double p2 = 0) {
        Drawing d;
        d.kind = kind;
        d.t[0] = t0, d.p[0] = p0, d.t[1] = t1, d.p[1] = p1, d.t[2] = t2, d.p[2] = p2;
        list().push_back(d);
        return list().back();
    }
    bool press(float x, float y) { return drawingsMouse(win, *leaf, panel, x, y); }
    void paint(ToolBarShown bar = ToolBarShown::No) {
        // Earlier calls are dropped so that drew and calls see this paint alone.
        rec.calls.clear();
        drawChartTools(win, panel, view, {0, 22, 562, 414}, 2, bar);
    }
};

TEST(DrawingTexts, DateRangesInTheHourAndTheDayForm) {
    const double nine = 9 * 3600000.0, half10 = 10.5 * 3600000.0;
    EXPECT_EQ(dateRangeText(nine, half10, 15 * minute), L"6 свечей, 1 ч 30 мин");
    // 51 hours are 2 * 24 + 3, which takes the day form.
    EXPECT_EQ(dateRangeText(0, (51 * 3600000.0), 60 * minute), L"51 свечей, 2 д 3 ч");
    Drawing d;
    d.kind = longPosition;
    d.p[0] = 100, d.p[1] = 110, d.p[2] = 100;
    EXPECT_DOUBLE_EQ(riskReward(d), 0);
    d.p[2] = 95;
    EXPECT_DOUBLE_EQ(riskReward(d), 2);
}

TEST_F(DrawingTools, ALongWhoseStopIsItsEntryShowsARatioOfZero) {
    // Stop and entry are both 150, so the risk is zero and the ratio falls back to 0; the target
    // is still 10 / 150 = 6.67% away.
    add(longPosition, static_cast<double>(rightMs - 20 * minute), 150, static_cast<double>(rightMs), 160,
        static_cast<double>(rightMs), 150);
    paint();
    EXPECT_TRUE(drew(L"Риск/прибыль 0.00"));
    EXPECT_TRUE(drew(L"Цель 160.00  +6.67%"));
}

TEST_F(DrawingTools, HiddenDrawingsAreNeitherPaintedNorHitButTheSelectionBarShows) {
    add(horizontalLine, 0, 150);
    drawEdit.panel = 5;
    drawEdit.index = 0;
    chartTools.hideAll = true;
    paint();
    EXPECT_FALSE(drew(L"150.00"));
    EXPECT_EQ(calls(DrawCall::Ellipse).size() + calls(DrawCall::FillEllipse).size(), 0u);
    EXPECT_TRUE(drew(L"🗑"));   // the selection bar's delete button
    EXPECT_TRUE(press(200, 26 + 50 * 3));   // on the hidden line: the press only deselects
    EXPECT_EQ(drawEdit.panel, 0);
    EXPECT_FALSE(press(200, 26 + 50 * 3));
}

TEST_F(DrawingTools, PinnedDrawingsAreSelectedWithoutADragOrASnapshot) {
    add(horizontalLine, 0, 150);
    add(textNote, timeAt(100), 120);
    chartTools.pinAll = true;
    EXPECT_TRUE(press(200, 176));   // y of 150
    EXPECT_EQ(drawEdit.index, 0);
    EXPECT_FALSE(drawEdit.dragging);
    EXPECT_TRUE(drawingUndo[panel.key].empty());
    // The note's point is at (100, 266), as 26 + (200 - 120) * 3 = 266, and its text runs to the
    // right of it, so x 110 is on the body.
    EXPECT_TRUE(press(110, 26 + 80 * 3));   // the text's body: typing even while pinned
    EXPECT_EQ(drawEdit.index, 1);
    EXPECT_TRUE(drawEdit.typing);
}

TEST_F(DrawingTools, APressOnEmptySpaceDeselectsAndASecondOnePans) {
    add(horizontalLine, 0, 150);
    EXPECT_TRUE(press(200, 176));
    EXPECT_TRUE(drawEdit.dragging);
    EXPECT_EQ(drawingUndo[panel.key].size(), 1u);
    // No mouse release is simulated, so the drag started by the first press is ended by hand.
    drawEdit.dragging = false;
    EXPECT_TRUE(press(200, 300));
    EXPECT_EQ(drawEdit.panel, 0);
    EXPECT_FALSE(press(200, 300));
    EXPECT_FALSE(press(200, 405));   // below the plot
}

TEST_F(DrawingTools, AnUpperHandleWithinSevenBeatsALowerBodyAndTheLastDrawingWins) {
    add(horizontalLine, 0, 150);                                            // body at y 176
    add(trendLine, timeAt(300), priceAt(180), timeAt(400), priceAt(100));   // its first handle at (300, 180)
    // The press is 4 across and 3 down from the handle at (300, 180), a distance of 5, and only 1
    // from the line at 176. The upper drawing still wins, so nearness does not decide between
    // drawings.
    EXPECT_TRUE(press(304, 177));
    EXPECT_EQ(drawEdit.index, 1);
    EXPECT_EQ(drawEdit.handle, 0);
    add(horizontalLine, 0, priceAt(177));
    EXPECT_TRUE(press(304, 177));
    EXPECT_EQ(drawEdit.index, 2);
}

TEST_F(DrawingTools, ALongsStopHandleMovesTheStopAndTheBoxsRightEdge) {
    add(longPosition, timeAt(100), 150, timeAt(200), 160, timeAt(200), 140);
    const float stopY = 26 + (200 - 140) * 3;
    EXPECT_TRUE(press(200, stopY));   // the third handle sits at (x1, y2)
    EXPECT_EQ(drawEdit.handle, 2);
    // 15 pixels down are 5 in price, so the stop goes from 140 to 135. Both the second and third
    // times follow the mouse, which keeps the stop on the box's right edge.
    EXPECT_TRUE(panel.drawingDrag(250, stopY + 15));
    const Drawing& d = list()[0];
    EXPECT_NEAR(d.p[2], 135, 1e-6);
    EXPECT_NEAR(d.t[1], timeAt(250), 1);
    EXPECT_NEAR(d.t[2], timeAt(250), 1);
    EXPECT_DOUBLE_EQ(d.p[1], 160);
}

TEST_F(DrawingTools, AChannelMovedBeforeItsThirdPointKeepsItUnplaced) {
    add(parallelChannel, timeAt(100), 150, timeAt(300), 170, 0, 0);
    EXPECT_TRUE(press(200, 26 + 40 * 3));   // the base line's middle, price 160
    EXPECT_EQ(drawEdit.handle, -1);
    // The drag is 20 right and 30 up, which is two minutes and 10 in price for both base points.
    // The third point must stay at 0, or the channel would count as placed.
    EXPECT_TRUE(panel.drawingDrag(220, 26 + 30 * 3));
    const Drawing& d = list()[0];
    EXPECT_NEAR(d.p[0], 160, 1e-6);
    EXPECT_NEAR(d.t[0], timeAt(120), 1);
    EXPECT_EQ(d.t[2], 0);
    EXPECT_EQ(d.p[2], 0);
    paint();
    EXPECT_EQ(tintedOf(rec, DrawCall::Line, {0x2962FF, -1}).size(), 1u);   // only its base line
}

TEST_F(DrawingTools, AToolPlacesItsPointsPressByPressAndTheToolBarTakesItsStrip) {
    EXPECT_TRUE(press(10, 35));   // the toggle: the bar opens
    EXPECT_TRUE(chartTools.open);
    // The pane starts at y 22, so the button of tool 1 covers y 76 to 99 and this press at 81 is
    // on it.
    EXPECT_TRUE(press(10, 22 + 28 + 26 * 1 + 5));   // tool 1, the trend line
    EXPECT_EQ(chartTools.tool, 1);
    // x 28 is past the buttons, which end at 27, but inside the strip of 30, so the press is taken
    // without placing a point.
    EXPECT_TRUE(press(28, 300));   // any press in the strip is taken
    EXPECT_TRUE(list().empty());
    EXPECT_TRUE(press(100, 56));
    ASSERT_EQ(list().size(), 1u);
    EXPECT_TRUE(drawEdit.placing);
    EXPECT_TRUE(panel.drawingDrag(200, 86));   // the second point follows the mouse
    EXPECT_TRUE(press(200, 86));
    // This press ends the placing without moving the second point, which the checks below still
    // find at (200, 86).
    EXPECT_TRUE(press(210, 90));   // the closing press
    EXPECT_FALSE(drawEdit.placing);
    EXPECT_EQ(chartTools.tool, 0);
    const Drawing& d = list()[0];
    EXPECT_NEAR(d.p[0], priceAt(56), 1e-6);
    EXPECT_NEAR(d.p[1], priceAt(86), 1e-6);
    EXPECT_NEAR(d.t[1], timeAt(200), 1);
    flushFileWrites();
    EXPECT_FALSE(readFile(dir.path() + L"\\drawings.txt").empty());
    // A text needs one press and starts typing.
    chartTools.tool = textNote;
    EXPECT_TRUE(press(150, 200));
    EXPECT_TRUE(drawEdit.typing);
    EXPECT_EQ(list().back().color, 0xE8EAEDu);
}

TEST_F(DrawingTools, TheToolBarShowsOnlyOnAChartAloneInItsWindow) {
    paint(ToolBarShown::Yes);
    EXPECT_TRUE(drew(L"›"));
    paint(ToolBarShown::No);
    EXPECT_FALSE(drew(L"›"));
    LayoutNode other;
    other.ids = {5, 6};
    other.rect = leaf->rect;
    EXPECT_FALSE(chartAlone(win, other));
    EXPECT_TRUE(chartAlone(win, *leaf));
    // With two panels in the leaf there is no tool bar, so the press that opened it in the test
    // above must leave it closed.
    EXPECT_FALSE(drawingsMouse(win, other, panel, 10, 35));   // no bar: the press goes to the plot (none there)
    EXPECT_FALSE(chartTools.open);
}

TEST_F(DrawingTools, TheSelectionBarRecoloursWidensAndRemoves) {
    add(horizontalLine, 0, 150);
    drawEdit.panel = 5;
    drawEdit.index = 0;
    // The bar starts at the plot's left edge, 0 here, so x 69 is in cell 1 (64 to 84); the presses
    // below hit cells 9 and 10.
    EXPECT_TRUE(press(40 + 24 * 1 + 5, 30));   // colour 1
    EXPECT_EQ(list()[0].color, 0xF23645u);
    EXPECT_TRUE(press(40 + 24 * 9 + 5, 30));   // width 3
    EXPECT_FLOAT_EQ(list()[0].width, 3);
    EXPECT_TRUE(press(40 + 24 * 10 + 5, 30));  // delete
    EXPECT_TRUE(list().empty());
    // The recolouring, the widening and the deletion each leave one undo snapshot, and the list
    // outlives the drawing.
    EXPECT_EQ(drawingUndo[panel.key].size(), 3u);
}

}  // namespace
