/*
 * Drives the ladder-settings dialog model through its free functions and checks where each value
 * ends up. The fixture clears the shared stores, installs a shell that answers the yes/no question
 * and a set of panels that records calls, and offers three ladders on two markets. A test fills
 * the stores first, then sets ladDlg and calls ladDlgBegin, because the working copy and its
 * baseline are seeded from both at that moment. It then edits, resets or applies, and looks at the
 * working copy, the stores, the recorded panel calls and the text of the state files.
 */
#include "settings/lad_dlg.h"

#include <gtest/gtest.h>

#include "settings/set_field.h"
#include "settings/settings_shell.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"
#include "settings_state.h"

namespace {

// The switched-off flags of the socket-fed account state, kept here for the
// test's life in place of the account state's own.
struct FastOffFlags {
    // Indexed by market and starting at false; true means the fast model is switched off, so the
    // carrier "_fast" reads 0 for it.
    std::array<std::atomic<bool>, marketCount> flags{};
    FastOffFlags() {
        // The hook captures this object's address, so the object must stay in place while the hook
        // is installed. A market outside 0..marketCount-1 gets nullptr instead of a flag.
        fastOffFlag = [this](int m) { return m >= 0 && m < marketCount ? &flags[m] : nullptr; };
    }
    // The hook points into this object's array and must not outlive it.
    ~FastOffFlags() { fastOffFlag = nullptr; }
};


// Stands in for the user: askYesNo returns the preset answer at once and keeps the question's
// text, so a test can check both the wording and that a refusal changes nothing.
struct AnswerShell : SettingsShell {
    bool answer = true;
    int asked = 0;
    std::wstring question;
    std::wstring pickOpenPath(void*, const std::vector<FileFilter>&) override { return {}; }
    std::wstring pickSavePath(void*, const std::vector<FileFilter>&, const std::wstring&, const std::wstring&) override {
        return {};
    }
    bool askYesNo(void*, const std::wstring& q) override {
        ++asked;
        question = q;
        return answer;
    }
    void restartProgram() override {}
};

// Records what the dialog sends to the panels, in call order. The setters leave `list` alone, so
// the next ladDlgBegin still reads the volumes and cluster minutes a test put there, not the ones
// just applied.
struct FakePanels : LadPanels {
    std::vector<LadPanelInfo> list;
    std::vector<std::pair<int32_t, Vols>> vols;
    std::vector<std::pair<int32_t, int32_t>> dyns, clusters;
    std::vector<int32_t> stored;
    std::vector<Exch> fastResets;
    bool fast = true;
    // -1 lies outside the applied range of 0 to 10, so a test can tell "never called" from a stop
    // range of 0.
    double stopPct = -1;
    bool stopKeep = false;
    std::vector<LadPanelInfo> panels() override { return list; }
    void setVols(int32_t id, const Vols& v) override { vols.push_back({id, v}); }
    void setDyn(int32_t id, int32_t m) override { dyns.push_back({id, m}); }
    void setClusterMin(int32_t id, int32_t m) override { clusters.push_back({id, m}); }
    void storeParams(int32_t id) override { stored.push_back(id); }
    bool fastSupported(Exch) override { return fast; }
    void fastReset(Exch m) override { fastResets.push_back(m); }
    void liveStopRange(double pct, bool keep) override {
        stopPct = pct;
        stopKeep = keep;
    }
};

// The default volumes 1 to 5 differ from defaultVols and from the connection volumes used below,
// so an expected array shows which source the dialog took.
LadPanelInfo ladder(int32_t id, std::string key, Exch market, Vols v = {1, 2, 3, 4, 5}) {
    LadPanelInfo p;
    p.id = id;
    p.key = std::move(key);
    p.hasMarket = true;
    p.market = market;
    p.ladder = true;
    p.vols = v;
    p.clusterMin = 15;
    return p;
}

struct LadDlgTest : ::testing::Test {
    SettingsStateGuard state;
    AnswerShell shell;
    FakePanels panels;
    void SetUp() override {
        // These stores are globals shared by the whole test program; values left by an earlier
        // test would be seeded into this one.
        ladApplied.clear();
        clusterMinutes.clear();
        settings::values = {};
        setSettingsShell(&shell);
        setLadPanels(&panels);
        // Apply commits the open text field first, so a leftover field could write into the
        // working copy of this test.
        setField = SetField{};
        // Panels 7 and 8 share market 0, while 9 shows the same pair as 7 on market 2. This lets
        // tests check that a value stays within its market and its symbol key.
        panels.list = {ladder(7, "BNF:BTCUSDT", 0), ladder(8, "BNF:ETHUSDT", 0), ladder(9, "BYF:BTCUSDT", 2)};
    }
    void TearDown() override {
        // The model holds a pointer to the `panels` member, which is destroyed after this call, so
        // the pointer is taken back here.
        setLadPanels(nullptr);
        ladDlg = LadDlgState{};
        ladWork.clear();
        ladBaseline.clear();
    }
    // Opened from the settings button of panel 7.
    void openCoin() {
        // Starts from a fresh state so that no scope or dirty flag of an earlier opening survives;
        // the fields must be set before ladDlgBegin reads them.
        ladDlg = LadDlgState{};
        ladDlg.panelId = 7;
        ladDlg.level = 0;
        ladDlg.market = 0;
        ladDlg.coinScope = "BNF:BTCUSDT";
        ladDlg.connScope = "ex:0";
        ladDlgBegin();
    }
    void openAll() {
        ladDlg = LadDlgState{};
        // Level 2 needs no panel and no scope strings, since its scope key is "*".
        ladDlg.level = 2;
        ladDlgBegin();
    }
};

TEST_F(LadDlgTest, BeginSeedsTheCarriedValues) {
    clusterMinutes["BNF:BTCUSDT"] = 5;
    settings::values.exvols[0] = {0, 10, 20, 30, 40};   // first volume 0: the panel's are taken
    FastOffFlags fastOffs;
    // The flag says "off" and the carrier says "on", so true here must come out as 0 below. The
    // default of -1 there tells a seeded 0 from a missing key.
    fastOffs.flags[0] = true;
    settings::values.stoprange = 2.5;
    settings::values.stoprangeOn = true;
    settings::values.dust = 3;
    openCoin();
    EXPECT_EQ(ladDlgVolumes("BNF:BTCUSDT").v, (Vols{1, 2, 3, 4, 5}));
    EXPECT_EQ(ladDlgVolumes("ex:0").v, (Vols{1, 2, 3, 4, 5}));
    EXPECT_EQ(ladDlgValue("BNF:BTCUSDT", "clMin", 0), 5);
    EXPECT_EQ(ladDlgValue("ex:0", "_fast", -1), 0);
    EXPECT_EQ(ladDlgValue("*", "_stopPct", -1), 2.5);
    EXPECT_EQ(ladDlgValue("*", "_stopKeep", -1), 1);
    EXPECT_EQ(ladDlgValue("*", "_dust", -1), 3);
    EXPECT_FALSE(ladDlg.dirty);

    // The first volume is now above zero, so the stored set wins over the panel's 1 to 5.
    settings::values.exvols[0] = {11, 12, 13, 14, 15};
    openCoin();
    EXPECT_EQ(ladDlgVolumes("ex:0").v, (Vols{11, 12, 13, 14, 15}));
    // from the connections page: no panel, no stored volumes
    settings::values.exvols.clear();
    // With panelId 0 there is no panel to borrow volumes from, which leaves defaultVols as the
    // last source.
    ladDlg = LadDlgState{};
    ladDlg.level = 1;
    ladDlg.market = 2;
    ladDlg.connScope = "ex:2";
    ladDlgBegin();
    EXPECT_EQ(ladDlgVolumes("ex:2").v, defaultVols);
    EXPECT_TRUE(ladDlgVolumes("ex:2").allAboveZero);
}

TEST_F(LadDlgTest, EffectiveValueInheritsByLevel) {
    ladApplied["ex:0"]["bigN"] = 20;
    ladApplied["*"]["bigN"] = 30;
    ladApplied["*"]["bigK"] = 2;
    openCoin();
    struct Case { int level; const char* scope; const char* key; double want; };
    const Case cases[] = {
        {0, "BNF:BTCUSDT", "bigN", 20},   // the connection's
        {0, "BNF:BTCUSDT", "bigK", 2},    // then "*"
        {0, "BNF:BTCUSDT", "none", -1},
        {1, "ex:0", "bigN", 20},
        {1, "ex:0", "bigK", 2},
        {2, "*", "bigN", 30},
        {2, "ex:0", "bigK", -1},          // level 2 does not look at "*" for another scope
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " " + c.key);
        // Only the level changes between cases; the working copy stays the one openCoin seeded, so
        // the lookup path alone makes the difference.
        ladDlg.level = c.level;
        EXPECT_EQ(ladDlgEffective(c.scope, c.key, -1), c.want);
    }
}

TEST_F(LadDlgTest, UnappliedEditsAgainstTheBaseline) {
    ladApplied["ex:0"]["bigN"] = 20;
    openCoin();
    EXPECT_FALSE(settingDiffers("ex:0", "bigN"));
    // A key present in the baseline but missing from the working copy counts as a difference, not
    // just a changed number. Setting it back to 20 ends the difference, even though the dialog
    // stays dirty.
    ladDlgRemove("ex:0", "bigN");
    EXPECT_TRUE(settingDiffers("ex:0", "bigN"));
    ladDlgSet("ex:0", "bigN", 20);
    EXPECT_FALSE(settingDiffers("ex:0", "bigN"));
    ladDlgSet("ex:0", "bigN", 21);
    EXPECT_TRUE(settingDiffers("ex:0", "bigN"));
    EXPECT_TRUE(settingDiffers("ex:0", "_fast") == false);
    ladDlgToggle("ex:0", "_fast", true);
    EXPECT_TRUE(settingDiffers("ex:0", "_fast"));
    // A scope missing from both copies is no difference.
    EXPECT_FALSE(settingDiffers("BNF:XUSDT", "bigN"));
    ladDlgSet("BNF:XUSDT", "bigN", 1);   // a scope the baseline lacks
    EXPECT_TRUE(settingDiffers("BNF:XUSDT", "bigN"));
    EXPECT_TRUE(ladDlg.dirty);
}

// A step counts in whole multiples of the step size and is then held to the limits. For 9.8 with
// step 0.5, 19.6 plus 1 is 20.6, which rounds to 21 steps or 10.5, and the upper limit makes it
// 10.
TEST_F(LadDlgTest, NumberStepsStartFromTheScopesOwnValue) {
    ladApplied["*"]["slPct"] = 3;
    openCoin();
    ladDlg.level = 0;
    struct Case { double start; bool have; bool plus; double lo, hi, step; int dec; double want; };
    const Case cases[] = {
        {0, false, true, 0, 10, 0.5, 1, 0.5},    // not the inherited 3
        {0, false, false, 0, 10, 0.5, 1, 0},
        {1.3, true, true, 0, 10, 0.5, 1, 2},     // round(3.6) = 4 steps
        {1.25, true, false, 0, 10, 0.5, 1, 1},   // round(1.5) = 2 steps, halves away from zero
        {9.8, true, true, 0, 10, 0.5, 1, 10},
        {0.1, true, true, 0, 1, 0.1, 1, 0.2},    // 0.2, not 0.20000000000000001
        {5, true, true, 0, 5, 1, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        // Removes the result of the previous case; without this a case with no own value would
        // start from it.
        ladWork["BNF:BTCUSDT"].erase("slPct");
        if (c.have) ladWork["BNF:BTCUSDT"]["slPct"] = c.start;
        ladDlgStep({"slPct", "BNF:BTCUSDT", c.lo, c.hi, c.step, c.dec}, c.plus);
        EXPECT_DOUBLE_EQ(ladDlgValue("BNF:BTCUSDT", "slPct", -1), c.want);
    }
}

TEST_F(LadDlgTest, ResetAllConnectionsThenApplySetsTheSharedDefaults) {
    settings::values.stoprange = 4;
    settings::values.stoprangeOn = true;
    settings::values.dust = 9;
    ladApplied["*"]["bigN"] = 30;
    openAll();
    // A "no" must leave both the values and the dirty flag as they were.
    shell.answer = false;
    ladDlgReset();
    EXPECT_FALSE(ladDlg.dirty);
    EXPECT_EQ(ladDlgValue("*", "bigN", -1), 30);
    shell.answer = true;
    ladDlgReset();
    EXPECT_EQ(shell.question, L"Вернуть настройки «Все подключения» к стандартным?");
    EXPECT_FALSE(ladKeySet("*", "bigN"));
    // Reset only edits the working copy; the shared stop range and dust get their defaults when it
    // is applied.
    ladDlgApply();
    EXPECT_EQ(settings::values.dust, 0.75);
    EXPECT_EQ(settings::values.stoprange, 0);
    EXPECT_FALSE(settings::values.stoprangeOn);
    EXPECT_EQ(panels.stopPct, 0);
    // After the reset only carrier keys remain under "*", and these are not written, so the file
    // ends up empty.
    EXPECT_EQ(state.file("ladcfg.txt"), "");
    EXPECT_NE(state.file("settings.txt").find("dust 0.75"), std::string::npos);
}

TEST_F(LadDlgTest, ResetCoinTakesTheConnectionsVolumesBack) {
    settings::values.exvols[0] = {10, 20, 30, 40, 50};
    // Marks the coin as having own volumes, so the reset has something to undo: with the mark gone
    // the coin shows the connection's set again.
    ladApplied["BNF:BTCUSDT"]["ownVols"] = 1;
    ladApplied["BNF:BTCUSDT"]["bigN"] = 3;
    openCoin();
    ladDlgReset();
    EXPECT_EQ(shell.question, L"Убрать свои значения монеты? Стакан возьмёт значения подключения.");
    EXPECT_FALSE(ladKeySet("BNF:BTCUSDT", "ownVols"));
    EXPECT_FALSE(ladKeySet("BNF:BTCUSDT", "bigN"));
    EXPECT_EQ(ladDlgVolumes("BNF:BTCUSDT").v, (Vols{10, 20, 30, 40, 50}));
    ladDlgApply();
    // every panel of the market without own volumes takes the connection's
    ASSERT_EQ(panels.vols.size(), 2u);
    EXPECT_EQ(panels.vols[0], (std::pair<int32_t, Vols>{7, {10, 20, 30, 40, 50}}));
    EXPECT_EQ(panels.vols[1].first, 8);
    // Panels whose volumes were replaced also store their parameters; panel 9 is on another market
    // and gets neither call.
    EXPECT_EQ(panels.stored, (std::vector<int32_t>{7, 8}));
}

TEST_F(LadDlgTest, ApplyCarriesValuesHomeAndKeepsCarriersOutOfTheFile) {
    FastOffFlags fastOffs;
    openCoin();
    ladDlgSet("BNF:BTCUSDT", "clMin", 5);
    ladDlgSet("BNF:BTCUSDT", "ownVols", 1);
    for (int k = 0; k < 5; ++k) ladDlgSet("BNF:BTCUSDT", "_v" + std::to_string(k), 100 + k);
    // Switching the fast model off raises the market's flag and must reset that market's account
    // state exactly once.
    ladDlgSet("ex:0", "_fast", 0);
    ladDlgSet("*", "_stopPct", 25);   // limited to 10
    ladDlgSet("*", "_dust", -3);      // limited to 0
    ladDlgSet("*", "_stopKeep", 1);
    ladDlgApply();
    EXPECT_EQ(clusterMinutes.at("BNF:BTCUSDT"), 5);
    EXPECT_NE(state.file("clusters.txt").find("BNF:BTCUSDT 5"), std::string::npos);
    const std::string lad = state.file("ladcfg.txt");
    EXPECT_EQ(lad.find("clMin"), std::string::npos);
    // Carrier keys start with an underscore, and nothing else written here contains one, so a
    // single search covers them all.
    EXPECT_EQ(lad.find("_"), std::string::npos);
    EXPECT_NE(lad.find("BNF:BTCUSDT ownVols 1"), std::string::npos);
    EXPECT_TRUE(fastOffs.flags[0]);
    EXPECT_EQ(panels.fastResets, (std::vector<Exch>{0}));
    EXPECT_EQ(settings::values.stoprange, 10);
    EXPECT_TRUE(settings::values.stoprangeOn);
    EXPECT_EQ(settings::values.dust, 0);
    // the coin's own volumes reach its panel only
    bool coin = false;
    for (const auto& [id, v] : panels.vols) {
        EXPECT_NE(id, 9);
        if (id == 7 && v == Vols{100, 101, 102, 103, 104}) coin = true;
    }
    EXPECT_TRUE(coin);
    // Panel 8 shares the market but its symbol key has no clMin, so its minutes are not touched.
    EXPECT_EQ(panels.clusters, (std::vector<std::pair<int32_t, int32_t>>{{7, 5}}));
    EXPECT_FALSE(ladDlg.dirty);
    EXPECT_EQ(ladDlgValue("BNF:BTCUSDT", "clMin", 0), 5);   // seeded again from clusters.txt
    EXPECT_EQ(state.journalTexts().back(), "Настройки стакана применены");
    // a second apply without clMin takes the coin out of clusters.txt
    ladDlgRemove("BNF:BTCUSDT", "clMin");
    ladDlgApply();
    EXPECT_EQ(clusterMinutes.count("BNF:BTCUSDT"), 0u);
}

// A mode applied for a wider scope removes the coins' own "dyn" keys within that scope, otherwise
// they would go on overriding it. At level 2 this covers both markets and reaches all three
// panels.
TEST_F(LadDlgTest, SharedAveragingModeReplacesTheCoinsOwn) {
    ladApplied["BNF:BTCUSDT"]["dyn"] = 1;
    ladApplied["BYF:BTCUSDT"]["dyn"] = 2;
    openAll();
    ladDlgSet("*", "dyn", 3);
    ladDlgApply();
    EXPECT_FALSE(ladKeyApplied("BNF:BTCUSDT", "dyn"));
    EXPECT_FALSE(ladKeyApplied("BYF:BTCUSDT", "dyn"));
    EXPECT_EQ(panels.dyns.size(), 3u);
    for (const auto& [id, m] : panels.dyns) EXPECT_EQ(m, 3);

    // at level 1 only the coins of the dialog's market lose their own mode
    panels.dyns.clear();
    // The first apply removed these keys, so they are put back before trying the connection level.
    ladApplied["BNF:BTCUSDT"]["dyn"] = 1;
    ladApplied["BYF:BTCUSDT"]["dyn"] = 2;
    ladDlg = LadDlgState{};
    ladDlg.level = 1;
    ladDlg.market = 0;
    ladDlg.connScope = "ex:0";
    ladDlgBegin();
    // Mode 0 is a real value here, not "unset": it still displaces the coin's own mode on market
    // 0.
    ladDlgSet("ex:0", "dyn", 0);
    ladDlgApply();
    EXPECT_FALSE(ladKeyApplied("BNF:BTCUSDT", "dyn"));
    EXPECT_TRUE(ladKeyApplied("BYF:BTCUSDT", "dyn"));
}

// The re-seed works only after installLadDlg, and only until the first edit. From then on an
// outside change no longer reaches the working copy, so 3 stays although 5 was set.
TEST_F(LadDlgTest, ReseedFollowsOutsideChangesUnlessEdited) {
    installLadDlg();
    openAll();
    ladAllSet("rngMax", 3);
    EXPECT_EQ(ladDlgValue("*", "rngMax", -1), 3);
    ladDlgSet("*", "bigN", 4);
    ladAllSet("rngMax", 5);
    EXPECT_EQ(ladDlgValue("*", "rngMax", -1), 3);   // the edit is kept
    EXPECT_EQ(ladDlgValue("*", "bigN", -1), 4);
}

}  // namespace
