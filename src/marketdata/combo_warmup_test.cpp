#include "marketdata/combo_warmup.h"

#include <gtest/gtest.h>

#include "marketdata/fetch_tools.h"

namespace {

// Panels as the combo step sees them, a clock and a log.
struct Combo : ::testing::Test {
    std::map<int, ComboPanel> panels;
    std::vector<std::pair<int, std::string>> bound;
    int layoutSaves = 0;
    int64_t now = 10000;
    std::vector<std::string> lines;

    void SetUp() override {
        comboBinds.clear();
        comboWatches.clear();
        comboLastBindMs = 0;
        setComboHooks({.panel = [this](int id) { return panels.count(id) ? panels[id] : ComboPanel{}; },
                       .bind = [this](int id, const std::string& key) {
                           bound.emplace_back(id, key);
                           panels[id].key = key;
                       },
                       .layoutChanged = [this] { ++layoutSaves; },
                       .nowMs = [this] { return now; },
                       .log = [this](std::string_view l) { lines.emplace_back(l); }});
    }
    void TearDown() override {
        setComboHooks({});
        comboBinds.clear();
        comboWatches.clear();
    }
    std::shared_ptr<Market> ladder(int id, const char* code, int32_t state) {
        auto m = std::make_shared<Market>();
        m->info.market = marketByCode(code);
        m->state = state;
        panels[id] = {true, false, "", m};
        return m;
    }
};

}  // namespace

TEST_F(Combo, LaddersFirstThenChartsAfterAQuietSpell) {
    for (int id = 1; id <= 8; ++id) {
        panels[id] = {true, id > 4, "", nullptr};
        comboBinds.push_back({id, "BNF:BTCUSDT"});
    }
    comboWarmup();
    ASSERT_EQ(bound.size(), 4u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(bound[k].first, k + 1);
    EXPECT_EQ(layoutSaves, 1);
    now += comboChartWaitMs - 1;
    comboWarmup();
    EXPECT_EQ(bound.size(), 4u);
    now += 1;
    comboWarmup();
    ASSERT_EQ(bound.size(), 8u);
    EXPECT_EQ(bound[7], std::make_pair(8, std::string("BNF:BTCUSDT")));
    EXPECT_TRUE(comboBinds.empty());
    EXPECT_EQ(layoutSaves, 2);
    comboWarmup();   // nothing left: nothing done
    EXPECT_EQ(layoutSaves, 2);
}

TEST_F(Combo, ClosedPanelsAreNotBound) {
    panels[1] = {true, false, "", nullptr};
    panels[3] = {true, false, "KRS:XBTUSD", nullptr};   // already has a symbol
    comboBinds = {{1, "BYF:BTCUSDT"}, {2, "OKF:BTC-USDT-SWAP"}, {3, "KRS:XBTUSD"}, {4, "BYF:BTCUSDT"}};
    panels[4] = {true, true, "", nullptr};
    comboWarmup();
    EXPECT_EQ(bound, (std::vector<std::pair<int, std::string>>{{1, "BYF:BTCUSDT"}}));
    ASSERT_EQ(comboBinds.size(), 1u);   // the chart waits
    panels.erase(4);                    // and is closed meanwhile
    now += comboChartWaitMs;
    comboWarmup();
    EXPECT_EQ(bound.size(), 1u);
    EXPECT_TRUE(comboBinds.empty());
}

TEST_F(Combo, AllOnlineLine) {
    auto a = ladder(1, "BNF", 0), b = ladder(2, "OKF", 0), c = ladder(3, "BYF", 0);
    comboWatches.push_back({"BTC", now, {1, 2, 3}, {}});
    a->state = 1;
    now += 800;
    comboWarmup();
    b->state = 1;
    now += 1000;
    comboWarmup();
    EXPECT_TRUE(lines.empty());
    c->state = 1;
    now += 600;
    comboWarmup();
    EXPECT_EQ(lines, std::vector<std::string>{"Комбо BTC: стаканов 3, все онлайн через 2.4 с, дольше всех: BYF"});
    EXPECT_TRUE(comboWatches.empty());
}

TEST_F(Combo, StillWaitingAfterThirtySeconds) {
    ladder(1, "BNF", 1);
    ladder(2, "OKF", 1);
    ladder(3, "KRS", 0);
    auto h = ladder(4, "HXF", -1);
    {
        std::lock_guard lock(h->mu);
        h->status = L"ошибка: \"x\"";
    }
    comboWatches.push_back({"BTC", now, {1, 2, 3, 4}, {}});
    now += comboWatchMs;
    comboWarmup();
    EXPECT_TRUE(lines.empty());   // 30 s exactly still waits
    panels.erase(4);
    now += 1;
    comboWarmup();
    EXPECT_EQ(lines, std::vector<std::string>{"Комбо BTC: стаканов 3, через 30 с онлайн 2 — ждут: KRS «подключение…»"});
    EXPECT_TRUE(comboWatches.empty());
}

TEST_F(Combo, ClosedWindowLeavesNoLine) {
    ladder(1, "BNF", 0);
    ladder(2, "OKF", 0);
    comboWatches.push_back({"ETH", now, {1, 2}, {}});
    comboWarmup();
    panels.clear();
    now += 5000;
    comboWarmup();
    EXPECT_TRUE(comboWatches.empty());
    EXPECT_TRUE(lines.empty());
}
