#include "app/latched_modes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "recording_acc.h"
#include "app/hot_keys.h"
#include "app/redraw.h"
#include "core/market.h"
#include "core/symbols.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"

namespace {

class LatchedModes : public ::testing::Test {
protected:
    RecordingAcc live, demo, retro;

    void SetUp() override {
        setAccounts({&live, &demo, &retro});
        latchedModes.clear();
        lastCloseRequestKey.clear();
    }
    void TearDown() override {
        setAccounts({});
        latchedModes.clear();
        lastCloseRequestKey.clear();
        panelMap.clear();
        replaceMarketRows(1, {});
    }
    // A ladder of its own market with one bid.
    std::int32_t ladder(Exch market, double bid, double step = 0.1) {
        SymbolInfo s;
        s.market = market;
        s.symbol = "ETHUSDT";
        s.base = "ETH";
        s.quote = "USDT";
        s.step = step;
        auto p = std::make_unique<Panel>();
        p->id = nextPanelId++;
        p->market = std::make_shared<Market>(s);
        p->market->bids[bid] = 1;
        const std::int32_t id = p->id;
        panelMap[id] = std::move(p);
        return id;
    }
    // Runs the step; whether it asked for a full repaint.
    static bool step() {
        const std::uint32_t before = viewGeneration;
        latchedModesStep();
        return viewGeneration != before;
    }
};

// A close mode waits for the position to open, then ends when it is gone.
TEST_F(LatchedModes, CloseModeOnAPanelEndsAfterThePositionCloses) {
    const std::int32_t id = ladder(0, 100);
    latchedModes[id] = {32, 1, id, 0};
    EXPECT_FALSE(step());   // no position yet: the mode waits
    ASSERT_EQ(latchedModes.count(id), 1u);
    EXPECT_EQ(latchedModes[id].seen, 0);
    demo.posQty = 0.5;
    EXPECT_FALSE(step());
    EXPECT_EQ(latchedModes[id].seen, 1);
    demo.posQty = 0.04;     // below half a step: closed
    EXPECT_TRUE(step());
    EXPECT_TRUE(latchedModes.empty());
}

TEST_F(LatchedModes, SpotDustAtTheBestBidIsNoPosition) {
    const std::int32_t id = ladder(1, 1);   // BNS, 0.5 coin at 1 $: dust
    latchedModes[id] = {31, 1, id, 1};
    demo.posQty = 0.5;
    EXPECT_TRUE(step());
    EXPECT_TRUE(latchedModes.empty());
}

TEST_F(LatchedModes, OtherModesStayUntilTheirPanelCloses) {
    const std::int32_t id = ladder(0, 100);
    latchedModes[id] = {27, 1, id, 1};
    latchedModes[id + 1] = {30, 1, id + 1, 0};   // its panel is gone
    EXPECT_TRUE(step());
    ASSERT_EQ(latchedModes.size(), 1u);
    EXPECT_EQ(latchedModes.begin()->first, id);
    panelMap.erase(id);
    EXPECT_TRUE(step());
    EXPECT_TRUE(latchedModes.empty());
}

// Without a panel a close mode follows the last closing order's symbol and
// clears it once that position is gone.
TEST_F(LatchedModes, CloseModeWithoutAPanelFollowsTheLastCloseOrder) {
    SymbolInfo s;
    s.market = 1;
    s.symbol = "ETHUSDT";
    s.base = "ETH";
    s.quote = "USDT";
    s.step = 0.001;
    s.lastPrice = 100;
    replaceMarketRows(1, {s});
    latchedModes[5] = {31, 1, 0, 0};
    EXPECT_FALSE(step());   // no closing order yet
    lastCloseRequestKey = "BNS:ETHUSDT";
    demo.posQty = 2;
    EXPECT_FALSE(step());
    EXPECT_EQ(lastCloseRequestKey, "BNS:ETHUSDT");
    EXPECT_EQ(latchedModes.size(), 1u);
    demo.posQty = 0.005;    // 0.5 $ at the last price: dust
    EXPECT_TRUE(step());
    EXPECT_TRUE(latchedModes.empty());
    EXPECT_TRUE(lastCloseRequestKey.empty());
}

}  // namespace
