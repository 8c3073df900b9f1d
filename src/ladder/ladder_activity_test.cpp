#include "ladder/ladder_activity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/globals.h"
#include "core/market.h"
#include "ladder/ladder_hash.h"
#include "ladder/ladder_paint_rig.h"
#include "ladder/panel.h"
#include "settings/lad_cfg.h"
#include "settings/settings_values.h"
#include "ui/primitives.h"
#include "ui/recording_canvas.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

namespace {

constexpr std::int64_t noonMs = 1'800'000'000'000;   // a whole second

LadderTrade trade(double price, double qty, bool buy, std::int64_t timeMs) { return {price, qty, buy, timeMs}; }

ClusterBar bar(std::int64_t startMs, std::vector<std::pair<double, ClusterCell>> cells) {
    ClusterBar b;
    b.startMs = startMs;
    for (const auto& [price, cell] : cells) b.cells[price] = cell;
    return b;
}

// A body from y 22 to 382 of 30 rows 12 px high, the row of 100.20 on top (the
// row of 100.00 centred at y 268); the cluster area 50 px wide at the left, the
// tape 100 px wide beside it, both ending 14 px above the body's bottom. With
// the row-font settings below the font size of a row is 9, so a bubble's
// radius is sqrt(dollars) / 14 + 3, at most 16, at least (characters x 9 x
// 0.64 + 4) / 2 (Verdana).
class Activity : public PaintRig {
protected:
    Panel panel;
    LadderGeom g;
    LadderSnap s;
    std::wstring face;
    // Linked slots read black until a palette is applied: each gets a colour
    // of its own here, so a draw can be told by its colour.
    ThemeColor* const slots[19] = {&th::cl_line,     &th::buy_bubble,   &th::sell_bubble,  &th::tape_link,
                                   &th::tape_edge,   &th::tape_text,    &th::tape_time_bg, &th::tape_time_text,
                                   &th::cl_buy,      &th::cl_sell,      &th::cl_text,      &th::cl_sum_bg,
                                   &th::cl_sum_text, &th::cl_side_buy,  &th::cl_side_sell, &th::cl_side_empty,
                                   &th::cl_side_text, &th::cl_hist_text, &th::tape_grid};
    std::int32_t kept[19] = {};

    void SetUp() override {
        for (int i = 0; i < 19; ++i) {
            kept[i] = slots[i]->rgb;
            slots[i]->rgb = 0x101010 * (i + 1) / 2 + i;
        }
        PaintRig::SetUp();
        settings::values.font = 9;
        settings::values.rowh = 12;
        face = uiFontFace;
        uiFontFace = L"Verdana";
        g.body = {0, 22, 400, 382};
        g.clusterArea = {0, 22, 50, 368};
        g.tapeArea = {50, 22, 150, 368};
        panel.id = 3;
        panel.rowHeight = 12;
        s.step = 0.01;
        s.top = 10020;
        s.rows = 30;
        s.rowHeight = 12;
        s.rate = 1;
        s.font = uiText;
        s.hasMarket = true;
    }
    void TearDown() override {
        ladderHashHooks().pointer = nullptr;
        ladApplied.clear();
        ++ladGeneration;
        uiFontFace = face;
        for (int i = 0; i < 19; ++i) slots[i]->rgb = kept[i];
        PaintRig::TearDown();
    }
    void paintClusters() {
        rec.calls.clear();
        drawClusterColumn(win, g, panel, s);
    }
    void paintTape() {
        rec.calls.clear();
        drawTape(win, g, s);
    }
    // Clips pushed and popped in pairs, the first being the area's.
    void expectOneClip(const RectF& area) const {
        const auto pushed = calls(DrawCall::Clip);
        ASSERT_EQ(pushed.size(), 1u);
        EXPECT_EQ(pushed[0]->rect, area);
        EXPECT_EQ(calls(DrawCall::Unclip).size(), 1u);
        EXPECT_EQ(rec.calls.front().kind, DrawCall::Clip);
        EXPECT_EQ(rec.calls.back().kind, DrawCall::Unclip);
    }
};

void expectRect(const RectF& got, const RectF& want) {
    EXPECT_NEAR(got.left, want.left, 1e-3);
    EXPECT_NEAR(got.top, want.top, 1e-3);
    EXPECT_NEAR(got.right, want.right, 1e-3);
    EXPECT_NEAR(got.bottom, want.bottom, 1e-3);
}

// ---- tape

TEST(TapeGrouping, TwoHundredMsWindowsPerSide) {
    // Newest first, as the snapshot holds them.
    const std::vector<LadderTrade> trades = {
        trade(100.04, 1, true, noonMs + 200),    // next window
        trade(100.03, 1, true, noonMs + 199),
        trade(100.00, 2, true, noonMs + 120),
        trade(100.01, 1, false, noonMs + 100),   // same window, other side
        trade(100.02, 1, true, noonMs + 50),
    };
    const auto b = groupTrades(trades, 2);
    ASSERT_EQ(b.size(), 3u);
    // In the order they were opened: oldest first.
    EXPECT_TRUE(b[0].buy);
    EXPECT_EQ(b[0].firstMs, noonMs + 50);
    EXPECT_DOUBLE_EQ(b[0].first, 100.02);
    EXPECT_DOUBLE_EQ(b[0].last, 100.03);
    EXPECT_DOUBLE_EQ(b[0].low, 100.00);
    EXPECT_DOUBLE_EQ(b[0].high, 100.03);
    EXPECT_DOUBLE_EQ(b[0].usd, (100.02 + 200.00 + 100.03) * 2);
    EXPECT_FALSE(b[1].buy);
    EXPECT_EQ(b[1].firstMs, noonMs + 100);
    EXPECT_TRUE(b[2].buy);
    EXPECT_EQ(b[2].firstMs, noonMs + 200);
    EXPECT_DOUBLE_EQ(b[2].usd, 100.04 * 2);
}

TEST(TapeGrouping, TradesThatAreNotNumbersAreLeftOut) {
    const std::vector<LadderTrade> trades = {
        trade(NAN, 1, true, noonMs),      trade(100, NAN, true, noonMs),
        trade(INFINITY, 1, true, noonMs), trade(100, 1, false, noonMs),
        trade(1e300, 1e300, true, noonMs),   // dollars beyond a double
    };
    const auto b = groupTrades(trades, 1);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_FALSE(b[0].buy);
    EXPECT_DOUBLE_EQ(b[0].usd, 100);
    // A rate that is not a number counts the trades at 1.
    EXPECT_DOUBLE_EQ(groupTrades({trade(100, 2, true, noonMs)}, NAN)[0].usd, 200);
}

TEST_F(Activity, BubblesOfOneWindowAndSideAreDrawnOldestFirstNewestRight) {
    s.trades = {trade(100.00, 0.01, true, noonMs + 200), trade(100.00, 0.01, false, noonMs + 100),
                trade(100.00, 0.01, true, noonMs + 199), trade(100.00, 0.01, true, noonMs)};
    paintTape();
    expectOneClip(g.tapeArea);
    const auto fills = calls(DrawCall::FillEllipse);
    ASSERT_EQ(fills.size(), 3u);
    EXPECT_EQ(fills[0]->colour, colorF(th::buy_bubble.rgb, 1));
    EXPECT_EQ(fills[1]->colour, colorF(th::sell_bubble.rgb, 1));
    EXPECT_EQ(fills[2]->colour, colorF(th::buy_bubble.rgb, 1));
    // Texts "2", "1", "1": the newest at the tape's right edge less 4.
    EXPECT_EQ(rec.texts(), (std::vector<std::wstring>{L"2", L"1", L"1"}));
    EXPECT_NEAR(fills[2]->rect.right, 146, 1e-3);
    EXPECT_NEAR(fills[1]->rect.right, fills[2]->rect.left - 2, 1e-3);
    EXPECT_NEAR(fills[0]->rect.right, fills[1]->rect.left - 2, 1e-3);
    // Each fill outlined in the edge colour.
    const auto edges = coloured(DrawCall::Ellipse, th::tape_edge, 1);
    ASSERT_EQ(edges.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(edges[i]->rect, fills[i]->rect) << i;
    EXPECT_EQ(coloured(DrawCall::Line, th::tape_link, 1).size(), 2u);
}

TEST_F(Activity, BubbleShapes) {
    struct Case {
        const char* name;
        std::vector<LadderTrade> trades;
        RectF ellipse;   // centre x 146 - r
    };
    const Case cases[] = {
        // 19 600 $ at one price: r = 140 / 14 + 3 = 13, a circle at the row of 100.00.
        {"circle", {trade(100.00, 196, true, noonMs)}, {120, 255, 146, 281}},
        // The same over the rows of 100.00 to 100.05: 60 px between the row
        // centres, so 6 + 30 px high around their middle.
        {"tall ellipse",
         {trade(100.05, 9800 / 100.05, true, noonMs + 10), trade(100.00, 98, true, noonMs)},
         {120, 202, 146, 274}},
        // 1 $: the text "1" holds r at (5.76 + 4) / 2 = 4.88, and the height at 5.
        {"five-pixel floor", {trade(100.00, 0.01, false, noonMs)}, {146 - 9.76f, 263, 146, 273}},
        // 1 000 000 $: at most 16.
        {"largest", {trade(100.00, 10000, true, noonMs)}, {114, 252, 146, 284}},
        // Far above the body: kept max(8, 9) px inside it.
        {"clamped", {trade(200.00, 98, true, noonMs)}, {120, 22 + 9 - 13, 146, 22 + 9 + 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.trades = c.trades;
        paintTape();
        const auto fills = calls(DrawCall::FillEllipse);
        ASSERT_EQ(fills.size(), 1u);
        expectRect(fills[0]->rect, c.ellipse);
        // The text box: the radius plus 2 each side, the font size plus 2 above and below.
        const auto text = calls(DrawCall::Text);
        ASSERT_EQ(text.size(), 1u);
        const float cx = (c.ellipse.left + c.ellipse.right) / 2, cy = (c.ellipse.top + c.ellipse.bottom) / 2;
        const float r = (c.ellipse.right - c.ellipse.left) / 2;
        expectRect(text[0]->rect, {cx - r - 2, cy - 6.5f, cx + r + 2, cy + 6.5f});
        EXPECT_EQ(text[0]->align, alignCentre);
    }
}

TEST_F(Activity, GridLinesEveryTenthRowAndTheOneBelowTheLast) {
    paintTape();
    const auto lines = coloured(DrawCall::Line, th::tape_grid, 1);
    // Rows 10020, 10010, 10000 and 9990 (the one just below the last visible row).
    ASSERT_EQ(lines.size(), 4u);
    const float ys[] = {22, 142, 262, 382};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(lines[i]->rect, (RectF{50, ys[i], 150, ys[i]})) << i;
    // A top row that is no multiple of 10, below 0 too.
    s.top = -3;
    paintTape();
    const auto negative = coloured(DrawCall::Line, th::tape_grid, 1);
    ASSERT_EQ(negative.size(), 3u);
    EXPECT_EQ(negative[0]->rect.top, 22 + 7 * 12);   // row -10
}

TEST_F(Activity, PlacingStopsWhenTheColumnIsFull) {
    // 1500 bubbles of 1 $, each 9.76 px wide and 2 px apart from x 146 leftwards;
    // placing stops once the next right edge would be left of 50 - 40: the
    // twelfth ends at 16.64, the next would at 4.88.
    for (int i = 0; i < 1500; ++i) s.trades.push_back(trade(100.00, 0.01, i % 2 == 0, noonMs - i * 200LL));
    paintTape();
    const auto fills = calls(DrawCall::FillEllipse);
    ASSERT_EQ(fills.size(), 12u);
    EXPECT_NEAR(fills.front()->rect.right, 16.64f, 1e-3);
    EXPECT_NEAR(fills.back()->rect.right, 146, 1e-3);
    EXPECT_EQ(coloured(DrawCall::Line, th::tape_link, 1).size(), 11u);
    // The newest trade was a buy.
    EXPECT_EQ(fills.back()->colour, colorF(th::buy_bubble.rgb, 1));
}

TEST_F(Activity, LinksRunFromTheOlderLastPriceToTheNewerFirstPrice) {
    s.trades = {trade(100.10, 0.01, false, noonMs + 300), trade(100.01, 0.01, false, noonMs + 250),
                trade(100.05, 0.01, true, noonMs + 10), trade(100.00, 0.01, true, noonMs)};
    paintTape();
    const auto fills = calls(DrawCall::FillEllipse);
    const auto links = coloured(DrawCall::Line, th::tape_link, 1);
    ASSERT_EQ(fills.size(), 2u);
    ASSERT_EQ(links.size(), 1u);
    const float olderX = (fills[0]->rect.left + fills[0]->rect.right) / 2;
    const float newerX = (fills[1]->rect.left + fills[1]->rect.right) / 2;
    expectRect(links[0]->rect, {olderX, 22 + 15 * 12 + 6, newerX, 22 + 19 * 12 + 6});
}

TEST_F(Activity, HoveredBubbleShowsItsFirstTradesTime) {
    s.trades = {trade(100.00, 0.01, false, noonMs + 1000),
                trade(100.05, 98, true, noonMs + 150), trade(100.00, 98, true, noonMs + 20)};
    // The tall buy bubble: r just over 13, centred at 238, 36 px high each way.
    paintTape();
    const auto fills = calls(DrawCall::FillEllipse);
    ASSERT_EQ(fills.size(), 2u);
    const float cx = (fills[0]->rect.left + fills[0]->rect.right) / 2;
    const float r = (fills[0]->rect.right - fills[0]->rect.left) / 2;
    struct Case {
        const char* name;
        bool overWindow;
        float x, y;
        bool shown;
    };
    const Case cases[] = {
        {"inside the vertical radius, outside a circle", true, cx, 206, true},
        {"corner of the box", true, cx + r - 0.01f, 238 + 35.9f, true},
        {"right of the radius", true, cx + r + 0.5f, 238, false},
        {"another window is hovered", false, cx, 238, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ladderHashHooks().pointer = [&c](const Win&, LadderPointer& at) {
            at.x = c.x;
            at.y = c.y;
            return c.overWindow;
        };
        paintTape();
        const auto boxes = coloured(DrawCall::FillRound, th::tape_time_bg, 0.85f);
        const DrawCall* time = textCall(hmsText(noonMs + 20, true));
        if (!c.shown) {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(time, nullptr);
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        // Above the unclamped centre of the highest price's row (100.05 at 208).
        expectRect(boxes[0]->rect, {cx - 30, 182, cx + 30, 198});
        EXPECT_EQ(boxes[0]->radius, 3);
        ASSERT_NE(time, nullptr);
        EXPECT_EQ(time->rect, boxes[0]->rect);
        EXPECT_EQ(time->format, smallText);
        EXPECT_EQ(time->colour, colorF(th::tape_time_text.rgb, 1));
        // Drawn over the bubbles, inside the tape's clip.
        EXPECT_EQ(rec.calls.back().kind, DrawCall::Unclip);
    }
}

// ---- clusters

TEST_F(Activity, FiftyPixelsGiveThreeSlotsOfEighteenNewestAtTheRight) {
    panel.clusterBars = {
        bar(4000, {{100.00, {500, 0}}}),
        bar(0, {{100.01, {700, 0}}}),       // the oldest: no slot left
        bar(3000, {{100.01, {0, 1500}}}),
        bar(2000, {}),                        // empty: takes no slot
        bar(1000, {{100.02, {100, 100}}}),
    };
    paintClusters();
    expectOneClip(g.clusterArea);
    const auto lines = coloured(DrawCall::Line, th::cl_line, 1);
    ASSERT_EQ(lines.size(), 3u);
    const float lefts[] = {-4, 14, 32};   // the leftmost cut by the clip
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i]->rect, (RectF{lefts[i], 22, lefts[i], 382})) << i;

    // One row cell per slot, in the colour of the larger side; the scale is
    // the largest level shown (1500), bars 16 px at most.
    const auto cells = calls(DrawCall::Fill);
    std::vector<const DrawCall*> rowCells, rowBars;
    for (const DrawCall* d : cells) {
        if (d->colour.a == 0.22f) rowCells.push_back(d);
        if (d->colour.a == 0.85f) rowBars.push_back(d);
    }
    ASSERT_EQ(rowCells.size(), 3u);
    ASSERT_EQ(rowBars.size(), 3u);
    EXPECT_EQ(rowCells[0]->rect, (RectF{-3, 22 + 18 * 12, 13, 22 + 19 * 12}));   // 1000: row 10002
    EXPECT_EQ(rowCells[0]->colour, colorF(th::cl_buy.rgb, 0.22f));               // a tie is a buy
    EXPECT_EQ(rowCells[1]->rect, (RectF{15, 22 + 19 * 12, 31, 22 + 20 * 12}));    // 3000: row 10001
    EXPECT_EQ(rowCells[1]->colour, colorF(th::cl_sell.rgb, 0.22f));
    EXPECT_EQ(rowCells[2]->rect, (RectF{33, 22 + 20 * 12, 49, 22 + 21 * 12}));    // 4000: row 10000
    EXPECT_NEAR(rowBars[0]->rect.right - rowBars[0]->rect.left, 16 * 200 / 1500.0f, 1e-4);
    EXPECT_NEAR(rowBars[1]->rect.right - rowBars[1]->rect.left, 16, 1e-4);
    EXPECT_NEAR(rowBars[2]->rect.right - rowBars[2]->rect.left, 16 * 500 / 1500.0f, 1e-4);
    const DrawCall* text = textCall(L"1.5K");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->rect, (RectF{16, 22 + 19 * 12, 31, 22 + 20 * 12}));
    EXPECT_EQ(text->align, alignLeading);
    EXPECT_EQ(text->format, s.font);
    EXPECT_NE(textCall(L"200"), nullptr);
    EXPECT_EQ(textCall(L"700"), nullptr);
}

TEST_F(Activity, BarWidthOfThePanel) {
    panel.clusterBarWidth = 30;   // 50 / 30: 2 slots
    paintClusters();
    const auto lines = coloured(DrawCall::Line, th::cl_line, 1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->rect.left, -10);
    EXPECT_EQ(lines[1]->rect.left, 20);
    // A wide area: a fifth of it.
    g.clusterArea.right = 200;
    panel.clusterBarWidth = 0;
    paintClusters();
    EXPECT_EQ(coloured(DrawCall::Line, th::cl_line, 1).size(), 5u);
    // An area of 8 px or less draws nothing.
    g.clusterArea.right = 8;
    paintClusters();
    EXPECT_TRUE(rec.calls.empty());
}

TEST_F(Activity, RowsReachingIntoTheTotalsBandOrTooLowForTextAreCut) {
    // The band takes the bottom 24 px (rows 12 px high): from y 344, so row
    // index 25 (bottom 334) is drawn and 26 (bottom 346) is not.
    panel.clusterBars = {bar(0, {{99.95, {10, 0}}, {99.94, {20, 0}}})};
    paintClusters();
    EXPECT_NE(textCall(L"10"), nullptr);
    EXPECT_EQ(textCall(L"20"), nullptr);
    // Rows lower than 7 px: cells without texts.
    s.rowHeight = 6;
    s.rows = 60;
    paintClusters();
    EXPECT_EQ(textCall(L"10"), nullptr);
    EXPECT_EQ(coloured(DrawCall::Fill, th::cl_buy, 0.22f).size(), 2u);
}

TEST_F(Activity, TotalsCountLevelsOutsideTheRows) {
    panel.clusterBars = {bar(0, {{50.00, {700, 300}}, {500.00, {0, 0}}})};
    paintClusters();
    EXPECT_TRUE(coloured(DrawCall::Fill, th::cl_buy, 0.22f).empty());
    EXPECT_TRUE(coloured(DrawCall::Fill, th::cl_sell, 0.22f).empty());
    // Three slots of two lines from y 344; the bar in the rightmost.
    const auto sums = coloured(DrawCall::Fill, th::cl_sum_bg, 1);
    ASSERT_EQ(sums.size(), 3u);
    EXPECT_EQ(sums[2]->rect, (RectF{33, 344, 49, 356}));
    const auto side = coloured(DrawCall::Fill, th::cl_side_buy, 0.25f);
    ASSERT_EQ(side.size(), 1u);
    EXPECT_EQ(side[0]->rect, (RectF{33, 356, 49, 368}));
    const auto sideBar = coloured(DrawCall::Fill, th::cl_side_buy, 1);
    ASSERT_EQ(sideBar.size(), 1u);
    EXPECT_EQ(sideBar[0]->rect, (RectF{33, 356, 49, 368}));   // the largest side: full length
    // The empty slots: 0 on both lines, the second all cl_side_empty.
    EXPECT_EQ(coloured(DrawCall::Fill, th::cl_side_empty, 1).size(), 2u);
    std::vector<std::wstring> band;
    for (const DrawCall* t : calls(DrawCall::Text)) band.push_back(t->text);
    EXPECT_EQ(band, (std::vector<std::wstring>{L"0", L"0", L"0", L"0", L"1.0K", L"700"}));
    const DrawCall* total = textCall(L"1.0K");
    EXPECT_EQ(total->colour, colorF(th::cl_sum_text.rgb, 1));
    EXPECT_EQ(total->align, alignCentre);
    EXPECT_EQ(textCall(L"700")->colour, colorF(th::cl_side_text.rgb, 1));
}

TEST_F(Activity, TotalsBarsAgainstTheLargestSideOfAnyBar) {
    panel.clusterBars = {bar(0, {{100.00, {0, 400}}}), bar(1, {{100.00, {1600, 0}}})};
    paintClusters();
    const auto sell = coloured(DrawCall::Fill, th::cl_side_sell, 1);
    ASSERT_EQ(sell.size(), 1u);
    EXPECT_NEAR(sell[0]->rect.right - sell[0]->rect.left, 4, 1e-4);   // 16 x 400 / 1600
    EXPECT_EQ(sell[0]->rect.left, 15);
}

TEST_F(Activity, FillSettingScalesRowsToItsFullValue) {
    panel.market = std::make_shared<Market>();
    panel.market->info.symbol = "BTCUSDT";
    panel.clusterBars = {bar(0, {{100.00, {500, 0}}, {100.01, {2000, 0}}})};
    struct Case {
        const char* name;
        bool fill;
        float half, full;   // bar lengths of the rows of 500 and 2000 $
    };
    const Case cases[] = {
        {"largest level", false, 4, 16},
        {"clFill with clFull 1000", true, 8, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ladApplied["*"]["clFill"] = c.fill ? 1 : 0;
        ladApplied["*"]["clFull"] = 1000;
        ++ladGeneration;
        s.view = displaySettings(panel.market->info);   // as the paint's snap takes it
        paintClusters();
        const auto bars = coloured(DrawCall::Fill, th::cl_buy, 0.85f);
        ASSERT_EQ(bars.size(), 2u);
        // The row of 100.00 first, then the one above it.
        EXPECT_EQ(bars[0]->rect.top, 22 + 20 * 12);
        EXPECT_NEAR(bars[0]->rect.right - bars[0]->rect.left, c.half, 1e-4);
        EXPECT_NEAR(bars[1]->rect.right - bars[1]->rect.left, c.full, 1e-4);
        EXPECT_EQ(bars[0]->rect.left, 33);
    }
}

TEST_F(Activity, HistoryTexts) {
    struct Case {
        std::int32_t state;
        int bars;
        const wchar_t* text;
    };
    const Case cases[] = {
        {1, 5, L"история…"}, {3, 0, L"нет истории"}, {3, 1, L"нет истории"},
        {3, 2, nullptr},     {2, 0, nullptr},       {0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state * 10 + c.bars);
        panel.clsState = c.state;
        panel.clusterBars.assign(c.bars, bar(0, {}));
        paintClusters();
        const auto hist = coloured(DrawCall::Text, th::cl_hist_text, 1);
        if (!c.text) {
            EXPECT_TRUE(hist.empty());
            continue;
        }
        ASSERT_EQ(hist.size(), 1u);
        EXPECT_EQ(hist[0]->text, c.text);
        EXPECT_EQ(hist[0]->rect, (RectF{3, 24, 48, 38}));
        EXPECT_EQ(hist[0]->format, tinyBold);
        EXPECT_EQ(hist[0]->align, alignLeading);
    }
}

// ---- bad input

TEST_F(Activity, RowsThatCannotBeLaidOutDrawNoRowsAndNoBubbles) {
    struct Case {
        const char* name;
        double step;
        float rowHeight;
    };
    const Case cases[] = {
        {"row height 0", 0.01, 0},         {"row height NaN", 0.01, NAN}, {"step 0", 0, 12},
        {"step NaN", NAN, 12},             {"step negative", -0.01, 12},  {"row height infinite", 0.01, INFINITY},
    };
    panel.clusterBars = {bar(0, {{100.00, {500, 0}}, {INFINITY, {NAN, NAN}}}), bar(1, {{100.00, {NAN, 5}}})};
    panel.rowHeight = NAN;   // the band's lines fall back to 10 px
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.step = c.step;
        s.rowHeight = c.rowHeight;
        s.trades = {trade(100, 1, true, noonMs), trade(NAN, 1, true, noonMs)};
        paintClusters();
        EXPECT_TRUE(coloured(DrawCall::Fill, th::cl_buy, 0.22f).empty());
        EXPECT_EQ(coloured(DrawCall::Fill, th::cl_sum_bg, 1).size(), 3u);
        const auto sums = coloured(DrawCall::Fill, th::cl_sum_bg, 1);
        EXPECT_EQ(sums[0]->rect.top, 348);
        // NaN dollars count as none in the totals: 500 and 5.
        EXPECT_NE(textCall(L"500"), nullptr);
        EXPECT_NE(textCall(L"5"), nullptr);
        paintTape();
        EXPECT_TRUE(calls(DrawCall::FillEllipse).empty());
        EXPECT_TRUE(calls(DrawCall::Line).empty());
        expectOneClip(g.tapeArea);
    }
}

TEST_F(Activity, EmptyInputsDrawOnlyTheFrame) {
    paintClusters();
    expectOneClip(g.clusterArea);
    EXPECT_EQ(coloured(DrawCall::Fill, th::cl_side_empty, 1).size(), 3u);
    EXPECT_EQ(calls(DrawCall::Text).size(), 6u);   // 0 and 0 in each slot
    paintTape();
    EXPECT_TRUE(calls(DrawCall::FillEllipse).empty());
    EXPECT_TRUE(calls(DrawCall::Text).empty());
    // A window without a canvas draws nothing and does not fail.
    win.cv = nullptr;
    s.trades = {trade(100, 1, true, noonMs)};
    panel.clusterBars = {bar(0, {{100.00, {500, 0}}})};
    drawClusterColumn(win, g, panel, s);
    drawTape(win, g, s);
}

}  // namespace
