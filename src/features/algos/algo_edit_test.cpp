/*
 * Checks the settings edits without the page itself: the steppers and editors run on bare AlgoCfg
 * records, while the tests on the AlgoEditTest fixture go through the shared algoCfgs map. There
 * an edit by key is followed from the lookup of its starting values, through the copy it makes, to
 * the save it triggers, which a counting hook records. Others cover the key the page edits, the
 * switch-off that precedes demo and kind changes, and the text form written to and read from
 * algos.txt. The fixture restores the map and both hooks, but a test that changes algoPage has to
 * restore it itself.
 */
#include "features/algos/algo_edit.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/globals.h"
#include "features/algos/algo_default.h"
#include "temp_data_dir.h"

namespace {

// The map and the hooks are process-wide: each test starts with an empty map
// and gets back what was there, whatever its assertions do.
class AlgoEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = algoCfgs;
        savedHook_ = algosSaveHook;
        savedOff_ = algoOffConcerned;
        algoCfgs.clear();
        // The hook holds a pointer to this fixture object, so TearDown must put the former hook
        // back before the object goes away.
        algosSaveHook = [this] { ++saves; };
    }
    void TearDown() override {
        algoCfgs = saved_;
        algosSaveHook = savedHook_;
        algoOffConcerned = savedOff_;
    }
    int saves = 0;

private:
    std::map<std::string, AlgoCfg, std::less<>> saved_;
    std::function<void()> savedHook_;
    std::function<void(std::string_view, std::string_view)> savedOff_;
};

// The amounts are whole numbers, which a double holds exactly, so plain equality is enough. The
// step down is chosen by the result, not by the start: 10500 goes to 9500, because from 9500 the
// plus adds 1000, and 100500 goes to 90500, because from 90500 the plus adds 10000.
TEST(MoneyStepper, UpAndDownTakeTheSameSteps) {
    struct Case {
        double from, up, down;
    } cases[] = {
        {0, 1000, 0},           {900, 1900, 0},          {1000, 2000, 0},         {1500, 2500, 500},
        {9500, 10500, 8500},    {10000, 20000, 9000},    {10500, 20500, 9500},    {20000, 30000, 10000},
        {99000, 109000, 89000}, {100000, 200000, 90000}, {100500, 200500, 90500}, {200000, 300000, 100000},
        {250000, 350000, 150000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(moneyUp(c.from), c.up);
        EXPECT_EQ(moneyDown(c.from), c.down);
    }
    // Down undoes up on every amount up reaches.
    for (double v : {0.0, 1000.0, 5000.0, 9000.0, 10000.0, 55000.0, 99000.0, 100000.0, 100500.0, 730000.0})
        EXPECT_EQ(moneyDown(moneyUp(v)), v) << v;
}

// The "Перекидка" minus keeps its own bands: 10500 falls to 500, not 9500.
TEST(CardEditors, FlipDensityMinusKeepsItsBands) {
    // Here the starting amount picks the step, and a band's upper edge still belongs to the lower
    // band: 10000 loses 1000 but 10500 loses 10000, and 100000 loses 10000 while 250000 loses
    // 100000.
    struct Case {
        double from, to;
    } cases[] = {{1000, 0}, {1500, 500}, {10000, 9000}, {10500, 500}, {100000, 90000}, {250000, 150000}, {0, 0}};
    for (const Case& c : cases) {
        AlgoCfg a;
        a.minDensityUsd = c.from;
        algoEdit::flipDensityDown(a);
        EXPECT_EQ(a.minDensityUsd, c.to) << c.from;
    }
    AlgoCfg a;
    a.minDensityUsd = -5;   // not set: the plus starts from nothing
    // A negative amount counts as 0 before the step, so the result is 1000 and not 995.
    algoEdit::densityUp(a);
    EXPECT_EQ(a.minDensityUsd, 1000);
}

TEST(CardEditors, StepsAndLimits) {
    using Edit = void (*)(AlgoCfg&);
    // Each row names the editor and the field it changes, so one loop serves them all. The limit
    // applies after the step: 0.3 − 0.5 would be −0.2 and becomes 0, and −3 + 0.1 becomes the
    // floor 0.1. Rounding shows in 0.33 + 0.5 = 0.83, stored as 0.8.
    struct Case {
        const char* name;
        Edit edit;
        double AlgoCfg::*field;
        double from, to;
    } reals[] = {
        {"range down to 0, not -0.2", algoEdit::rangeDown, &AlgoCfg::rangePct, 0.3, 0},
        {"range down", algoEdit::rangeDown, &AlgoCfg::rangePct, 2.5, 2},
        {"range up rounds to tenths", algoEdit::rangeUp, &AlgoCfg::rangePct, 0.33, 0.8},
        {"zone never below 0.1", algoEdit::zoneDown, &AlgoCfg::zonePct, 0.1, 0.1},
        {"zone down from 0.15", algoEdit::zoneDown, &AlgoCfg::zonePct, 0.15, 0.1},
        {"zone down", algoEdit::zoneDown, &AlgoCfg::zonePct, 0.5, 0.4},
        {"zone up", algoEdit::zoneUp, &AlgoCfg::zonePct, 0.5, 0.6},
        {"zone up from below its floor", algoEdit::zoneUp, &AlgoCfg::zonePct, -3, 0.1},
        {"exit money stepper down", algoEdit::exitDensityDown, &AlgoCfg::minDensityUsd, 100500, 90500},
    };
    for (const Case& c : reals) {
        SCOPED_TRACE(c.name);
        AlgoCfg a;
        a.*c.field = c.from;
        c.edit(a);
        // Tenths have no exact binary form, so the comparison allows the few last-bit differences
        // that the arithmetic may leave.
        EXPECT_DOUBLE_EQ(a.*c.field, c.to);
    }
    // INT32_MAX has to stay as it is, since adding to it would be signed overflow, which is
    // undefined in C++. Going down, 30 − 50 is cut to 0 and does not turn negative.
    struct IntCase {
        const char* name;
        Edit edit;
        int32_t AlgoCfg::*field;
        int32_t from, to;
    } ints[] = {
        {"offset up from 0", algoEdit::offsetUp, &AlgoCfg::offsetTicks, 0, 1},
        {"offset up has no limit", algoEdit::offsetUp, &AlgoCfg::offsetTicks, 100000, 100001},
        {"offset up stops short of overflow", algoEdit::offsetUp, &AlgoCfg::offsetTicks, INT32_MAX, INT32_MAX},
        {"offset down not below 0", algoEdit::offsetDown, &AlgoCfg::offsetTicks, 0, 0},
        {"delay up from 0", algoEdit::delayUp, &AlgoCfg::delayMs, 0, 50},
        {"delay up from 5000", algoEdit::delayUp, &AlgoCfg::delayMs, 5000, 5050},
        {"delay down not below 0", algoEdit::delayDown, &AlgoCfg::delayMs, 30, 0},
        {"delay down", algoEdit::delayDown, &AlgoCfg::delayMs, 150, 100},
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.name);
        AlgoCfg a;
        a.*c.field = c.from;
        c.edit(a);
        EXPECT_EQ(a.*c.field, c.to);
    }
}

TEST(CardEditors, OptionsAndLevels) {
    AlgoCfg a;
    algoEdit::stopModeSet(1)(a);
    EXPECT_EQ(a.stopMode, 1);
    EXPECT_EQ(a.stopValue, 20.0);
    algoEdit::stopModeSet(2)(a);
    EXPECT_EQ(a.stopValue, 0.5);

    // Levels: add copies the last 3 % further, at most six; removing closes the gap.
    a.levelCount = 2;
    a.levelPct[0] = 3, a.levelUsd[0] = 50, a.levelPct[1] = 7, a.levelUsd[1] = 80;
    // The last level is {7, 80}, so the new one is {7 + 3, 80}; the first level plays no part.
    algoEdit::levelAdd(a);
    EXPECT_EQ(a.levelCount, 3);
    EXPECT_EQ(a.levelPct[2], 10);
    EXPECT_EQ(a.levelUsd[2], 80);
    algoEdit::levelRemove(0)(a);
    EXPECT_EQ(a.levelCount, 2);
    EXPECT_EQ(a.levelPct[0], 7);
    EXPECT_EQ(a.levelPct[1], 10);
    // From the two levels 7 and 10 only four of the ten calls add anything: 13, 16, 19 and 22. The
    // others find six levels and change nothing.
    for (int i = 0; i < 10; ++i) algoEdit::levelAdd(a);
    EXPECT_EQ(a.levelCount, 6);
    EXPECT_EQ(a.levelPct[5], 22);
    // Levels are numbered from 0, so with six of them 5 is the last valid number and 6 lies just
    // past the end.
    algoEdit::levelRemove(6)(a);   // no such level
    EXPECT_EQ(a.levelCount, 6);
    a.levelCount = 1;
    algoEdit::levelRemove(0)(a);   // the last level stays
    EXPECT_EQ(a.levelCount, 1);
}

TEST_F(AlgoEditTest, CoinWithoutEntryGetsItsOwnCopy) {
    AlgoCfg def = defaultAlgoCfg();
    def.minDensityUsd = 30000;
    def.delayMs = 200;
    algoCfgs["def:0"] = def;   // BNF's default

    // The coin has no entry yet, so the edit starts from the copied 200 and stores 250 under the
    // coin's key.
    algoCfgEdit("BNF:BTCUSDT", algoEdit::delayUp);
    ASSERT_EQ(algoCfgs.count("BNF:BTCUSDT"), 1u);
    EXPECT_EQ(algoCfgs["BNF:BTCUSDT"].delayMs, 250);
    EXPECT_EQ(algoCfgs["BNF:BTCUSDT"].minDensityUsd, 30000);   // copied from the market default
    EXPECT_EQ(algoCfgs["def:0"].delayMs, 200);                 // which stays as it was
    EXPECT_EQ(saves, 1);

    // A market default without an entry, and a key of no market, start from
    // the built-in default.
    algoCfgEdit("def:2", algoEdit::offsetUp);
    EXPECT_EQ(algoCfgs["def:2"].offsetTicks, defaultAlgoCfg().offsetTicks + 1);
    EXPECT_EQ(algoCfgs["def:2"].minDensityUsd, 0);
    // Comparing addresses proves that the built-in record itself is returned. "def:0" gives it
    // too, although the map has an entry of that name, because this lookup does not treat a
    // default's key as a coin of that market.
    EXPECT_EQ(&algoCfgMarketDefault("XYZ:BTC"), &defaultAlgoCfg());
    EXPECT_EQ(&algoCfgMarketDefault("def:0"), &defaultAlgoCfg());
    EXPECT_EQ(&algoCfgMarketDefault("nocolon"), &defaultAlgoCfg());
    EXPECT_EQ(algoCfgByKey("BNF:ETHUSDT").minDensityUsd, 30000);
    // Only the two edits saved; the lookups in between did not.
    EXPECT_EQ(saves, 2);
}

TEST_F(AlgoEditTest, ClickEditsTheKeyThatWasShown) {
    const AlgoPageState before = algoPage;
    algoPage.coinKey = "BNF:BTCUSDT";
    // The key is read here and kept in the action, so the change of coinKey below has no effect on
    // it.
    const auto click = algoBound(algoEdit::delayUp);
    algoPage.coinKey = "BNF:ETHUSDT";   // the page moved on before the click
    click();
    algoPage = before;
    // Uses count because operator[] would create the very entry whose absence is checked.
    EXPECT_EQ(algoCfgs.count("BNF:ETHUSDT"), 0u);
    EXPECT_EQ(algoCfgs.at("BNF:BTCUSDT").delayMs, defaultAlgoCfg().delayMs + 50);
    EXPECT_EQ(saves, 1);
}

// The two "Быстрые переезды и снятия" boxes change the one flag: two clicks restore it.
// The page edits its coin, or with the default tab its market's default;
// the list view edits nothing.
TEST_F(AlgoEditTest, ThePageKeyFollowsTheTab) {
    // The fixture does not cover algoPage, so it is saved here and put back at the end. The checks
    // in between are EXPECTs, which do not leave the test on failure, so the last line is still
    // reached.
    const AlgoPageState before = algoPage;
    algoPage = AlgoPageState{};
    EXPECT_EQ(algoPageKey(), "");
    algoPage.coinKey = "BYF:ETHUSDT";
    algoPage.marketKey = "ex:2";
    EXPECT_EQ(algoPageKey(), "BYF:ETHUSDT");
    algoPage.showDefaults = true;
    EXPECT_EQ(algoPageKey(), "def:2");
    algoPage.marketKey = "ex:";   // no market index: the coin
    EXPECT_EQ(algoPageKey(), "BYF:ETHUSDT");
    algoPageReset();
    EXPECT_EQ(algoPageKey(), "");
    algoPage = before;
}

TEST_F(AlgoEditTest, LookupsByCoinAndACopyThatMakesNoEntry) {
    // Pins the whole text because values are read back by position: the fourth is the zone and the
    // last is fastMoves, so a changed order would give old files another meaning.
    EXPECT_EQ(algoCfgToText(defaultAlgoCfg()),
              "0 0 1 0.5 1 1 1 1 100 0 0 0 0 20 0 0 2 3 0.5 1 3 0 5 0 8 0 12 0 16 0 20 0 0 5 5000 20 1 0");
    SymbolInfo s;
    s.market = 2;   // BYF
    s.symbol = "ETHUSDT";
    EXPECT_EQ(&algoCfgFor(s), &defaultAlgoCfg());
    EXPECT_EQ(algoCfgFor(s).minDensityUsd, 0);   // not configured
    AlgoCfg d = defaultAlgoCfg();
    d.minDensityUsd = 9000;
    algoCfgs["def:2"] = d;
    EXPECT_EQ(algoCfgFor(s).minDensityUsd, 9000);
    // The replay number becomes part of the key, as in "BYF:ETHUSDT#R3", and that entry is
    // preferred to the market default "def:2".
    s.replay = 3;   // a replayed coin has settings of its own
    algoCfgs["BYF:ETHUSDT#R3"] = d;
    algoCfgs["BYF:ETHUSDT#R3"].kind = 2;
    EXPECT_EQ(algoCfgFor(s).kind, 2);
    const AlgoCfg& copy = algoCfgCopy("BYF:SOLUSDT");
    EXPECT_EQ(copy.minDensityUsd, 9000);
    EXPECT_EQ(algoCfgs.count("BYF:SOLUSDT"), 0u);
    // A key that has an entry gets the map's own record; the scratch record serves only keys
    // without one.
    EXPECT_EQ(&algoCfgCopy("def:2"), &algoCfgs.at("def:2"));
    EXPECT_EQ(saves, 0);
}

TEST_F(AlgoEditTest, TheLaterLineOfAKeyWins) {
    std::map<std::string, AlgoCfg, std::less<>> back;
    // Ten values are enough for a line to be taken, although the full form has 38.
    EXPECT_EQ(algosParse("BNF:A 1000 0 1 0.5 1 1 1 1 100 0\nBNF:A 2000 0 1 0.5 1 1 1 1 100 0\n", back), 0u);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back["BNF:A"].minDensityUsd, 2000);
    EXPECT_EQ(back["BNF:A"].levelUsd[0], 50);   // a fresh entry's, not the built-in 0
}

TEST_F(AlgoEditTest, FastMovesTwoClicksRestore) {
    algoCfgEdit("BYF:ETHUSDT", algoEdit::fastMovesToggle);
    EXPECT_EQ(algoCfgs["BYF:ETHUSDT"].fastMoves, 1);
    algoCfgEdit("BYF:ETHUSDT", algoEdit::fastMovesToggle);
    EXPECT_EQ(algoCfgs["BYF:ETHUSDT"].fastMoves, 0);
}

TEST_F(AlgoEditTest, DemoAndKindSwitchOffFirst) {
    std::vector<std::string> log;
    // The hook looks the key up at the moment it is called, so the logged digits show demo and
    // kind as they were before the change.
    algoOffConcerned = [&](std::string_view key, std::string_view reason) {
        // Switched off before the change: the entry still holds the old values.
        log.push_back(std::string(key) + "|" + std::string(reason) + "|" +
                      std::to_string(algoCfgByKey(key).demo) + std::to_string(algoCfgByKey(key).kind));
    };
    algoDemoToggle("BNF:BTCUSDT");
    EXPECT_EQ(algoCfgs["BNF:BTCUSDT"].demo, 1);
    EXPECT_FALSE(algoChooseKind("BNF:BTCUSDT", 1));   // the kind it has
    EXPECT_FALSE(algoChooseKind("BNF:BTCUSDT", 0));   // no choice made
    // Command 3 stands for kind 2. The two refused calls above leave no log entry and no save,
    // which is why both counts end at two.
    EXPECT_TRUE(algoChooseKind("BNF:BTCUSDT", 3));
    EXPECT_EQ(algoCfgs["BNF:BTCUSDT"].kind, 2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "BNF:BTCUSDT|Алгоритм выключен — сменён счёт (Демо)|00");
    // The "10" shows demo already at 1 from the first change and kind still at 0.
    EXPECT_EQ(log[1], "BNF:BTCUSDT|Алгоритм выключен — сменён на другой|10");
    EXPECT_EQ(saves, 2);
}

TEST_F(AlgoEditTest, FileRoundTrip) {
    TempDataDir dir;
    algosSaveHook = nullptr;
    AlgoCfg a = defaultAlgoCfg();
    // "%g" keeps six significant digits, so 1234567 is written as 1.23457e+06 and comes back as
    // 1234570.
    a.minDensityUsd = 1234567;   // more digits than the file keeps
    a.zonePct = 0.3;
    algoCfgs["def:4"] = a;
    // This edit saves the whole map, so "def:4", which was put in directly, reaches the file as
    // well. It stands second because capital letters sort before small ones by byte.
    algoCfgEdit("BNF:BTCUSDT", algoEdit::fastMovesToggle);
    // The save only queues the write, so the queue has to be emptied before the file can be read.
    ASSERT_TRUE(flushFileWrites());
    const std::string text = readFile(dir.path() + L"\\algos.txt");
    EXPECT_EQ(text, "BNF:BTCUSDT 0 0 1 0.5 1 1 1 1 100 0 0 0 0 20 0 0 2 3 0.5 1 3 0 5 0 8 0 12 0 16 0 20 0 0 5 5000 20 1 1\n"
                    "def:4 1.23457e+06 0 1 0.3 1 1 1 1 100 0 0 0 0 20 0 0 2 3 0.5 1 3 0 5 0 8 0 12 0 16 0 20 0 0 5 5000 20 1 0\n");
    std::map<std::string, AlgoCfg, std::less<>> back;
    // The three lines left out are the "ex:" key, the key without a colon and the one with too few
    // values. The empty line at the end is not counted.
    EXPECT_EQ(algosParse(text + "ex:1 " + algoCfgToText(a) + "\nnocolon 1 2\nBNF:X 1 2 3\n\n", back), 3u);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back["def:4"].minDensityUsd, 1234570);
    EXPECT_EQ(back["BNF:BTCUSDT"].fastMoves, 1);
    algoCfgs = back;
    // After one round trip the text no longer changes, since 1234570 prints as the same six
    // digits.
    EXPECT_EQ(algosText(), text);
}

}  // namespace

namespace {

TEST_F(AlgoEditTest, TypedValuesGoToTheirFields) {
    EXPECT_FALSE(algoValueSet("*", 0, 5000));   // the page shows no coin
    EXPECT_FALSE(algoValueSet("", 0, 5000));
    EXPECT_FALSE(algoValueSet("ex:0", 0, 5000));
    EXPECT_FALSE(algoValueSet("BNF:BTCUSDT", 1, 5));
    // The highest number is 21, the volume of level 5 (11 + 2 · 5), so 22 is already refused.
    EXPECT_FALSE(algoValueSet("BNF:BTCUSDT", 22, 5));
    // A refusal comes before the edit, so no entry is created and nothing is saved.
    EXPECT_TRUE(algoCfgs.empty());
    EXPECT_EQ(saves, 0);
    struct Case {
        int32_t n;
        double v;
    } cases[] = {{0, 75000}, {2, 0.25}, {3, 7}, {4, 350}, {5, 1.5}, {6, 0.8}, {7, 2.5}, {10, 4}, {11, 60}, {21, 900}};
    for (const Case& c : cases) EXPECT_TRUE(algoValueSet("def:3", c.n, c.v)) << c.n;
    const AlgoCfg& a = algoCfgs.at("def:3");
    EXPECT_EQ(a.minDensityUsd, 75000);
    EXPECT_EQ(a.zonePct, 0.25);
    EXPECT_EQ(a.offsetTicks, 7);
    EXPECT_EQ(a.delayMs, 350);
    EXPECT_EQ(a.stopValue, 1.5);
    EXPECT_EQ(a.replacePct, 0.8);
    EXPECT_EQ(a.rangePct, 2.5);
    EXPECT_EQ(a.levelPct[0], 4);
    EXPECT_EQ(a.levelUsd[0], 60);
    EXPECT_EQ(a.levelUsd[5], 900);
    // Each of the ten accepted values is an edit of its own with its own save.
    EXPECT_EQ(saves, 10);
}

}  // namespace
