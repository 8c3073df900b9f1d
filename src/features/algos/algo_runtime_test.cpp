#include "features/algos/algo_runtime.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/market.h"
#include "ladder/panel.h"

namespace {

class AlgoPanels : public ::testing::Test {
protected:
    void SetUp() override {
        panelRegistry.clear();
        algoOnSet.clear();
    }
    void TearDown() override {
        panelRegistry.clear();
        algoOnSet.clear();
    }
    static Panel& add(std::int32_t id, const std::string& key) {
        auto p = std::make_unique<Panel>();
        p->id = id;
        p->key = key;
        Panel& ref = *p;
        panelRegistry[id] = std::move(p);
        return ref;
    }
};

TEST_F(AlgoPanels, CountSkipsPanelsThatAreGone) {
    EXPECT_EQ(countAlgoPanels(), 0);
    add(1, "BNF:BTCUSDT");
    add(2, "BNF:ETHUSDT");
    algoOnSet = {1, 2, 7};   // 7 was closed
    EXPECT_EQ(countAlgoPanels(), 2);
    panelRegistry.erase(1);
    EXPECT_EQ(countAlgoPanels(), 1);
}

TEST_F(AlgoPanels, OwnIdElseFirstPanelOfTheSameSymbol) {
    Panel& btc5 = add(5, "BNF:BTCUSDT");
    Panel& btc3 = add(3, "BNF:BTCUSDT");
    Panel& btc9 = add(9, "BNF:BTCUSDT");
    Panel& eth = add(4, "BNF:ETHUSDT");
    Panel& none = add(6, "");
    Panel& none2 = add(8, "");
    struct Case {
        const Panel* panel;
        std::int32_t want;
    };
    algoOnSet = {5, 9, 8, 11};   // 11 is no longer in the map
    const Case cases[] = {
        {&btc5, 5},    // its own algorithm
        {&btc9, 9},
        {&btc3, 5},    // the first id of the set with that symbol
        {&eth, 0},     // no algorithm on that symbol
        {&none2, 8},   // own id even without a symbol
        {&none, 0},    // an empty key never matches another panel's empty key
    };
    for (const Case& c : cases) EXPECT_EQ(algoPanelOf(*c.panel), c.want) << c.panel->id;
}

}  // namespace

namespace {

TEST(AlgoRuntime, CoinOnPositionAndStep) {
    panelRegistry.clear();
    algoRuntimeClear();
    auto add = [](std::int32_t id, const std::string& key, bool market) {
        auto p = std::make_unique<Panel>();
        p->id = id;
        p->key = key;
        if (market) p->market = std::make_shared<Market>();
        panelRegistry[id] = std::move(p);
    };
    add(1, "BNF:BTCUSDT", false);
    add(2, "BNF:ETHUSDT", true);
    algoOnSet = {1, 2, 9};
    EXPECT_FALSE(algoOnForCoin("BNF:BTCUSDT"));   // its panel shows no market
    EXPECT_TRUE(algoOnForCoin("BNF:ETHUSDT"));
    EXPECT_FALSE(algoOnForCoin("BNF:SOLUSDT"));

    EXPECT_FALSE(algoInPosition(2));
    algoLadders[2].inPosition = true;
    EXPECT_TRUE(algoInPosition(2));
    algoPositions[2].inPosition = false;   // a position record that holds none: the ladder's says
    EXPECT_TRUE(algoInPosition(2));
    algoLadders[2].inPosition = false;
    algoPositions[2].inPosition = true;
    EXPECT_TRUE(algoInPosition(2));

    SymbolInfo s;
    s.tick = 0.5;
    EXPECT_EQ(algoStep(s, 100), 0.5);
    s.sigDigits = true;
    s.maxDecimals = 8;
    EXPECT_NEAR(algoStep(s, 0.012345), 1e-6, 1e-18);   // pow of the C library, not exact everywhere
    EXPECT_NEAR(algoStep(s, 0), 1e-8, 1e-20);
    s.symbol = "X";
    s.replay = 4;
    EXPECT_EQ(algoCoinKey(s), "BNF:X#R4");
    panelRegistry.clear();
    algoRuntimeClear();
}

}  // namespace
