/*
 * Checks how fills become boxes, by painting into a recorder and reading the recorded calls back.
 * The fixture sets up one chart panel with a fixed view, a run period around it and a journal hook
 * that returns the test's rows. Each test fills rows or the panel history, calls paint, then looks
 * at the boxes and their texts; the filter rules are also tested on journalMarks directly.
 */
#include "ladder/chart_deals.h"

#include <gtest/gtest.h>

#include "ladder/chart_view.h"
#include "ladder/ladder_paint_rig.h"
#include "ladder/pos_guards.h"
#include "settings/state_files.h"

namespace {

constexpr std::int64_t minute = 60000;
constexpr std::int64_t rightMs = 1000 * minute;

class DealMarksPaint : public PaintRig {
protected:
    Panel panel;
    PanelView v;
    std::vector<DealRow> rows;

    void SetUp() override {
        PaintRig::SetUp();
        panel.id = 9;
        panel.kind = chartPanel;
        bindBtcUsdt(panel);
        panel.market->info.market = 0;
        v.plotLeft = 0, v.plotTop = 26, v.plotRight = 500, v.plotBottom = 400;
        v.priceTopY = 26, v.priceBottomY = 326, v.barWidth = 10;
        // One bar is a minute and 10 wide, so the plot's 500 hold about 50 minutes back from
        // rightMs.
        v.priceTop = 200, v.priceBottom = 100, v.rightTime = rightMs, v.periodMs = minute, v.valid = 1;
        runPeriods = {{rightMs - 100 * minute, rightMs + minute}};
        // The hook reads rows anew at each build, so a test may assign them after SetUp. It
        // captures the fixture, so TearDown has to remove it.
        chartDealsHook = [this] { return rows; };
        dealMarkCache.clear();
        fillMarks.clear();
    }
    void TearDown() override {
        chartDealsHook = nullptr;
        runPeriods.clear();
        dealMarkCache.clear();
        fillMarks.clear();
        PaintRig::TearDown();
    }
    // With flag 1 the fills are not held against the run periods, so only the symbol key and the
    // plot's edges can drop them.
    DealRow row(std::vector<DealRowFill> fills) {
        DealRow r;
        r.key = panel.market->info.key();
        r.flag = 1;   // kept on a market not traded live
        r.fills = std::move(fills);
        return r;
    }
    std::vector<const DrawCall*> boxes() const {
        std::vector<const DrawCall*> out;
        for (const DrawCall* c : calls(DrawCall::FillRound)) out.push_back(c);
        return out;
    }
    void paint() {
        rec.calls.clear();
        // Without this a second paint within 2000 ms would show the marks of the old rows.
        dealMarkCache.clear();
        drawDealMarks(win, panel, v);
    }
};

TEST_F(DealMarksPaint, ThreeBuysInOneCandleMakeOneBoxAtTheLastPrice) {
    // rightMs is a whole number of minutes, so t is exactly a candle's start and the offsets of 1
    // to 3 s stay in that candle. The amounts 100, 200 and 300 come from two rows and must add up
    // to 600.
    const std::int64_t t = rightMs - 10 * minute;
    rows = {row({{t + 1000, 1, 0, 150, 100, ""}, {t + 2000, 1, 0, 151, 200, ""}}),
            row({{t + 3000, 1, 0, 152, 300, ""}})};
    paint();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_TRUE(drew(L"▲600"));
    const float y = v.yOfPrice(152);
    EXPECT_FLOAT_EQ(boxes()[0]->rect.top, y + 4);   // below the price
}

TEST_F(DealMarksPaint, ABuyAndASellInOneCandleMakeTwoBoxesTheBuyBelowTheSellAbove) {
    const std::int64_t t = rightMs - 10 * minute;
    rows = {row({{t + 1000, 1, 0, 150, 50, ""}, {t + 2000, 0, 0, 150, 70, ""}})};
    paint();
    ASSERT_EQ(boxes().size(), 2u);
    const float y = v.yOfPrice(150);
    EXPECT_FLOAT_EQ(boxes()[0]->rect.bottom, y - 4);   // the sell first: side 0
    EXPECT_FLOAT_EQ(boxes()[1]->rect.top, y + 4);
    EXPECT_TRUE(drew(L"▼70"));
    EXPECT_TRUE(drew(L"▲50"));
}

TEST_F(DealMarksPaint, FillsOutsideTheRunPeriodsOrThePlotGetNoMark) {
    // A live market keeps the rows flagged 0, whose fills count only while
    // the program ran (from 5 s before a start).
    DealRow live = row({{rightMs - 200 * minute, 1, 0, 150, 50, ""},
                        {rightMs - 100 * minute - 6000, 1, 0, 150, 50, ""},
                        {rightMs - 100 * minute - 4000, 1, 0, 150, 60, ""},
                        {rightMs - 50 * minute, 0, 0, 150, 70, "BNF:OTHER"}});
    // Of the four fills, the first is 100 minutes too early, the second misses the 5 s slack by
    // one second, the third is inside it by one second, and the last names another symbol. Only
    // the third, of 60, is left.
    live.flag = 0;
    const std::vector<DealMark> marks = journalMarks({live}, panel.market->info.key(), true);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_DOUBLE_EQ(marks[0].usd, 60);
    EXPECT_TRUE(journalMarks({live}, panel.market->info.key(), false).empty());

    // Ten minutes past the right edge, and 80 minutes back, which at 10 a minute is 800 to the
    // left in a plot 500 wide.
    rows = {row({{rightMs + 10 * minute, 1, 0, 150, 50, ""}, {rightMs - 80 * minute, 1, 0, 150, 50, ""}})};
    paint();   // right and left of the plot
    EXPECT_TRUE(boxes().empty());
}

TEST_F(DealMarksPaint, WithoutAJournalThePanelsNewestFillsAreMarked) {
    chartDealsHook = nullptr;
    // With no journal the newest time is 0, so this fill passes the 5 s border. It is a sell of
    // 2500, drawn in short form.
    fillMarks[panel.market->info.key()] = {{rightMs - 5 * minute, 140, 2500, false, true}};
    paint();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_TRUE(drew(L"▼2.5K"));
}

}  // namespace
