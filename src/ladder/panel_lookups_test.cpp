#include "ladder/panel_lookups.h"

#include <gtest/gtest.h>

#include <memory>

#include "replay_mark.h"
#include "core/market.h"

namespace {

class Lookups : public ::testing::Test {
protected:
    void TearDown() override { panelRegistry.clear(); }
    static Panel& add(std::int32_t id, std::int32_t kind, double tick) {
        auto p = std::make_unique<Panel>();
        p->id = id;
        p->kind = kind;
        if (tick > 0) {
            SymbolInfo s;
            s.tick = tick;
            p->market = std::make_shared<Market>(s);
        }
        Panel& ref = *p;
        panelRegistry[id] = std::move(p);
        return ref;
    }
};

TEST_F(Lookups, LivePanelIsABoundLadderOutsideReplay) {
    add(1, ladderPanel, 0.5);
    add(2, chartPanel, 0.5);
    add(3, ladderPanel, 0);   // no market
    add(4, ladderPanel, 0.5).retro = replayMark();
    EXPECT_NE(livePanel(1), nullptr);
    EXPECT_EQ(livePanel(2), nullptr);
    EXPECT_EQ(livePanel(3), nullptr);
    EXPECT_EQ(livePanel(4), nullptr);
    EXPECT_EQ(livePanel(99), nullptr);
}

TEST_F(Lookups, RowsFollowTheMarketsTick) {
    Panel& p = add(1, ladderPanel, 0.5);
    p.centre = 100;
    p.compression = 2;
    p.rowHeight = 14;
    // Row k is the price k x 2 x 0.5: the centre is row 100; a 100-px leaf of
    // 14-px rows shows 7 rows, 3 above the centre.
    EXPECT_EQ(p.topRow(0, 100), 103);
    EXPECT_DOUBLE_EQ(p.priceAtY(0, 100, 0), 103);
    EXPECT_DOUBLE_EQ(p.priceAtY(0, 100, 14), 102);
    EXPECT_EQ(p.topRow(0, 5), 100);   // smaller than one row: no rows above
    // Without a known centre or a market the rows start at 0.
    Panel& q = add(2, ladderPanel, 0);
    EXPECT_EQ(q.topRow(0, 100), 4);   // 11-px rows: 9 shown
    EXPECT_DOUBLE_EQ(q.priceAtY(0, 100, 50), 0);
}

TEST_F(Lookups, PanelSymbolCarriesTheReplayNumber) {
    SymbolInfo s;
    s.symbol = "kept";
    EXPECT_FALSE(panelSymbol(add(1, ladderPanel, 0), s));   // no market: untouched
    EXPECT_EQ(s.symbol, "kept");

    Panel& p = add(2, ladderPanel, 0.5);
    p.market->info.symbol = "BTCUSDT";
    ASSERT_TRUE(panelSymbol(p, s));
    EXPECT_EQ(s.symbol, "BTCUSDT");
    EXPECT_EQ(s.replay, 0);

    // A replay panel's replay number is its id; a market's own number stays.
    p.retro = replayMark();
    ASSERT_TRUE(panelSymbol(p, s));
    EXPECT_EQ(s.replay, 2);
    p.market->info.replay = 9;
    ASSERT_TRUE(panelSymbol(p, s));
    EXPECT_EQ(s.replay, 9);
}

}  // namespace
