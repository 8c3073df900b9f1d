/*
 * Pins the layout maths and small lookups of the windows to literal numbers: rectangles, hit
 * tests, column edges, ladder rows, text folding, dates and base addresses. Each test builds its
 * own input and compares whole results. Where a limit matters, a value just inside it is paired
 * with one just outside, so a changed margin, pitch or comparison shows as a wrong number.
 */
#include "ui/shared_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Rows sit 6 px inside the menu, are 26 px high and repeat every 28 px: row 2 starts at 50 + 6 + 2
// x 28 = 112. The third argument is the right edge, as 300 gives 294.
TEST(MenuGeometry, RowsAndButtons) {
    EXPECT_EQ(menuRowRect(100, 50, 300, 0), (RectF{106, 56, 294, 82}));
    EXPECT_EQ(menuRowRect(100, 50, 300, 2), (RectF{106, 112, 294, 138}));
    // 216 px over 4 buttons: 54 each, 4 px gaps.
    EXPECT_EQ(menuButtonRect(0, 0, 232, 0, 4), (RectF{8, 42, 58, 68}));
    // Starts at 8 + 3 x 54 = 170. The last button keeps its 4 px gap too, so it ends 12 px before
    // the edge.
    EXPECT_EQ(menuButtonRect(0, 0, 232, 3, 4), (RectF{170, 42, 220, 68}));
}

TEST(GridPickAt, CellsFromTheEightPixelMargin) {
    struct Case {
        float x, y;
        int row, col;
    };
    const Case cases[] = {
        {107, 207, -1, -1},   // 7 px inside the origin
        {108, 208, 0, 0},
        {108 + 16 * 5 + 15, 208 + 16 * 3, 3, 5},   // last cell of 6 x 4
        {108 + 16 * 6, 208, -1, -1},                // column 6 is beyond the picker
        {108, 208 + 16 * 4, -1, -1},
        {50, 208, -1, -1},
    };
    for (const Case& c : cases) {
        // Start values that no case expects: a miss passes only if it writes -1 to both outputs.
        int row = 9, col = 9;
        const bool hit = gridPickAt(100, 200, c.x, c.y, row, col, GridPicker{6, 4});
        EXPECT_EQ(row, c.row) << c.x << "," << c.y;
        EXPECT_EQ(col, c.col) << c.x << "," << c.y;
        EXPECT_EQ(hit, c.row >= 0);
    }
    int row = 0, col = 0;
    // Converting NaN or 1e30 to an int is undefined in C++, so both have to be refused before a
    // cell number is computed.
    EXPECT_FALSE(gridPickAt(0, 0, NAN, 10, row, col, GridPicker{6, 4}));
    EXPECT_FALSE(gridPickAt(0, 0, 1e30f, 10, row, col, GridPicker{6, 4}));
}

TEST(ConnGeometry, CardHeaderAndPageButtons) {
    const ConnRowRects r = connRowRects(10, 20, 610);
    EXPECT_EQ(r.check, (RectF{14, 26, 32, 52}));
    EXPECT_EQ(r.name, (RectF{34, 20, 368, 58}));
    EXPECT_EQ(r.buttons[2], (RectF{572, 24, 604, 54}));
    // A short page starts the buttons at its top; a tall one 452 px above its bottom.
    EXPECT_EQ(connBtnRect(RectF{0, 100, 800, 400}, 4), (RectF{200, 128, 394, 153}));
    // 1000 - 452 = 548, while on the page above 400 - 452 lies over its top and 100 is used. Both
    // results fit three buttons a row, 200 px apart with rows 28 px apart: button 4 is row 1,
    // column 1.
    EXPECT_EQ(connBtnRect(RectF{0, 100, 800, 1000}, 2), (RectF{400, 548, 594, 573}));
}

TEST(CenterColumn, AtMost640Wide) {
    const RectF narrow = centerColumn(0, 0, 500, 300);
    EXPECT_FLOAT_EQ(narrow.right - narrow.left, 480);
    EXPECT_EQ(narrow.top, 10);
    EXPECT_EQ(narrow.bottom, 290);
    const RectF wide = centerColumn(0, 0, 2000, 300);
    EXPECT_FLOAT_EQ(wide.right - wide.left, 640);
    // (2000 - 640) / 2 = 680; the narrow page instead loses 10 px on each side.
    EXPECT_FLOAT_EQ(wide.left, 680);
}

TEST(ListAndDealColumns, Positions) {
    const ListCols c = listCols(0, 108);
    EXPECT_FLOAT_EQ(c.x[0], 4);
    EXPECT_FLOAT_EQ(c.x[1], 26);
    EXPECT_FLOAT_EQ(c.x[2], 66);
    EXPECT_FLOAT_EQ(c.x[3], 104);
    // Widths are indexed by column, edges by place on screen. Column 9 comes first, so the edges
    // run 5, 5 + 50 = 55, 55 + 10 = 65, and the zero widths after them leave the returned end at
    // 65.
    const std::int32_t order[dealColumns] = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    float widths[dealColumns] = {};
    widths[9] = 50;
    widths[0] = 10;
    float out[dealColumns + 1];
    EXPECT_FLOAT_EQ(dealColsX(5, order, widths, out), 65);
    EXPECT_FLOAT_EQ(out[1], 55);
    EXPECT_FLOAT_EQ(out[2], 65);
}

TEST(RangeEdgeAt, NearerBoundaryWithinFivePixels) {
    RangeEdges g;
    g.top = 10;
    g.bottom = 100;
    g.x[0] = 50;
    g.x[1] = 56;
    struct Case {
        float x, y;
        int want;
    };
    const Case cases[] = {
        {53, 20, 0},    // both 3 px away: boundary 0
        {54, 20, 1},    // boundary 1 at 2 px, boundary 0 at 4
        {45.5f, 20, 0},
        {44, 20, -1},
        {53, 9, -1},    // above the rows
        {53, 100, -1},  // the bottom is outside
    };
    for (const Case& c : cases) EXPECT_EQ(rangeEdgeAt(g, c.x, c.y), c.want) << c.x << "," << c.y;
    g.x[0] = 53;
    g.x[1] = 57;
    EXPECT_EQ(rangeEdgeAt(g, 55, 20), 0);  // 2 px to either: boundary 1 is not strictly nearer
    // Now 2.2 px to boundary 0 and 1.3 px to boundary 1.
    g.x[1] = 56.5f;
    EXPECT_EQ(rangeEdgeAt(g, 55.2f, 20), 1);
}

TEST(LadderRows, TopRowAndPriceAtY) {
    LadderRows l;
    l.centre = 100;
    l.compression = 2;
    l.tick = 0.5;       // one row per 1.0
    l.rowHeight = 14;
    // 100 px / 14 = 7 rows: 3 above the centre row.
    EXPECT_EQ(ladderTopRow(l, 0, 100), 103);
    EXPECT_EQ(ladderTopRow(l, 0, 10), 100);    // a leaf below one row adds nothing
    EXPECT_DOUBLE_EQ(ladderPriceAtY(l, 0, 100, 0), 103);
    EXPECT_DOUBLE_EQ(ladderPriceAtY(l, 0, 100, 13.9f), 103);
    // Row 0 covers y from 0 up to but not including 14; the next row is one compression x tick =
    // 1.0 lower.
    EXPECT_DOUBLE_EQ(ladderPriceAtY(l, 0, 100, 14), 102);
    l.tick = 0;  // no instrument yet: nothing to divide by
    // Without a tick the centre counts as row 0, which leaves the 3 rows above it.
    EXPECT_EQ(ladderTopRow(l, 0, 100), 3);
    EXPECT_DOUBLE_EQ(ladderPriceAtY(l, 0, 100, 30), 0);
}

TEST(TextLookups, FoldsAndEscapes) {
    // Both spellings must fold to the same key: case is lowered and ё becomes е.
    EXPECT_EQ(searchFold(L"Ёлка"), searchFold(L"елка"));
    EXPECT_EQ(searchFold(L"BTC Яё-ж"), L"btc яе-ж");
    EXPECT_EQ(htmlEscape("<&>"), "&lt;&amp;&gt;");
    EXPECT_EQ(htmlEscape("цена \"1\""), "цена \"1\"");
    EXPECT_EQ(quoted("BTC"), "\"BTC\"");
    EXPECT_TRUE(hasStr({"a", "BTC"}, "BTC"));
    EXPECT_FALSE(hasStr({"a", "BTCUSDT"}, "BTC"));
    EXPECT_EQ(algoKindName(1), L"Прострелы");
    EXPECT_EQ(algoKindName(3), L"");
    EXPECT_EQ(algoKindName(-1), L"");
}

TEST(DateMs, CivilDatesAtUtcMidnight) {
    EXPECT_EQ(dateMs("1970-1-1"), 0);
    // Day 11017 x 86400000 ms: 10957 days up to the start of 2000, then 31 + 29.
    EXPECT_EQ(dateMs("2000-03-01"), 951868800000LL);
    EXPECT_EQ(dateMs("2024-02-29"), 1709164800000LL);
    EXPECT_EQ(dateMs("1969-12-31"), -86400000LL);
    // Missing parts read as 0: day 0 of month 0 of year 0 still gives a number.
    EXPECT_EQ(dateMs("garbage"), dateMs("0-0-0"));
}

TEST(FirstPrice, FirstPositiveElseByDate) {
    const std::int64_t now = 1760000000000LL;
    EXPECT_EQ(firstPrice({{0}, {-1}, {5}, {7}}, now, now), 5);
    // NaN never compares equal, not even to itself, hence isnan instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(firstPrice({{0}}, now, now)));
    EXPECT_EQ(firstPrice({}, now - 3 * 86400000LL, now), -1);
}

TEST(RestBaseUrl, HostsOfTheExchangeDescriptions) {
    Exch bnf = -1, bns = -1, asf = -1, ass = -1, mxs = -1;
    // ASSERT stops the test here, so no lookup below runs with a market still at -1.
    ASSERT_TRUE(parseMarket("BNF", bnf) && parseMarket("BNS", bns) && parseMarket("ASF", asf) &&
                parseMarket("ASS", ass) && parseMarket("MXS", mxs));
    EXPECT_EQ(restBaseUrl(AsterApi::No, MexcSpotApi::No, bns), "https://api.binance.com/api/v3");
    EXPECT_EQ(restBaseUrl(AsterApi::No, MexcSpotApi::No, bnf), "https://fapi.binance.com/fapi");
    EXPECT_EQ(restBaseUrl(AsterApi::Yes, MexcSpotApi::No, asf), "https://fapi.asterdex.com/fapi");
    EXPECT_EQ(restBaseUrl(AsterApi::Yes, MexcSpotApi::No, ass), "https://sapi.asterdex.com/api/v1");
    EXPECT_EQ(restBaseUrl(AsterApi::No, MexcSpotApi::Yes, mxs), "https://api.mexc.com/api/v3");
}

}  // namespace
