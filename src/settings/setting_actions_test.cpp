#include "settings/setting_actions.h"

#include <gtest/gtest.h>

#include "settings/settings_hooks.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"
#include "settings/theme_files.h"
#include "settings_state.h"

namespace {

// Writes into the fixture's list, which it does not own. Its applyTheme and invalidateAll use
// words different from those of the hooks, so a test can tell a call through the host from one
// through settingsHooks.
struct CountingHost : ThemeHost {
    std::vector<std::string>* calls;
    explicit CountingHost(std::vector<std::string>* c) : calls(c) {}
    std::size_t rowCount() const override { return 0; }
    ThemeRow row(std::size_t) const override { return {}; }
    void setOwn(std::size_t, bool, int32_t) override {}
    void applyTheme() override { calls->push_back("apply"); }
    void invalidateAll() override { calls->push_back("host invalidate"); }
};

// calls is declared before host, so the list exists when the host takes its address and outlives
// it on destruction.
struct Actions : ::testing::Test {
    SettingsStateGuard state;
    std::vector<std::string> calls;
    CountingHost host{&calls};
    void SetUp() override {
        // Back to defaults before each test; the checks on toggles and on single steps count on
        // those starting values.
        settings::values = {};
        setThemeHost(&host);
        settingsHooks.fullRedraw = [this] { calls.push_back("redraw"); };
        settingsHooks.invalidateAll = [this] { calls.push_back("invalidate"); };
        settingsHooks.devicesRebuild = [this] { calls.push_back("devices"); };
    }
    // The hooks capture this, so they are dropped before the fixture goes away.
    void TearDown() override { settingsHooks = SettingsHooks{}; }
};

TEST(Steps, TimeZone) {
    constexpr int32_t win = settings::tzWindows;
    struct Case { int32_t tz; bool plus; int32_t local; int32_t want; };
    // Covers both sides of each limit: 780 still steps to 840, but 840 leaves for the Windows
    // zone. From the Windows zone the third number is the start, so 180 gives 240 or 120, and 840
    // with plus stays with Windows.
    const Case cases[] = {
        {840, true, 0, win},  {-720, false, 0, win}, {780, true, 0, 840}, {-660, false, 0, -720},
        {win, true, 180, 240}, {win, false, 180, 120}, {0, true, 0, 60},   {900, false, 0, 840},
        {-780, true, 0, -720}, {-720, true, 0, -660}, {win, true, 840, win},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tz) + (c.plus ? " +" : " -"));
        EXPECT_EQ(tzStep(c.tz, c.plus, c.local), c.want);
    }
    EXPECT_EQ(tzLabel(win), L"как в Windows");
    EXPECT_EQ(tzLabel(180), L"UTC+3");
    EXPECT_EQ(tzLabel(-300), L"UTC-5");
}

TEST(Steps, CoarseDealsFontAndDensity) {
    struct Case { int32_t v; bool plus; int32_t hi; int32_t want; };
    // Pairs on either side of 10 show where the step size changes: 9 gives 10 and 10 gives 15,
    // while 11 gives 6 and 10 gives 9. Near the top the step is cut short, so 498 stops at 500 and
    // not 503.
    const Case cases[] = {
        {9, true, 500, 10},  {10, true, 500, 15},  {498, true, 500, 500}, {15, false, 500, 10},
        {11, false, 500, 6}, {10, false, 500, 9},  {1, false, 500, 1},    {238, true, 240, 240},
        {12, false, 240, 7}, {1999, true, 2000, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(coarseStep(c.v, c.plus, c.hi), c.want);
    }
    float f = 19;
    const float want[] = {20, 12, 13};
    // Each result is stored back into f, so the wanted values form one chain from 19: up to 20,
    // round to 12, then 13.
    for (float w : want) EXPECT_EQ(f = dealsFontNext(f), w);
    struct D { double from, to; };
    // 10000 and 100000 themselves still take the smaller step, which is why 10000 gives 9000 but
    // 10500 gives 500.
    for (const D d : {D{1000, 0}, D{1500, 500}, D{10000, 9000}, D{10500, 500}, D{100000, 90000},
                      D{250000, 150000}, D{0, 0}}) {
        SCOPED_TRACE(d.from);
        EXPECT_EQ(densityMinus(d.from), d.to);
    }
}

TEST_F(Actions, SteppersStopAtTheirLimitsAndSave) {
    auto& v = settings::values;
    // The set and get functions let one loop drive integer and float fields alike, compared as
    // double. The fractions used are exact in binary, so no tolerance is needed.
    struct Case { SetCtl c; bool plus; std::function<void()> set; std::function<double()> get; double want; };
    // Most starts lie less than one step from a limit, so a plain sum would overshoot: 23.75 + 0.5
    // is cut to 24, 195 + 10 to 200, and 238 + 5 to 240. The order matters too, as the last case
    // leaves dfs at 12 for the check after the loop.
    const Case cases[] = {
        {SetCtl::RowHeight, true, [&] { v.rowh = 28; }, [&] { return v.rowh; }, 28},
        {SetCtl::RowHeight, false, [&] { v.rowh = 10; }, [&] { return v.rowh; }, 9},
        {SetCtl::Magnet, false, [&] { v.magnetpx = 10; }, [&] { return v.magnetpx; }, 5},
        {SetCtl::Magnet, true, [&] { v.magnetpx = 395; }, [&] { return v.magnetpx; }, 400},
        {SetCtl::ButtonAlpha, true, [&] { v.btna = 100; }, [&] { return v.btna; }, 100},
        {SetCtl::MarkWidth, false, [&] { v.markw = 1; }, [&] { return v.markw; }, 1},
        {SetCtl::ScreenerFont, true, [&] { v.scrfs = 23.75f; }, [&] { return v.scrfs; }, 24},
        {SetCtl::OrderPlateFont, false, [&] { v.plqfs[1] = 7.25f; }, [&] { return v.plqfs[1]; }, 7},
        {SetCtl::ClusterGb, true, [&] { v.clGb = 10; }, [&] { return v.clGb; }, 15},
        {SetCtl::RecordDepth, true, [&] { v.retro.depth = 195; }, [&] { return v.retro.depth; }, 200},
        {SetCtl::RecordBefore, false, [&] { v.retro.beforeMin = 0; }, [&] { return v.retro.beforeMin; }, 0},
        {SetCtl::RecordGb, false, [&] { v.retro.maxGb = 11; }, [&] { return v.retro.maxGb; }, 6},
        {SetCtl::NewsLead, true, [&] { v.newslead = 238; }, [&] { return v.newslead; }, 240},
        {SetCtl::DealsFontButton, true, [&] { v.dfs = 20; }, [&] { return v.dfs; }, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.c));
        c.set();
        settingAction(c.c, c.plus);
        EXPECT_DOUBLE_EQ(c.get(), c.want);
    }
    // Steps the 12 left by the last case to 13, then looks for it in the written file, which shows
    // that the action saved and did not only change memory.
    settingAction(SetCtl::DealsFont, true);
    EXPECT_NE(state.file("settings.txt").find("dfs 13"), std::string::npos);
    // The zone is not part of settings::values, so the reset in SetUp does not cover it and the
    // test sets its start itself.
    settings::tz = 840;
    settingAction(SetCtl::Zone, true);
    EXPECT_EQ(settings::tz.load(), settings::tzWindows);
}

TEST_F(Actions, FollowUpsRunInOrder) {
    settingAction(SetCtl::Split, true);
    // Comparing the whole list also proves that nothing else ran: a Split step redraws but does
    // not touch the theme or the devices.
    EXPECT_EQ(calls, (std::vector<std::string>{"redraw"}));
    calls.clear();
    settingAction(SetCtl::GpuMonitor);
    EXPECT_FALSE(settings::values.gpumon);
    // There is no "redraw" here, because this control returns before the shared tail.
    EXPECT_EQ(calls, (std::vector<std::string>{"devices", "invalidate"}));
    calls.clear();
    uiModeSet(1);
    EXPECT_TRUE(settings::values.uilight);
    EXPECT_EQ(calls, (std::vector<std::string>{"apply", "redraw", "invalidate"}));
    calls.clear();
    // The top byte is set on purpose, to show that the mask drops it.
    uiColourChosen(0x7F123456);
    EXPECT_EQ(settings::values.uimode, 2);
    EXPECT_FALSE(settings::values.uilight);
    EXPECT_EQ(settings::values.uicolor, 0x123456);
    themeNamed("Ночь");
    themeBuiltIn(2);
    EXPECT_EQ(settings::values.theme, 2);
    EXPECT_TRUE(settings::values.themename.empty());
    // The colour is written in hexadecimal digits, and it is still in the file after the two theme
    // changes that followed.
    EXPECT_NE(state.file("settings.txt").find("uicolor 123456"), std::string::npos);
}

TEST_F(Actions, HighlightRows) {
    auto& h = settings::values.hl2;
    h.size3 = 6;
    hlThickness(3, true);
    EXPECT_EQ(h.size3, 6);   // the tab dots stop at 6
    h.width1 = 12;
    hlThickness(1, true);
    EXPECT_EQ(h.width1, 12);
    hlThickness(0, false);
    // One step down from the default width of 4.
    EXPECT_EQ(h.width0, 3);
    h.width2 = 1;
    hlThickness(2, false);
    EXPECT_EQ(h.width2, 1);
    hlGradient(0);
    EXPECT_FALSE(h.grad0);
    hlColour(2, 0x010203);
    hlFallColour(0x040506);
    EXPECT_EQ(h.rise2, 0x010203);
    EXPECT_EQ(h.fall2, 0x040506);
    hlToggle(3);
    EXPECT_FALSE(settings::values.hl[3]);
    hlToggle(9);   // no such row
    // Eight calls passed their checks: four of thickness, one gradient, two colours and one
    // toggle. Those already at a limit count too, since they still save and redraw, while the
    // toggle of row 9 returns before that.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "redraw"), 8);
}

TEST_F(Actions, ListsOfOtherWindows) {
    settings::values.sfold = {L"Кластеры"};
    cardUnfold(L"Кластеры");
    EXPECT_TRUE(settings::values.sfold.empty());
    // A global outside settings::values, so it is emptied here rather than in SetUp.
    comboOptions.leftOut.clear();
    comboMarketToggle(3);
    EXPECT_EQ(comboOptions.leftOut.count(3), 1u);
    comboMarketToggle(3);
    EXPECT_EQ(comboOptions.leftOut.count(3), 0u);
    comboPairs = {"A", "B"};
    // Out of range for two pairs, so the list stays whole; the next call then removes "A".
    comboPairDelete(5);
    comboPairDelete(0);
    EXPECT_EQ(comboPairs, (std::vector<std::string>{"B"}));
}

// The template being edited gains and loses a market, and only screeners.txt
// is written; with no template open nothing changes or is saved.
TEST_F(Actions, ScreenerTemplateMarkets) {
    int saves = 0;
    settingsHooks.screenersSave = [&] { ++saves; };
    // SetUp installs no screenerMarkets hook, so this call finds no template and must not reach
    // the save.
    screenerMarketToggle(4);
    EXPECT_EQ(saves, 0);
    std::set<int32_t> markets = {1, 4};
    // Returns the address of the local set, so the toggles show up in it directly.
    settingsHooks.screenerMarkets = [&] { return &markets; };
    screenerMarketToggle(4);
    EXPECT_EQ(markets, (std::set<int32_t>{1}));
    screenerMarketToggle(7);
    EXPECT_EQ(markets, (std::set<int32_t>{1, 7}));
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(state.file("settings.txt"), "");
    EXPECT_TRUE(calls.empty());   // no redraw
}

// A group header opens and closes its group; nothing is written.
TEST_F(Actions, ReplayGroupHeaders) {
    // The set is global and outlives a single test, so it starts empty here.
    retroGroupsOpen.clear();
    retroGroupToggle("2026-12-15 BNF");
    retroGroupToggle("2026-12-14 BNF");
    // The second toggle of this key cancels the first, which leaves only the other group open.
    retroGroupToggle("2026-12-15 BNF");
    EXPECT_EQ(retroGroupsOpen, (std::set<std::string, std::less<>>{"2026-12-14 BNF"}));
    retroGroupToggle("2026-12-14 BNF");
    EXPECT_TRUE(retroGroupsOpen.empty());
    EXPECT_EQ(state.file("settings.txt"), "");
}

}  // namespace
