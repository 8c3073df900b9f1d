#include "app/screener_wiring.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/market.h"
#include "features/clusters/cls_store.h"
#include "settings/settings_values.h"

namespace {

class ClsTradesIn : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override {
        clear();
        settings::values = settings::Values{};
        clsSettingsMirror();
    }
    static void clear() {
        std::lock_guard lock(clsStore().mu);
        clsStore().live.clear();
    }
    static std::size_t liveMinutes(const std::string& key) {
        std::lock_guard lock(clsStore().mu);
        const auto it = clsStore().live.find(key);
        return it == clsStore().live.end() ? 0 : it->second.size();
    }
    static Trade trade(std::int64_t ms) {
        Trade t;
        t.price = 100;
        t.qty = 2;
        t.buy = true;
        t.timeMs = ms;
        return t;
    }
};

TEST_F(ClsTradesIn, LiveTradesButNotReplayedOnesOrWithTheStoreOff) {
    SymbolInfo s;
    s.market = 0;
    s.symbol = "BTCUSDT";
    s.quote = "USDT";
    Market m(s);
    clsSettingsMirror();
    clsTradesIn("BNF:BTCUSDT", m, {trade(60000 * 5), trade(60000 * 6 + 1), Trade{}});
    EXPECT_EQ(liveMinutes("BNF:BTCUSDT"), 2u);
    {
        std::lock_guard lock(clsStore().mu);
        EXPECT_EQ(clsStore().live["BNF:BTCUSDT"][5][100][0], 200);
    }
    clsTradesIn("BNF:BTCUSDT#R1", m, {trade(60000 * 5)});
    EXPECT_EQ(liveMinutes("BNF:BTCUSDT#R1"), 0u);
    settings::values.clstore = false;
    clsSettingsMirror();
    clsTradesIn("BNF:ETHUSDT", m, {trade(60000 * 5)});
    EXPECT_EQ(liveMinutes("BNF:ETHUSDT"), 0u);
}

}  // namespace
