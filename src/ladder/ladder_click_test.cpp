/*
 * Drives clickLadder, panelInputApply and priceAlertsCrossed on a small BTCUSDT ladder and checks
 * the resulting account calls, journal lines, panel fields and input boxes. Recording accounts
 * stand in the live, demo and replay slots, so a test sees both what was sent and which account
 * received it; a few tests put a DemoAcc or LiveAcc there to follow an order to its end. Clicks
 * are aimed through the geometry that clickLadder itself computes, which keeps the tests
 * independent of pixel positions. Much of the state involved is global, so the fixture saves it on
 * construction and restores or clears it in TearDown.
 */
#include "ladder/ladder_click.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "journal_lines.h"
#include "recording_acc.h"
#include "replay_mark.h"
#include "scripted_venue.h"
#include "stored_keys.h"
#include "accounts/conns.h"
#include "accounts/demo_acc.h"
#include "accounts/fast_model.h"
#include "accounts/live_acc.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "ladder/ladder_buttons.h"
#include "ladder/ladder_geom.h"
#include "ladder/ladder_lines.h"
#include "ladder/ladder_orders.h"
#include "ladder/ladder_paint_rig.h"
#include "ladder/order_drag.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "settings/lad_cfg.h"
#include "settings/lad_dlg.h"
#include "settings/state_files.h"
#include "ui/input_box.h"
#include "ui/text_field.h"

namespace {

// Records whether the one-shot marketable flag was set at each limit call,
// and each move and moveMany as one line.
struct FlagAcc : RecordingAcc {
    // What isLive reports, and thereby whether a crossing click becomes a marketable limit or a
    // market order.
    bool live = false;
    std::vector<bool> marketable;
    bool isLive() const override { return live; }
    void limit(const SymbolInfo& s, bool buy, double price, double qty, Reduce r) override {
        // Notes the flag and clears it, so a test can tell that it was set for this very call and
        // did not stay behind for the next one.
        marketable.push_back(nextMarketable);
        nextMarketable = false;
        RecordingAcc::limit(s, buy, price, qty, r);
    }
    void move(const SymbolInfo& s, bool buy, double from, double to, double qty, Reduce r) override {
        calls.push_back("move " + s.key() + moveText({buy, from, to, qty, r}));
    }
    void moveMany(const SymbolInfo& s, const std::vector<Move>& items) override {
        // One line for the whole batch, so a moveMany cannot be mistaken for several single moves.
        std::string line = "moveMany " + s.key();
        for (const Move& m : items) line += moveText(m);
        calls.push_back(line);
    }
    static std::string moveText(const Move& m) {
        char buf[160];
        // %.8g drops trailing zeros, which is why expected lines read "100" rather than "100.00".
        std::snprintf(buf, sizeof buf, " %s %.8g -> %.8g x %.8g%s", m.buy ? "buy" : "sell", m.from, m.to, m.qty,
                      m.reduce == Reduce::Yes ? " reduce" : "");
        return buf;
    }
};

enum class Kind { Demo, Live, Replay };

constexpr float panelRight = 400, panelBottom = 600;

// Fixture with one centred ladder on market 0 and three recording accounts. By default no live
// account exists and the panel is no replay, so clicks land on the demo account until serveBy
// changes that.
class LadderClick : public PaintRig {
protected:
    FlagAcc live, demo, retro;
    StoredKeys keys{"BINANCE"};
    // These copies are taken by member initialisers, before SetUp replaces the connections, so
    // they hold the state from outside the test.
    std::vector<Conn> savedConns = conns;
    LadCfg savedLad = ladApplied;
    Panel* panel = nullptr;
    // The clickMode hook reads this at each click, so a test can switch modes halfway; -1 means
    // that no mode is held.
    int mode = -1;
    std::vector<std::int32_t> settingsPages;
    std::map<std::string, PanelMemo, std::less<>> savedMemos = panelMemos;

    void SetUp() override {
        PaintRig::SetUp();
        live.live = true;
        setAccounts({&live, &demo, &retro});
        conns.clear();
        Conn c;
        c.exch = 0;
        c.enabled = true;
        conns.push_back(c);
        // The hooks capture this fixture, so TearDown must reset them before it is destroyed.
        ladderClickHooks().clickMode = [this](std::int32_t) { return mode; };
        ladderClickHooks().settingsOpen = [this](std::int32_t page) { settingsPages.push_back(page); };
        clearJournal();
        // Bid 100.00 and ask 100.01 are the book behind most expected values below, with a mid of
        // 100.005.
        panel = &ladder(100.00, 100.01);
    }
    void TearDown() override {
        ladderClickHooks() = LadderClickHooks{};
        ladderButtonHooks() = LadderButtonHooks{};
        // The account pointers refer to members of this fixture and would dangle after it.
        setAccounts({});
        setLiveAccountExists(false);
        conns = savedConns;
        ladApplied = savedLad;
        panelMemos = savedMemos;
        ++ladGeneration;
        alertLevels.clear();
        recordedKeys.clear();
        orderLabelHits.clear();
        // Ends a drag that a failed test may have left held, which would otherwise reach into the
        // next test.
        orderDragDrop();
        {
            std::lock_guard lock(pendingSyncPriceMu);
            pendingSyncPrice.clear();
        }
        inputBoxClose();
        panelRegistry.clear();
        clearJournal();
        PaintRig::TearDown();
    }

    // "text|quiet|key" of every journal entry, oldest first.
    static std::vector<std::string> journal() { return journalLines(JournalFlag::quiet); }

    // A centred BTCUSDT ladder on the Binance futures market, 100 $ active.
    Panel& ladder(double bid, double ask) {
        auto p = std::make_unique<Panel>();
        p->id = panelIdCounter++;
        bindBtcUsdt(*p);
        // The market must be set before the key is built, because the key carries its prefix, as
        // in BNF:BTCUSDT.
        p->market->info.market = 0;
        p->key = p->market->info.key();
        // A price of 0 or less leaves that side of the book empty.
        if (bid > 0) p->market->bids[bid] = 1;
        if (ask > 0) p->market->asks[ask] = 1;
        p->centre = 100.00;
        p->volumeIndex = 1;
        // The reference is taken before the pointer moves into the registry. It stays valid until
        // the registry is cleared in TearDown.
        Panel& ref = *p;
        panelRegistry[ref.id] = std::move(p);
        return ref;
    }
    void serveBy(Kind kind) {
        setLiveAccountExists(kind == Kind::Live);
        // Sets the replay mark but does not remove it for the other kinds; a test that goes back
        // from a replay resets panel->retro itself.
        if (kind == Kind::Replay) panel->retro = replayMark();
    }
    FlagAcc& accountOf(Kind kind) { return kind == Kind::Live ? live : kind == Kind::Replay ? retro : demo; }

    LadderGeom geom() {
        LadderGeom g;
        ladderGeometry(g, 0, 0, panelRight, panelBottom, *panel);
        return g;
    }
    static float midX(const RectF& r) { return (r.left + r.right) / 2; }
    static float midY(const RectF& r) { return (r.top + r.bottom) / 2; }
    // The y of the middle of the drawn row holding price, NaN when no row does.
    float rowY(double price) {
        const LadderGeom g = geom();
        float first = NAN, last = NAN;
        // Scans the body in quarter pixels and averages the first and last hit, which gives the
        // middle of the row without repeating the row layout here. If nothing matches, both stay
        // NaN and so does the result.
        for (float y = g.body.top; y < g.body.bottom; y += 0.25f)
            if (std::fabs(panel->priceAtY(g.body.top, g.body.bottom, y) - price) < 1e-9) {
                if (std::isnan(first)) first = y;
                last = y;
            }
        return (first + last) / 2;
    }
    int click(const RectF& r, int button) { return click(midX(r), midY(r), button); }
    int click(float x, float y, int button) {
        return clickLadder(win, 0, 0, panelRight, panelBottom, *panel, x, y, button);
    }
    int clickRow(double price, int button) {
        const float y = rowY(price);
        // Reports a price that is not on screen, since a click at a NaN position would hit nothing
        // and let a test for silence pass.
        EXPECT_FALSE(std::isnan(y)) << price;
        return click(midX(geom().bookCol), y, button);
    }
    // The panel's alert levels, each within a billionth of the expected.
    ::testing::AssertionResult levelsAre(const std::vector<double>& expected) {
        // operator[] creates an empty list for an unknown key, so a panel without levels compares
        // equal to an empty expectation.
        const std::vector<double>& got = alertLevels[panel->key];
        std::string text;
        for (double v : got) text += " " + std::to_string(v);
        if (got.size() != expected.size()) return ::testing::AssertionFailure() << "levels:" << text;
        for (std::size_t i = 0; i < got.size(); ++i)
            if (std::fabs(got[i] - expected[i]) > 1e-9) return ::testing::AssertionFailure() << "levels:" << text;
        return ::testing::AssertionSuccess();
    }
    std::vector<std::string> allCalls() const {
        // Grouped by account rather than by time; good for checking that nothing else was sent,
        // not for the order between accounts.
        std::vector<std::string> v = live.calls;
        v.insert(v.end(), demo.calls.begin(), demo.calls.end());
        v.insert(v.end(), retro.calls.begin(), retro.calls.end());
        return v;
    }
};

using Calls = std::vector<std::string>;

// No mode: a resting limit inside the book; a crossing click is a marketable
// limit on the live account and a market order on the demo and replay ones.
TEST_F(LadderClick, BookRowClicksWithoutAModeForEachAccountKind) {
    // One click and the single account call it must cause; marketable is compared for the live
    // account alone.
    struct Case {
        Kind kind;
        int button;
        double price;
        const char* call;
        bool marketable;
    };
    // The active volume is 100 $ and the step 0.001: 100 / 100.01 = 0.9999 gives 0.999, 100 /
    // 99.80 = 1.00200 gives 1.002, and at 100.00 it is exactly 1. Clicks at the best price itself
    // already count as crossing: a buy at 100.01 or a sell at 100.00.
    const Case cases[] = {
        {Kind::Live, clickLeft, 100.01, "limit BNF:BTCUSDT buy 100.01 x 0.999", true},
        {Kind::Demo, clickLeft, 100.01, "market BNF:BTCUSDT buy 100.01 x 0.999", false},
        {Kind::Replay, clickLeft, 100.01, "market BNF:BTCUSDT buy 100.01 x 0.999", false},
        {Kind::Live, clickLeft, 100.05, "limit BNF:BTCUSDT buy 100.05 x 0.999", true},   // sized at the ask
        {Kind::Demo, clickLeft, 100.05, "market BNF:BTCUSDT buy 100.01 x 0.999", false},
        {Kind::Live, clickLeft, 100.00, "limit BNF:BTCUSDT buy 100 x 1", false},
        {Kind::Demo, clickLeft, 100.00, "limit BNF:BTCUSDT buy 100 x 1", false},
        {Kind::Replay, clickLeft, 99.80, "limit BNF:BTCUSDT buy 99.8 x 1.002", false},
        {Kind::Live, clickRight, 100.00, "limit BNF:BTCUSDT sell 100 x 1", true},
        {Kind::Demo, clickRight, 100.00, "market BNF:BTCUSDT sell 100 x 1", false},
        {Kind::Live, clickRight, 99.95, "limit BNF:BTCUSDT sell 99.95 x 1", true},
        {Kind::Demo, clickRight, 100.01, "limit BNF:BTCUSDT sell 100.01 x 0.999", false},
        {Kind::Live, clickRight, 100.01, "limit BNF:BTCUSDT sell 100.01 x 0.999", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " " + std::to_string(c.button) + " " +
                     std::to_string(c.price));
        live.calls.clear();
        live.marketable.clear();
        demo.calls.clear();
        retro.calls.clear();
        // serveBy does not take the replay mark off, so a case after a replay one would still go
        // to the replay account.
        panel->retro.reset();
        serveBy(c.kind);
        EXPECT_EQ(clickRow(c.price, c.button), 1);
        FlagAcc& acc = accountOf(c.kind);
        EXPECT_EQ(acc.calls, Calls{c.call});
        // Exactly one call over the three accounts: the right account got it and the other two
        // stayed silent.
        EXPECT_EQ(allCalls().size(), 1u);
        if (c.kind == Kind::Live) {
            EXPECT_EQ(live.marketable, std::vector<bool>{c.marketable});
        }
        // The one-shot flag must be used up, or the next resting limit would go out as marketable.
        EXPECT_FALSE(acc.nextMarketable);
    }
}

// The price column is a price row too; the cluster column is not.
TEST_F(LadderClick, PriceColumnClicksPlaceOrdersAndOtherColumnsDoNot) {
    // The same y serves both columns, so the different outcome comes from the column and not from
    // the row.
    const float y = rowY(100.00);
    click(midX(geom().priceCol), y, clickLeft);
    EXPECT_EQ(demo.calls, Calls{"limit BNF:BTCUSDT buy 100 x 1"});
    demo.calls.clear();
    click(midX(geom().clusterCol), y, clickLeft);
    click(midX(geom().clusterCol), y, clickMiddle);
    EXPECT_TRUE(demo.calls.empty());
}

// A middle click cancels the whole row, stops included, whatever the mode.
TEST_F(LadderClick, MiddleClickCancelsEveryOrderOfTheRow) {
    // Rows are now 0.05 high, so the row at 100 reaches 0.025 to either side. The tiny padding of
    // the upper bound does not show in the recorded text.
    panel->compression = 5;
    for (int m : {-1, 30, 38}) {
        mode = m;
        demo.calls.clear();
        clickRow(100.00, clickMiddle);
        EXPECT_EQ(demo.calls, Calls{"cancelRange BNF:BTCUSDT 99.975 100.025"}) << m;
    }
    // Mode 38 was among those tried; its middle click must cancel and not set an alert.
    EXPECT_TRUE(alertLevels[panel->key].empty());
}

// Rows at or below 0 exist on a cheap coin at a high compression: a click on
// one sends nothing, as a click while a best price is unknown.
TEST_F(LadderClick, RowsAtOrBelowZeroAndAnUnknownBookSendNothing) {
    // With the centre at 0.02 and one tick per row, the lower rows of the ladder run through 0
    // into negative prices.
    panel->market->bids = {{0.02, 1}};
    panel->market->asks = {{0.03, 1}};
    panel->centre = 0.02;
    panel->compression = 1;
    const LadderGeom g = geom();
    float zero = rowY(0), below = rowY(-0.05);
    // Both rows must really be drawn, or the clicks below would test nothing.
    ASSERT_FALSE(std::isnan(zero));
    ASSERT_FALSE(std::isnan(below));
    for (const Kind kind : {Kind::Demo, Kind::Live})
        for (int button : {clickLeft, clickRight, clickMiddle})
            for (float y : {zero, below}) {
                serveBy(kind);
                click(midX(g.bookCol), y, button);
            }
    EXPECT_EQ(allCalls(), Calls{});
    // Checked separately because the live account notes the flag at each limit call, whatever the
    // recorded lines say.
    EXPECT_TRUE(live.marketable.empty());

    // The row just above 0 still trades.
    serveBy(Kind::Demo);
    clickRow(0.01, clickLeft);
    // 0.01 lies below the ask of 0.03, so the order rests, and 100 $ / 0.01 gives 10000.
    EXPECT_EQ(demo.calls, Calls{"limit BNF:BTCUSDT buy 0.01 x 10000"});
    demo.calls.clear();

    panel->market->bids.clear();
    panel->market->asks.clear();
    // With both sides empty and the last price 0 the best prices are unknown, and priceClick
    // returns before even a middle click can cancel.
    panel->market->info.lastPrice = 0;
    // Back to 100 so that the row at 100.00 is drawn again and clickRow can find it.
    panel->centre = 100;
    for (int button : {clickLeft, clickRight, clickMiddle}) clickRow(100.00, button);
    EXPECT_EQ(demo.calls, Calls{});

    // No centre: the ladder is not laid out yet.
    panel->market->bids = {{100.00, 1}};
    panel->market->asks = {{100.01, 1}};
    // Taken while the centre is still valid, since rows have no price without one.
    const float y = rowY(100.00);
    panel->centre = NAN;
    click(midX(g.bookCol), y, clickLeft);
    EXPECT_EQ(demo.calls, Calls{});
}

TEST_F(LadderClick, StopModeNeedsTheFarSideOfTheBook) {
    mode = 30;
    // A buy stop above the ask and a sell stop below the bid are accepted, sized at the clicked
    // row: 100 / 100.05 gives 0.999.
    clickRow(100.05, clickLeft);
    clickRow(99.95, clickRight);
    EXPECT_EQ(demo.calls, (Calls{"stop BNF:BTCUSDT buy 100.05 x 0.999", "stop BNF:BTCUSDT sell 99.95 x 1"}));
    demo.calls.clear();
    // Exactly at the ask and at the bid: the comparison is strict, so both are refused with a note
    // and no order.
    clickRow(100.01, clickLeft);
    clickRow(100.00, clickRight);
    EXPECT_EQ(demo.calls, Calls{});
    EXPECT_EQ(journal(), (std::vector<std::string>{"Стоп на покупку — выше аска|0|BNF:BTCUSDT",
                                                   "Стоп на продажу — ниже бида|0|BNF:BTCUSDT"}));
}

TEST_F(LadderClick, CloseAndAddModesWithAndWithoutAPosition) {
    // Both modes run through the same function, where the clicked side against the position's sign
    // decides, so the expectations are identical.
    for (int m : {31, 32}) {
        SCOPED_TRACE(m);
        mode = m;
        demo.calls.clear();
        clearJournal();
        demo.posQty = 0.0004;   // below half a step: flat
        clickRow(99.90, clickLeft);
        EXPECT_EQ(demo.calls, Calls{});
        EXPECT_EQ(journal(), std::vector<std::string>{"Нет позиции|0|BNF:BTCUSDT"});

        clearJournal();
        demo.posQty = 2;
        clickRow(100.10, clickRight);   // the closing side of a long
        // The closing order takes the whole position of 2 and reduces; the active volume plays no
        // part in it.
        EXPECT_EQ(demo.calls, Calls{"limit BNF:BTCUSDT sell 100.1 x 2 reduce"});
        demo.calls.clear();
        clickRow(99.90, clickLeft);     // its own side adds
        // An added order is sized from the active volume instead: 100 / 99.90 = 1.001, without the
        // reduce flag.
        EXPECT_EQ(demo.calls, Calls{"limit BNF:BTCUSDT buy 99.9 x 1.001"});
        ASSERT_FALSE(journal().empty());
        EXPECT_EQ(journal().back(), "Добор покупкой " + priceText(0.01, false, 6, 99.9) + "|1|BNF:BTCUSDT");
    }
    demo.calls.clear();
    // Mode 32 is still held from the loop. For a short the sides swap: a right click sells and so
    // adds, 100 / 100.10 giving 0.999.
    demo.posQty = -2;
    clickRow(100.10, clickRight);
    EXPECT_EQ(demo.calls, Calls{"limit BNF:BTCUSDT sell 100.1 x 0.999"});
    EXPECT_EQ(journal().back(), "Добор продажей " + priceText(0.01, false, 6, 100.1) + "|1|BNF:BTCUSDT");
}

TEST_F(LadderClick, WholePositionModeMovesTheStopBeyondTheBookElseTakesAll) {
    mode = 34;
    // posQty has not been set yet, so the first click finds no position.
    clickRow(99.90, clickLeft);
    EXPECT_EQ(journal(), std::vector<std::string>{"Нет позиции|0|BNF:BTCUSDT"});
    demo.posQty = 2;
    clickRow(99.80, clickRight);   // a long below the bid
    clickRow(100.00, clickLeft);   // at the bid: a take
    demo.posQty = -3;
    clickRow(100.05, clickLeft);   // a short above the ask
    clickRow(100.01, clickRight);  // at the ask: a take
    // The stop-loss calls carry the mid 100.005 as their last value. The takes use the full
    // quantities 2 and 3 and the side opposite to the position, whichever mouse button was
    // pressed: the first is a left click that sells.
    EXPECT_EQ(demo.calls, (Calls{"positionSl BNF:BTCUSDT 99.8 100.005", "limit BNF:BTCUSDT sell 100 x 2 reduce",
                                 "positionSl BNF:BTCUSDT 100.05 100.005", "limit BNF:BTCUSDT buy 100.01 x 3 reduce"}));
    EXPECT_EQ(journal().back(), "Тейк " + priceText(0.01, false, 6, 100.01) + " — на всю позицию|1|BNF:BTCUSDT");
}

// A click within half a row of an alert removes it instead of adding another.
TEST_F(LadderClick, AlertModeAddsAndRemovesLevels) {
    mode = 38;
    panel->compression = 5;
    // A level far from the clicks, which must survive both adding and removing.
    alertLevels[panel->key] = {120.0};
    clickRow(100.00, clickLeft);
    // One row apart, 0.05, is more than half a row, so the second click adds a level; the mouse
    // button makes no difference in this mode.
    clickRow(100.05, clickRight);
    ASSERT_TRUE(levelsAre({120.0, 100.00, 100.05}));
    alertLevels[panel->key][1] = 100.02;   // within half a row (0.025) of the row at 100
    clearJournal();
    clickRow(100.00, clickLeft);
    EXPECT_TRUE(levelsAre({120.0, 100.05}));
    EXPECT_EQ(journal(), std::vector<std::string>{"Алерт снят|1|"});
    clearJournal();
    // 0.03 is beyond the half row of 0.025, so the old level stays and the click adds its own.
    alertLevels[panel->key] = {100.03};   // 0.03 away: another level
    clickRow(100.00, clickLeft);
    EXPECT_TRUE(levelsAre({100.03, 100.00}));
    EXPECT_EQ(journal(), std::vector<std::string>{"🔔 Алерт BNF BTC/USDT @ " + priceText(0.01, false, 6, 100.0) + "|1|"});
    EXPECT_EQ(demo.calls, Calls{});
}

// The press on a label holds it; the release within 6 px of the press is
// the cancel click.
TEST_F(LadderClick, AnOrderLabelCancelsItsOrdersAtTheRelease) {
    const LadderGeom g = geom();
    // Labels stand left of the book column on their rows.
    const float stopY = rowY(100.05), limitY = rowY(99.90);
    // Label rectangles are set by hand, 38 px wide and 10 px high around the middle of their rows.
    const RectF stopLabel{g.bookCol.left - 40, stopY - 5, g.bookCol.left - 2, stopY + 5};
    const RectF limitLabel{g.bookCol.left - 40, limitY - 5, g.bookCol.left - 2, limitY + 5};
    // The first entry covers the same spot but belongs to another panel id; matching it would
    // cancel around 50 instead of 100.05.
    orderLabelHits = {{panel->id + 1, stopLabel, 50.0, false},
                      {panel->id, stopLabel, 100.05, true},
                      {panel->id, limitLabel, 99.90, false}};
    click(stopLabel, clickLeft);
    EXPECT_TRUE(orderDragHeld());
    EXPECT_EQ(demo.calls, Calls{});   // nothing at the press
    // 4 px on both axes is about 5.7 px from the press, still a click.
    orderDragRelease(0, 0, panelRight, panelBottom, *panel, midX(stopLabel) + 4, midY(stopLabel) + 4);
    EXPECT_FALSE(orderDragHeld());
    click(limitLabel, clickLeft);
    // Exactly 6 px is the limit and still counts as a click.
    orderDragRelease(0, 0, panelRight, panelBottom, *panel, midX(limitLabel) - 6, midY(limitLabel));
    // The cancel reaches half a tick, 0.005, to either side of the label's price, and the stop
    // label asks for stops.
    EXPECT_EQ(demo.calls, (Calls{"cancelRange BNF:BTCUSDT 100.045 100.055 stops",
                                 "cancelRange BNF:BTCUSDT 99.895 99.905"}));
    demo.calls.clear();
    click(limitLabel, clickRight);   // a right click is the tape's align menu
    EXPECT_FALSE(orderDragHeld());
    EXPECT_EQ(demo.calls, Calls{});
    // The press was not taken by the label, so the click went on to the tape column beneath it,
    // which opens box kind 7.
    EXPECT_EQ(inputBox.kind, 7);
}

// A press that travels farther than 6 px is a drag: its release over the rows
// moves the label's orders by the rows between press and release, with one
// move (moveMany for a label of several orders); a stop, a limit that would
// fill at once and a release off the rows move nothing.
TEST_F(LadderClick, ADraggedLabelMovesItsOrdersToTheRowOfTheRelease) {
    // Builds an order as a label carries it; the same id does for all of them because the recorded
    // lines do not show ids.
    const auto limit = [](bool buy, double price, double qty, bool reduce = false) {
        UOrder o;
        o.id = "7";
        o.buy = buy;
        o.price = price;
        o.qty = qty;
        o.reduce = reduce;
        return o;
    };
    UOrder stop = limit(false, 99.95, 1);
    stop.stop = true;
    UOrder whole = limit(false, 99.95, 1);
    // The whole-position stop-loss is marked by both flags and must be refused like a plain stop.
    whole.stop = whole.whole = true;
    const std::string buyRefused = "Перенос покупки — только ниже аска|0|BNF:BTCUSDT";
    const std::string sellRefused = "Перенос продажи — только выше бида|0|BNF:BTCUSDT";
    const std::string stopRefused =
        "Стоп перетаскиванием не переносится — снимите его и поставьте заново|0|BNF:BTCUSDT";
    struct Case {
        const char* what;
        std::vector<UOrder> orders;
        double releaseRow;        // the price of the row released on
        float via;                // px the mouse goes sideways on the way (0: straight)
        Calls calls;
        std::vector<std::string> journal;
    };
    // Targets are judged against the bid of 100.00 and the ask of 100.01: a buy may go up to
    // 100.00, while 100.01 would fill at once and is refused. Refused moves leave one journal line
    // and no call.
    const Case cases[] = {
        {"three rows down", {limit(true, 99.90, 0.5)}, 99.87, 0, {"move BNF:BTCUSDT buy 99.9 -> 99.87 x 0.5"}, {}},
        {"up to just under the ask", {limit(true, 99.90, 1, true)}, 100.00, 0,
         {"move BNF:BTCUSDT buy 99.9 -> 100 x 1 reduce"}, {}},
        {"a sell up", {limit(false, 100.05, 2)}, 100.10, 0, {"move BNF:BTCUSDT sell 100.05 -> 100.1 x 2"}, {}},
        {"two orders of one label", {limit(true, 99.90, 1), limit(true, 99.90, 3)}, 99.80, 0,
         {"moveMany BNF:BTCUSDT buy 99.9 -> 99.8 x 1 buy 99.9 -> 99.8 x 3"}, {}},
        {"away and back to its own row", {limit(true, 99.90, 1)}, 99.90, 30, {}, {}},
        {"a buy onto the ask", {limit(true, 99.90, 1)}, 100.01, 0, {}, {buyRefused}},
        {"a buy above the ask", {limit(true, 99.90, 1)}, 100.05, 0, {}, {buyRefused}},
        {"a sell onto the bid", {limit(false, 100.05, 1)}, 100.00, 0, {}, {sellRefused}},
        {"a stop", {stop}, 99.90, 0, {}, {stopRefused}},
        {"the whole-position stop-loss", {whole}, 99.90, 0, {}, {stopRefused}},
    };
    const LadderGeom g = geom();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        demo.calls.clear();
        clearJournal();
        const UOrder& first = c.orders.front();
        const float y = rowY(first.price);
        const RectF r{g.bookCol.left - 40, y - 5, g.bookCol.left - 2, y + 5};
        // The hit repeats price, stop and side of the first order and carries the full list, from
        // which the move takes quantities and reduce flags.
        orderLabelHits = {{panel->id, r, first.price, first.stop, first.buy, c.orders}};
        click(r, clickLeft);
        ASSERT_TRUE(orderDragHeld());
        // With via at 30 px the press becomes a drag although the release lands on its starting
        // row. Nothing may happen then, neither a move nor the cancel of a plain click.
        orderDragMove(midX(r) + c.via, midY(r) + 3);
        orderDragMove(midX(r) + c.via, rowY(c.releaseRow));
        orderDragRelease(0, 0, panelRight, panelBottom, *panel, midX(r), rowY(c.releaseRow));
        EXPECT_FALSE(orderDragHeld());
        EXPECT_EQ(demo.calls, c.calls);
        EXPECT_EQ(journal(), c.journal);
    }

    // Off the rows, and ended by Esc or the mouse taken away: nothing.
    demo.calls.clear();
    clearJournal();
    const float y = rowY(99.90);
    const RectF r{g.bookCol.left - 40, y - 5, g.bookCol.left - 2, y + 5};
    orderLabelHits = {{panel->id, r, 99.90, false, true, {limit(true, 99.90, 1)}}};
    click(r, clickLeft);
    orderDragMove(midX(r), rowY(99.87));
    // Released 2 px below the body, where there is no row.
    orderDragRelease(0, 0, panelRight, panelBottom, *panel, midX(r), g.body.bottom + 2);
    click(r, clickLeft);
    orderDragMove(midX(r), rowY(99.87));
    // Right height but 5 px beyond the panel's right edge.
    orderDragRelease(0, 0, panelRight, panelBottom, *panel, panelRight + 5, rowY(99.87));
    click(r, clickLeft);
    orderDragMove(midX(r), rowY(99.87));
    orderDragDrop();
    EXPECT_FALSE(orderDragHeld());
    // The drag is already dropped, so a late release must find nothing to move.
    orderDragRelease(0, 0, panelRight, panelBottom, *panel, midX(r), rowY(99.87));
    EXPECT_EQ(demo.calls, Calls{});
    EXPECT_EQ(journal(), std::vector<std::string>{});
}

// The demo account moves the dragged order itself: it rests on the new row
// with its number, and the other order at its old price stays.
TEST_F(LadderClick, OnTheDemoAccountADraggedLabelRestsOnTheNewRow) {
    DemoAcc acc;
    setAccounts({&live, &acc, &retro});
    const SymbolInfo& s = panel->market->info;
    // Two orders at the same price, a resting buy and a sell stop, to show that the move picks the
    // dragged one and not whatever rests at 99.90.
    acc.limit(s, true, 99.90, 1, Reduce::No);
    acc.stop(s, false, 99.90, 1, 100.00, Reduce::No);
    const LadderGeom g = geom();
    const float y = rowY(99.90);
    const RectF r{g.bookCol.left - 40, y - 5, g.bookCol.left - 2, y + 5};
    // The label carries just the first order, the limit, with the number the demo account gave it.
    orderLabelHits = {{panel->id, r, 99.90, false, true, {acc.orders(s).front()}}};
    click(r, clickLeft);
    orderDragMove(midX(r), rowY(99.87));
    orderDragRelease(0, 0, panelRight, panelBottom, *panel, midX(r), rowY(99.87));
    const std::vector<UOrder> left = acc.orders(s);
    ASSERT_EQ(left.size(), 2u);
    // The same number after the move: the order was changed in place and not cancelled and placed
    // anew.
    EXPECT_EQ(left[0].id, "1");
    EXPECT_DOUBLE_EQ(left[0].price, 99.87);
    EXPECT_TRUE(left[1].stop);
    EXPECT_DOUBLE_EQ(left[1].price, 99.90);
    // acc is a local, so the accounts must point elsewhere before it is destroyed.
    setAccounts({&live, &demo, &retro});
}

TEST_F(LadderClick, ScaleButtonCyclesTheCompressions) {
    const LadderGeom g = geom();
    std::vector<int> up, down;
    // Ten clicks go once round the ten steps and back to 1; the eleventh shows that the cycle
    // starts over at 2.
    for (int i = 0; i < 11; ++i) {
        click(g.compressionBtn, clickLeft);
        up.push_back(panel->compression);
    }
    // Starts from the 2 left by the loop above, so the wrap from 1 to 1000 comes at the second
    // click.
    for (int i = 0; i < 11; ++i) {
        click(g.compressionBtn, clickRight);
        down.push_back(panel->compression);
    }
    EXPECT_EQ(up, (std::vector<int>{2, 5, 10, 20, 50, 100, 200, 500, 1000, 1, 2}));
    EXPECT_EQ(down, (std::vector<int>{1, 1000, 500, 200, 100, 50, 20, 10, 5, 2, 1}));
    panel->compression = 7;   // set by the hot keys: the neighbours in the table
    // A middle click is consumed but leaves the compression alone.
    click(g.compressionBtn, clickMiddle);
    EXPECT_EQ(panel->compression, 7);
    click(g.compressionBtn, clickLeft);
    EXPECT_EQ(panel->compression, 10);
    EXPECT_TRUE(demo.calls.empty());
}

TEST_F(LadderClick, AveragingButtonCyclesAndKeepsTheModeAsTheCoinsSetting) {
    const LadderGeom g = geom();
    std::vector<std::string> names;
    for (int expected : {2, 3, 1, 0}) {
        clearJournal();
        click(g.avgModeBtn, clickLeft);
        EXPECT_EQ(panel->avgMode, expected);
        // The default of -1 would show if the click had stored nothing.
        EXPECT_EQ(ladSetting(panel->market->info, "dyn", -1), expected);
        names.push_back(journal().at(0));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"F (FIFO)|1|", "L (LIFO)|1|", "Dyn|1|", "Fix|1|"}));
    // The memo follows the panel and ends at the last mode of the cycle.
    EXPECT_EQ(panelMemos[panel->key].dyn, 0);
    panel->retro = replayMark();   // a replay panel keeps nothing
    click(g.avgModeBtn, clickLeft);
    // The replay panel itself moves on to mode 2, while the memo and the coin's setting keep 0.
    EXPECT_EQ(panel->avgMode, 2);
    EXPECT_EQ(panelMemos[panel->key].dyn, 0);
    EXPECT_EQ(ladSetting(panel->market->info, "dyn", -1), 0);
}

TEST_F(LadderClick, VolumeButtonsSelectOrOpenTheirInput) {
    const LadderGeom g = geom();
    click(g.volumeBtn[3], clickLeft);
    EXPECT_EQ(panel->volumeIndex, 3);
    EXPECT_EQ(panelMemos[panel->key].volIdx, 3);
    click(g.volumeBtn[4], clickMiddle);
    // The middle click on another volume neither selects it nor opens a box.
    EXPECT_EQ(panel->volumeIndex, 3);
    EXPECT_EQ(inputBox.kind, 0);
    click(g.volumeBtn[4], clickRight);
    EXPECT_EQ(panel->volumeIndex, 3);
    EXPECT_EQ(inputBox.kind, 3);
    EXPECT_EQ(inputBox.sub, 4);
    EXPECT_EQ(inputBox.panelId, panel->id);
    // The order is sized from the active volume.
    clickRow(100.00, clickLeft);
    // 5 units at 100 are 500 $: the order follows the volume selected by the left click, no longer
    // the 100 $ the fixture set, and the right click on the fifth did not change it.
    EXPECT_EQ(demo.calls, Calls{"limit BNF:BTCUSDT buy 100 x 5"});
}

TEST_F(LadderClick, RecordButtonTogglesTheRecording) {
    const LadderGeom g = geom();
    click(g.recordBtn, clickLeft);
    EXPECT_EQ(recordedKeys.count(panel->key), 1u);
    click(g.recordBtn, clickLeft);
    EXPECT_EQ(recordedKeys.count(panel->key), 0u);
    // No openRecording hook is installed yet, which ends in the same note as a coin without
    // recordings.
    click(g.recordBtn, clickRight);
    std::string fileSymbol;
    ladderClickHooks().openRecording = [&](const SymbolInfo&, const std::string& f) {
        fileSymbol = f;
        return true;
    };
    // Holds both characters to be replaced, '/' and ':'. The panel's key was built earlier and
    // does not change with it.
    panel->market->info.symbol = "BTC/USDT:x";
    click(g.recordBtn, clickRight);
    EXPECT_EQ(fileSymbol, "BTC-USDT-x");
    EXPECT_EQ(journal(), (std::vector<std::string>{
                             "Запись: BTC/USDT — ⏺ остановить, правый клик — смотреть|0|BNF:BTCUSDT",
                             "Запись остановлена: BTC/USDT (смотреть — правый клик по ⏺ или меню «Ретроспектива»)|0|"
                             "BNF:BTCUSDT",
                             "Записей этой монеты нет — ⏺ включает запись|0|BNF:BTCUSDT"}));
}

TEST_F(LadderClick, SyncKeepsTheMidAndResetHidesThePosition) {
    const LadderGeom g = geom();
    click(g.syncBtn, clickLeft);
    click(g.resetBtn, clickLeft);
    // The right button does nothing here, hence a single hidePosition below.
    click(g.resetBtn, clickRight);
    EXPECT_EQ(demo.calls, (Calls{"sync BNF:BTCUSDT", "hidePosition BNF:BTCUSDT"}));
    {
        std::lock_guard lock(pendingSyncPriceMu);
        EXPECT_DOUBLE_EQ(pendingSyncPrice.at(panel->key), 100.005);
        // Emptied so that the second part can tell whether a one-sided book stored anything.
        pendingSyncPrice.clear();
    }
    // A one-sided book keeps no mid; the account syncs all the same.
    panel->market->asks.clear();
    demo.calls.clear();
    click(g.syncBtn, clickLeft);
    EXPECT_EQ(demo.calls, Calls{"sync BNF:BTCUSDT"});
    // Held until the end of the test body, which comes before TearDown locks the same mutex;
    // std::mutex cannot be locked twice by one thread.
    std::lock_guard lock(pendingSyncPriceMu);
    EXPECT_TRUE(pendingSyncPrice.empty());
}

TEST_F(LadderClick, ReplayPanelsIgnoreAlgorithmsRecordResetAndSync) {
    serveBy(Kind::Replay);
    const LadderGeom g = geom();
    for (const RectF& r : {g.algoBtn, g.recordBtn, g.resetBtn, g.syncBtn}) {
        // The click is consumed even though it does nothing; returning 0 would mean that no region
        // had held it.
        EXPECT_EQ(click(r, clickLeft), 1);
        click(r, clickRight);
    }
    EXPECT_EQ(allCalls(), Calls{});
    EXPECT_TRUE(recordedKeys.empty());
    EXPECT_TRUE(journal().empty());
}

TEST_F(LadderClick, SmallButtonsAndColumns) {
    LadderGeom g = geom();
    click(g.clockBtn, clickLeft);
    EXPECT_TRUE(panel->showClock);
    click(g.clockBtn, clickRight);   // no countdown text: stays off
    EXPECT_FALSE(panel->showCountdown);
    // From here a text exists, so the same right click now switches the countdown on.
    ladderButtonHooks().countdownText = [](const Panel&) { return std::wstring(L"-01:00"); };
    click(g.clockBtn, clickRight);
    EXPECT_TRUE(panel->showCountdown);
    // The left click turns the clock off and drops the countdown along with it.
    click(g.clockBtn, clickLeft);
    EXPECT_FALSE(panel->showClock);
    EXPECT_FALSE(panel->showCountdown);

    click(g.settingsBtn, clickLeft);
    EXPECT_EQ(settingsPages, std::vector<std::int32_t>{6});
    EXPECT_EQ(ladDlg.coinScope, "BNF:BTCUSDT");
    // The connection scope is derived from market 0, the coin scope is the panel's key.
    EXPECT_EQ(ladDlg.connScope, "ex:0");
    EXPECT_EQ(ladDlg.panelId, panel->id);
    EXPECT_EQ(ladDlg.pairText, L"BTC/USDT");

    click(g.leverageBtn, clickLeft);
    EXPECT_EQ(inputBox.kind, 2);
    inputBoxClose();

    const float y = rowY(100.00);
    // Set beforehand, so that the 0 below proves the click cleared it.
    panel->scrMark = 1;
    click(midX(g.clusterCol), y, clickRight);
    EXPECT_EQ(inputBox.kind, 9);
    EXPECT_EQ(panel->scrMark, 0);
    inputBoxClose();
    click(midX(g.tapeCol), g.tapeCol.bottom - 3, clickLeft);
    // A left click in the tape drops the centre and sends no order.
    EXPECT_TRUE(std::isnan(panel->centre));
    EXPECT_TRUE(demo.calls.empty());
}

TEST_F(LadderClick, ReplayBarSpeedsStayInRangeAndPlayAtTheEndRestarts) {
    serveBy(Kind::Replay);
    RetroView view;
    // A recording of 1'000'000 ms standing at its very end, the case where play has to start over.
    view.startMs = 1'000'000;
    view.endMs = 2'000'000;
    view.nowMs = 2'000'000;
    view.bar = {0, 500, panelRight, 530};
    view.playBtn = {0, 500, 20, 530};
    view.speedBtn = {20, 500, 40, 530};
    view.rewindBtn = {40, 500, 60, 530};
    view.timeline = {100, 510, 300, 520};
    ladderButtonHooks().replayView = [&](const Panel&) { return &view; };
    std::vector<std::int64_t> seeks;
    ladderClickHooks().retroSeek = [&](Panel&, std::int64_t ms) { seeks.push_back(ms); };
    // A fixed tick makes the play stamp predictable; without the hook it would come from the
    // uptime counter.
    ladderClickHooks().tickMs = [] { return std::int64_t{77}; };

    for (int i = 0; i < 6; ++i) click(view.speedBtn, clickLeft);
    EXPECT_EQ(view.speedIndex, 6);
    // More presses than there are steps down from 6: the index stops at 0 and does not wrap.
    for (int i = 0; i < 9; ++i) click(view.speedBtn, clickRight);
    EXPECT_EQ(view.speedIndex, 0);
    click(view.speedBtn, clickMiddle);   // the middle button acts as the left one
    EXPECT_EQ(view.speedIndex, 1);

    click(view.playBtn, clickLeft);
    EXPECT_TRUE(view.playing);
    EXPECT_EQ(view.lastTickMs, 77);
    // The seek hook records but does not move nowMs, so the long step still counts from 2'000'000
    // and asks for 1'940'000.
    click(view.rewindBtn, clickRight);
    // y 504 is exactly 6 px above the timeline's top of 510, the first line of the widened area. x
    // 250 is three quarters of the way, hence 1'750'000.
    click(250, 504, clickLeft);   // the timeline, widened 6 px up
    click(350, 525, clickLeft);   // the bar elsewhere
    EXPECT_EQ(seeks, (std::vector<std::int64_t>{1'000'000, 1'940'000, 1'750'000}));
    // Given its place just now, since the click at x 350 above would otherwise have opened the
    // box.
    view.timeBox = {320, 500, 380, 530};
    click(view.timeBox, clickRight);
    EXPECT_EQ(inputBox.kind, 11);
    EXPECT_EQ(inputBox.sub, 1);   // the first character typed replaces the time
    EXPECT_EQ(inputBox.text, dateTimeText(view.nowMs));
    EXPECT_EQ(allCalls(), Calls{});
}

// The demo account itself: a crossing click fills at the ask, and a middle
// click at compression 5 takes every order of its row, stops included.
TEST_F(LadderClick, OnTheDemoAccountACrossingClickFillsAndAMiddleClickEmptiesTheRow) {
    DemoAcc acc;
    setAccounts({&live, &acc, &retro});
    const SymbolInfo& s = panel->market->info;
    // The row is 100.05 but the ask is 100.01: 100 $ buy 0.999 at the ask, which becomes the entry
    // price.
    clickRow(100.05, clickLeft);
    EXPECT_TRUE(acc.orders(s).empty());
    EXPECT_DOUBLE_EQ(acc.position(s).qty, 0.999);
    EXPECT_DOUBLE_EQ(acc.position(s).entry, 100.01);

    panel->compression = 5;
    // The row at 100 spans 99.975 to 100.025, so 99.98 and 100.02 belong to it while 99.97 and
    // 100.03 fall to its neighbours.
    acc.limit(s, true, 99.98, 1, Reduce::No);
    acc.limit(s, true, 100.02, 1, Reduce::No);
    acc.stop(s, false, 99.98, 1, 100.00, Reduce::No);
    acc.limit(s, true, 99.97, 1, Reduce::No);    // the row below
    acc.limit(s, false, 100.03, 1, Reduce::No);  // the row above
    clickRow(100.00, clickMiddle);
    std::vector<double> left;
    for (const UOrder& o : acc.orders(s)) left.push_back(o.price);
    EXPECT_EQ(left, (std::vector<double>{99.97, 100.03}));
    // Back to the fixture's accounts before the local one goes out of scope.
    setAccounts({&live, &demo, &retro});
}

}  // namespace

namespace {

// Trades that carry just a price, in the order given; the alert check reads nothing else from
// them.
std::vector<Trade> tradesAt(std::initializer_list<double> prices) {
    std::vector<Trade> v;
    for (double p : prices) {
        Trade t;
        t.price = p;
        v.push_back(t);
    }
    return v;
}

// A level fires when a trade passes it or reaches it from the other side,
// from the last price the check saw; never from a trade at the level itself.
TEST_F(LadderClick, TradesCrossingAlertLevelsFireOnceEach) {
    const SymbolInfo s = panel->market->info;
    const std::string key = panel->key;
    // alertLastPrice is not cleared by TearDown, so the test removes its key at both ends; a
    // leftover price would change what the first trade crosses.
    alertLastPrice.erase(key);
    alertLevels[key] = {100.10, 99.90, 100.05};
    // The first trade sets the starting price at 100.00, and 100.04 stops short of 100.05.
    EXPECT_FALSE(priceAlertsCrossed(key, s, tradesAt({100.00, 100.04})));
    EXPECT_TRUE(priceAlertsCrossed(key, s, tradesAt({100.05, 100.05})));   // reached from below
    EXPECT_TRUE(levelsAre({100.10, 99.90}));
    alertLevels[key].push_back(100.05);
    EXPECT_FALSE(priceAlertsCrossed(key, s, tradesAt({100.05})));   // from the level itself
    // From 100.05 down to 99.80 crosses 99.90; then up to 100.20 crosses 100.10 and 100.05. The
    // journal has those two in the order of the list, not of the price.
    EXPECT_TRUE(priceAlertsCrossed(key, s, tradesAt({99.80, 100.20})));   // both sides in list order
    EXPECT_TRUE(alertLevels[key].empty());
    EXPECT_EQ(journal(), (std::vector<std::string>{"🔔 BNF BTC/USDT: цена 100.05|0|BNF:BTCUSDT",
                                                   "🔔 BNF BTC/USDT: цена 99.9|0|BNF:BTCUSDT",
                                                   "🔔 BNF BTC/USDT: цена 100.1|0|BNF:BTCUSDT",
                                                   "🔔 BNF BTC/USDT: цена 100.05|0|BNF:BTCUSDT"}));
    // Without levels the check sees nothing: the last price stays that of the
    // last check with levels (100.20), below the new level.
    EXPECT_FALSE(priceAlertsCrossed(key, s, tradesAt({102})));
    alertLevels[key] = {101};
    // From 100.20 up to 101.5 passes 101. Had the check stored the 102 seen without levels, the
    // price would be falling to 101.5 and the level would not fire.
    EXPECT_TRUE(priceAlertsCrossed(key, s, tradesAt({101.5})));
    EXPECT_DOUBLE_EQ(alertLastPrice[key], 101.5);
    alertLastPrice.erase(key);
}

}  // namespace

namespace {

// The live account itself: a click at the ask shows an in-flight limit sent
// as marketable, and the exchange gets the limit at the clicked price.
TEST_F(LadderClick, OnTheLiveAccountAClickAtTheAskSendsAMarketableLimit) {
    // Guards sent, which the venue's callback may fill from another thread than the test's.
    std::mutex sentMu;
    std::vector<std::string> sent;
    Journal j;
    // A fixed clock, so that the account's time does not depend on the real one.
    auto acc = std::make_unique<LiveAcc>(KeyStore{}, LiveAcc::Clock{[] { return std::int64_t{1'700'000'000'000}; },
                                                                     [](std::int64_t) {}});
    acc->journal = &j;
    auto made = std::make_unique<ScriptedVenue>();
    made->onLimit = [&](const SymbolInfo&, bool buy, double price, double qty, bool reduce) {
        std::lock_guard lock(sentMu);
        sent.push_back(std::string(buy ? "BUY " : "SELL ") + ScriptedVenue::num(qty) + " @ " +
                       ScriptedVenue::num(price) + (reduce ? " reduce" : ""));
        return std::string("x1");
    };
    // std::function needs a copyable callable, which a captured unique_ptr would prevent; the
    // shared_ptr around it solves that. The venue moves out at the first call, so a second call
    // would yield null.
    acc->venueMaker = [made = std::make_shared<std::unique_ptr<ScriptedVenue>>(std::move(made))](
                          const KeySpec&, KeyStore&) -> std::unique_ptr<Venue> { return std::move(*made); };
    setAccounts({acc.get(), &demo, &retro});
    serveBy(Kind::Live);
    clickRow(100.01, clickLeft);
    {
        // The account's own lock is needed to read its pending orders; the block ends before the
        // wait below, so the test does not hold it while the order is being sent.
        std::lock_guard<std::recursive_mutex> lock(acc->mu);
        EXPECT_FALSE(acc->nextMarketable);
        ASSERT_EQ(acc->pends.size(), 1u);
        EXPECT_TRUE(acc->pends[0].marketable);
        EXPECT_DOUBLE_EQ(acc->pends[0].order.price, 100.01);
        EXPECT_TRUE(acc->pends[0].order.buy);
    }
    // Sending may take a moment, so the test polls for it, and each poll takes the lock briefly.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(sentMu);
        return !sent.empty();
    }));
    // The accounts are switched back before acc is destroyed, so none of them dangles. The fast
    // model is shared, and its reset for this market keeps the order from affecting later tests.
    setAccounts({&live, &demo, &retro});
    acc.reset();
    fastModel().reset(panel->market->info.market);
    std::lock_guard lock(sentMu);
    // The venue gets the clicked price and the quantity sized at the ask, without the reduce flag.
    EXPECT_EQ(sent, std::vector<std::string>{"BUY " + ScriptedVenue::num(0.999) + " @ " + ScriptedVenue::num(100.01)});
    EXPECT_TRUE(demo.calls.empty());
}

}  // namespace

namespace {

// A right click on a volume button opens its box; what is typed there and
// committed with Enter becomes that volume, active and kept as the coin's.
TEST_F(LadderClick, TypedVolumesAndCompressionsCommitFromTheirBoxes) {
    // The commit handler is global and not part of TearDown, so the test sets it back to null
    // itself.
    inputBoxCommit = [](const InputBox& box) { panelInputApply(box); };
    const LadderGeom g = geom();
    click(g.volumeBtn[2], clickRight);
    // A comma works as the decimal sign: "1,5" becomes 1.5.
    for (wchar_t c : std::wstring(L"1,5")) inputBoxChar(c);
    EXPECT_TRUE(inputBoxKey(vk::enter));
    EXPECT_EQ(inputBox.kind, 0);
    EXPECT_DOUBLE_EQ(panel->volumes[2], 1.5);
    EXPECT_EQ(panel->volumeIndex, 2);
    // The memo has to follow the panel, since it is what keeps the volume for the coin.
    EXPECT_DOUBLE_EQ(panelMemos[panel->key].vols[2], 1.5);
    EXPECT_EQ(panelMemos[panel->key].volIdx, 2);

    struct Case {
        int kind, sub;
        const wchar_t* typed;
        bool taken;
        int compression;   // after the commit
    };
    // The cases share one panel, so a rejected entry shows the compression left by the case before
    // it: "0,4" rounds to 0 and is raised to 1, and the -3 after it leaves that 1.
    const Case cases[] = {
        {3, 4, L"7", true, 1},         // the fifth: the automatic minimum goes off
        {3, 1, L"0", false, 1},        // not above 0
        {3, 1, L"-5", false, 1},
        {3, 1, L"", false, 1},
        {1, 0, L"7.6", true, 8},       // rounded
        {1, 0, L"1e9", true, 100000},  // clamped
        {1, 0, L"0,4", true, 1},
        {1, 0, L"-3", false, 1},
        {2, 0, L"20", false, 1},       // the leverage: not the layout (below)
    };
    for (const Case& c : cases) {
        InputBox box;
        box.kind = c.kind;
        box.sub = c.sub;
        box.panelId = panel->id;
        box.text = c.typed;
        EXPECT_EQ(panelInputApply(box), c.taken) << c.kind << " " << toUtf8(c.typed);
        EXPECT_EQ(panel->compression, c.compression) << c.kind << " " << toUtf8(c.typed);
    }
    // The 7 from the first case is still there and still active, so the rejected volumes changed
    // neither value nor selection.
    EXPECT_DOUBLE_EQ(panel->volumes[4], 7);
    EXPECT_EQ(panel->volumeIndex, 4);
    EXPECT_EQ(ladSetting(panel->market->info, "minAuto", 1), 0);
    EXPECT_DOUBLE_EQ(panel->volumes[1], 100);
    InputBox gone;
    gone.kind = 3;
    // An id that no registered panel has, like a box whose panel was closed meanwhile.
    gone.panelId = panel->id + 100;
    gone.text = L"5";
    EXPECT_FALSE(panelInputApply(gone));
    inputBoxCommit = nullptr;
}

// The leverage box sets the typed leverage on the account that serves the
// panel: rounded, at least 1, at most the account's maximum or 200.
TEST_F(LadderClick, TypedLeverageGoesToTheServingAccountWithinItsLimits) {
    struct Capped : FlagAcc {
        // 0 means that the account names no maximum, in which case the limit is 200.
        int most = 0;
        int maxLeverage(const SymbolInfo&) override { return most; }
    } capped;
    setAccounts({&live, &capped, &retro});
    inputBoxCommit = [](const InputBox& box) { panelInputApply(box); };
    const LadderGeom g = geom();
    click(g.leverageBtn, clickLeft);
    ASSERT_EQ(inputBox.kind, 2);
    for (wchar_t c : std::wstring(L"7")) inputBoxChar(c);
    EXPECT_TRUE(inputBoxKey(vk::enter));
    EXPECT_EQ(inputBox.kind, 0);

    struct Case {
        int most;
        const wchar_t* typed;
    };
    // The first four round and clamp to 8, 1, 200 and 25; "0" and the empty text are not above 0
    // and must not reach the account.
    const Case cases[] = {{0, L"7.6"}, {0, L"0,4"}, {0, L"999"}, {25, L"999"}, {0, L"0"}, {0, L""}};
    for (const Case& c : cases) {
        capped.most = c.most;
        InputBox box;
        box.kind = 2;
        box.panelId = panel->id;
        box.text = c.typed;
        // False even when a leverage was set, because the layout stays the same.
        EXPECT_FALSE(panelInputApply(box));
    }
    const std::string key = panel->key;
    // Five calls: the 7 typed into the real box and the four accepted cases.
    EXPECT_EQ(capped.calls, (Calls{"setLeverage " + key + " 7", "setLeverage " + key + " 8",
                                   "setLeverage " + key + " 1", "setLeverage " + key + " 200",
                                   "setLeverage " + key + " 25"}));
    EXPECT_TRUE(live.calls.empty());

    // On the live account the same box reaches it.
    capped.calls.clear();
    // The panel is unchanged; the existence of a live account alone redirects the box to it.
    serveBy(Kind::Live);
    InputBox box;
    box.kind = 2;
    box.panelId = panel->id;
    box.text = L"3";
    panelInputApply(box);
    EXPECT_EQ(live.calls, Calls{"setLeverage " + key + " 3"});
    EXPECT_TRUE(capped.calls.empty());
    setAccounts({&live, &demo, &retro});
    inputBoxCommit = nullptr;
}

// The replay-time box seeks the typed time; a time outside the recording goes
// to its nearest end and one that does not read seeks nothing, each with its
// journal entry.
TEST_F(LadderClick, TypedReplayTimesSeekWithinTheRecording) {
    serveBy(Kind::Replay);
    std::int64_t start = 0;
    ASSERT_TRUE(parseDateTime(L"16.10.2026 09:00:00", 0, start));
    RetroView view;
    // One hour from 09:00 to 10:00, with the replay's clock at 09:10 on the same day; that clock
    // supplies the parts a typed time leaves out.
    view.startMs = start;
    view.endMs = start + 3'600'000;
    view.nowMs = start + 600'000;
    ladderButtonHooks().replayView = [&](const Panel&) { return &view; };
    std::vector<std::int64_t> seeks;
    // Just records, so the clock stays at 09:10 and the cases do not influence one another.
    ladderClickHooks().retroSeek = [&](Panel&, std::int64_t ms) { seeks.push_back(ms); };
    struct Case {
        const wchar_t* typed;
        std::int64_t seek;   // -1: none
        const char* entry;   // nullptr: none
    };
    const char* outside = "Ретроспектива: в это время записи нет — ближайшее место записи";
    const char* unread = "Ретроспектива: не понял время — например 09:35 или 16.10 09:35:20";
    // 08:15 lies before the recording and goes to its start, 17.10 09:00 lies a day later and goes
    // to its end; both still seek, with a note. Text that cannot be read leaves the replay where
    // it is.
    const Case cases[] = {
        {L"09:35", start + 35 * 60'000, nullptr},                 // the day from the replay's clock
        {L"16.10 09:35:20", start + 35 * 60'000 + 20'000, nullptr},
        {L"16.10.2026  09:07:09", start + 7 * 60'000 + 9'000, nullptr},   // the box's own form
        {L"08:15", start, outside},
        {L"17.10 09:00", start + 3'600'000, outside},
        {L"9", -1, unread},
        {L"25:00", -1, unread},
        {L"", -1, unread},
    };
    for (const Case& c : cases) {
        seeks.clear();
        clearJournal();
        InputBox box;
        box.kind = 11;
        box.panelId = panel->id;
        box.text = c.typed;
        // A replay time changes no layout, so the result is false whether or not it seeks.
        EXPECT_FALSE(panelInputApply(box));
        EXPECT_EQ(seeks, c.seek < 0 ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{c.seek})
            << toUtf8(c.typed);
        EXPECT_EQ(journal(), c.entry ? Calls{std::string(c.entry) + "|0|" + panel->key} : Calls{}) << toUtf8(c.typed);
    }
    // A panel that is no replay panel has no time to seek.
    panel->retro.reset();
    seeks.clear();
    InputBox box;
    box.kind = 11;
    box.panelId = panel->id;
    box.text = L"09:35";
    panelInputApply(box);
    EXPECT_TRUE(seeks.empty());
    EXPECT_EQ(allCalls(), Calls{});
}

}  // namespace
