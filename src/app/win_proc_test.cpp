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
#include "ui/render_device.h"
#include "app/win_proc_rig.h"

TEST(WinProcFrame, ResizeBandsCornersFirstThenCaptionOrControl) {
    Proc t;
    Win& w = t.open({0, 0, 400, 300});
    procRoutes().titleHitsControl = [](const Win&, float x, float) { return x > 300; };
    struct Case {
        int x, y;
        bool max;
        std::intptr_t want;
    };
    const Case cases[] = {{5, 5, false, hit::topLeft},      {394, 5, false, hit::topRight},
                          {5, 294, false, hit::bottomLeft}, {394, 294, false, hit::bottomRight},
                          {5, 100, false, hit::left},       {394, 100, false, hit::right},
                          {100, 5, false, hit::top},        {100, 294, false, hit::bottom},
                          {6, 20, false, hit::caption},     {350, 20, false, hit::client},
                          {100, 40, false, hit::client},    {2, 2, true, hit::caption}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(frameHit(w, {c.x, c.y}, {400, 300}, c.max, 30), c.want);
    }
}

TEST(WinProcTimer, TickRunsFromTheTimerOnlyWhenDueAndNotRunning) {
    Proc t;
    int ticks = 0;
    procRoutes().runTick = [&] { ++ticks; };
    std::uint64_t now = 10000;
    setShellClock({[&] { return now; }, {}});
    lastTickStart = now - 99;
    Win& w = t.open({0, 0, 400, 300}, {}, true);
    t.send(w, wm::timer, tickTimerId);
    EXPECT_EQ(ticks, 0);
    now += 1;
    inTick = true;
    t.send(w, wm::timer, tickTimerId);
    EXPECT_EQ(ticks, 0);
    inTick = false;
    t.send(w, wm::timer, tickTimerId);
    EXPECT_EQ(ticks, 1);
    setShellClock({});
}

// A maximised trading window covers its monitor's work area exactly, its
// client the whole window: no frame reaches past the screen's edges (a
// window manager under Wine framed such a window with a title bar of its
// own and placed it beyond the edges).
TEST(WinProcFrame, AMaximisedWindowCoversItsMonitorsWorkAreaWithItsClient) {
    Proc t;
    Win& w = t.open({0, 0, 400, 300});
    t.sys.user[w.hwnd] = 1;
    t.sys.zoomed.insert(w.hwnd);
    struct Case {
        const char* what;
        PointI origin;
        RectI work;
        PointI pos, size;
    };
    const Case cases[] = {
        {"a taskbar at the bottom", {0, 0}, {0, 0, 1920, 1040}, {0, 0}, {1920, 1040}},
        {"a second monitor right of the first, its taskbar on the left", {1920, 0}, {1980, 0, 4480, 1440},
         {60, 0}, {2500, 1440}},
        {"a monitor above the primary one", {0, -1200}, {0, -1200, 1600, -40}, {0, 0}, {1600, 1160}},
        {"no monitor known", {0, 0}, {0, 0, 0, 0}, {0, 0}, {0, 0}},
    };
    t.sys.calls.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        t.sys.monitorOrigin = c.origin;
        t.sys.work = c.work;
        EXPECT_EQ(t.send(w, wm::getMinMaxInfo), 0);
        EXPECT_EQ(t.sys.minMax[2].x, c.pos.x);
        EXPECT_EQ(t.sys.minMax[2].y, c.pos.y);
        EXPECT_EQ(t.sys.minMax[3].x, c.size.x);
        EXPECT_EQ(t.sys.minMax[3].y, c.size.y);
        EXPECT_EQ(t.sys.minMax[0].x, 1920 + 16);   // the track limit stays the whole screen's
    }
    // The client stays the whole window, maximised or not.
    EXPECT_EQ(t.send(w, wm::ncCalcSize, 1), 0);
    t.sys.zoomed.clear();
    EXPECT_EQ(t.send(w, wm::ncCalcSize, 1), 0);
    EXPECT_EQ(t.sys.calls, std::vector<std::string>{});   // nothing went on to the system
}

TEST(WinProcFrame, DisplayChangeForgetsTheMonitorsAdapters) {
    Proc t;
    Win& w = t.open({0, 0, 400, 300});
    monitorAdapters[reinterpret_cast<HMONITOR__*>(0x88)] = {true, {7, 0}};
    t.send(w, wm::displayChange);
    EXPECT_TRUE(monitorAdapters.empty());
}

// The end of the session skipped every close step: the system sends no
// WM_CLOSE then, and ends the process right after WM_ENDSESSION.
TEST(WinProcSession, TheEndOfTheSessionSavesOnceFromTheMainWindow) {
    Proc t;
    int saves = 0, closes = 0;
    procRoutes().endSession = [&] { ++saves; };
    procRoutes().closeMain = [&](Win&) { ++closes; };
    endSessionSaved = false;
    Win& tool = t.open({0, 0, 400, 300});
    Win& main = t.open({500, 0, 900, 300}, {}, true);
    EXPECT_EQ(t.send(main, wm::queryEndSession), 1);   // the session may end
    EXPECT_EQ(saves, 0);
    t.send(main, wm::endSession, 0);                     // it does not end after all
    t.send(tool, wm::endSession, 1);                     // not the main window
    EXPECT_EQ(saves, 0);
    t.send(main, wm::endSession, 1);
    t.send(main, wm::endSession, 1);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(closes, 0);   // no questions: the close sequence is not run
    endSessionSaved = false;
}

// ---- window moves and the magnet -----------------------------------------


// ---- window moves and the magnet -----------------------------------------

TEST(WinDrag, NeighboursWithinEightPixelsAndSevenOfSlack) {
    struct Case {
        const char* name;
        RectI a, b;
        bool want;
    };
    const Case cases[] = {
        {"8 px apart side by side", {0, 0, 100, 100}, {108, 0, 208, 100}, true},
        {"9 px apart side by side", {0, 0, 100, 100}, {109, 0, 209, 100}, false},
        {"8 px apart stacked", {0, 0, 100, 100}, {0, 108, 100, 208}, true},
        {"9 px apart stacked", {0, 0, 100, 100}, {0, 109, 100, 209}, false},
        {"corner with 7 px of vertical slack", {0, 0, 100, 100}, {100, 107, 200, 207}, true},
        {"corner 7 px below with a side gap", {0, 0, 100, 100}, {104, 107, 204, 207}, true},
        {"corner 9 px below with a side gap", {0, 0, 100, 100}, {104, 109, 204, 209}, false},
        {"left of the other", {200, 0, 300, 100}, {95, 50, 195, 150}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(magnetNeighbours(c.a, c.b), c.want);
    }
}

TEST(WinDrag, ThresholdFollowsTheDpiButNeverBelowNinetySix) {
    EXPECT_EQ(magnetThreshold(20, 144), 30);
    EXPECT_EQ(magnetThreshold(20, 96), 20);
    EXPECT_EQ(magnetThreshold(20, 72), 20);
    EXPECT_EQ(magnetThreshold(25, 120), 31);   // truncated
}

struct Magnets : Proc {
    Win *a, *b, *c, *far;
    Magnets() {
        a = &open({0, 0, 100, 100});
        b = &open({104, 0, 204, 100});
        c = &open({208, 50, 308, 150});
        far = &open({1000, 0, 1100, 100});
        for (Win* w : {a, b, c, far}) w->magnet = 1;
    }
};

TEST(WinDrag, ChainMovesTogetherInOneBatch) {
    Magnets t;
    t.send(*t.a, wm::enterSizeMove);
    ASSERT_EQ(t.a->glued.size(), 2u);
    EXPECT_EQ(t.a->glued[0].hwnd, t.b->hwnd);
    EXPECT_EQ(t.a->glued[1].hwnd, t.c->hwnd);
    EXPECT_TRUE(t.a->moving);
    EXPECT_TRUE(sizeMoveActive);
    EXPECT_EQ(t.sys.calls.front(), "timer 31250 10");
    t.sys.rects[t.a->hwnd] = {10, 20, 110, 120};
    t.send(*t.a, wm::move);
    ASSERT_EQ(t.sys.batches.size(), 1u);
    EXPECT_EQ(t.sys.rects[t.b->hwnd].left, 114);
    EXPECT_EQ(t.sys.rects[t.c->hwnd].top, 70);
    EXPECT_EQ(t.sys.rects[t.far->hwnd].left, 1000);
    // A resize (size changed against the start) moves nobody.
    t.sys.rects[t.a->hwnd] = {10, 20, 150, 120};
    t.send(*t.a, wm::move);
    EXPECT_EQ(t.sys.batches.size(), 1u);
}

TEST(WinDrag, SnapsAtTheThresholdNotOnePixelBeyond) {
    for (int gap : {80, 81}) {
        SCOPED_TRACE(gap);
        Proc t;
        Win& a = t.open({0, 0, 100, 100});
        Win& b = t.open({500, 0, 600, 100});
        a.magnet = b.magnet = 1;
        t.send(a, wm::enterSizeMove);
        t.sys.rects[a.hwnd] = {400 - gap, 0, 500 - gap, 100};
        t.send(a, wm::exitSizeMove);
        EXPECT_EQ(t.sys.posted, (std::vector<std::uint32_t>{wm::magnetSnap}));
        t.send(a, wm::magnetSnap);
        const auto j = journal();
        ASSERT_EQ(j.size(), 1u);
        EXPECT_TRUE(j[0].quiet);
        if (gap == 80) {
            EXPECT_EQ(t.sys.rects[a.hwnd].left, 400);
            EXPECT_EQ(j[0].text,
                      "Магнит: окно 320,0–420,100; ближайшее с магнитом — окно 500,0–600,100, расстояние 80, порог "
                      "80 — прыжок 80,0");
        } else {
            EXPECT_EQ(t.sys.rects[a.hwnd].left, 319);
            EXPECT_EQ(j[0].text,
                      "Магнит: окно 319,0–419,100; ближайшее с магнитом — окно 500,0–600,100, расстояние 81, порог "
                      "80 — без прыжка: ближайшее дальше порога");
        }
        EXPECT_TRUE(a.magnetSnapshot.empty());
    }
}

TEST(WinDrag, NoSnapReasons) {
    struct Case {
        const char* name;
        bool resize, move, others;
        const char* tail;
    };
    const Case cases[] = {
        {"resized", true, true, true, "без прыжка: размер менялся — не перемещение"},
        {"not moved", false, false, true, "без прыжка: окно не сдвинулось"},
        {"alone", false, true, false, "без прыжка: других окон с магнитом нет (или все склеены с этим)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Proc t;
        Win& a = t.open({0, 0, 100, 100});
        Win& b = t.open({300, 0, 400, 100});
        a.magnet = 1;
        b.magnet = c.others ? 1 : 0;
        t.send(a, wm::enterSizeMove);
        if (c.resize) t.send(a, wm::sizing);
        if (c.move) t.sys.rects[a.hwnd] = {150, 0, 250, 100};
        t.send(a, wm::exitSizeMove);
        t.send(a, wm::magnetSnap);
        const auto j = journal();
        ASSERT_EQ(j.size(), 1u);
        const std::string tail = c.tail;
        EXPECT_EQ(j[0].text.substr(j[0].text.size() - tail.size()), tail);
        EXPECT_TRUE(t.sys.batches.empty());
    }
}

TEST(WinDrag, LogLineOfASlowDragExactly) {
    DragStats s;
    s.ticks = 12;
    s.longestTickMs = 41.4;
    s.slowTicks = 2;
    s.skipped = 3;
    s.frames = 20;
    s.longestFrameMs = 18.6;
    EXPECT_EQ(dragLogLine(1.26, s, L"Окно 1"),
              "Перетаскивание окна: 1.3 с, тактов 12 (самый долгий 41 мс, дольше 33 мс — 2, пропущено 3), кадров 20 "
              "(самый долгий 19 мс — окно «Окно 1», дольше 33 мс — 0) — окно могло дёргаться");
    s.longestTickMs = 10;
    EXPECT_EQ(dragLogLine(0.5, s, L""),
              "Перетаскивание окна: 0.5 с, тактов 12 (самый долгий 10 мс, дольше 33 мс — 2, пропущено 3), кадров 20 "
              "(самый долгий 19 мс — окно «без названия», дольше 33 мс — 0)");
    s.frames = 0;
    EXPECT_EQ(dragLogLine(0.5, s, L"x"),
              "Перетаскивание окна: 0.5 с, тактов 12 (самый долгий 10 мс, дольше 33 мс — 2, пропущено 3), кадров 0 "
              "(самый долгий 19 мс, дольше 33 мс — 0)");
}

TEST(WinDrag, OnlyADragLongerThan300MsIsLogged) {
    for (std::uint64_t lasted : {300u, 301u}) {
        SCOPED_TRACE(lasted);
        TempDataDir dir;
        Proc t;
        std::uint64_t now = 5000;
        setShellClock({[&] { return now; }, {}});
        Win& a = t.open({0, 0, 100, 100});
        t.send(a, wm::enterSizeMove);
        now += lasted;
        t.send(a, wm::exitSizeMove);
        setShellClock({});
        const bool logged = dir.logText().find("Перетаскивание окна: ") != std::string::npos;
        EXPECT_EQ(logged, lasted == 301u);
        EXPECT_FALSE(sizeMoveActive);
        EXPECT_FALSE(a.moving);
    }
}

TEST(WinDrag, FrozenDragPaintsOnlyTheResizedWindow) {
    Proc t;
    int painted = 0;
    procRoutes().paintWin = [&](Win&) { ++painted; };
    Win& a = t.open({0, 0, 100, 100});
    Win& b = t.open({300, 0, 400, 100});
    t.send(a, wm::enterSizeMove);
    b.fullRedraw = 0;
    t.send(b, wm::paint);
    t.send(a, wm::paint);
    EXPECT_EQ(painted, 0);
    EXPECT_EQ(b.fullRedraw, 1);
    t.send(a, wm::sizing);
    t.send(a, wm::paint);
    EXPECT_EQ(painted, 1);
    EXPECT_EQ(dragStats.frames, 1);
}
