/*
 * Checks how marks are matched to deal legs, the text made from them, and the loading and
 * rewriting of algomarks.txt. The matching tests assign algoMarks directly, while the file tests
 * fill it through algoMarksLoad in a temporary data folder. Each matching case goes through both
 * dealAlgos and AlgoMarkIndex, which have to agree. The rewrite is only queued by the load, so the
 * file tests flush it before they read the file.
 */
#include "features/deals/algo_marks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>

#include "core/data_folder.h"
#include "core/dates.h"
#include "core/file_writer.h"
#include "listed_market.h"
#include "temp_data_dir.h"

namespace {

// The marks of a test, back as they were after it.
class Marks : public ::testing::Test {
protected:
    // algoMarks is global and the tests assign over it, so the whole map is copied here and put
    // back afterwards.
    void SetUp() override { saved_ = algoMarks; }
    void TearDown() override { algoMarks = saved_; }

private:
    std::map<std::string, std::vector<AlgoMark>> saved_;
};

// Only the key and the legs are filled in, as matching reads nothing else of a deal.
Deal dealOf(const std::string& key, std::vector<DealLeg> legs) {
    Deal d;
    d.key = key;
    d.legs = std::move(legs);
    return d;
}

DealLeg leg(std::int64_t t, bool buy, double price, bool entry, std::string other = {}) {
    DealLeg l;
    l.time = t;
    l.buy = buy;
    l.price = price;
    l.entry = entry;
    l.otherKey = std::move(other);
    return l;
}

}  // namespace

// A mark explains a leg of the same key and side, within half a price step,
// from 7 days before to 5 s after it.
TEST_F(Marks, WhichMarksExplainALeg) {
    // One coin for each way a tolerance is found: a tick of 0.5 gives 0.25, significant digits
    // depend on the price, and no tick gives a millionth of the price.
    SymbolInfo tick = listedCoin("BTC", "USDT");
    tick.tick = 0.5;
    SymbolInfo sig = listedCoin("ETH", "USDT");
    sig.tick = 0.01;
    sig.sigDigits = true;
    sig.maxDecimals = 2;
    SymbolInfo none = listedCoin("SOL", "USDT");
    none.tick = 0;
    ListedMarket m("BNF", {tick, sig, none});
    // Matching compares only differences from the leg's time, so the moment itself does not
    // matter.
    const std::int64_t t = 1'000'000'000'000;
    // The key is the one the mark is filed under. It is the deal's key too, except in the cross
    // exit case.
    struct Case {
        const char* name;
        const char* key;
        AlgoMark mark;
        DealLeg leg;
        bool match;
    };
    // Limits come in pairs, a value that still matches and one just beyond, such as 5000 and 5001
    // ms. 100.25 is exact in binary, so the half-tick case meets its limit without rounding.
    const Case cases[] = {
        {"5000 ms after", "BNF:BTCUSDT", {t + 5000, true, 100, 1}, leg(t, true, 100, true), true},
        {"5001 ms after", "BNF:BTCUSDT", {t + 5001, true, 100, 1}, leg(t, true, 100, true), false},
        {"604799999 ms before", "BNF:BTCUSDT", {t - 604799999, true, 100, 1}, leg(t, true, 100, true), true},
        {"604800000 ms before", "BNF:BTCUSDT", {t - 604800000, true, 100, 1}, leg(t, true, 100, true), false},
        {"the other side", "BNF:BTCUSDT", {t, false, 100, 1}, leg(t, true, 100, true), false},
        {"half a tick away", "BNF:BTCUSDT", {t, true, 100.25, 1}, leg(t, true, 100, true), true},
        {"more than half a tick", "BNF:BTCUSDT", {t, true, 100.26, 1}, leg(t, true, 100, true), false},
        {"significant digits: half of 0.1 at 1234.5", "BNF:ETHUSDT", {t, true, 1234.55, 1}, leg(t, true, 1234.5, true), true},
        {"significant digits: beyond it", "BNF:ETHUSDT", {t, true, 1234.56, 1}, leg(t, true, 1234.5, true), false},
        {"no tick: a millionth of the price", "BNF:SOLUSDT", {t, true, 100.00009, 1}, leg(t, true, 100, true), true},
        {"no tick: beyond", "BNF:SOLUSDT", {t, true, 100.00011, 1}, leg(t, true, 100, true), false},
        {"a cross exit looks at the selling key", "BNF:ETHUSDT", {t, false, 100, 2},
         leg(t, false, 100, false, "BNF:ETHUSDT"), true},
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The extra marks share the side and time but have kinds 8 and 9, so a wrong match shows up as
    // a wrong kind. They are out of price order, which makes the index sort them and leave out the
    // one that is not a number.
    for (const Case& c : cases) {
        // Among marks far off in price, and one that does not read as a price.
        algoMarks = {{c.key, {{t, c.mark.buy, 150, 9}, {t, c.mark.buy, nan, 8}, c.mark, {t, c.mark.buy, 50, 9}}}};
        // In the cross case the deal is on BTC while the mark is filed under ETH, so only the
        // leg's otherKey can lead to it.
        const Deal d = dealOf(std::string(c.name).find("cross") != std::string::npos ? "BNF:BTCUSDT" : c.key, {c.leg});
        const std::set<int> kinds = dealAlgos(d, 0);
        EXPECT_EQ(!kinds.empty(), c.match) << c.name;
        if (c.match) {
            EXPECT_EQ(kinds, (std::set<int>{c.mark.kind})) << c.name;
        }
        // A report's index of the marks sorted by price finds the same.
        EXPECT_EQ(AlgoMarkIndex().kinds(d, 0), kinds) << c.name;
    }
    // The cross exit is not matched against the deal's own key.
    algoMarks = {{"BNF:BTCUSDT", {{t, false, 100, 2}}}};
    // Side, price and time all fit here, so the key alone rules the mark out.
    EXPECT_TRUE(dealAlgos(dealOf("BNF:BTCUSDT", {leg(t, false, 100, false, "BNF:ETHUSDT")}), 0).empty());
}

TEST_F(Marks, TheDealsText) {
    ListedMarket m("BNF", {listedCoin("BTC", "USDT")});
    const std::int64_t t = 1'000'000'000'000;
    // Kind 7 has no name: it appears in the set of kinds below but leaves nothing in the text, not
    // even a separator.
    algoMarks = {{"BNF:BTCUSDT", {{t, true, 100, 0}, {t + 10, false, 110, 2}, {t + 10, false, 110, 7}}}};
    // Starts as true, so the false expected below must have been written by the call.
    bool entered = true;
    // The entry at 90 is 10 away from the buy mark at 100 and matches nothing; only the exit at
    // 110 has marks.
    const Deal exitOnly = dealOf("BNF:BTCUSDT", {leg(t, true, 90, true), leg(t + 10, false, 110, false)});
    EXPECT_EQ(dealAlgoText(exitOnly, &entered), "Выход");
    EXPECT_FALSE(entered);
    const Deal both = dealOf("BNF:BTCUSDT", {leg(t, true, 100, true), leg(t + 10, false, 110, false)});
    EXPECT_EQ(dealAlgoText(both, &entered), "Перекидка · Выход");
    EXPECT_TRUE(entered);
    EXPECT_EQ(dealsAlgoSet(both), (std::set<int>{0, 2, 7}));
    // The call before left `entered` true, so this also shows that it is reset for a deal with no
    // legs.
    EXPECT_EQ(dealAlgoText(dealOf("BNF:BTCUSDT", {}), &entered), "");
    EXPECT_FALSE(entered);
}

// A line that does not read costs that line only; the file as it was is
// kept aside before the rewrite, which leaves out marks older than 30 days.
TEST_F(Marks, LoadSkipsBadLinesAndDropsOldMarks) {
    TempDataDir dir;
    const std::wstring path = dir.path() + L"\\algomarks.txt";
    const std::int64_t now = nowMs();
    const std::string t = std::to_string(now - 1000);
    const std::string text = t + " BNF:BTCUSDT 1 100.5 0\n" + "garbage line\n" + t + " BNF:BTCUSDT x 1 1\n" +
                             std::to_string(now - 2592000000) + " BNF:OLD 1 1 1\n" + t + " BNF:ETHUSDT 0 0.1 2\n";
    // Binary mode keeps the line ends as written, so the kept copy can be compared with the text
    // byte for byte.
    std::ofstream(fsPath(path), std::ios::binary) << text;
    algoMarksLoad();
    ASSERT_TRUE(flushFileWrites());
    // Two keys, because an expired mark does not leave an empty BNF:OLD entry behind.
    EXPECT_EQ(algoMarks.size(), 2u);
    EXPECT_EQ(algoMarks["BNF:ETHUSDT"].size(), 1u);
    EXPECT_EQ(readFile(path), t + " BNF:BTCUSDT 1 100.5 0\n" + t + " BNF:ETHUSDT 0 0.1 2\n");
    const std::wstring kept = keptAsideAs(path);
    ASSERT_FALSE(kept.empty());
    // The copy is the whole earlier text, with the bad lines and the expired mark.
    EXPECT_EQ(readFile(kept), text);
    EXPECT_NE(dir.logText().find("algomarks.txt: строка 2 не прочитана"), std::string::npos);
}

TEST_F(Marks, AMissingFileGivesNoMarksAndAnEmptyFile) {
    TempDataDir dir;
    // A mark left from before, to show that loading replaces the map and does not add to it.
    algoMarks = {{"X", {{1, true, 1, 1}}}};
    algoMarksLoad();
    ASSERT_TRUE(flushFileWrites());
    EXPECT_TRUE(algoMarks.empty());
    EXPECT_EQ(readFile(dir.path() + L"\\algomarks.txt"), "");
}
