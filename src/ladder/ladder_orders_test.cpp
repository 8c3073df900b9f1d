#include "ladder/ladder_orders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "recording_acc.h"
#include "stored_keys.h"

#include "accounts/conns.h"

#include "core/market.h"
#include "ladder/ladder_paint_rig.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/pos_guards.h"
#include "ladder/pos_view.h"
#include "settings/settings_values.h"
#include "ui/recording_canvas.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

namespace {

// An account whose cancels in flight the test sets.
struct CancellingAcc : RecordingAcc {
    std::vector<UOrder> inFlight;
    std::vector<UOrder> cancelling(const SymbolInfo&) override { return inFlight; }
};

UOrder buy(double price, double qty) { return UOrder{"b", true, price, qty}; }
UOrder sell(double price, double qty) { return UOrder{"s", false, price, qty}; }
UOrder stopOrder(bool isBuy, double price, double qty) {
    UOrder o{"st", isBuy, price, qty};
    o.stop = true;
    return o;
}

// A ladder of tick 0.01 whose body (from y 22) starts with the row of 100.20,
// rows 10 px high: the row of 100.00 is centred at y 227.
class OwnOrders : public PaintRig {
protected:
    CancellingAcc acc;
    Panel panel;
    LadderGeom g;
    OrderRows rows{0.01, 10020, 10};
    std::int64_t clockMs = 1000;

    void SetUp() override {
        PaintRig::SetUp();
        posViewClock = [this] { return clockMs; };
        setAccounts({&acc, &acc, &acc});
        setLiveAccountExists(false);
        orderLabelHits.clear();
        panel.id = 7;
        bindBtcUsdt(panel);
        ladderGeometry(g, 0, 0, 600, 400, panel, 0.01);
    }
    void TearDown() override {
        setAccounts({});
        posViewClock = nullptr;
        orderLabelHits.clear();
        PaintRig::TearDown();
    }
    // One fresh paint: the orders are read again.
    void paint() {
        rec.calls.clear();
        panel.ordersAt = 0;
        drawOwnOrders(win, g, panel, rows);
    }
    // The round fills (the labels) at that opacity, of any colour.
    std::vector<const DrawCall*> fills(float opacity) const {
        std::vector<const DrawCall*> out;
        for (const DrawCall* c : calls(DrawCall::FillRound))
            if (c->colour.a == opacity) out.push_back(c);
        return out;
    }
    std::vector<OrderLabelHit> hitsOf(std::int32_t id) const {
        std::vector<OrderLabelHit> out;
        for (const OrderLabelHit& h : orderLabelHits)
            if (h.panelId == id) out.push_back(h);
        return out;
    }
};

TEST_F(OwnOrders, OrdersOfOneRowShareALabelWithTheirSumAndCount) {
    // Prices within the row of 100.00 (a buy's row is the floor).
    acc.resting = {buy(100.001, 50 / 100.001), buy(100.004, 50 / 100.004), buy(100.009, 50 / 100.009)};
    paint();
    ASSERT_EQ(rec.texts(), std::vector<std::wstring>{L"150(3)"});
    const auto label = fills(1);
    ASSERT_EQ(label.size(), 1u);
    const float w = 6 * 7 + 6;
    EXPECT_EQ(label[0]->rect, (RectF{g.bookCol.left - w - 1, 222, g.bookCol.left - 1, 232}));
    EXPECT_EQ(label[0]->radius, 2);
    EXPECT_EQ(label[0]->colour, colorF(th::my_buy.rgb, 1));
    EXPECT_EQ(calls(DrawCall::Text)[0]->colour, colorF(th::plq_text.rgb, 1));

    // A sell's row is the ceiling: 100.001 sells in the row of 100.01. A stop
    // in the buys' row gets a label of its own, drawn over theirs.
    acc.resting = {buy(100.0, 1), sell(100.001, 1), stopOrder(true, 100.005, 1), stopOrder(true, 100.006, 1)};
    paint();
    EXPECT_EQ(rec.texts(), (std::vector<std::wstring>{L"100", L"100", L"SL 200(2)"}));
    const auto three = fills(1);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0]->rect.top, 212);                  // the sell a row higher
    EXPECT_EQ(three[0]->colour, colorF(th::my_sell.rgb, 1));
    EXPECT_EQ(three[1]->rect.top, three[2]->rect.top);   // buy and stop on one row
    EXPECT_EQ(three[1]->rect.right, three[2]->rect.right);
    EXPECT_EQ(three[2]->colour, colorF(th::plq_stop.rgb, 1));
}

TEST_F(OwnOrders, TheLabelsDrawnAreTheOnesPublished) {
    orderLabelHits.push_back({99, {1, 2, 3, 4}, 5, false});   // another ladder's label stays
    UOrder kept = sell(100.05, 2);
    kept.local = true;
    acc.resting = {buy(100.0, 1), buy(99.95, 1), stopOrder(false, 100.0, 1), kept};
    paint();
    paint();   // a second paint replaces the first paint's entries
    const auto drawn = fills(1);
    const auto hits = hitsOf(7);
    ASSERT_EQ(hits.size(), 4u);
    ASSERT_EQ(drawn.size(), hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].rect, drawn[i]->rect) << i;
    // Key order: the higher row first, then by kind within a row.
    EXPECT_DOUBLE_EQ(hits[0].price, 100.05);
    EXPECT_DOUBLE_EQ(hits[1].price, 100.0);
    EXPECT_FALSE(hits[1].stop);
    EXPECT_TRUE(hits[2].stop);
    EXPECT_DOUBLE_EQ(hits[3].price, 99.95);
    EXPECT_EQ(hitsOf(99).size(), 1u);
    // Only the order the program keeps is outlined, dashed, on its label.
    const auto outline = calls(DrawCall::StrokeRound);
    ASSERT_EQ(outline.size(), 1u);
    EXPECT_EQ(outline[0]->rect, hits[0].rect);
    EXPECT_EQ(outline[0]->colour, colorF(th::plq_local_edge.rgb, 1));

    acc.resting.clear();
    paint();
    EXPECT_TRUE(hitsOf(7).empty());
    EXPECT_EQ(hitsOf(99).size(), 1u);
}

TEST_F(OwnOrders, ACancellingOrderShowsFadedOnlyWhileNoGroupOfItsRowAndKindIsDrawn) {
    acc.inFlight = {buy(100.0, 0.3)};
    struct Case {
        const char* name;
        std::vector<UOrder> resting;
        bool ghost;
    };
    const Case cases[] = {
        {"a buy on its row", {buy(100.002, 1)}, false},
        {"only a stop on its row", {stopOrder(true, 100.0, 1)}, true},
        {"a sell on its row", {sell(99.995, 1)}, true},
        {"a buy a row lower", {buy(99.99, 1)}, true},
        {"nothing", {}, true},
    };
    for (const Case& c : cases) {
        acc.resting = c.resting;
        paint();
        const auto ghosts = fills(0.5f);
        ASSERT_EQ(ghosts.size(), c.ghost ? 1u : 0u) << c.name;
        if (!c.ghost) continue;
        EXPECT_EQ(ghosts[0]->colour, colorF(th::my_buy.rgb, 0.5f)) << c.name;
        EXPECT_EQ(ghosts[0]->rect.top, 222) << c.name;
        const DrawCall* text = nullptr;
        for (const DrawCall* t : calls(DrawCall::Text))
            if (t->text == L"30") text = t;
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(text->colour, colorF(th::plq_ghost_text.rgb, 1)) << c.name;
        // A ghost is not a label to click.
        EXPECT_EQ(hitsOf(7).size(), c.resting.size()) << c.name;
    }
    // A stop whose cancel is in flight reads SL, off the body: nothing.
    acc.resting.clear();
    acc.inFlight = {stopOrder(false, 100.0, 2), buy(200.0, 1)};
    paint();
    EXPECT_EQ(rec.texts(), std::vector<std::wstring>{L"SL 200"});
}

TEST_F(OwnOrders, OrdersOutsideTheRowsAreCountedAtTheEdges) {
    // The body shows rows 10020 down to about 9983 (37.8 rows of 10 px).
    acc.resting = {buy(101.0, 5), buy(102.0, 10), sell(50.0, 1), buy(100.0, 1)};
    paint();
    EXPECT_EQ(rec.texts(), (std::vector<std::wstring>{L"100", L"▲2 · 1525$", L"▼1 · 50$"}));
    const auto all = fills(1);
    ASSERT_EQ(all.size(), 3u);
    const float h = std::max(12.0f, 1.4f * settings::values.plqfs[1]);
    EXPECT_EQ(all[1]->rect.top, g.body.top + 1);
    EXPECT_EQ(all[1]->rect.bottom, g.body.top + 1 + h);
    EXPECT_EQ(all[1]->colour, colorF(th::edge_buy.rgb, 1));
    EXPECT_EQ(all[2]->rect.bottom, g.infoStrip.top - 1);
    EXPECT_EQ(all[2]->colour, colorF(th::edge_sell.rgb, 1));
    EXPECT_EQ(hitsOf(7).size(), 1u);   // counters are not labels to click

    // Sides are numbered by the ones drawn: a lone sell above sits at the top.
    rec.calls.clear();
    const int onlySell[2] = {0, 3};
    const double usd[2] = {0, 1500};
    drawEdgeCounters(win, g, onlySell, usd, true);
    ASSERT_EQ(rec.texts(), std::vector<std::wstring>{L"▲3 · 1500$"});
    EXPECT_EQ(fills(1)[0]->rect.top, g.body.top + 1);
    const int both[2] = {1, 1};
    rec.calls.clear();
    drawEdgeCounters(win, g, both, usd, false);
    ASSERT_EQ(fills(1).size(), 2u);
    EXPECT_EQ(fills(1)[1]->rect.bottom, g.infoStrip.top - 1 - (h + 1));
}

TEST_F(OwnOrders, PositionPartsStartLeftOfTheRowsLabels) {
    ladderMeasureHook = [](const TextFormat*, const std::wstring& s) { return 9.0f * static_cast<float>(s.size()); };
    // "150(3)" is 60 px wide; the stop of the same row only 3 x 9 + 6.
    acc.resting = {buy(100.0, 0.5), buy(100.0, 0.5), buy(100.0, 0.5), stopOrder(false, 100.0, 0.1)};
    paint();
    ASSERT_EQ(fills(1)[0]->rect.right - fills(1)[0]->rect.left, 60);
    const PartsEdge edge = drawOwnOrders(win, g, panel, rows);
    const double y = 227;
    EXPECT_EQ(edge.at(labelBucket(g, rows, y)), g.bookCol.left - 1 - 62);
    EXPECT_EQ(edge.at(labelBucket(g, rows, y + 10)), g.bookCol.left - 1);   // a row without labels
}

TEST_F(OwnOrders, OrdersAreReadAgainOnlyAfterFourteenMilliseconds) {
    acc.resting = {buy(100.0, 1)};
    EXPECT_EQ(panel.ordersCached().size(), 1u);
    acc.resting.clear();
    clockMs += 14;
    EXPECT_EQ(panel.ordersCached().size(), 1u);
    clockMs += 1;
    EXPECT_TRUE(panel.ordersCached().empty());

    Panel unbound;
    EXPECT_TRUE(unbound.ordersCached().empty());
}

// A live coin whose algorithm trades demo shows the exchange's orders and then
// the demo account's; without the flag only the exchange's; a replay of a
// coin on a market that is not live never adds the demo orders.
TEST(OrdersCache, DemoOrdersOfAnAlgorithmJoinOnlyOnALiveMarket) {
    RecordingAcc live, demo, retro;
    live.resting = {buy(100, 1)};
    demo.resting = {sell(110, 2)};
    retro.resting = {buy(90, 3)};
    setAccounts({&live, &demo, &retro});
    std::int64_t clock = 1000;
    posViewClock = [&] { return clock; };
    bool demoFlag = true;
    algoDemoHook = [&](const std::string&) { return demoFlag; };
    StoredKeys keys{"BINANCE"};
    const std::vector<Conn> savedConns = conns;
    Conn c;
    c.exch = 0;
    c.enabled = true;
    c.demo = false;
    conns = {c};
    setLiveAccountExists(true);
    Panel p;
    bindBtcUsdt(p);
    auto prices = [&] {
        clock += 15;
        std::vector<double> v;
        for (const UOrder& o : p.ordersCached()) v.push_back(o.price);
        return v;
    };
    EXPECT_EQ(prices(), (std::vector<double>{100, 110}));
    demoFlag = false;
    EXPECT_EQ(prices(), (std::vector<double>{100}));
    demoFlag = true;
    p.market->info.replay = 2;
    EXPECT_EQ(prices(), (std::vector<double>{90, 110}));   // a replay on a live market
    conns[0].demo = true;                                  // the market is not live
    EXPECT_EQ(prices(), (std::vector<double>{90}));
    conns = savedConns;
    setLiveAccountExists(false);
    algoDemoHook = nullptr;
    posViewClock = nullptr;
    setAccounts({});
}

TEST_F(OwnOrders, BadInputDrawsWhatItCanAndNeverFails) {
    acc.resting = {buy(NAN, 1), buy(100.0, NAN), sell(INFINITY, 1), buy(-INFINITY, 1), buy(1e300, 1),
                   sell(-1e300, 1), buy(100.0, 1)};
    acc.inFlight = acc.resting;
    paint();
    EXPECT_EQ(hitsOf(7).size(), 1u);
    for (const DrawCall& c : rec.calls) {
        EXPECT_TRUE(std::isfinite(c.rect.left) && std::isfinite(c.rect.top)) << static_cast<int>(c.kind);
        EXPECT_TRUE(std::isfinite(c.rect.right) && std::isfinite(c.rect.bottom)) << static_cast<int>(c.kind);
    }

    // Rows that cannot be laid out draw nothing and publish nothing.
    const OrderRows bad[] = {{0.01, 10020, 0}, {0.01, 10020, NAN}, {0.01, 10020, -3},
                             {0, 10020, 10},   {NAN, 10020, 10},   {-0.01, 10020, 10}};
    for (const OrderRows& r : bad) {
        rows = r;
        paint();
        EXPECT_TRUE(rec.calls.empty()) << r.step << " " << r.rowHeight;
        EXPECT_TRUE(hitsOf(7).empty());
    }

    // A row height of 1 px or less buckets by pixels; a panel without a market
    // reads its orders as none.
    rows = {0.01, 10020, 0.5f};
    paint();
    EXPECT_EQ(hitsOf(7).size(), 1u);
    panel.market.reset();
    paint();
    EXPECT_TRUE(rec.calls.empty());
}

// The parts of a long: what added to it and what reduced it per row, left of
// the order labels of that row.
TEST_F(OwnOrders, ThePositionsPartsSitLeftOfTheRowsOrderLabels) {
    guardsRestart();
    acc.posQty = 1;
    acc.posEntry = 100;
    const std::string key = panel.market->info.key();
    fillMarks[key] = {{1, 100.0, 50, true, true},    // row of 100.00
                      {2, 100.004, 30, true, true},  // the same row (a buy's row is the floor)
                      {3, 99.995, 20, false, false}, // a sale: the ceiling, the same row again
                      {4, 100.05, 10, true, true}};  // five rows higher
    acc.resting = {buy(100.0, 1)};                   // label "100", 27 px wide
    // The position is read through its 14-ms cache.
    const auto repaint = [&] {
        panel.posAt = 0;
        paint();
    };
    repaint();
    EXPECT_EQ(rec.texts(), (std::vector<std::wstring>{L"100", L"+80", L"\u221220", L"+10"}));
    const auto parts = fills(0.5f);
    ASSERT_EQ(parts.size(), 3u);
    const float book = g.bookCol.left - 1, w = 3 * 7 + 6;
    EXPECT_EQ(parts[0]->rect, (RectF{book - w - 2 - w, 222, book - w - 2, 232}));
    EXPECT_EQ(parts[0]->colour, colorF(th::fill_add_long.rgb, 0.5f));
    EXPECT_EQ(parts[1]->rect, (RectF{book - 2 * (w + 2) - w, 222, book - 2 * (w + 2), 232}));
    EXPECT_EQ(parts[1]->colour, colorF(th::fill_cut.rgb, 0.5f));
    EXPECT_EQ(parts[2]->rect, (RectF{book - w, 172, book, 182}));   // no order label on its row
    EXPECT_TRUE(calls(DrawCall::StrokeRound).empty());

    // Under FIFO the row of the next tranche to close is outlined; a short's
    // parts take the short colour.
    panel.avgMode = 2;
    nextTranchePrice[panel.id] = 100.004;
    repaint();
    auto outline = calls(DrawCall::StrokeRound);
    ASSERT_EQ(outline.size(), 1u);
    EXPECT_EQ(outline[0]->rect, fills(0.5f)[0]->rect);
    EXPECT_EQ(outline[0]->colour, colorF(th::fill_next.rgb, 1));
    EXPECT_EQ(outline[0]->width, 2);
    panel.avgMode = 0;
    repaint();
    EXPECT_TRUE(calls(DrawCall::StrokeRound).empty());

    acc.posQty = -1;
    repaint();
    EXPECT_EQ(fills(0.5f)[0]->colour, colorF(th::fill_add_short.rgb, 0.5f));
    // Flat: no parts.
    acc.posQty = 0;
    repaint();
    EXPECT_TRUE(fills(0.5f).empty());
    guardsRestart();
}

}  // namespace
