/*
 * Checks scoped lookup, the display cache, the file format, and the panel and stop settings
 * through the functions of lad_cfg.h. The tests write the global stores directly, so the fixture
 * resets those stores before each test. Most lookups see such an edit at once; only the cached
 * display values wait for ladcfgSave to move the generation.
 */
#include "settings/lad_cfg.h"

#include <gtest/gtest.h>

#include "core/symbols.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"
#include "settings_state.h"

namespace {

struct LadCfgTest : ::testing::Test {
    SettingsStateGuard state;
    SymbolInfo btc;
    void SetUp() override {
        ladApplied.clear();
        clusterMinutes.clear();
        panelMemos.clear();
        settings::values = {};
        // Has to differ from the 0 of a new cache entry, or displaySettings would return the
        // entry's initial values without resolving anything.
        ladGeneration = 1;
        // Market 0 with this symbol is what the tests address as "BNF:BTCUSDT" at coin scope and
        // "ex:0" at connection scope.
        btc.market = 0;
        btc.symbol = "BTCUSDT";
    }
};

TEST_F(LadCfgTest, CoinThenConnectionThenAllConnections) {
    ladApplied["BNF:BTCUSDT"]["bigUsd"] = 5000;
    ladApplied["ex:0"]["bigUsd"] = 3000;
    ladApplied["ex:0"]["fullUsd"] = 700;
    ladApplied["*"]["fullUsd"] = 900;
    ladApplied["*"]["rngMax"] = 4;
    EXPECT_EQ(ladSetting(btc, "bigUsd", 1), 5000);
    EXPECT_EQ(ladSetting(btc, "fullUsd", 1), 700);   // coin scope exists but lacks the key
    EXPECT_EQ(ladSetting(btc, "rngMax", 1), 4);      // connection lacks it too
    EXPECT_EQ(ladSetting(btc, "clFull", 12), 12);
    SymbolInfo other = btc;
    other.market = 22;
    // On market 22 neither the coin scope nor "ex:0" applies, and "*" has no bigUsd, so the
    // caller's default 1 comes back.
    EXPECT_EQ(ladSetting(other, "bigUsd", 1), 1);
    EXPECT_TRUE(ladKeyApplied("ex:0", "fullUsd"));
    EXPECT_FALSE(ladKeyApplied("BNF:BTCUSDT", "fullUsd"));
}

TEST_F(LadCfgTest, DisplayValuesDefaultsLimitsAndRebuild) {
    settings::values.dust = 2.5;
    // Nothing is stored yet, so the values are the built-in defaults, except dustUsd, which falls
    // back to the shared dust of 2.5.
    const LadView& d = displaySettings(btc);
    EXPECT_EQ(d.fillMode, 0);
    EXPECT_EQ(d.bigN, 10);
    EXPECT_EQ(d.dustUsd, 2.5);
    EXPECT_EQ(d.bigK, 1);
    EXPECT_EQ(d.big2Usd, 2000);
    EXPECT_EQ(d.rngMax, 2);
    EXPECT_TRUE(d.clHist && d.lvlSound && !d.notify1 && !d.autoScroll);

    // Each value breaks a limit or needs rounding: bigN 0.5 truncates to 0 and is raised to 1,
    // bigK 0 rises to 0.01, clFull 0 to 1, and dustUsd -3 to 0.
    ladApplied["*"] = {{"bigN", 0.5}, {"bigK", 0}, {"clFull", 0}, {"dustUsd", -3}, {"fillMode", 1.5}};
    EXPECT_EQ(displaySettings(btc).bigN, 10) << "no rebuild before the generation moves";
    ladcfgSave();
    // This is the same cache entry that d refers to, now rebuilt in place, so the checks on d had
    // to come before the save.
    const LadView& e = displaySettings(btc);
    EXPECT_EQ(e.bigN, 1);
    EXPECT_EQ(e.bigK, 0.01);
    EXPECT_EQ(e.clFull, 1);
    EXPECT_EQ(e.dustUsd, 0);
    EXPECT_EQ(e.fillMode, 2);   // halves away from zero
}

TEST_F(LadCfgTest, FileReadsBackExactlyAndSkipsOnlyBadLines) {
    ladApplied["*"]["fullUsd"] = 1234567;   // six digits would read back as 1234570
    ladApplied["*"]["bigK"] = 0.01;
    ladApplied["ex:22"]["slSlip"] = 1.95;
    ladApplied["BNF:BTCUSDT"]["dyn"] = 2;
    ASSERT_TRUE(ladcfgSave());
    // Scopes and keys come out in byte order, so "*" precedes "BNF:" and the lower-case "ex:"
    // comes last, whatever the order of assignment.
    EXPECT_EQ(state.file("ladcfg.txt"),
              "* bigK 0.01\r\n* fullUsd 1234567\r\nBNF:BTCUSDT dyn 2\r\nex:22 slSlip 1.95\r\n");

    // A word for a value used to end the reading there.
    state.put("ladcfg.txt", "* a 1\r\n* b 2\r\n* c word\r\n* d 1.23457e+06\r\nex:1 e\r\n* f 6\r\n");
    // Loading parses over the current store, so without this the values saved above would survive
    // and spoil the count below.
    ladApplied.clear();
    const int gen = ladGeneration;
    ladcfgLoad();
    // The generation moves once per load, however many lines are bad.
    EXPECT_EQ(ladGeneration, gen + 1);
    const auto& all = ladApplied["*"];
    EXPECT_EQ(all.size(), 4u);
    EXPECT_EQ(all.at("d"), 1234570);
    EXPECT_EQ(all.at("f"), 6);
    EXPECT_FALSE(ladKeyApplied("ex:1", "e"));
    EXPECT_NE(state.dir.logText().find("! ladcfg.txt: строка 3 не прочитана"), std::string::npos);
}

TEST_F(LadCfgTest, StopSettingsForTheAccount) {
    struct Case {
        const char* name;
        LadCfg cfg;
        StopCfg want;
    } cases[] = {
        {"nothing set", {}, {false, false, -1, -1}},
        {"market stop", {{"*", {{"slMode", 1}}}}, {false, false, 0, -1}},
        {"limit stop, default slip", {{"ex:0", {{"slMode", 0}}}}, {false, false, 1.95, -1}},
        {"held by program",
         {{"*", {{"slWhere", 0}, {"stWhere", 0}, {"pendMode", 0}, {"pendSlip", 3}}}},
         {true, true, -1, 3}},
    };
    std::string pushedKey;
    StopCfg pushed;
    stopCfgHook = [&](const std::string& key, const StopCfg& c) {
        pushedKey = key;
        pushed = c;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replacing the store without a save is enough here, because stopCfgFor reads ladApplied
        // directly and not through the display cache.
        ladApplied = c.cfg;
        stopCfgPush(btc);
        EXPECT_EQ(pushedKey, "BNF:BTCUSDT");
        EXPECT_EQ(pushed.slLocal, c.want.slLocal);
        EXPECT_EQ(pushed.stLocal, c.want.stLocal);
        // Mode 1 gives 0, mode 0 without a stored slip gives 1.95, and no mode gives -1 even when
        // slWhere is set.
        EXPECT_EQ(pushed.slSlip, c.want.slSlip);
        EXPECT_EQ(pushed.pendSlip, c.want.pendSlip);
    }
}

TEST_F(LadCfgTest, CoinSettingsOfAPanel) {
    const std::map<std::string, int32_t> scales = {{"BNF:BTCUSDT", 5}};
    // The remembered state has volumes 1 to 5, index 3 and mode 1; the connection and market
    // values set next differ from it, so each check shows which source won.
    panelMemos["BNF:BTCUSDT"] = {{1, 2, 3, 4, 5}, 3, 1};
    settings::values.exvols[0] = {10, 20, 30, 40, 50};
    ladApplied["ex:0"]["dyn"] = 2;
    ladApplied["*"]["clMin"] = 30;
    CoinPanel p;
    coinSettings("BNF:BTCUSDT", &btc, scales, p);
    EXPECT_EQ(p.ticksPerRow, 5);
    EXPECT_EQ(p.clusterMin, 30);
    EXPECT_EQ(p.dyn, 2);                 // the connection's mode overrides the stored one
    EXPECT_EQ(p.vols[0], 10);            // the market's working volumes
    EXPECT_EQ(p.volIdx, 3);

    // Only the presence of these keys counts: the 3 is never used, and the panel keeps the
    // remembered mode 1 and the remembered volumes.
    ladApplied["BNF:BTCUSDT"] = {{"dyn", 3}, {"ownVols", 1}};
    clusterMinutes["BNF:BTCUSDT"] = 5;
    CoinPanel own;
    coinSettings("BNF:BTCUSDT", &btc, scales, own);
    EXPECT_EQ(own.dyn, 1);               // a coin's own "dyn" keeps the stored mode
    EXPECT_EQ(own.vols[0], 1);
    EXPECT_EQ(own.clusterMin, 5);

    // ETHUSDT has no remembered state, so its mode comes from "ex:0" and its volumes from the
    // market.
    CoinPanel fresh;
    SymbolInfo eth = btc;
    eth.symbol = "ETHUSDT";
    coinSettings("BNF:ETHUSDT", &eth, scales, fresh);
    EXPECT_EQ(fresh.dyn, 2);
    EXPECT_EQ(fresh.vols[4], 50);
}

TEST_F(LadCfgTest, AllConnectionSettingsOfTheSignalsPage) {
    int reseeds = 0;
    ladDlgReseedHook = [&] { ++reseeds; };
    // With rngMin and rngMax not stored yet, the steps start from 0 and 2.
    EXPECT_EQ(ladRangeStep("rngMin", true), 0.5);
    EXPECT_EQ(ladRangeStep("rngMax", false), 1.5);
    ladAllSet("rngMax", 0.3);
    EXPECT_EQ(ladRangeStep("rngMax", false), 0);
    EXPECT_EQ(ladRangeStep("rngMax", true), 0.8);
    ladAllSet("rngMax", 49.8);
    // 49.8 + 0.5 would be 50.3, which the upper limit cuts to 50.
    EXPECT_EQ(ladRangeStep("rngMax", true), 50);
    EXPECT_EQ(ladAllValue("rngMax", 2), 49.8);
    // Only the two ladAllSet calls run the hook; ladRangeStep computes a value and stores nothing.
    EXPECT_EQ(reseeds, 2);
    EXPECT_EQ(state.file("ladcfg.txt"), "* rngMax 49.8\r\n");
}

}  // namespace
