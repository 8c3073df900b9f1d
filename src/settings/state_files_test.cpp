#include "settings/state_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "settings_state.h"

namespace {

struct StateFilesTest : ::testing::Test {
    SettingsStateGuard state;
    void SetUp() override {
        clusterMinutes.clear();
        comboOptions = {};
        comboExcluded.clear();
        comboPairs.clear();
        fillMultipliers.clear();
        panelMemos.clear();
        stopPctByCoin.clear();
    }
};

TEST_F(StateFilesTest, PerCoinTablesKeepValidEntriesAndReadOnPastBadLines) {
    // A bad record used to end the reading: every later coin lost its value
    // and the next save wrote the loss to the file.
    state.put("clusters.txt", "A:X 0\r\nA:Y 1\r\nA:Z 1441\r\nB:X five\r\nB:Y 1440\r\n");
    clustersLoad();
    EXPECT_EQ(clusterMinutes, (decltype(clusterMinutes){{"A:Y", 1}, {"B:Y", 1440}}));
    EXPECT_NE(state.dir.logText().find("! clusters.txt: строка 4 не прочитана"), std::string::npos);

    state.put("fill.txt", "A:X 0\r\nA:Y -1\r\nA:Z x\r\nB:X 1.25\r\n");
    fillLoad();
    EXPECT_EQ(fillMultipliers, (decltype(fillMultipliers){{"B:X", 1.25}}));

    state.put("markets.txt", "A:X 9 -2 1 2 3 4 5\r\nA:Y 1 1 1 2 x 4 5\r\nA:Z 2 3 1234567.5 2 3 4 5\r\n");
    marketsLoad();
    ASSERT_EQ(panelMemos.size(), 2u);
    EXPECT_EQ(panelMemos["A:X"].volIdx, 4);
    EXPECT_EQ(panelMemos["A:X"].dyn, 0);
    ASSERT_TRUE(marketsSave());
    // Working volumes read back exactly.
    EXPECT_EQ(state.file("markets.txt"), "A:X 4 0 1 2 3 4 5\r\nA:Z 2 3 1234567.5 2 3 4 5\r\n");

    DealStarts deals{{"BNF:BTCUSDT", 1700000000123}};
    ASSERT_TRUE(tradesSave(deals));
    EXPECT_EQ(tradesLoad(), deals);
}

// stoprange.txt keeps every value as read (a negative one erases the coin
// from the live account's copy later); a word where a number belongs leaves
// the rest of its line out. The panel's box keeps a coin at most 50 and
// removes it for a cleared or negative value, and the account hears of each.
TEST_F(StateFilesTest, StopPercentagesPerCoin) {
    std::map<std::string, double, std::less<>> r;
    EXPECT_EQ(stopRangeParse("A -1 B 0 C 2.5 D", r), (Lines{1}));
    EXPECT_EQ(r, (decltype(r){{"A", -1}, {"B", 0}, {"C", 2.5}}));
    state.put("stoprange.txt", "BNF:BTCUSDT 1.5\r\nBNF:ETHUSDT x\r\nBYF:SOLUSDT -1\r\n");
    stopRangeLoad();
    EXPECT_EQ(stopPctByCoin, (decltype(stopPctByCoin){{"BNF:BTCUSDT", 1.5}, {"BYF:SOLUSDT", -1}}));
    EXPECT_NE(state.dir.logText().find("! stoprange.txt: строка 2 не прочитана"), std::string::npos);

    std::vector<std::string> told;
    stopPctHook = [&](const std::string& key) { told.push_back(key); };
    stopPctCommit("BNF:ETHUSDT", 80);
    EXPECT_EQ(stopPctByCoin["BNF:ETHUSDT"], 50);
    stopPctCommit("BNF:BTCUSDT", NAN);
    stopPctCommit("BYF:SOLUSDT", -0.5);
    stopPctCommit("KRS:XBTUSD", 0);
    EXPECT_EQ(told, (std::vector<std::string>{"BNF:ETHUSDT", "BNF:BTCUSDT", "BYF:SOLUSDT", "KRS:XBTUSD"}));
    EXPECT_EQ(state.file("stoprange.txt"), "BNF:ETHUSDT 50\r\nKRS:XBTUSD 0\r\n");
}

// Cut, repeated and non-numeric lines of stoprange.txt: what reads is kept
// (a later line wins), the rest of a bad line is left out and logged. A value
// is written as the shortest text that reads back the same: six significant
// digits used to turn 1234567 into 1234570.
TEST_F(StateFilesTest, StopPercentagesReadBackExactly) {
    struct Case {
        const char* name;
        const char* text;
        std::map<std::string, double, std::less<>> want;
        Lines bad;
    } cases[] = {
        {"cut after the key", "A:X 1.5\r\nA:Y", {{"A:X", 1.5}}, {2}},
        {"cut mid line", "A:X 1.5 A:Y\r\nA:Z 2\r\n", {{"A:X", 1.5}, {"A:Z", 2}}, {1}},
        {"repeated key", "A:X 1\r\nA:X 3\r\n", {{"A:X", 3}}, {}},
        {"not a number", "A:X 1,5\r\nA:Y abc\r\n\x01\x02\r\nA:Z 4\r\n", {{"A:Z", 4}}, {1, 2, 3}},
        {"no line end", "A:X 2.25", {{"A:X", 2.25}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, double, std::less<>> t;
        EXPECT_EQ(stopRangeParse(c.text, t), c.bad);
        EXPECT_EQ(t, c.want);
    }

    const std::map<std::string, double, std::less<>> exact{
        {"A:X", 1234567}, {"A:Y", 0.1}, {"A:Z", 1.0 / 3}, {"B:X", 33.333333333}, {"B:Y", 1e-7}};
    const std::string text = stopRangeText(exact);
    EXPECT_EQ(text.substr(0, 13), "A:X 1234567\r\n");
    std::map<std::string, double, std::less<>> back;
    EXPECT_TRUE(stopRangeParse(text, back).empty());
    EXPECT_EQ(back, exact);

    stopPctByCoin = {{"BNF:BTCUSDT", 12.345678}};
    ASSERT_TRUE(stopRangeSave());
    stopPctByCoin.clear();
    stopRangeLoad();
    EXPECT_EQ(stopPctByCoin["BNF:BTCUSDT"], 12.345678);
}

TEST_F(StateFilesTest, ComboFileCases) {
    struct Case {
        const char* name;
        const char* text;
        ComboOptions want;
    } cases[] = {
        {"only the limit", "500", [] { ComboOptions o; o.ladders = 200; return o; }()},
        {"no pinned value", "10\r\n3 5 \r\nv2 1 50 800 200\r\n",
         [] {
             ComboOptions o;
             o.ladders = 10;
             o.leftOut = {3, 5};
             o.chartPos = 1, o.chartPct = 50, o.heightPx = 800, o.widthPx = 200;
             return o;
         }()},
        {"clamped", "0\r\n\r\nv2 7 90 -5 10 0\r\n",
         [] {
             ComboOptions o;
             o.ladders = 1, o.chartPos = 2, o.chartPct = 80, o.heightPx = 0, o.widthPx = 60, o.pinned = false;
             return o;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComboOptions o;
        comboParse(c.text, o);
        EXPECT_EQ(comboText(o), comboText(c.want));
    }
    EXPECT_EQ(comboText(cases[1].want), "10\r\n3 5 \r\nv2 1 50 800 200 1\r\n");
}

TEST_F(StateFilesTest, ComboStepsAndSideFiles) {
    ComboOptions o;
    comboStep(o, ComboStep::HeightUp);
    EXPECT_EQ(o.heightPx, 500);
    o.heightPx = 300;
    comboStep(o, ComboStep::HeightDown);
    EXPECT_EQ(o.heightPx, 0);
    comboStep(o, ComboStep::ChartPrev);
    EXPECT_EQ(o.chartPos, 2);

    state.put("combo_ex.txt", "BNF:A\r\n\r\nBNF:B\r\n");
    state.put("combo_pairs.txt", "OPENAI = io:OAI = vntl:OPENAI\r\n , = ;\r\n\r\n");
    comboLoad();
    EXPECT_EQ(comboExcluded.size(), 2u);
    EXPECT_EQ(comboPairs, std::vector<std::string>{"OPENAI = io:OAI = vntl:OPENAI"});
    comboExRemove("BNF:A");
    EXPECT_EQ(state.file("combo_ex.txt"), "BNF:B\r\n");
}

TEST_F(StateFilesTest, FillWheelStep) {
    EXPECT_EQ(fillWheelStep("A:X", true), "Заполненность: полная полоса = 125% крупнейшего объёма");
    fillMultipliers["A:Y"] = 19;
    fillWheelStep("A:Y", true);
    EXPECT_EQ(fillMultipliers["A:Y"], 20);
    EXPECT_EQ(state.file("fill.txt"), "A:X 1.25\r\nA:Y 20\r\n");
}

TEST_F(StateFilesTest, SessionsKeepTheNewest2000AndAddOne) {
    std::string text;
    for (int i = 0; i < 2500; ++i) text += std::to_string(i * 10) + " " + std::to_string(i * 10 + 5) + "\r\n";
    state.put("sessions.txt", text);
    sessionsStep(1000, 9'000'000);
    ASSERT_EQ(runPeriods.size(), 2001u);
    EXPECT_EQ(runPeriods.front().startMs, 5000);
    EXPECT_EQ(runPeriods.back().startMs, 9'000'000);
    EXPECT_EQ(runPeriods.back().endMs, 9'060'000);
    sessionsStep(30'000, 9'029'000);   // less than a minute later: nothing
    EXPECT_EQ(runPeriods.back().endMs, 9'060'000);
    sessionsStep(61'000, 9'060'000);
    EXPECT_EQ(runPeriods.back().endMs, 9'120'000);
    EXPECT_EQ(runPeriods.size(), 2001u);
    EXPECT_EQ(state.file("sessions.txt").substr(0, 11), "5000 5005\r\n");
}

}  // namespace
