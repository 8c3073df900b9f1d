/*
 * Checks the algorithm history from the recorded switch to the bytes of algohist.txt and back, and
 * the questions an entry answers about its coin. Panels, settings and the journal come from the
 * rig, and the file lives in the test's own data folder. Parser tests pass a time of their own
 * where the age limit matters to the millisecond. The last test also feeds damaged text to the
 * settings and preset parsers, which must count bad lines in the same way.
 */
#include "features/algos/algo_hist.h"

#include "core/data_folder.h"
#include "core/dates.h"
#include "features/algos/algo_default.h"
#include "features/algos/algo_hist_window.h"
#include "features/replay/retro_play.h"
#include "algo_rig.h"

namespace {

class AlgoHist : public AlgoRig {
protected:
    SymbolInfo btc = coin("BNF", "BTC");
    std::wstring path() const { return dir.path() + L"\\algohist.txt"; }
    std::string file() {
        // The history only queues its writes; they must reach the disk before the file is
        // compared.
        flushFileWrites();
        return readFile(path());
    }
};

TEST_F(AlgoHist, ATabOrLineBreakInTheReasonIsABlankAndTheLineKeepsSevenFields) {
    Panel& p = panel(4, &btc);
    algoHistAdd(&p, true, "one\ttwo\r\nthree");
    // Neither a null panel nor a panel without a market may leave an entry, so the list holds one
    // after three calls.
    algoHistAdd(nullptr, true, "no panel");
    Panel& bare = panel(5, nullptr);
    algoHistAdd(&bare, true, "no market");
    ASSERT_EQ(algoHistory.size(), 1u);
    const AlgoHistEntry& e = algoHistory[0];
    // CR and LF each become a blank, hence the two blanks before "three".
    EXPECT_EQ(e.reason, "one two  three");
    EXPECT_EQ(e.settingsText, algoCfgToText(defaultAlgoCfg()));
    const std::string text = file();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 6);
    EXPECT_EQ(text, std::to_string(e.timeMs) + "\t1\tBNF:BTCUSDT\t0\t4\t" + e.settingsText + "\tone two  three\n");
}

TEST_F(AlgoHist, ThirtyDaysToTheMillisecondAndOnlyAOneIsOn) {
    const std::int64_t now = 1700000000000;
    const std::string s = "0 0 1";
    // Seven lines, three kept. B is one millisecond past the limit and G is very old; both are
    // dropped without being counted. E has six fields and F a time that is no number, which gives
    // the two bad lines.
    const std::string text = std::to_string(now - 2591999999) + "\t1\tBNF:A\t0\t1\t" + s + "\tkept\n" +
                             std::to_string(now - 2592000000) + "\t1\tBNF:B\t0\t1\t" + s + "\tdropped\n" +
                             std::to_string(now + 5000) + "\t2\tBNF:C\t1\t2\t" + s + "\tfuture, on 2\n" +
                             std::to_string(now) + "\t01\tBNF:D\t2\t3\t" + s + "\ton 01\textra\tfields\n" +
                             "123\t1\tBNF:E\t0\t1\tshort\n" + "x\t1\tBNF:F\t0\t1\t" + s + "\tbad time\n" +
                             std::to_string(-9000000000000000000LL) + "\t1\tBNF:G\t0\t1\t" + s + "\tvery old\n";
    std::vector<AlgoHistEntry> out;
    EXPECT_EQ(algoHistParse(text, now, out), 2u);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].reason, "kept");
    EXPECT_TRUE(out[0].on);
    EXPECT_FALSE(out[1].on);
    EXPECT_EQ(out[1].panelId, 2);
    // The flag is compared as text, so "01" is off although its number is 1.
    EXPECT_FALSE(out[2].on);
    EXPECT_EQ(out[2].reason, "on 01");
    EXPECT_EQ(out[2].kind, 2);
}

TEST_F(AlgoHist, LoadKeepsThirtyDaysAndRewritesTheFile) {
    const std::int64_t now = nowMs();
    // One minute past 30 days, so the entry is too old whatever time the load itself takes.
    const std::string old = std::to_string(now - 2592000000LL - 60000) + "\t1\tBNF:OLD\t0\t1\t0\tgone\n";
    const std::string fresh = std::to_string(now - 1000) + "\t0\tBNF:NEW\t1\t2\t0\tstays\n";
    ASSERT_TRUE(writeFileAtomic(path(), old + fresh + "garbage line\n"));
    algoHistLoad();
    ASSERT_EQ(algoHistory.size(), 1u);
    // Byte equality shows that parsing and formatting a line gives back the same text, and that
    // the old and the unreadable line are gone from the disk.
    EXPECT_EQ(file(), fresh);
    Panel& p = panel(4, &btc);
    algoHistAdd(&p, false, "later");
    EXPECT_EQ(file().rfind(fresh, 0), 0u);   // appended after what was kept
    // A value other than 0, so that the check below really sees the reset.
    ahScroll = 7;
    algoHistClear();
    EXPECT_TRUE(algoHistory.empty());
    EXPECT_EQ(ahScroll, 0);
    EXPECT_EQ(file(), "");
}

TEST_F(AlgoHist, AClosedPanelsEntryFindsAnotherLadderNeverAChart) {
    panel(2, &btc, chartPanel);
    AlgoHistEntry e;
    e.coinKey = "BNF:BTCUSDT";
    e.panelId = 9;
    EXPECT_EQ(e.findLadder(), nullptr);
    EXPECT_FALSE(e.isOn());
    // One line for two calls: findLadder says nothing when it finds no ladder, only isOn does.
    EXPECT_EQ(journal(), (std::vector<std::string>{
                             "Стакан BNF:BTCUSDT не открыт — откройте его (⇄, ⧉ или V), затем «Включить»|1|"}));
    Panel& r = panel(3, &btc);
    // The replay state rules panel 3 out, though it is a ladder of the right coin.
    r.retro = std::make_shared<RetroState>();
    EXPECT_EQ(e.findLadder(), nullptr);
    panel(6, &btc);
    panel(8, &btc);
    // Panel 9 does not exist, so the lowest id of the two ladders wins; once panelId is 8, the
    // entry's own ladder comes before 6.
    EXPECT_EQ(e.findLadder()->id, 6);
    e.panelId = 8;
    EXPECT_EQ(e.findLadder()->id, 8);
    EXPECT_FALSE(e.isOn());
    algoOnSet = {6};
    // The entry's ladder is 8 while only 6 is on, so the answer comes from the check of the whole
    // coin, not from the ladder's id.
    EXPECT_TRUE(e.isOn());
}

TEST_F(AlgoHist, SettingsChangeCountsOnlyWhenTheTextChanges) {
    AlgoHistEntry e;
    e.coinKey = "BNF:BTCUSDT";
    AlgoCfg c = defaultAlgoCfg();
    c.minDensityUsd = 50000;
    algoCfgs["BNF:BTCUSDT"] = c;
    e.settingsText = algoCfgToText(c);
    EXPECT_FALSE(e.cfgChanged());
    // The settings' text prints both values as 50000, so an edit too small to show in the text is
    // not a change.
    algoCfgs["BNF:BTCUSDT"].minDensityUsd = 50000.0001;   // the same six digits
    EXPECT_FALSE(e.cfgChanged());
    algoCfgs["BNF:BTCUSDT"].minDensityUsd = 60000;
    EXPECT_TRUE(e.cfgChanged());
}

TEST_F(AlgoHist, SwitchOnAllCountsTheEntriesThatAreOn) {
    panel(6, &btc);
    AlgoHistEntry a;
    a.coinKey = "BNF:BTCUSDT";
    AlgoHistEntry b;
    b.coinKey = "BNF:ETHUSDT";
    algoRestoreSummary({a, b});
    // The ladder of BTC is open but off, and ETH has none. The journal holds the summary alone:
    // the entry without a ladder adds no error of its own.
    EXPECT_EQ(journal(JournalFlag::quiet), (std::vector<std::string>{"История алгоритмов: включено 0|1|"}));
}

// Damaged files of any size load by the rules: nothing crashes, bad lines go.
TEST_F(AlgoHist, DamagedFilesLoadByTheRules) {
    const std::string huge(10u << 20, '7');
    std::string many;
    const std::int64_t now = nowMs();
    for (int i = 0; i < 100000; ++i)
        many += std::to_string(now - i) + "\t1\tBNF:C" + std::to_string(i % 50) + "\t0\t1\t0\tr\n";
    std::vector<AlgoHistEntry> out;
    // The two bad lines are the 10 MiB field without TABs and the one whose time is "nan". The
    // 100000 others are at most 100 s old, so all are kept.
    EXPECT_EQ(algoHistParse(huge + "\n" + "nan\t1\tk\tinf\t1\ts\tr\n" + many, now, out), 2u);
    EXPECT_EQ(out.size(), 100000u);

    std::map<std::string, AlgoCfg, std::less<>> cfgs;
    // nan, 1e999, the huge number and inf each spoil their line; only BNF:E reads.
    EXPECT_EQ(algosParse("BNF:A nan 0 1 0.5 1 1 1 1 100 0\nBNF:B 1e999 0 1 0.5 1 1 1 1 100 0\nBNF:C " + huge +
                             "\nBNF:D 1 0 1 inf 1 1 1 1 100 0\nBNF:E 5 0 1 0.5 1 1 1 1 100 0\n",
                         cfgs),
              4u);
    EXPECT_EQ(cfgs.size(), 1u);
    std::vector<AlgoPreset> presets;
    // The third line is bad for its empty name, although its numbers are in order.
    EXPECT_EQ(algoPresetsParse("a\tnan 0 1 0.5 1 1 1 1 100 0\nb\t" + huge + "\n\t1 0 1 0.5 1 1 1 1 100 0\n", presets), 3u);
    EXPECT_TRUE(presets.empty());
}

}  // namespace
