#include "ladder/ladder_draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "recording_acc.h"

#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "ladder/ladder_geom.h"
#include "ladder/ladder_orders.h"
#include "ladder/ladder_paint_rig.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/pos_guards.h"
#include "ladder/pos_view.h"
#include "settings/lad_cfg.h"
#include "settings/settings_values.h"
#include "ui/recording_canvas.h"
#include "ui/text_formats.h"
#include "ui/theme_palette.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

namespace {

// A ladder of 300 x 400 px (body 22..400, 34 rows of 11 px) on a USDT
// futures market of the given tick.
class Ladder : public PaintRig {
protected:
    RecordingAcc acc;
    Panel panel;
    // Each test starts far beyond the last one's notices (the ladder keeps
    // them for the process).
    std::uint64_t tickMs = nextStart();
    std::vector<int> tones;

    void SetUp() override {
        PaintRig::SetUp();
        applyTheme();
        ladderTickHook = [] { return now(); };
        clock() = &tickMs;
        posViewClock = [this] { return static_cast<std::int64_t>(tickMs); };
        setAccounts({&acc, &acc, &acc});
        setLiveAccountExists(false);
        ladApplied.clear();
        ++ladGeneration;
        ladderDrawHooks().playTone = [this](int level) { tones.push_back(level); };
        panel.id = 11;
        panel.rowHeight = 11;
        bindBtcUsdt(panel);
        panel.market->state = 1;
    }
    void TearDown() override {
        setAccounts({});
        posViewClock = nullptr;
        ladderTickHook = nullptr;
        ladderDrawHooks().playTone = nullptr;
        ladApplied.clear();
        ++ladGeneration;
        PaintRig::TearDown();
    }
    static std::uint64_t*& clock() {
        static std::uint64_t* c = nullptr;
        return c;
    }
    static std::uint64_t now() { return *clock(); }
    static std::uint64_t nextStart() {
        static std::uint64_t start = 0;
        return start += 100000000;
    }

    void book(std::vector<std::pair<double, double>> bids, std::vector<std::pair<double, double>> asks) {
        std::lock_guard<std::mutex> lock(panel.market->mu);
        panel.market->bids.clear();
        panel.market->asks.clear();
        for (auto [p, q] : bids) panel.market->bids[p] = q;
        for (auto [p, q] : asks) panel.market->asks[p] = q;
    }
    void setting(const char* key, double v) {
        ladApplied["*"][key] = v;
        ++ladGeneration;
    }
    LadderGeom geom() {
        LadderGeom g;
        ladderGeometry(g, 0, 0, 300, 400, panel, panel.market ? panel.market->info.tick : tickUnknown);
        return g;
    }
    LadderSnap snap() {
        LadderSnap s;
        takeLadderSnap(geom(), panel, s);
        return s;
    }
    void paint() {
        rec.calls.clear();
        panel.ordersAt = 0;
        panel.posAt = 0;
        drawLadder(win, 0, 0, 300, 400, panel);
    }
    // The plain fills in a theme colour, at any opacity.
    std::vector<const DrawCall*> fillsIn(ThemeColor c) const { return tinted(DrawCall::Fill, c); }
    // Index of a row number in the snapshot.
    static double usd(const std::vector<double>& v, const LadderSnap& s, std::int64_t row) {
        const std::int64_t j = s.top - row;
        return j >= 0 && j < s.rows ? v[static_cast<std::size_t>(j)] : -1;
    }
};

TEST_F(Ladder, BookLevelsFallIntoRowsByFloorForBidsAndCeilingForAsks) {
    struct Case {
        double tick;
        int compression;
        std::vector<std::pair<double, double>> bids, asks;
        std::int64_t bidRow, askRow;
        double bidUsd, askUsd;
    };
    const Case cases[] = {
        // A row step of 0.05: 99.97 and 99.99 share row 1999, 100.01 and 100.04 row 2001.
        {0.01, 5, {{99.99, 1}, {99.97, 1}}, {{100.01, 1}, {100.04, 1}}, 1999, 2001, 199.96, 200.05},
        {0.01, 1, {{100.0, 1}, {99.99, 1}}, {{100.02, 1}}, 10000, 10002, 100.0, 100.02},
        // 0.29 / 0.01 is a hair below 29 and 0.07 / 0.01 a hair above 7.
        {0.01, 1, {{0.29, 100}}, {{0.30, 100}}, 29, 30, 29, 30},
        {0.01, 1, {{0.06, 100}}, {{0.07, 100}}, 6, 7, 6, 7},
    };
    for (const Case& c : cases) {
        panel.market->info.tick = c.tick;
        panel.compression = c.compression;
        panel.centre = NAN;
        book(c.bids, c.asks);
        const LadderSnap s = snap();
        EXPECT_EQ(s.bidRow, c.bidRow) << c.bids.front().first;
        EXPECT_EQ(s.askRow, c.askRow) << c.asks.front().first;
        EXPECT_NEAR(usd(s.bidUsd, s, c.bidRow), c.bidUsd, 1e-6);
        EXPECT_NEAR(usd(s.askUsd, s, c.askRow), c.askUsd, 1e-6);
        EXPECT_EQ(s.rows, 34);
        // The centre's row sits in the middle of the body.
        EXPECT_EQ(s.top - std::llround(panel.centre / s.step), 17);
    }
}

TEST_F(Ladder, OnlyTheNewestTradesAreCopiedNewestFirst) {
    std::vector<Trade> tape;
    for (int i = 0; i < 1600; ++i) tape.push_back({100.0 + i * 0.01, 1, i % 2 == 0, 1000 + i});
    panel.market->addTrades(tape);
    const LadderSnap s = snap();
    ASSERT_EQ(s.trades.size(), 1500u);
    EXPECT_EQ(s.trades.front().timeMs, 1000 + 1599);
    EXPECT_EQ(s.trades.back().timeMs, 1000 + 100);
    // Without a book the centre comes from the last trade.
    EXPECT_DOUBLE_EQ(panel.centre, 100.0 + 1599 * 0.01);
}

TEST_F(Ladder, WaitsForTheFirstPriceThenDrawsRows) {
    paint();
    EXPECT_TRUE(drew(L"ожидание данных…"));
    EXPECT_FALSE(drew(L"100.00"));
    panel.market->state = -1;
    panel.market->status = L"подключение отключено";
    paint();
    EXPECT_TRUE(drew(L"подключение отключено"));

    panel.market->state = 1;
    book({{100.0, 2}}, {{100.01, 1}});
    // The first paint with a price lays the columns out at the width its
    // centre's price needs, so the next paint draws every text in the same
    // box (a text in another box is laid out anew).
    paint();
    const auto texts = [this] {
        std::vector<std::pair<std::wstring, RectF>> v;
        for (const DrawCall& c : rec.calls)
            if (c.kind == DrawCall::Text) v.emplace_back(c.text, c.rect);
        return v;
    };
    const auto first = texts();
    paint();
    EXPECT_EQ(texts(), first);
    EXPECT_FALSE(drew(L"ожидание данных…"));
    EXPECT_TRUE(drew(L"100.00"));
    EXPECT_TRUE(drew(L"100.01"));
    EXPECT_TRUE(drew(L"200"));   // 2 x 100 dollars in the bid row
    // The best rows: their book cells and price cells in the best colours.
    const LadderGeom g = geom();
    ASSERT_FALSE(fillsIn(th::best_bid).empty());
    ASSERT_FALSE(fillsIn(th::price_best_ask).empty());
    const DrawCall* bidCell = fillsIn(th::best_bid).front();
    EXPECT_EQ(bidCell->rect.left, g.bookCol.left);
    EXPECT_EQ(bidCell->rect.right, g.bookCol.right);
}

TEST_F(Ladder, LargeRowsAreMarkedByTheChosenRule) {
    LadderSnap s;
    s.rows = 10;
    s.bidUsd.assign(10, 0);
    s.askUsd.assign(10, 0);
    const double v[7] = {700, 600, 500, 400, 300, 200, 100};
    for (int i = 0; i < 7; ++i) s.bidUsd[static_cast<std::size_t>(i)] = v[i];

    // The N-th largest: with 7 rows and N 10 none is big, the five largest are huge.
    LadderMarks k = ladderMarks(s, 1, 10, 1, 0, 0, 0, NAN);
    EXPECT_EQ(k.big, 1e300);
    EXPECT_EQ(k.huge, 300);
    EXPECT_EQ(k.giant, 1e300);
    EXPECT_EQ(k.scale, 700);
    // Means: 400 on average.
    k = ladderMarks(s, 0, 10, 1, 0, 0, 0, 2);
    EXPECT_DOUBLE_EQ(k.big, 1000);
    EXPECT_DOUBLE_EQ(k.huge, 2000);
    EXPECT_DOUBLE_EQ(k.giant, 4000);
    EXPECT_EQ(k.scale, 1400);   // the fill factor stretches the scale
    // Fixed dollars, and an empty book whose marks are never reached.
    k = ladderMarks(s, 2, 10, 1, 5000, 9000, 20000, NAN);
    EXPECT_EQ(k.big, 5000);
    EXPECT_EQ(k.huge, 9000);
    EXPECT_EQ(k.scale, 20000);
    s.bidUsd.assign(10, 0);
    k = ladderMarks(s, 0, 10, 1, 0, 0, 0, NAN);
    EXPECT_GT(k.big, 1e299);
}

TEST_F(Ladder, ATinyRowStillShowsATwoPixelBar) {
    setting("fillMode", 2);
    setting("fullUsd", 100000);
    book({{100.0, 1}}, {{100.01, 1}});   // 100 dollars: 0.1 % of the scale
    paint();
    paint();
    const LadderGeom g = geom();
    bool twoPx = false;
    for (const DrawCall* c : fillsIn(th::bid_bar))
        twoPx |= c->rect.left == g.bookCol.left && c->rect.right - c->rect.left == 2;
    EXPECT_TRUE(twoPx);
}

TEST_F(Ladder, ALargeVolumeIsNoticedOncePerMinuteAndLevel) {
    setting("notify1", 1);
    setting("notify2", 1);
    // Eight quiet rows and one of 10000 dollars: above 2.5 and 5 times the mean.
    std::vector<std::pair<double, double>> bids;
    for (int i = 0; i < 8; ++i) bids.push_back({99.99 - i * 0.01, 1});
    bids.push_back({99.90, 100});
    book(bids, {{100.0, 1}});
    const std::size_t before = appJournal.entries.size();
    paint();
    paint();
    ASSERT_EQ(tones, std::vector<int>{2});
    ASSERT_EQ(appJournal.entries.size(), before + 1);
    EXPECT_NE(appJournal.entries.back().text.find("Крупный объём 2 "), std::string::npos);
    EXPECT_NE(appJournal.entries.back().text.find("@ 99.9"), std::string::npos);

    // The same row a minute later is noticed again.
    tickMs += 60000;
    paint();
    EXPECT_EQ(tones, (std::vector<int>{2, 2}));
    // Only the first level wanted: the same row at level 1 is a new notice.
    setting("notify2", 0);
    paint();
    EXPECT_EQ(tones, (std::vector<int>{2, 2, 1}));
}

TEST_F(Ladder, AutomaticCentringFollowsTheMiddleNearTheEdges) {
    setting("autoScroll", 1);
    book({{100.0, 1}}, {{100.01, 1}});
    panel.centre = 100.15;   // the middle 15 rows below the centre: 2 rows above the bottom
    paint();
    EXPECT_DOUBLE_EQ(panel.centre, 100.005);
    panel.centre = 100.05;   // 5 rows off: stays
    paint();
    EXPECT_DOUBLE_EQ(panel.centre, 100.05);
}

TEST_F(Ladder, APositionColoursItsPriceCellsAndDrawsItsEntryLine) {
    acc.posQty = 1;
    acc.posEntry = 99.95;
    book({{100.0, 1}}, {{100.01, 1}});
    paint();
    // Rows 9995..9999 between entry and best bid (the best row itself excluded).
    EXPECT_EQ(fillsIn(th::pos_win).size(), 5u);
    bool entry = false;
    for (const DrawCall& c : rec.calls)
        entry |= c.kind == DrawCall::Line && c.width == 2 && c.colour == colorF(th::entry_long.rgb, 1);
    EXPECT_TRUE(entry);
    EXPECT_GT(panel.posBar, 0);
    // A losing short.
    acc.posQty = -1;
    paint();
    EXPECT_EQ(fillsIn(th::pos_loss).size(), 5u);   // 9995..10001 without both best rows
}

TEST_F(Ladder, APanelWithoutAMarketShowsItsFrameAndButtonsOnly) {
    panel.market.reset();
    paint();
    const LadderGeom g = geom();
    ASSERT_FALSE(fillsIn(th::lad).empty());
    EXPECT_EQ(fillsIn(th::lad).front()->rect, g.body);
    EXPECT_FALSE(fillsIn(th::price_bg).empty());
    EXPECT_FALSE(fillsIn(th::time_row).empty());
    EXPECT_FALSE(drew(L"ожидание данных…"));
    EXPECT_TRUE(drew(L"⚙"));
}

TEST_F(Ladder, BadViewValuesAndBadDataAreDrawnWithDefaultsOrLeftOut) {
    book({{100.0, 1}, {NAN, 1}, {99.0, NAN}}, {{100.01, 1}});
    panel.market->addTrades({{NAN, 1, true, 1}, {100.0, NAN, false, 2}, {100.0, 1, true, 3}});
    const float heights[] = {0, NAN, -5, 11};
    for (float h : heights) {
        panel.rowHeight = h;
        panel.compression = 0;
        panel.centre = NAN;
        paint();
        EXPECT_TRUE(drew(L"100.00")) << h;
    }
    panel.market->info.tick = 0;
    panel.centre = NAN;
    paint();
    EXPECT_TRUE(drew(L"ожидание данных…"));
    panel.market->info.tick = 0.01;
    book({}, {});
    panel.market->tape.clear();
    panel.centre = NAN;
    paint();
    EXPECT_TRUE(drew(L"ожидание данных…"));
}

// The guards run from the main tick (positionGuardsStep): a painter that ran
// them left a hidden tab or a minimised window without its stop after a fill.
TEST_F(Ladder, PaintingLeavesThePositionGuardsToTheTick) {
    guardsRestart();
    setting("slPct", 2);
    setting("fillSound", 1);
    book({{100.0, 1}}, {{100.02, 1}});
    acc.posQty = 0;
    paint();
    acc.posQty = 1;
    acc.posEntry = 100;
    paint();
    paint();
    EXPECT_TRUE(acc.calls.empty());
    EXPECT_TRUE(tones.empty());
    EXPECT_TRUE(lastPos.empty());
    guardsRestart();
}

}  // namespace
