/*
 * Checks how algorithm presets are loaded from text, saved under a name, and listed, applied and
 * deleted through the menu. The tests work on the global list algoPresets, while algoMenuHook
 * takes the place of the menu and journal() shows what was reported. Saves are queued, so a test
 * calls flushFileWrites() before it reads the file back.
 */
#include "features/algos/algo_presets.h"

#include "core/data_folder.h"
#include "features/algos/algo_default.h"
#include "algo_rig.h"

namespace {

class AlgoPresets : public AlgoRig {
protected:
    std::wstring path() const { return dir.path() + L"\\algo_presets.txt"; }
};

TEST_F(AlgoPresets, ShortLinesLoadWithTheTailDefaultsAndBadOnesAreSkipped) {
    // Twenty values fill the leading fields of a configuration; the later ones, such as levelUsd,
    // are absent and must come from the defaults.
    const std::string twenty = "70000 0 1 0.5 1 1 1 1 100 0 0 0 0 20 0 1 2 3 0.5 1";
    // Of the four lines only the first has a name, a tab and enough numbers. The others lack the
    // tab, the name, or all but three values.
    ASSERT_TRUE(writeFileAtomic(path(), "Быстрый\t" + twenty + "\nno tab " + twenty + "\n\t" + twenty +
                                            "\nshort\t1 2 3\n"));
    algoPresetsLoad();
    ASSERT_EQ(algoPresets.size(), 1u);
    const AlgoPreset& p = algoPresets[0];
    EXPECT_EQ(p.name, "Быстрый");
    EXPECT_EQ(p.cfg.minDensityUsd, 70000);
    EXPECT_EQ(p.cfg.kind, 1);
    EXPECT_EQ(p.cfg.levelUsd[0], 50);   // the levels of a fresh entry
    EXPECT_EQ(p.cfg.tuneRatio, 5);
    EXPECT_EQ(p.cfg.countHeldCoins, 1);
}

TEST_F(AlgoPresets, SavingUnderAnExistingNameReplacesItInPlace) {
    algoPage.coinKey = "BNF:BTCUSDT";
    EXPECT_EQ(algoPresetSave(""), -1);
    EXPECT_TRUE(algoPresets.empty());
    EXPECT_EQ(algoPresetSave("a"), 0);
    EXPECT_EQ(algoPresets[0].cfg.minDensityUsd, 0);   // the built-in default: no entry, no market default
    algoPresetSave("b");
    // The coin now has its own entry, so saving "a" again takes these values while "b" keeps the
    // earlier defaults.
    algoCfgs["BNF:BTCUSDT"] = defaultAlgoCfg();
    algoCfgs["BNF:BTCUSDT"].kind = 2;
    algoCfgs["BNF:BTCUSDT"].minDensityUsd = 7;
    EXPECT_EQ(algoPresetSave("a"), 2);
    ASSERT_EQ(algoPresets.size(), 2u);
    EXPECT_EQ(algoPresets[0].name, "a");
    EXPECT_EQ(algoPresets[0].cfg.minDensityUsd, 7);
    EXPECT_EQ(algoPresets[1].name, "b");
    flushFileWrites();
    const std::string text = readFile(path());
    EXPECT_EQ(text, "a\t" + algoCfgToText(algoPresets[0].cfg) + "\nb\t" + algoCfgToText(algoPresets[1].cfg) + "\n");
}

TEST_F(AlgoPresets, TheMenuShowsTwoHundredAndApplyingIsReportedNotDone) {
    for (int i = 0; i < 250; ++i) algoPresets.push_back({"p" + std::to_string(i), defaultAlgoCfg()});
    std::vector<AlgoMenuItem> items;
    int32_t pick = 0;
    algoMenuHook = [&](const std::vector<AlgoMenuItem>& m, MenuButton) {
        items = m;
        return pick;
    };
    algoPresetMenu();
    ASSERT_EQ(items.size(), 202u);   // 200 presets, the separator, "Удалить"
    EXPECT_EQ(items[0].text, L"Применить: p0  ·  Перекидка");
    // Apply commands are the index plus one, which leaves 0 for a menu closed without a choice.
    EXPECT_EQ(items[199].command, 200);
    EXPECT_TRUE(items[200].text.empty());
    EXPECT_EQ(items[201].text, L"Удалить");
    ASSERT_EQ(items[201].sub.size(), 200u);
    // Delete commands start at 1001, so index 3 gives 1004.
    EXPECT_EQ(items[201].sub[3].command, 1004);
    EXPECT_EQ(items[201].sub[3].text, L"p3  ·  Перекидка");

    pick = 5;
    algoPresetMenu();
    EXPECT_EQ(journal(), (std::vector<std::string>{"Пресет не применён: алгоритма пресета нет в этой версии|1|"}));
    algoPresets.resize(3);
    clearJournal();
    algoPresetCommand(5);
    EXPECT_EQ(journal(), (std::vector<std::string>{"Пресет не применён: |1|"}));
    algoPresetCommand(1004);   // no fourth preset
    EXPECT_EQ(algoPresets.size(), 3u);
    // 1002 deletes index 1, "p1", and "p2" moves up into its place.
    algoPresetCommand(1002);
    ASSERT_EQ(algoPresets.size(), 2u);
    EXPECT_EQ(algoPresets[1].name, "p2");
}

TEST_F(AlgoPresets, WithoutPresetsTheMenuHoldsTheSeparatorAndAnEmptyDeleteMenu) {
    std::vector<AlgoMenuItem> items;
    algoMenuHook = [&](const std::vector<AlgoMenuItem>& m, MenuButton) {
        items = m;
        return 0;
    };
    algoPresetMenu();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[1].sub.empty());
    EXPECT_TRUE(journal().empty());

    algoPresets.push_back({"only", defaultAlgoCfg()});
    algoPresetCommand(1001);
    EXPECT_TRUE(algoPresets.empty());
    // Deleting the last preset is written too, leaving an empty file rather than the old line.
    flushFileWrites();
    EXPECT_EQ(readFile(path()), "");
}

}  // namespace
