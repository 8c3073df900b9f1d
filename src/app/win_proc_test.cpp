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

namespace {

std::intptr_t packXY(int x, int y) {
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) |
                                      static_cast<std::uint16_t>(x));
}
std::uintptr_t wheelParam(int delta) {
    return static_cast<std::uintptr_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(delta))) << 16;
}

// The system as the procedure sees it: window rectangles, keys held, and
// every call that changes something, in order.
class FakeProcOs : public ProcOs {
public:
    std::map<void*, RectI> rects;
    std::set<std::uint32_t> down;
    std::set<void*> zoomed, hidden;
    std::vector<std::string> calls;
    std::vector<std::vector<WinRect>> batches;
    std::vector<std::uint32_t> posted;
    std::map<void*, std::intptr_t> user;
    void* root = nullptr;   // window under the cursor; null: the receiver
    PointI cursor;
    double perf = 0;
    int menuAnswer = 0;

    std::intptr_t defProc(void*, std::uint32_t msg, std::uintptr_t, std::intptr_t) override {
        calls.push_back("def " + std::to_string(msg));
        return 7;
    }
    std::intptr_t sendMessage(void* h, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) override {
        calls.push_back("send");
        return procMessage(*this, h, msg, wp, lp);
    }
    void postMessage(void*, std::uint32_t msg, std::uintptr_t, std::intptr_t) override { posted.push_back(msg); }
    double perfMs() override { return perf; }
    RectI windowRect(void* h) override { return rects[h]; }
    PointI clientSize(void* h) override {
        const RectI r = rects[h];
        return {r.right - r.left, r.bottom - r.top};
    }
    PointI screenToClient(void* h, PointI p) override { return {p.x - rects[h].left, p.y - rects[h].top}; }
    PointI cursorPos() override { return cursor; }
    void* rootAt(PointI) override { return root; }
    bool isVisible(void* h) override { return !hidden.count(h); }
    bool isIconic(void*) override { return false; }
    bool isZoomed(void* h) override { return zoomed.count(h) != 0; }
    bool keyDown(std::uint32_t k) override { return down.count(k) != 0; }
    void setTimer(void*, std::uintptr_t id, std::uint32_t ms) override {
        calls.push_back("timer " + std::to_string(id) + " " + std::to_string(ms));
    }
    void killTimer(void*, std::uintptr_t id) override { calls.push_back("kill " + std::to_string(id)); }
    void setCapture(void*) override { calls.push_back("capture"); }
    void releaseCapture() override { calls.push_back("release"); }
    void setFocus(void*) override {}
    void trackLeave(void*) override {}
    void updateWindow(void*) override { calls.push_back("update"); }
    void show(void*, Show) override { calls.push_back("show"); }
    void setCursor(Cursor) override {}
    bool moveBatch(const std::vector<WinRect>& to) override {
        batches.push_back(to);
        for (const WinRect& m : to) {
            RectI& r = rects[m.hwnd];
            const std::int32_t w = r.right - r.left, hgt = r.bottom - r.top;
            r = {m.rect.left, m.rect.top, m.rect.left + w, m.rect.top + hgt};
        }
        return true;
    }
    void placeWindow(void* h, const RectI& r) override { rects[h] = r; }
    std::wstring windowText(void*, int) override { return L"Окно 1"; }
    std::int32_t frameInset() override { return 8; }
    PointI virtualScreenSize() override { return {1920, 1080}; }
    void postQuit() override { calls.push_back("quit"); }
    int popupMenu(void*, const std::wstring&) override { return menuAnswer; }
    std::intptr_t userData(void* h) override { return user[h]; }
    void setUserData(void* h, std::intptr_t v) override { user[h] = v; }
    void beginPaint(void*) override { calls.push_back("begin paint"); }
    void endPaint(void*) override { calls.push_back("end paint"); }
    void minMaxInfo(std::intptr_t, PointI, PointI) override {}
    void insetCalcSize(std::intptr_t, std::int32_t) override {}
    RectI suggestedRect(std::intptr_t) override { return {}; }
    void displayChanged() override {}
};

std::vector<JournalEntry> journal() {
    std::lock_guard lock(appJournal.mu);
    return {appJournal.entries.begin(), appJournal.entries.end()};
}

// A fresh shell with routes that record what they were asked.
struct Proc : ShellState {
    FakeProcOs sys;
    std::vector<std::string> routed;
    Proc() {
        procRoutes() = {};
        hoverWin = nullptr;
        hoverPanelId = 0;
        mouseDrag = {};
        colorPickMode = false;
        compressWheelUsed = false;
        tabRename = {};
        settings::values = settings::Values{};
        sizeMoveActive = false;
        std::lock_guard lock(appJournal.mu);
        appJournal.entries.clear();
    }
    ~Proc() {
        procRoutes() = {};
        settings::values = settings::Values{};
        sizeMoveActive = false;
        colorPickMode = false;
        tabRename = {};
    }
    // A trading window at r with one leaf of the panels, placed in its client area.
    Win& open(const RectI& r, std::vector<std::int32_t> ids = {}, bool main = false) {
        void* h = openWin(main, r, false, tradingWin, nullptr);
        wheelForget(h);
        Win& w = *winOf(h);
        w.dpi = 96;
        w.tree->ids = std::move(ids);
        w.tree->place({0, 0, static_cast<float>(r.right - r.left), static_cast<float>(r.bottom - r.top)});
        sys.rects[h] = r;
        return w;
    }
    std::intptr_t send(Win& w, std::uint32_t msg, std::uintptr_t wp = 0, std::intptr_t lp = 0) {
        return procMessage(sys, w.hwnd, msg, wp, lp);
    }
    std::intptr_t wheel(Win& w, int delta, int x, int y) {
        const RectI r = sys.rects[w.hwnd];
        return send(w, wm::mouseWheel, wheelParam(delta), packXY(r.left + x, r.top + y));
    }
};

Panel& ladder(double centre, std::int32_t compression) {
    Panel* p = panelCreate("");
    p->kind = ladderPanel;
    p->centre = centre;
    p->compression = compression;
    return *p;
}

// ---- wheel ---------------------------------------------------------------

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
    p->listTop = 4;
    Win& w = t.open({0, 0, 400, 400}, {p->id});
    t.wheel(w, 120, 200, 200);
    EXPECT_EQ(p->listTop, 1);
    t.wheel(w, 120, 200, 200);
    EXPECT_EQ(p->listTop, 0);
    t.wheel(w, -240, 200, 200);
    EXPECT_EQ(p->listTop, 6);
}

TEST(WinProcWheel, ChartCandlesAndPriceScaleWithinTheirBounds) {
    Proc t;
    Panel* p = panelCreate("");
    p->kind = chartPanel;
    Win& w = t.open({0, 0, 400, 400}, {p->id});
    for (int i = 0; i < 30; ++i) t.wheel(w, 120, 100, 200);
    EXPECT_FLOAT_EQ(p->candlePx, 30);
    for (int i = 0; i < 30; ++i) t.wheel(w, -120, 100, 200);
    EXPECT_FLOAT_EQ(p->candlePx, 2);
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

TEST(WinProcKeys, SideButtonsAreKeysFiveAndSix) {
    Proc t;
    std::vector<std::uint32_t> downs, ups;
    procRoutes().hotKeyDown = [&](Win*, std::uint32_t k, std::uint64_t, Panel*) {
        downs.push_back(k);
        return true;
    };
    procRoutes().hotKeyUp = [&](std::uint32_t k) { ups.push_back(k); };
    Win& w = t.open({0, 0, 400, 300});
    EXPECT_EQ(t.send(w, wm::xButtonDown, 1u << 16), 1);
    EXPECT_EQ(t.send(w, wm::xButtonUp, 1u << 16), 1);
    EXPECT_EQ(t.send(w, wm::xButtonDown, 2u << 16), 1);
    EXPECT_EQ(downs, (std::vector<std::uint32_t>{5, 6}));
    EXPECT_EQ(ups, (std::vector<std::uint32_t>{5}));
}

TEST(WinProcKeys, ColourPickEscLeavesTheModeAndNothingElse) {
    Proc t;
    int hot = 0;
    procRoutes().hotKeyDown = [&](Win*, std::uint32_t, std::uint64_t, Panel*) { return ++hot, true; };
    std::vector<std::pair<float, float>> picks;
    procRoutes().pickSlotAt = [&](Win&, float x, float y) { picks.emplace_back(x, y); };
    Win& w = t.open({0, 0, 400, 300});
    w.dpi = 192;
    w.hits.push_back({{0, 0, 1, 1}, 3});
    colorPickMode = true;
    EXPECT_EQ(t.send(w, wm::keyDown, 'A'), 0);
    EXPECT_EQ(t.send(w, wm::charMsg, 'a'), 0);
    EXPECT_TRUE(colorPickMode);
    t.send(w, wm::rButtonDown, 0, packXY(100, 40));
    EXPECT_EQ(picks, (std::vector<std::pair<float, float>>{{50.f, 20.f}}));
    EXPECT_EQ(t.send(w, wm::keyDown, vk::escape), 0);
    EXPECT_FALSE(colorPickMode);
    EXPECT_TRUE(w.hits.empty());
    EXPECT_EQ(hot, 0);
}

TEST(WinProcKeys, TabRenameTakesTypingEnterStoresEscDrops) {
    Proc t;
    int hot = 0;
    procRoutes().hotKeyDown = [&](Win*, std::uint32_t, std::uint64_t, Panel*) { return ++hot, true; };
    Win& w = t.open({0, 0, 400, 300});
    tabRename = {&w, 0, L"Вкладка 1"};
    t.send(w, wm::keyDown, vk::back);
    t.send(w, wm::keyDown, 'Q');   // swallowed
    t.send(w, wm::charMsg, L'9');
    t.send(w, wm::charMsg, 7);     // control characters are not typed
    EXPECT_EQ(tabRename.text, L"Вкладка 9");
    for (int i = 0; i < 30; ++i) t.send(w, wm::charMsg, L'x');
    EXPECT_EQ(tabRename.text.size(), 24u);
    t.send(w, wm::keyDown, vk::enter);
    EXPECT_EQ(tabRename.win, nullptr);
    ASSERT_EQ(w.tabNames.size(), 1u);
    EXPECT_EQ(w.tabNames[0].substr(0, 9), L"Вкладка 9");
    tabRename = {&w, 0, L"другое"};
    t.send(w, wm::keyDown, vk::escape);
    EXPECT_EQ(w.tabNames[0].substr(0, 9), L"Вкладка 9");
    EXPECT_EQ(hot, 0);
}

TEST(WinProcKeys, TakersInOrderRepeatsStopBeforeHotKeys) {
    Proc t;
    std::vector<std::string> seen;
    procRoutes().editKey = [&](const Win*, std::uint32_t k) { return seen.push_back("edit"), k == 'E'; };
    procRoutes().inputBoxKey = [&](std::uint32_t k) { return seen.push_back("box"), k == 'B'; };
    procRoutes().watchEditKey = [&](std::uint32_t) { return seen.push_back("watch"), false; };
    procRoutes().hotKeyDown = [&](Win*, std::uint32_t, std::uint64_t, Panel*) { return seen.push_back("hot"), true; };
    Win& w = t.open({0, 0, 400, 300});
    t.send(w, wm::keyDown, 'E');
    EXPECT_EQ(seen, (std::vector<std::string>{"edit"}));
    seen.clear();
    t.send(w, wm::keyDown, 'B');
    EXPECT_EQ(seen, (std::vector<std::string>{"edit", "box"}));
    seen.clear();
    t.send(w, wm::keyDown, 'K', 1 << 30);   // auto-repeat
    EXPECT_EQ(seen, (std::vector<std::string>{"edit", "box", "watch"}));
    seen.clear();
    t.send(w, wm::sysKeyDown, 'K');         // Alt chords skip the field and the box
    EXPECT_EQ(seen, (std::vector<std::string>{"watch", "hot"}));
    seen.clear();
    EXPECT_EQ(t.send(w, wm::sysKeyDown, vk::f4), 7);   // Alt+F4: default handling
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(t.send(w, wm::keyDown, vk::packet), 7);
    EXPECT_TRUE(seen.empty());
}

TEST(WinProcKeys, ToolWindowsAskTheirInputFirst) {
    Proc t;
    int painted = 0;
    procRoutes().inputWin = [](Win&, std::uint32_t msg, std::uintptr_t, std::intptr_t, std::intptr_t& r) {
        r = 42;
        return msg == wm::lButtonDown;
    };
    procRoutes().paintWin = [&](Win&) { ++painted; };
    void* h = openWin(false, {0, 0, 300, 300}, false, finWin, nullptr);
    EXPECT_EQ(procMessage(t.sys, h, wm::lButtonDown, 0, 0), 42);
    EXPECT_EQ(procMessage(t.sys, h, wm::paint, 0, 0), 0);
    EXPECT_EQ(painted, 1);
}

// ---- mouse ---------------------------------------------------------------

TEST(WinProcMouse, SplitterDragMovesTheRatioWithinBoundsAndMarksTheLayout) {
    Proc t;
    Win& w = t.open({0, 0, 400, 300});
    LayoutNode* a = makeLayoutNode();
    LayoutNode* b = makeLayoutNode();
    w.tree->isSplit = 1;
    w.tree->a = a;
    w.tree->b = b;
    a->parent = b->parent = w.tree;
    w.tree->place({0, 0, 400, 300}, 4);
    const int sx = static_cast<int>(a->rect.right) + 1;
    t.send(w, wm::lButtonDown, 0, packXY(sx, 150));
    EXPECT_EQ(mouseDrag.kind, MouseDrag::Splitter);
    t.send(w, wm::mouseMove, 0, packXY(300, 150));
    EXPECT_FLOAT_EQ(w.tree->ratio, 0.75f);
    t.send(w, wm::mouseMove, 0, packXY(399, 150));
    EXPECT_FLOAT_EQ(w.tree->ratio, 0.9f);
    EXPECT_FALSE(layoutDirty);
    t.send(w, wm::lButtonUp, 0, packXY(399, 150));
    EXPECT_TRUE(layoutDirty);
    EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
    EXPECT_EQ(std::count(t.sys.calls.begin(), t.sys.calls.end(), "capture"), 1);
    EXPECT_EQ(std::count(t.sys.calls.begin(), t.sys.calls.end(), "release"), 1);
}

TEST(WinProcMouse, MagnetButtonTogglesWithItsJournalNotes) {
    Proc t;
    procRoutes().titleBarHeight = [](const Win&) { return 30.0f; };
    procRoutes().captionButtonAt = [](const Win&, float x, float) { return x > 350 ? 4 : -1; };
    Win& w = t.open({0, 0, 400, 300}, {}, true);
    t.send(w, wm::lButtonDown, 0, packXY(360, 10));
    EXPECT_EQ(w.magnet, 1);
    t.send(w, wm::lButtonDown, 0, packXY(360, 10));
    EXPECT_EQ(w.magnet, 0);
    const auto j = journal();
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0].text, "🧲 Магнит: окно двигается вместе с соседними (у которых магнит тоже включён)");
    EXPECT_EQ(j[1].text, "🧲 Магнит выключен: окно отдельно");
    EXPECT_TRUE(j[0].quiet);
    EXPECT_TRUE(layoutDirty);
}

TEST(WinProcMouse, PressesReachTheLadderInDipsAndHoverFollows) {
    Proc t;
    Panel& p = ladder(100, 1);
    std::vector<std::pair<float, float>> clicks;
    procRoutes().clickLadder = [&](Win&, LayoutNode&, Panel&, float x, float y, Button b) {
        if (b == Button::Left) clicks.emplace_back(x, y);
    };
    Win& w = t.open({0, 0, 800, 600}, {p.id});
    w.dpi = 192;
    w.tree->place({0, 0, 400, 300});
    t.send(w, wm::lButtonDown, 0, packXY(200, 300));
    EXPECT_EQ(clicks, (std::vector<std::pair<float, float>>{{100.f, 150.f}}));
    t.send(w, wm::mouseMove, 0, packXY(202, 302));
    EXPECT_EQ(hoverWin, &w);
    EXPECT_EQ(hoverPanelId, p.id);
    EXPECT_FLOAT_EQ(hoverX, 101);
    t.send(w, wm::destroy);
    EXPECT_EQ(hoverWin, nullptr);
    EXPECT_EQ(hoverPanelId, 0);
}

TEST(WinProcMouse, LastPanelClosedFromItsTabDestroysASecondaryWindow) {
    for (bool main : {false, true}) {
        SCOPED_TRACE(main ? "main" : "secondary");
        Proc t;
        Panel& p = ladder(100, 1);
        Win& w = t.open({0, 0, 400, 300}, {p.id}, main);
        const RectF tab = tabRect(*w.tree, 0);
        t.send(w, wm::lButtonDown, 0, packXY(static_cast<int>(tab.right) - 8, 10));
        EXPECT_TRUE(layoutHasNoPanels(w.tree));
        EXPECT_EQ(t.os.destroyed.size(), main ? 0u : 1u);
    }
}

TEST(WinProcMouse, CloseAskRefusedKeepsThePanel) {
    Proc t;
    Panel& p = ladder(100, 1);
    procRoutes().closeLadderAsk = [](const std::vector<std::int32_t>&) { return false; };
    Win& w = t.open({0, 0, 400, 300}, {p.id});
    const RectF tab = tabRect(*w.tree, 0);
    t.send(w, wm::lButtonDown, 0, packXY(static_cast<int>(tab.right) - 8, 10));
    EXPECT_EQ(w.tree->ids, (std::vector<std::int32_t>{p.id}));
    EXPECT_TRUE(t.os.destroyed.empty());
}

TEST(WinProcMouse, VolumeAreaDragKeepsTheFractionWithinBounds) {
    Proc t;
    Panel* p = panelCreate("");
    p->kind = chartPanel;
    Win& w = t.open({0, 0, 400, 400}, {p->id});
    const RectF plot = paneRect(*w.tree).r[1];
    const float edge = plot.bottom - (plot.bottom - plot.top) * p->volFrac;
    t.send(w, wm::lButtonDown, 0, packXY(100, static_cast<int>(edge)));
    ASSERT_EQ(mouseDrag.kind, MouseDrag::VolumeArea);
    t.send(w, wm::mouseMove, 0, packXY(100, 0));
    EXPECT_FLOAT_EQ(p->volFrac, 0.6f);
    t.send(w, wm::mouseMove, 0, packXY(100, 399));
    EXPECT_FLOAT_EQ(p->volFrac, 0.0f);
    t.send(w, wm::lButtonUp, 0, packXY(100, 399));
    EXPECT_TRUE(layoutDirty);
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

}  // namespace

// ---- chart and ladder views ----------------------------------------------

namespace {

Panel& chart() {
    Panel* p = panelCreate("");
    p->kind = chartPanel;
    return *p;
}

// A time and price for every point: time = x, price = 1000 - y.
void chartPoints() {
    procRoutes().chartPointAt = [](const Win&, const LayoutNode&, const Panel&, float x, float y, double& t,
                                   double& v) {
        t = x;
        v = 1000 - y;
        return true;
    };
}

}  // namespace

TEST(WinProcChart, RulerHeldStartsAtThePointFollowsTheMouseAndLeavesTheLayout) {
    Proc t;
    chartPoints();
    Panel& p = chart();
    Win& w = t.open({0, 0, 400, 400}, {p.id});
    const HotKey saved = hotKeys[59];
    hotKeys[59] = {82, 0};
    t.sys.down.insert(82);
    int drawings = 0;
    procRoutes().drawingsMouse = [&](Win&, LayoutNode&, Panel&, float, float) { return ++drawings, true; };
    t.send(w, wm::lButtonDown, 0, packXY(100, 100));
    ASSERT_EQ(mouseDrag.kind, MouseDrag::Ruler);
    EXPECT_EQ(mouseDrag.panelId, p.id);
    EXPECT_DOUBLE_EQ(mouseDrag.rulerT0, 100);
    EXPECT_DOUBLE_EQ(mouseDrag.rulerP0, 900);
    EXPECT_EQ(drawings, 0);   // the ruler comes before the drawings
    t.send(w, wm::mouseMove, 0, packXY(150, 200));
    EXPECT_DOUBLE_EQ(mouseDrag.rulerT0, 100);
    EXPECT_DOUBLE_EQ(mouseDrag.rulerT1, 150);
    EXPECT_DOUBLE_EQ(mouseDrag.rulerP1, 800);
    EXPECT_EQ(p.chartShift, 0);   // no pan while measuring
    t.send(w, wm::lButtonUp, 0, packXY(150, 200));
    EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
    EXPECT_FALSE(layoutDirty);
    EXPECT_EQ(std::count(t.sys.calls.begin(), t.sys.calls.end(), "release"), 1);

    // Outside the plot (the price axis) the ruler does not start.
    const RectF axis = paneRect(*w.tree).r[2];
    t.send(w, wm::lButtonDown, 0, packXY(static_cast<int>(axis.left) + 5, 100));
    EXPECT_NE(mouseDrag.kind, MouseDrag::Ruler);
    t.send(w, wm::lButtonUp, 0, packXY(static_cast<int>(axis.left) + 5, 100));

    // Space over the chart ends a ruler under way; the ruler key itself is swallowed.
    int hot = 0;
    procRoutes().hoveredPanel = [&]() { return &p; };
    procRoutes().hotKeyDown = [&](Win*, std::uint32_t, std::uint64_t, Panel*) { return ++hot, true; };
    t.send(w, wm::lButtonDown, 0, packXY(100, 100));
    ASSERT_EQ(mouseDrag.kind, MouseDrag::Ruler);
    t.send(w, wm::keyDown, 82, 0);
    EXPECT_EQ(mouseDrag.kind, MouseDrag::Ruler);
    t.send(w, wm::keyDown, vk::space, 0);
    EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
    EXPECT_EQ(hot, 0);
    hotKeys[59] = saved;
}

TEST(WinProcChart, DrawingDragCapturesMovesAndSavesAtTheEnd) {
    Proc t;
    Panel& p = chart();
    Win& w = t.open({0, 0, 400, 400}, {p.id});
    bool dragging = false;
    std::vector<std::pair<float, float>> moves;
    int saved = 0;
    procRoutes().drawingsMouse = [&](Win&, LayoutNode&, Panel&, float x, float) {
        dragging = x < 200;   // a drawing under the left half only
        return true;
    };
    procRoutes().drawingDragActive = [&] { return dragging; };
    procRoutes().drawingDragMove = [&](Win&, LayoutNode&, Panel&, float x, float y) { moves.emplace_back(x, y); };
    procRoutes().drawingDragEnd = [&](Panel& q) { saved += q.id == p.id; };

    // A press the drawings take without a drag (a tool placing a point) captures nothing.
    t.send(w, wm::lButtonDown, 0, packXY(300, 100));
    EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
    EXPECT_EQ(std::count(t.sys.calls.begin(), t.sys.calls.end(), "capture"), 0);
    t.send(w, wm::lButtonUp, 0, packXY(300, 100));

    t.send(w, wm::lButtonDown, 0, packXY(100, 100));
    ASSERT_EQ(mouseDrag.kind, MouseDrag::DrawingMove);
    EXPECT_EQ(std::count(t.sys.calls.begin(), t.sys.calls.end(), "capture"), 1);
    t.send(w, wm::mouseMove, 0, packXY(120, 130));
    EXPECT_EQ(moves, (std::vector<std::pair<float, float>>{{120.f, 130.f}}));
    EXPECT_EQ(p.chartShift, 0);
    EXPECT_EQ(saved, 0);
    dragging = false;
    t.send(w, wm::lButtonUp, 0, packXY(120, 130));
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
    EXPECT_FALSE(layoutDirty);
}

TEST(WinProcChart, VolumeEdgeIsNotTakenWhileADrawingIsDragged) {
    Proc t;
    Panel& p = chart();
    Win& w = t.open({0, 0, 400, 400}, {p.id});
    int drawings = 0;
    procRoutes().drawingDragActive = [] { return true; };
    procRoutes().drawingsMouse = [&](Win&, LayoutNode&, Panel&, float, float) { return ++drawings, true; };
    const RectF plot = paneRect(*w.tree).r[1];
    const float edge = plot.bottom - (plot.bottom - plot.top) * p.volFrac;
    t.send(w, wm::lButtonDown, 0, packXY(100, static_cast<int>(edge)));
    EXPECT_EQ(drawings, 1);
    EXPECT_EQ(mouseDrag.kind, MouseDrag::DrawingMove);
}

TEST(WinProcChart, HeaderButtonsSetTheTimeframeAndLeaveUnplacedOnesUnhit) {
    RectF buttons[6];
    for (int i = 0; i < 6; ++i) buttons[i] = {10.0f + 30 * i, 30, 38.0f + 30 * i, 46};
    struct Case {
        float x, y;
        bool alone;
        std::int32_t minutes;
    } cases[] = {
        {12, 35, false, 1},     {45, 35, false, 5},      {165, 40, false, 1440}, {39, 35, false, 0},
        {12, 35, true, 0},      {42, 35, true, 1},       {195, 40, true, 1440},  {12, 50, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << (c.alone ? " alone" : ""));
        EXPECT_EQ(chartHeaderHit(buttons, c.alone, c.x, c.y), c.minutes);
    }
    // The pane leaves its buttons off screen: a press near the top left pans.
    Proc t;
    Panel& p = chart();
    p.chartTf = 15;
    Win& w = t.open({0, 0, 400, 400}, {p.id});
    const PaneRects pane = paneRect(*w.tree);
    RectF placed[6];
    std::copy(pane.r + 4, pane.r + 10, placed);
    EXPECT_EQ(chartHeaderHit(placed, true, -1000 + 30.5f, -999.5f), 1);
    t.send(w, wm::lButtonDown, 0, packXY(40, 40));
    EXPECT_EQ(p.chartTf, 15);
    EXPECT_EQ(mouseDrag.kind, MouseDrag::ChartPan);
}

TEST(WinProcLadder, ColumnDragMovesWidthBetweenNeighboursKeepingTwelvePixels) {
    const LadderColumns cols{10, 310, {30, 290, {110, 210}}};
    struct Case {
        int edge;
        float x;
        float w0, w1, w2;
    } cases[] = {
        {0, 150, 140, 60, 100},   // the first boundary to the right
        {0, 0, 12, 188, 100},     // not below 12 px on its left
        {0, 300, 188, 12, 100},   // nor on its right
        {1, 250, 100, 140, 60},
        {1, 400, 100, 188, 12},
        {1, 110, 100, 12, 188},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "edge " << c.edge << " to " << c.x);
        float w[3] = {0, 0, 0};
        ladderColumnDrag(cols, c.edge, c.x, w);
        EXPECT_FLOAT_EQ(w[0], c.w0);
        EXPECT_FLOAT_EQ(w[1], c.w1);
        EXPECT_FLOAT_EQ(w[2], c.w2);
        EXPECT_FLOAT_EQ(w[0] + w[1] + w[2], 300);
    }
}

TEST(WinProcLadder, ColumnDragStartsOnABoundaryInsteadOfTheClickAndMarksTheLayout) {
    Proc t;
    Panel& p = ladder(100, 1);
    Win& w = t.open({0, 0, 400, 400}, {p.id});
    int clicks = 0;
    procRoutes().clickLadder = [&](Win&, LayoutNode&, Panel&, float, float, Button) { ++clicks; };
    // The geometry follows the stored widths once they are taken, as the ladder's does.
    procRoutes().ladderGeometry = [](const Win&, const LayoutNode&, const Panel& q, LadderColumns& c) {
        c.left = 0;
        c.right = 300;
        const float w0 = q.colWeightsPending ? 100 : q.colWeights[0];
        const float w1 = q.colWeightsPending ? 100 : q.colWeights[1];
        c.edges = {40, 380, {w0, w0 + w1}};
        return true;
    };
    t.send(w, wm::lButtonDown, 0, packXY(150, 100));   // between the boundaries
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(p.colWeightsPending);
    t.send(w, wm::lButtonUp, 0, packXY(150, 100));
    layoutDirty = false;

    t.send(w, wm::lButtonDown, 0, packXY(202, 100));
    EXPECT_EQ(clicks, 1);
    ASSERT_EQ(mouseDrag.kind, MouseDrag::LadderColumn);
    EXPECT_EQ(mouseDrag.edge, 1);
    EXPECT_FALSE(p.colWeightsPending);
    EXPECT_FLOAT_EQ(p.colWeights[0], 100);
    EXPECT_FLOAT_EQ(p.colWeights[1], 100);
    EXPECT_FLOAT_EQ(p.colWeights[2], 100);
    t.send(w, wm::mouseMove, 0, packXY(250, 100));
    EXPECT_FLOAT_EQ(p.colWeights[1], 150);
    EXPECT_FLOAT_EQ(p.colWeights[2], 50);
    t.send(w, wm::mouseMove, 0, packXY(299, 100));
    EXPECT_FLOAT_EQ(p.colWeights[2], 12);
    EXPECT_FALSE(layoutDirty);
    t.send(w, wm::lButtonUp, 0, packXY(299, 100));
    EXPECT_TRUE(layoutDirty);
    EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
    // Outside the rows the boundary is not there.
    t.send(w, wm::lButtonDown, 0, packXY(100, 390));
    EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
    EXPECT_EQ(clicks, 2);
}

TEST(WinProcScreener, StoppingClearsTheResultsStartingKeepsThem) {
    Proc t;
    Panel* p = panelCreate("");
    p->kind = screenerPanel;
    int cleared = 0;
    procRoutes().screenerResultsClear = [&](Panel& q) { cleared += q.id == p->id; };
    Win& w = t.open({0, 0, 400, 400}, {p->id});
    const RectF tab = tabRect(*w.tree, 0);
    const int x = static_cast<int>(tab.right) - 30, y = static_cast<int>((tab.top + tab.bottom) / 2);
    t.send(w, wm::lButtonDown, 0, packXY(x, y));
    EXPECT_TRUE(p->scrRunning);
    EXPECT_EQ(cleared, 0);
    t.send(w, wm::lButtonDown, 0, packXY(x, y));
    EXPECT_FALSE(p->scrRunning);
    EXPECT_EQ(cleared, 1);
    EXPECT_TRUE(layoutDirty);
}

TEST(WinProcChart, ADragWhosePanelLeftTheTreeChangesNothing) {
    Proc t;
    Panel& p = chart();
    Panel& other = ladder(100, 1);
    Win& w = t.open({0, 0, 400, 400}, {p.id, other.id});
    const RectF plot = paneRect(*w.tree).r[1];
    const float edge = plot.bottom - (plot.bottom - plot.top) * p.volFrac;
    t.send(w, wm::lButtonDown, 0, packXY(100, static_cast<int>(edge)));
    ASSERT_EQ(mouseDrag.kind, MouseDrag::VolumeArea);
    w.removePanel(p.id);   // e.g. closed by a key while the mouse is held
    const float before = p.volFrac;
    t.send(w, wm::mouseMove, 0, packXY(100, 0));
    EXPECT_FLOAT_EQ(p.volFrac, before);
    t.send(w, wm::lButtonUp, 0, packXY(100, 0));
    EXPECT_EQ(mouseDrag.kind, MouseDrag::None);
}
