#include "app/win_proc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/hot_keys.h"
#include "app/layout_tree.h"
#include "app/main_loop.h"
#include "app/redraw.h"
#include "app/win_os_fake.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "ladder/panel.h"
#include "settings/lad_cfg.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"
#include "temp_data_dir.h"
#include "ui/primitives.h"
#include "app/win_proc_rig.h"

TEST(WinProcWheel, WholeNotchesOfTheAccumulatedDeltaWithTheRestKept) {
    struct Case {
        const char* name;
        std::vector<int> deltas;
        std::vector<int> notches;
    };
    const Case cases[] = {
        {"one notch each way", {120, -120}, {1, -1}},
        {"two notches at once", {240}, {2}},
        {"small steps add up to one notch", {30, 30, 30, 30, 30}, {0, 0, 0, 1, 0}},
        {"high-resolution wheel", {40, 40, 40, -40, -40, -40}, {0, 0, 1, 0, 0, -1}},
        {"a turn the other way drops the rest", {100, -30, -90}, {0, 0, -1}},
        {"the rest beyond a notch stays", {150, 90}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int key = 0;
        std::vector<int> got;
        for (int d : c.deltas) got.push_back(wheelNotches(&key, d));
        wheelForget(&key);
        EXPECT_EQ(got, c.notches);
    }
}

TEST(WinProcWheel, AltStepsCompressionAlongTheTable) {
    struct Case {
        std::int32_t from;
        int delta;
        std::int32_t to;
    };
    const Case cases[] = {{7, 120, 20}, {7, -120, 5}, {1000, 120, 1000}, {1, -120, 1}, {20, 240, 100}, {3, 120, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " by " + std::to_string(c.delta));
        Proc t;
        Panel& p = ladder(100, c.from);
        Win& w = t.open({0, 0, 400, 400}, {p.id});
        t.sys.down = {vk::menu};
        EXPECT_EQ(t.wheel(w, c.delta, 200, 200), 0);
        EXPECT_EQ(p.compression, c.to);
        EXPECT_TRUE(layoutDirty);
    }
}

// The fault this mends: a touchpad sends small positive deltas, which once
// counted as "down" and stepped the wrong way.
TEST(WinProcWheel, SmallPositiveDeltasStepUpOnceAWholeNotchGathered) {
    Proc t;
    Panel& p = ladder(100, 7);
    Win& w = t.open({0, 0, 400, 400}, {p.id});
    t.sys.down = {vk::menu};
    t.wheel(w, 60, 200, 200);
    EXPECT_EQ(p.compression, 7);   // half a notch: nothing yet
    t.wheel(w, 60, 200, 200);
    EXPECT_EQ(p.compression, 20);
}

TEST(WinProcWheel, LadderScrollsThreeRowsPerNotchUpwardsForPositive) {
    Proc t;
    Panel& p = ladder(100, 2);
    p.market = std::make_shared<Market>();
    p.market->info.tick = 0.5;
    Win& w = t.open({0, 0, 400, 400}, {p.id});
    t.wheel(w, 240, 200, 200);
    EXPECT_DOUBLE_EQ(p.centre, 100 + 2 * 0.5 * 2 * 3);
    t.wheel(w, -120, 200, 200);
    EXPECT_DOUBLE_EQ(p.centre, 100 + 2 * 0.5 * 1 * 3);
    EXPECT_NE(std::find(t.sys.calls.begin(), t.sys.calls.end(), "update"), t.sys.calls.end());
}

TEST(WinProcWheel, CompressionKeyAddsNotchesWithinBounds) {
    Proc t;
    const HotKey saved = hotKeys[41];
    hotKeys[41] = {72, 0};
    Panel& p = ladder(100, 99999);
    Win& w = t.open({0, 0, 400, 400}, {p.id});
    t.sys.down = {72};
    t.wheel(w, 360, 200, 200);
    EXPECT_EQ(p.compression, 100000);
    EXPECT_TRUE(compressWheelUsed);
    p.compression = 2;
    t.wheel(w, -360, 200, 200);
    EXPECT_EQ(p.compression, 1);
    hotKeys[41] = saved;
}

TEST(WinProcWheel, FillKeyStepsTheValuesOfTheFillMode) {
    struct Case {
        int mode;
        const char* notice;
    };
    const Case cases[] = {{2, "Полная строка 1250 $, крупный 1250 / 2500 $"},
                          {1, "Коэффициент: 1.25"},
                          {0, "Заполненность: полная полоса = 125% крупнейшего объёма"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TempDataDir dir;
        Proc t;
        ladApplied.clear();
        fillMultipliers.clear();
        procRoutes().actionHeld = [](int a) { return a == 22; };
        Panel& p = ladder(100, 1);
        p.key = "BNF:BTCUSDT";
        p.market = std::make_shared<Market>();
        p.market->info.market = 0;
        p.market->info.symbol = "BTCUSDT";
        if (c.mode) ladApplied["BNF:BTCUSDT"]["fillMode"] = c.mode;
        Win& w = t.open({0, 0, 400, 400}, {p.id});
        t.wheel(w, 120, 200, 200);
        const auto j = journal();
        ASSERT_EQ(j.size(), 1u);
        EXPECT_EQ(j[0].text, c.notice);
        EXPECT_EQ(j[0].key, "BNF:BTCUSDT");
        EXPECT_TRUE(j[0].quiet);
        if (c.mode == 2) { EXPECT_EQ(ladApplied["BNF:BTCUSDT"]["big2Usd"], 2500); }
        if (c.mode == 0) { EXPECT_DOUBLE_EQ(fillMultipliers["BNF:BTCUSDT"], 1.25); }
        EXPECT_TRUE(layoutDirty);
        ladApplied.clear();
        fillMultipliers.clear();
    }
}

TEST(WinProcWheel, WindowZoomKeyZoomsRowsByATenthPerNotch) {
    Proc t;
    std::vector<double> factors;
    procRoutes().zoomRows = [&](Win&, double f) { factors.push_back(f); };
    procRoutes().actionHeld = [](int a) { return a == 58; };
    Win& w = t.open({0, 0, 400, 400});
    t.wheel(w, 120, 10, 10);
    t.wheel(w, -120, 10, 10);
    ASSERT_EQ(factors.size(), 2u);
    EXPECT_DOUBLE_EQ(factors[0], 1.1);
    EXPECT_DOUBLE_EQ(factors[1], 1 / 1.1);
    EXPECT_EQ(std::lround(11 * factors[0]), 12);   // row height 11 one step up
}

TEST(WinProcWheel, WatchlistNeverScrollsAboveTheFirstRow) {
    Proc t;
    Panel* p = panelCreate("");
    p->kind = watchPanel;
    p->listScroll = 4;
    Win& w = t.open({0, 0, 400, 400}, {p->id});
    t.wheel(w, 120, 200, 200);
    EXPECT_EQ(p->listScroll, 1);
    t.wheel(w, 120, 200, 200);
    EXPECT_EQ(p->listScroll, 0);
    t.wheel(w, -240, 200, 200);
    EXPECT_EQ(p->listScroll, 6);
}

TEST(WinProcWheel, ChartCandlesAndPriceScaleWithinTheirBounds) {
    Proc t;
    Panel* p = panelCreate("");
    p->kind = chartPanel;
    Win& w = t.open({0, 0, 400, 400}, {p->id});
    for (int i = 0; i < 30; ++i) t.wheel(w, 120, 100, 200);
    EXPECT_FLOAT_EQ(p->barWidth, 30);
    for (int i = 0; i < 30; ++i) t.wheel(w, -120, 100, 200);
    EXPECT_FLOAT_EQ(p->barWidth, 2);
    t.wheel(w, -120, 380, 200);   // over the price scale: down stretches it
    EXPECT_FLOAT_EQ(p->priceZoom, 1.15f);
}

TEST(WinProcWheel, OverAnotherWindowOfTheProgramGoesToIt) {
    Proc t;
    Panel& a = ladder(100, 7);
    Panel& b = ladder(100, 7);
    Win& wa = t.open({0, 0, 400, 400}, {a.id});
    Win& wb = t.open({500, 0, 900, 400}, {b.id});
    t.sys.down = {vk::menu};
    t.sys.root = wb.hwnd;
    t.sys.calls.clear();
    procMessage(t.sys, wa.hwnd, wm::mouseWheel, wheelParam(120), packXY(700, 200));
    EXPECT_EQ(t.sys.calls.front(), "send");
    EXPECT_EQ(a.compression, 7);
    EXPECT_EQ(b.compression, 20);
}

// ---- frame, side buttons, colour pick, keys ------------------------------
