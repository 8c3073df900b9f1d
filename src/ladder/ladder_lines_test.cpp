/*
 * Checks what the price lines, badges, rulers, position bar and info strip paint by reading back
 * the draw calls of a recording canvas. A shared fixture builds one panel on a small book with
 * known geometry, so expected pixels can be worked out by hand. A test changes the panel, the snap
 * or the global stores, paints, and then reads the record, which holds the latest paint only. The
 * stores and hooks are globals that outlive a test, so the fixture's teardown puts them back. A
 * derived fixture reuses all this with the position bar switched on.
 */
#include "ladder/ladder_lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "recording_acc.h"

#include "core/market.h"
#include "ladder/ladder_geom.h"
#include "ladder/ladder_hash.h"
#include "ladder/ladder_paint_rig.h"
#include "ladder/ladder_snap.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "marketdata/ladder_marks.h"
#include "settings/lad_cfg.h"
#include "settings/settings_values.h"
#include "ui/primitives.h"
#include "ui/recording_canvas.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

namespace {

// An account whose response times the test sets.
struct TimedAcc : RecordingAcc {
    // Returned unchanged for any symbol, in the order given; the strip draws from the front of
    // this list.
    std::vector<int> ms;
    std::vector<int> latencies(const SymbolInfo&) override { return ms; }
};

// A ladder of tick 0.01 centred on 100.02, rows 10 px high from y 22: the
// top row is that of 100.20 and the row of 100.00 is centred at y 227.
class PriceLines : public PaintRig {
protected:
    TimedAcc acc;
    Panel panel;
    LadderGeom g;
    LadderSnap snap;
    bool hovered = false;
    LadderPointer pointer;

    void SetUp() override {
        PaintRig::SetUp();
        // The same account fills all three places, so whichever one serves the symbol answers with
        // the times the test set.
        setAccounts({&acc, &acc, &acc});
        setLiveAccountExists(false);
        LadderHashHooks& h = ladderHashHooks();
        // The hook captures this fixture by pointer, so it must not outlive the test; TearDown
        // replaces the hooks with empty ones. Reading the pointer through members lets a test move
        // the mouse between two paints.
        h.pointer = [this](const Win&, LadderPointer& at) {
            at = pointer;
            return hovered;
        };
        panel.id = 7;
        panel.key = "BNF:BTCUSDT";
        panel.rowHeight = 10;
        panel.centre = 100.02;
        bindBtcUsdt(panel);
        layOut();
        snap.bid = 100.00;
        snap.ask = 100.02;
    }
    // Undoes the global state before the base fixture closes. Without it a level, a mark or a
    // ruler left by one test would add draw calls to the next, and several tests expect an empty
    // record or an exact number of boxes.
    void TearDown() override {
        setAccounts({});
        ladderHashHooks() = LadderHashHooks{};
        ladderLineHooks() = LadderLineHooks{};
        userLevels.clear();
        alertLevels.clear();
        yRuler = YRuler{};
        spreadMarks.clear();
        krakenLineMap.clear();
        colorPickMode = false;
        ladApplied.clear();
        ++ladGeneration;
        PaintRig::TearDown();
    }
    // Must run again after a change to the panel that moves the layout, such as the height of the
    // position bar, because both the geometry and the snap's rows are derived here. The row count
    // is cut to whole rows.
    void layOut() {
        ladderGeometry(g, 0, 0, 600, 400, panel, 0.01);
        snap.step = 0.01;
        snap.decimals = 2;
        snap.rowHeight = 10;
        snap.rows = static_cast<int>((g.body.bottom - g.body.top) / 10);
        snap.top = panel.topRow(g.body.top, g.body.bottom);
        snap.rate = 1;
        snap.hasMarket = true;
    }
    // Sets the entry both as the position's own and as the one shown. The liquidation and mark
    // prices stay as they were, so a test sets those separately.
    void position(double qty, double entry) {
        snap.pos.qty = qty;
        snap.pos.entry = entry;
        snap.shownEntry = entry;
    }
    // Centre of the price's row. For 100.00 this is row 10000, 20 rows under the top row 10020, so
    // 22 + 20 * 10 + 5 = 227.
    float y(double price) const { return snap.rowY(g.body.top, price); }
    void hoverAt(float x, float atY) {
        hovered = true;
        pointer = {x, atY, 0};
    }
    // The symbol and its display settings as the paint's snap takes them.
    void takeSymbol() {
        // Copied anew before each paint, so a test may change the market's quote or digits and see
        // the effect in the next paint without a new layout.
        snap.info = panel.market->info;
        snap.view = displaySettings(snap.info);
    }
    // Clearing first means counts refer to this paint alone. Pointers to calls fetched before it
    // are no longer valid, so tests fetch their lines and boxes again after painting.
    void paintLines() {
        rec.calls.clear();
        takeSymbol();
        drawPriceLines(win, g, panel, snap);
    }
    // The lines in a theme colour, at any opacity.
    std::vector<const DrawCall*> linesIn(ThemeColor c) const { return tinted(DrawCall::Line, c); }
};

// Guards the numbers the other tests are built on: with a tick of 0.01 the top row 10020 stands
// for 100.20. If this fails, look at the layout before the line tests.
TEST_F(PriceLines, TopRowIsThatOfTheFixture) {
    ASSERT_EQ(snap.top, 10020);
    EXPECT_FLOAT_EQ(y(100.00), 227);
}

// The market's mark price comes first, and the position's view stands in only while a position is
// open. NaN and 0 both count as no market mark. The opacity setting is a percentage, so 40 is
// expected as 0.4.
TEST_F(PriceLines, MarkLineFromTheMarketElseFromAPositionsView) {
    settings::values.markw = 3;
    settings::values.markAlpha = 40;
    struct Case {
        double marketMark, qty, viewMark;
        bool drawn;
        double at;
    };
    const Case cases[] = {
        {NAN, 1, 101.5, true, 101.5},     // a long on a market without a mark price
        {NAN, 0, 101.5, false, 0},        // flat: the view's mark is not shown
        {0, -2, 99.5, true, 99.5},        // a mark of 0 is none
        {100.5, 1, 101.5, true, 100.5},   // the market's mark wins
        {NAN, 1, NAN, false, 0},
    };
    for (const Case& c : cases) {
        panel.market->markPrice = c.marketMark;
        // A fresh position for each case, so neither the size nor the mark of the case before can
        // decide this one.
        snap.pos = AccPos{};
        snap.pos.qty = c.qty;
        snap.pos.mark = c.viewMark;
        paintLines();
        const auto marks = linesIn(th::mark);
        ASSERT_EQ(marks.size(), c.drawn ? 1u : 0u) << c.marketMark << " " << c.qty;
        if (!c.drawn) continue;
        EXPECT_FLOAT_EQ(marks[0]->rect.top, y(c.at));
        EXPECT_EQ(marks[0]->rect.left, g.tapeCol.left);
        EXPECT_EQ(marks[0]->rect.right, g.priceCol.right);
        EXPECT_EQ(marks[0]->width, 3);
        EXPECT_FLOAT_EQ(marks[0]->colour.a, 0.4f);
        EXPECT_EQ(marks[0]->stroke, nullptr);
    }
}

// 99.90 is row 9990, 30 rows below the top one, so the line is expected at 22 + 300 + 5 = 327. It
// is drawn only while a position is open.
TEST_F(PriceLines, LiquidationLabelOnlyInsideTheBody) {
    position(1, 100);
    snap.pos.liq = 99.9;
    paintLines();
    auto liq = linesIn(th::liq);
    ASSERT_EQ(liq.size(), 1u);
    EXPECT_FLOAT_EQ(liq[0]->rect.top, 327);
    EXPECT_EQ(liq[0]->width, 1.5f);
    EXPECT_EQ(liq[0]->stroke, dashStroke);
    ASSERT_EQ(rec.texts(), std::vector<std::wstring>{L"ликв."});
    const DrawCall* text = calls(DrawCall::Text)[0];
    // The label sits on top of its line: 12 px high with its bottom on the line, 38 px wide and
    // ending 2 px before the right edge of the price column.
    EXPECT_EQ(text->rect, (RectF{g.priceCol.right - 40, y(99.9) - 12, g.priceCol.right - 2, y(99.9)}));

    // Above the visible rows: the line is left to the clip, without its label.
    snap.pos.liq = 101;
    // 101.00 is row 10100, 80 rows above the top one, so the line falls at 22 - 800 + 5 = -773. It
    // is still recorded, because clipping is the canvas's work, but the text must be gone.
    paintLines();
    liq = linesIn(th::liq);
    ASSERT_EQ(liq.size(), 1u);
    EXPECT_LT(liq[0]->rect.top, g.body.top);
    EXPECT_TRUE(rec.texts().empty());

    // Flat, or no liquidation price: no line.
    snap.pos.liq = NAN;
    paintLines();
    EXPECT_TRUE(linesIn(th::liq).empty());
    position(0, NAN);
    snap.pos.liq = 99.9;
    paintLines();
    EXPECT_TRUE(linesIn(th::liq).empty());
}

// Each store holds one price inside the rows and one outside, and a single line per colour shows
// that the outside one was dropped. The level of the other symbol would fit into these rows, so
// its absence proves the lookup by the panel's key.
TEST_F(PriceLines, LevelsInsideTheBodyOnly) {
    userLevels[panel.key] = {100.05, 150.0};
    userLevels["BNF:ETHUSDT"] = {100.06};
    alertLevels[panel.key] = {99.90, 50.0};
    ladderLineHooks().chartLevels = [](const std::string& key) {
        return key == "BNF:BTCUSDT" ? std::vector<LadderLevel>{{100.10, 0x123456}, {-1, 0x123456}}
                                    : std::vector<LadderLevel>{};
    };
    paintLines();
    const auto user = linesIn(th::level);
    ASSERT_EQ(user.size(), 1u);
    EXPECT_FLOAT_EQ(user[0]->rect.top, y(100.05));
    EXPECT_EQ(user[0]->width, 2);
    const auto alert = linesIn(th::alert);
    ASSERT_EQ(alert.size(), 1u);
    EXPECT_FLOAT_EQ(alert[0]->rect.top, y(99.90));
    EXPECT_EQ(alert[0]->width, 3);
    const auto chart = linesIn(ThemeColor{0x123456, -1});
    ASSERT_EQ(chart.size(), 1u);
    EXPECT_FLOAT_EQ(chart[0]->rect.top, y(100.10));
    ASSERT_EQ(rec.texts(), std::vector<std::wstring>{L"🔔"});
    // The bell's box is 16 px wide from the left edge of the price column and 14 px high, centred
    // on the alert line.
    const float yb = y(99.90);
    EXPECT_EQ(calls(DrawCall::Text)[0]->rect, (RectF{g.priceCol.left, yb - 7, g.priceCol.left + 16, yb + 7}));
}

// The badges are stacked from 4 px under the settings button, each 30 px high with a 4 px gap,
// which puts the second one 34 px below the first. The reference price of 500 is far above the
// rows, so its line is held 12 px below the top of the body instead of being left out.
TEST_F(PriceLines, BadgesStackAndTheReferenceLineStaysInTheBody) {
    spreadMarks[panel.id] = SpreadMark{true, 0.5};
    KrakenLine k;
    k.price = 500;   // far above the rows
    k.label = L"SELL BTC/EUR";
    k.percent = L"+1.20%";
    k.tone = LineTone::Sell;
    krakenLineMap[panel.id] = k;
    paintLines();
    EXPECT_EQ(rec.texts(), (std::vector<std::wstring>{L"MIN", L"+0.50%", L"SELL BTC/EUR", L"+1.20%"}));
    const auto boxes = calls(DrawCall::FillRound);
    ASSERT_EQ(boxes.size(), 2u);
    const float top = g.settingsBtn.bottom + 4;
    EXPECT_EQ(boxes[0]->rect, (RectF{g.settingsBtn.left, top, g.recordBtn.right, top + 30}));
    EXPECT_EQ(boxes[0]->colour, colorF(th::combo_min.rgb, 0.5f));
    EXPECT_EQ(boxes[1]->rect, (RectF{g.settingsBtn.left, top + 34, g.recordBtn.right, top + 64}));
    EXPECT_EQ(boxes[1]->colour, colorF(th::kr_sell.rgb, 0.5f));
    const auto line = linesIn(th::kr_sell);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0]->rect.top, g.body.top + 12);
    EXPECT_EQ(line[0]->stroke, dashStroke);

    // A spread of 0 or less is "no data"; the reference badge moves up alone.
    spreadMarks[panel.id] = SpreadMark{false, 0};
    paintLines();
    EXPECT_EQ(calls(DrawCall::FillRound)[0]->colour, colorF(th::combo_none.rgb, 0.5f));
    EXPECT_EQ(rec.texts()[0], L"MAX");
    // With no mark for the panel the first badge goes away altogether, unlike a spread of 0, which
    // keeps its box in the colour for no data.
    spreadMarks.clear();
    paintLines();
    ASSERT_EQ(calls(DrawCall::FillRound).size(), 1u);
    EXPECT_EQ(calls(DrawCall::FillRound)[0]->rect.top, top);
}

// The ruler shows up to three texts: distance, volume and the position's result. At 100.01 the
// distance is 0.01 above the bid of 100.00, and no order lies between the bid and the mouse, so
// only the percentage appears.
TEST_F(PriceLines, MouseRulerBetweenBidAndAskHasNoVolume) {
    {
        // The lock ends with this block, before anything is painted, since one thread cannot take
        // a std::mutex twice.
        std::lock_guard<std::mutex> lock(panel.market->mu);
        panel.market->bids = {{100.00, 3}, {99.99, 4}};
        panel.market->asks = {{100.02, 10}, {100.03, 10}, {100.05, 10}};
    }
    const float x = g.bookCol.left + 5;
    hoverAt(x, y(100.01));
    paintLines();
    EXPECT_EQ(rec.texts(), std::vector<std::wstring>{L"+0.01%"});
    // Two plain fills are expected: the row under the mouse and the text box. 100.01 is the row
    // centred on 217, so the highlight runs from 212 to 222.
    const auto row = calls(DrawCall::Fill);
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row[0]->rect, (RectF{g.bookCol.left, 212, g.priceCol.right, 222}));
    EXPECT_EQ(row[0]->colour, colorF(th::ruler.rgb, 0.43f));
    const float h = 1.35f * 10.5f;
    // Six characters at 7 px each plus 6 px of padding make the box 48 px wide; it ends where the
    // book column begins.
    const float width = 6 * 7 + 6;
    EXPECT_EQ(row[1]->rect, (RectF{g.bookCol.left - width, 217 - h / 2, g.bookCol.left, 217 + h / 2}));

    // Above the ask: the asks up to the price, and the position's result.
    position(1, 100);
    hoverAt(x, y(100.04));
    paintLines();
    // The distance is taken from the ask, 0.02 over 100.02. The asks up to 100.04 are 10 * 100.02
    // + 10 * 100.03 = 2000.5, shown as 2.0K$, with the order at 100.05 left out. The long of 1
    // from 100 would gain 0.04.
    EXPECT_EQ(rec.texts(), (std::vector<std::wstring>{L"+0.02%", L"2.0K$", L"+0.04$"}));
    // Below the bid, in a quote that is not a dollar coin.
    panel.market->info.quote = "EUR";
    position(0, NAN);
    hoverAt(x, y(99.99));
    paintLines();
    // The price under the mouse counts too: 3 * 100.00 + 4 * 99.99 = 699.96, rounded to 700 and
    // written with the quote's name. Being flat removes the result text.
    EXPECT_EQ(rec.texts(), (std::vector<std::wstring>{L"-0.01%", L"700 EUR"}));
    settings::values.hruler = {false, false, true};
    paintLines();
    EXPECT_TRUE(rec.texts().empty());   // flat: nothing to show, no box
    EXPECT_EQ(calls(DrawCall::Fill).size(), 1u);
}

// Each case breaks one condition for the ruler, with everything else in place. The right edge of
// the price column and the bottom of the body already count as outside. Nothing else is set up to
// be drawn, so the whole record must be empty.
TEST_F(PriceLines, MouseRulerOnlyOverThisPanelsBookAndPrices) {
    const float yy = y(100.01);
    struct Case {
        bool hovered;
        float x, y;
        bool pick;
    };
    const Case cases[] = {
        {false, g.bookCol.left + 5, yy, false},       // another window under the mouse
        {true, g.tapeCol.left + 2, yy, false},        // over the tape
        {true, g.priceCol.right, yy, false},          // right of the prices (another panel)
        {true, g.bookCol.left + 5, g.body.bottom, false},
        {true, g.bookCol.left + 5, yy, true},         // colour-pick mode
    };
    for (const Case& c : cases) {
        hovered = c.hovered;
        pointer = {c.x, c.y, 0};
        colorPickMode = c.pick;
        paintLines();
        EXPECT_TRUE(rec.calls.empty()) << c.x << " " << c.y;
    }
    colorPickMode = false;
    hoverAt(g.bookCol.left + 5, yy);
    // The pointer is valid again here, so the missing ask alone is what keeps the ruler away.
    snap.ask = NAN;
    paintLines();
    EXPECT_TRUE(rec.calls.empty());
}

// The volume covers the anchor to the mouse on both sides of the book: 15 * 100.00 of bids and 10
// * 100.02 of asks give 2500.2, shown as 2.5K$. The large orders at 99.99 and 100.06 lie just
// outside the range and would add about 10K each if it were one row too wide.
TEST_F(PriceLines, YRulerTextByTheRulerValue) {
    {
        std::lock_guard<std::mutex> lock(panel.market->mu);
        panel.market->bids = {{100.00, 15}, {99.99, 100}};
        panel.market->asks = {{100.02, 10}, {100.06, 100}};
    }
    yRuler = {panel.id, 100.00};
    hoverAt(g.tapeCol.left + 2, y(100.05));   // over the tape: no mouse ruler
    const std::pair<int, std::wstring> cases[] = {
        {2, L"2.5K$"}, {1, L"+0.05%"}, {0, L"+0.05%   2.5K$"}};
    for (const auto& [mode, text] : cases) {
        // Mode 2 shows the volume, 1 the percentage and 0 both. The generation is raised along
        // with each change to the applied settings, here as in TearDown.
        ladApplied["*"]["ruler"] = mode;
        ++ladGeneration;
        paintLines();
        ASSERT_EQ(rec.texts().size(), 1u);
        EXPECT_EQ(rec.texts().back(), text) << mode;
    }
    // The record is now that of the last mode, the one with both texts. The first line is the
    // upright one from the anchor to the mouse, the second marks the anchor's row across book and
    // prices.
    const auto lines = linesIn(th::yruler_line);
    ASSERT_EQ(lines.size(), 2u);
    const float mid = (g.bookCol.left + g.bookCol.right) / 2;
    EXPECT_EQ(lines[0]->rect, (RectF{mid, y(100.00), mid, y(100.05)}));
    EXPECT_EQ(lines[1]->rect, (RectF{g.bookCol.left, y(100.00), g.priceCol.right, y(100.00)}));
    const auto box = calls(DrawCall::FillRound);
    ASSERT_EQ(box.size(), 1u);
    // The mouse's row is centred on 177; the box ends 1 px above that and starts 15.225 px above
    // it.
    EXPECT_FLOAT_EQ(box[0]->rect.top, 177 - 15.225f);
    EXPECT_EQ(box[0]->rect.bottom, 176);
    EXPECT_EQ(box[0]->rect.left, g.bookCol.left);
    EXPECT_EQ(box[0]->rect.right, g.priceCol.right);
    EXPECT_EQ(box[0]->colour, colorF(th::yruler_bg.rgb, 0.85f));

    // The mouse elsewhere: the ruler stays at its anchor; another panel's ruler is not drawn.
    hovered = false;
    paintLines();
    // With no mouse over the panel the far end falls back to the anchor, so the upright line has
    // no length.
    EXPECT_EQ(linesIn(th::yruler_line)[0]->rect.bottom, y(100.00));
    yRuler.panelId = 8;
    paintLines();
    EXPECT_TRUE(linesIn(th::yruler_line).empty());
}

// Sets up something for nearly every line placed by price, then spoils the row height and the step
// in turn. A single rounded box in the record also shows that the Y ruler's box is gone with its
// lines.
TEST_F(PriceLines, RowsThatCannotBeLaidOutDrawNoPricedLines) {
    position(1, NAN);
    snap.pos.liq = 99.5;
    snap.pos.mark = 100;
    userLevels[panel.key] = {100.05};
    alertLevels[panel.key] = {NAN, 100.05};
    yRuler = {panel.id, 100};
    KrakenLine k;
    k.price = NAN;
    krakenLineMap[panel.id] = k;
    // The y is worked out while the rows are still valid; computed inside the loop it would itself
    // be spoiled by the bad row height.
    hoverAt(g.bookCol.left + 5, y(100.01));
    for (const float rowHeight : {0.0f, NAN}) {
        snap.rowHeight = rowHeight;
        paintLines();
        EXPECT_TRUE(calls(DrawCall::Line).empty());
        EXPECT_EQ(calls(DrawCall::FillRound).size(), 1u);   // the badge needs no rows
    }
    // The row height is put right first, so that the step of 0 is the only fault in the next
    // paint.
    snap.rowHeight = 10;
    snap.step = 0;
    paintLines();
    EXPECT_TRUE(calls(DrawCall::Line).empty());
    snap.step = 0.01;
    paintLines();
    EXPECT_EQ(linesIn(th::alert).size(), 1u);   // the NaN alert is left out
}

// Same panel with the bar switched on. The base SetUp has already laid the ladder out for the old
// bar height, so the layout has to be repeated after the change.
class PositionBar : public PriceLines {
protected:
    void SetUp() override {
        PriceLines::SetUp();
        panel.posBar = 1;
        layOut();
    }
    void paintBar() {
        rec.calls.clear();
        takeSymbol();
        drawPositionBar(win, g, panel, snap);
    }
    std::vector<std::wstring> texts() const { return rec.texts(); }
};

// The long of 2 from 100 closes at the bid of 101: size 2 * 100 = 200$, result 2 * 1 = 2.00$ or
// 1.00%. The short closes at the ask of 100.5 and loses 2 * 0.5 = 1.00$, or 0.50%. Only the size
// and the result have coloured boxes, so box 0 is the middle third.
TEST_F(PositionBar, EntrySizeAndResult) {
    // A bar of 2 px or less paints nothing, which would make the failures below hard to read.
    ASSERT_GT(g.posBar.bottom - g.posBar.top, 2);
    position(2, 100);
    snap.bid = 101;
    snap.ask = 101.01;
    paintBar();
    EXPECT_EQ(texts(), (std::vector<std::wstring>{L"100.00", L"200$", L"2.00$"}));
    ASSERT_EQ(calls(DrawCall::Clip).size(), 1u);
    EXPECT_EQ(calls(DrawCall::Clip)[0]->rect, g.posBar);
    EXPECT_EQ(calls(DrawCall::Unclip).size(), 1u);
    const auto boxes = calls(DrawCall::FillRound);
    ASSERT_EQ(boxes.size(), 2u);
    const float third = (g.posBar.right - g.posBar.left) / 3;
    EXPECT_EQ(boxes[0]->rect,
              (RectF{g.posBar.left + third + 1, g.posBar.top + 1, g.posBar.left + 2 * third - 1, g.posBar.bottom - 1}));
    EXPECT_EQ(boxes[0]->colour, colorF(th::posbar_long.rgb, 1));
    EXPECT_EQ(boxes[1]->colour, colorF(th::posbar_plus.rgb, 1));

    panel.pnlPercent = true;
    paintBar();
    EXPECT_EQ(texts()[2], L"+1.00%");
    // A short losing at the ask.
    position(-2, 100);
    snap.ask = 100.5;
    paintBar();
    EXPECT_EQ(texts()[2], L"-0.50%");
    EXPECT_EQ(calls(DrawCall::FillRound)[0]->colour, colorF(th::posbar_short.rgb, 1));
    EXPECT_EQ(calls(DrawCall::FillRound)[1]->colour, colorF(th::posbar_minus.rgb, 1));
    panel.pnlPercent = false;
    paintBar();
    EXPECT_EQ(texts()[2], L"-1.00$");
}

TEST_F(PositionBar, UnknownResultShowsADashOnThePlusColour) {
    position(1, 100);
    snap.bid = NAN;   // a long closes at the bid
    paintBar();
    EXPECT_EQ(texts()[2], L"—");
    EXPECT_EQ(calls(DrawCall::FillRound)[1]->colour, colorF(th::posbar_plus.rgb, 1));

    // A rate or an entry that is no number shows dashes, not a stray value.
    snap.bid = 101;
    snap.rate = NAN;
    paintBar();
    // The rate of NaN reaches the size only; the result is still 101 - 100 = 1.00$.
    EXPECT_EQ(texts(), (std::vector<std::wstring>{L"100.00", L"—", L"1.00$"}));
    snap.rate = 1;
    // In this mode an infinite entry is used as the reference as it stands, so the size becomes a
    // dash; a NaN entry would give way to the mid price, as the next test shows.
    panel.avgMode = 1;
    position(1, INFINITY);
    paintBar();
    EXPECT_EQ(texts(), (std::vector<std::wstring>{L"—", L"—", L"—"}));
}

// The size is the quantity of 2 times a reference price. The mid of 100 and 100.02 is 100.01,
// hence 200$, while an entry of -5 gives -10$. With neither an entry nor a mid the size reads 0$.
// The size is written with the long minus sign and the entry with a plain hyphen, so the expected
// texts differ on purpose.
TEST_F(PositionBar, SizeByTheReferencePriceRule) {
    struct Case {
        int avgMode;
        double entry, bid, ask;
        std::wstring entryText, size;
    };
    const Case cases[] = {
        {1, -5, 100, 100.02, L"-5.00", L"−10$"},    // Dyn: the break-even below 0 as it is
        {0, -5, 100, 100.02, L"-5.00", L"200$"},    // otherwise the mid
        {0, NAN, 100, 100.02, L"—", L"200$"},
        {1, NAN, 100, 100.02, L"—", L"200$"},
        {0, -5, NAN, 100.02, L"-5.00", L"−10$"},    // a side missing: the entry
        {0, NAN, NAN, 100.02, L"—", L"0$"},
        {0, 50, 100, 100.02, L"50.00", L"100$"},    // a positive entry
    };
    for (const Case& c : cases) {
        panel.avgMode = c.avgMode;
        position(2, c.entry);
        snap.bid = c.bid;
        snap.ask = c.ask;
        paintBar();
        ASSERT_EQ(texts().size(), 3u);
        EXPECT_EQ(texts()[0], c.entryText) << c.avgMode << " " << c.entry << " " << c.bid;
        EXPECT_EQ(texts()[1], c.size) << c.avgMode << " " << c.entry << " " << c.bid;
    }
}

// By default the entry takes the two decimals of the tick. With significant digits, 1.5 has one
// digit before the point, which leaves four of the five behind it.
TEST_F(PositionBar, EntryDecimalsOfTheTickOrOfTheSignificantStep) {
    position(1, 1.5);
    paintBar();
    EXPECT_EQ(texts()[0], L"1.50");
    panel.market->info.sigDigits = true;
    panel.market->info.maxDecimals = 8;
    paintBar();
    EXPECT_EQ(texts()[0], L"1.5000");   // five significant digits
}

// The stale entry of 100 must not matter once the quantity is 0. A single recorded call means that
// not even a clip is set. The tiny bar then drops the background as well, although a position is
// open.
TEST_F(PositionBar, FlatShowsTheBackgroundOnlyAndALowBarNothing) {
    position(0, 100);
    paintBar();
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].kind, DrawCall::Fill);
    EXPECT_EQ(rec.calls[0].rect, g.posBar);
    EXPECT_EQ(rec.calls[0].colour, colorF(th::posbar_bg.rgb, 1));
    panel.posBar = 0.05f;
    layOut();
    position(1, 100);
    paintBar();
    EXPECT_TRUE(rec.calls.empty());
}

// The colour bands are tested at their edges: 299 is fast, 300 to 699 is middle and 700 is slow. A
// box is a third of the strip, at most 44 px, with 1 px kept free on each side.
TEST_F(PriceLines, ResponseTimeBoxesByTheirColourBands) {
    const RectF& s = g.infoStrip;
    const float w = std::min(44.0f, (s.right - s.left) / 3);
    struct Case {
        std::vector<int> ms;
        std::vector<ThemeColor> colours;
    };
    const Case cases[] = {
        {{299, 300, 699}, {th::ping_fast, th::ping_mid, th::ping_mid}},
        {{700, 5, 6, 7}, {th::ping_slow, th::ping_fast, th::ping_fast}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        acc.ms = c.ms;
        rec.calls.clear();
        drawInfoStrip(win, g, panel);
        ASSERT_FALSE(rec.calls.empty());
        EXPECT_EQ(rec.calls[0].rect, s);
        EXPECT_EQ(rec.calls[0].colour, colorF(th::time_row.rgb, 1));
        const auto boxes = calls(DrawCall::FillRound);
        ASSERT_EQ(boxes.size(), c.colours.size());
        for (std::size_t k = 0; k < boxes.size(); ++k) {
            EXPECT_EQ(boxes[k]->colour, colorF(c.colours[k].rgb, 1)) << c.ms[k];
            const float left = s.left + 2 + static_cast<float>(k) * w;
            EXPECT_EQ(boxes[k]->rect, (RectF{left + 1, s.top + 1, left + w - 1, s.bottom - 1}));
            EXPECT_EQ(boxes[k]->radius, 2);
        }
        std::vector<std::wstring> want;
        // Counted by the colours and not by the times, so in the second case the fourth time, 7,
        // is expected to be missing.
        for (std::size_t k = 0; k < c.colours.size(); ++k) want.push_back(std::to_wstring(c.ms[k]));
        EXPECT_EQ(rec.texts(), want);
    }
    // Without a market: the strip alone.
    panel.market.reset();
    rec.calls.clear();
    drawInfoStrip(win, g, panel);
    EXPECT_EQ(rec.calls.size(), 1u);
}

}  // namespace
