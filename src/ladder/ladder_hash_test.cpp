#include "ladder/ladder_hash.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>
#include <memory>
#include <mutex>

#include "core/market.h"
#include "ladder/ladder_buttons.h"
#include "ladder/ladder_geom.h"
#include "ladder/ladder_lines.h"
#include "ladder/order_drag.h"
#include "ladder/panel.h"
#include "marketdata/ladder_marks.h"
#include "settings/settings_values.h"
#include "ui/notes_window.h"
#include "ui/text_formats.h"
#include "ui/win.h"

namespace {

// One ladder in one leaf at (0, 0, 600, 1000), on a fake clock and a fake pointer.
class Hash : public ::testing::Test {
protected:
    void SetUp() override {
        panelRegistry.clear();
        settings::values = settings::Values{};
        ladderMeasureHook = [](const TextFormat*, const std::wstring& s) {
            return 7.0f * static_cast<float>(s.size());
        };
        LadderHashHooks& h = ladderHashHooks();
        saved = h;
        h = LadderHashHooks{};
        h.tickMs = [this] { return tick; };
        h.wallMs = [this] { return wall; };
        h.pointer = [this](const Win& w, LadderPointer& out) {
            if (&w != hovered) return false;
            out = mouse;
            return true;
        };
        h.buttonAt = [this](const Win&, const Panel&, const LadderGeom& g, const LadderPointer& at) {
            ++buttonCalls;
            const RectF& r = g.chartBtn;
            return at.x >= r.left && at.x < r.right && at.y >= r.top && at.y < r.bottom ? 0 : -1;
        };
        freshPanel();
        leaf.rect = {0, 0, 600, 1000};
        leaf.ids = {7};
    }
    void freshPanel() {
        auto owned = std::make_unique<Panel>();
        p = owned.get();
        p->id = 7;
        p->key = "BNF:BTCUSDT";
        p->market = std::make_shared<Market>();
        p->centre = 100;
        panelRegistry[7] = std::move(owned);
    }
    void TearDown() override {
        ladderHashHooks() = saved;
        ladderMeasureHook = nullptr;
        panelRegistry.clear();
        settings::values = settings::Values{};
        fontsRebuild();
    }
    std::uint64_t hash() { return ladderStateHash(win, leaf); }

    LadderHashHooks saved;
    std::uint64_t tick = 50000;
    std::int64_t wall = 1'700'000'000'000;
    Win win, other;
    Win* hovered = nullptr;
    LadderPointer mouse;
    int buttonCalls = 0;
    Panel* p = nullptr;
    LayoutNode leaf;
};

TEST_F(Hash, AnIdleLadderHashesAlikeWithinASecondWithThePointerOutside) {
    const std::uint64_t first = hash();
    tick += 900;
    wall += 900;
    EXPECT_EQ(hash(), first);
    // The pointer over another window, or over this one outside the leaf.
    hovered = &other;
    mouse = {300, 500, 0};
    EXPECT_EQ(hash(), first);
    hovered = &win;
    mouse = {700, 500, 0};
    EXPECT_EQ(hash(), first);
    mouse = {800, 20, 1};
    EXPECT_EQ(hash(), first);
    EXPECT_EQ(buttonCalls, 0);   // no geometry for a pointer elsewhere
    // The next wall-clock second draws again.
    wall += 100;
    EXPECT_NE(hash(), first);
}

TEST_F(Hash, ThePointerInsideTheLeafChangesItAsItMoves) {
    hovered = &win;
    mouse = {300, 500, 0};
    const std::uint64_t at = hash();
    EXPECT_EQ(hash(), at);   // still pointer, same value
    mouse.x = 301;
    const std::uint64_t moved = hash();
    EXPECT_NE(moved, at);
    mouse.keys = 2;          // Ctrl held
    EXPECT_NE(hash(), moved);
    hovered = nullptr;
    const std::uint64_t outside = hash();
    EXPECT_NE(outside, at);
    EXPECT_NE(outside, moved);
}

// A dragged order label follows the mouse while the drag holds it, which
// the pointer hook does not see (the mouse is held).
TEST_F(Hash, ADraggedOrderLabelChangesItAsTheMouseMoves) {
    const std::uint64_t idle = hash();
    orderDrag = {7, {}, 300, 500, 300, 503, false};
    EXPECT_EQ(hash(), idle);   // within the click's slop nothing moves yet
    orderDragMove(300, 520);
    const std::uint64_t dragged = hash();
    EXPECT_NE(dragged, idle);
    EXPECT_EQ(hash(), dragged);
    orderDragMove(300, 540);
    EXPECT_NE(hash(), dragged);
    orderDragDrop();
    EXPECT_EQ(hash(), idle);
    orderDrag = {8, {}, 300, 500, 300, 560, true};   // another panel's
    EXPECT_EQ(hash(), idle);
    orderDragDrop();
}

TEST_F(Hash, TheHoveredButtonComesFromTheGeometryOfThePaint) {
    LadderGeom g;
    ladderGeometry(g, 0, 0, 600, 1000, *p, tickUnknown);
    hovered = &win;
    mouse = {g.chartBtn.left + 1, g.chartBtn.top + 1, 0};
    const std::uint64_t onButton = hash();
    EXPECT_EQ(buttonCalls, 1);
    // The same point with no button under it hashes otherwise.
    ladderHashHooks().buttonAt = [](const Win&, const Panel&, const LadderGeom&, const LadderPointer&) { return -1; };
    EXPECT_NE(hash(), onButton);
}

TEST_F(Hash, WhatTheLadderShowsChangesIt) {
    struct Change {
        const char* what;
        void (*apply)(Panel&);
    } changes[] = {
        {"book or tape", [](Panel& q) { q.market->version.fetch_add(1); }},
        {"feed state", [](Panel& q) { q.market->state.store(1); }},
        {"compression", [](Panel& q) { q.compression = 5; }},
        {"row height", [](Panel& q) { q.rowHeight = 12; }},
        {"column fraction", [](Panel& q) { q.columnFractions[2] = 0.5f; }},
        {"volume", [](Panel& q) { q.volumes[3] = 777; }},
        {"active volume", [](Panel& q) { q.volumeIndex = 2; }},
        {"centre", [](Panel& q) { q.centre = 101; }},
        {"an order", [](Panel& q) { q.ordersCache.push_back(UOrder{"1", true, 99.5, 2}); }},
        {"position", [](Panel& q) { q.posCache.qty = 1; }},
        {"break-even", [](Panel& q) { q.posCache.breakEven = 99; }},
        {"cluster bars", [](Panel& q) { q.clusterBars.emplace_back(); }},
        {"cluster version", [](Panel& q) { q.clusterVersion = 3; }},
        {"merged columns", [](Panel& q) { q.mergedColumns = true; }},
        {"automatic columns", [](Panel& q) { q.autoColumns = false; }},
        {"countdown", [](Panel& q) { q.showCountdown = true; }},
        {"screener mark", [](Panel& q) { q.scrMark = 2; }},
        {"averaging mode", [](Panel& q) { q.avgMode = 3; }},
        {"latencies", [](Panel& q) {
             q.market->tradeDelayMs.store(300);
             q.market->bookDelayMs.store(700);
             q.market->delayAtMs.store(1'700'000'000'000 - 100);
         }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        freshPanel();
        const std::uint64_t before = hash();
        c.apply(*p);
        EXPECT_NE(hash(), before);
    }
}

TEST_F(Hash, SlideInsAndTheFlashRedrawEveryFrameOnlyWhileTheyRun) {
    p->posBar = 0.5f;
    const std::uint64_t a = hash();
    ++tick;
    EXPECT_NE(hash(), a);
    p->posBar = 1;
    p->clockBand = 1;
    const std::uint64_t settled = hash();
    ++tick;
    EXPECT_EQ(hash(), settled);

    p->flashUntil = tick + 1000;
    const std::uint64_t flash = hash();
    tick += 250;
    EXPECT_NE(hash(), flash);
    tick = p->flashUntil;
    const std::uint64_t over = hash();
    tick += 250;
    EXPECT_EQ(hash(), over);
}

TEST_F(Hash, TheStatusLineMessageOfTheSymbolCountsWhileItShows) {
    const std::uint64_t none = hash();
    statusMsg.text = "BTC/USDT: order placed";
    statusMsg.key = "BNF:ETHUSDT";
    statusMsg.until = tick + 2500;
    statusMsg.seen = 4;
    EXPECT_EQ(hash(), none);   // another symbol's message
    statusMsg.key = p->key;
    const std::uint64_t shown = hash();
    EXPECT_NE(shown, none);
    statusMsg.seen = 5;
    EXPECT_NE(hash(), shown);
    tick += 2500;              // no longer shown
    EXPECT_EQ(hash(), none);
    statusMsg = StatusMsg{};
}

TEST_F(Hash, LatenciesCountOnlyWhileFresh) {
    p->market->tradeDelayMs.store(300);
    p->market->bookDelayMs.store(700);
    p->market->delayAtMs.store(wall - 2999);
    const std::uint64_t fresh = hash();
    p->market->delayAtMs.store(wall - 3000);
    const std::uint64_t stale = hash();
    EXPECT_NE(stale, fresh);
    p->market->bookDelayMs.store(900);   // an old measurement changes nothing shown
    EXPECT_EQ(hash(), stale);
}

TEST_F(Hash, NeverWaitsForTheMarketsLock) {
    hovered = &win;
    mouse = {300, 500, 0};   // the geometry is computed as well
    std::unique_lock<std::mutex> held(p->market->mu);
    auto done = std::async(std::launch::async, [this] { return hash(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    held.unlock();
    EXPECT_EQ(done.get(), hash());
}

TEST_F(Hash, ALeafWithoutAPanelHashesItsPlaceAndTabsOnly) {
    LayoutNode empty;
    empty.rect = {0, 0, 600, 1000};
    const std::uint64_t a = ladderStateHash(win, empty);
    wall += 5000;
    EXPECT_EQ(ladderStateHash(win, empty), a);
    empty.rect.right = 601;
    EXPECT_NE(ladderStateHash(win, empty), a);
    empty.ids = {99};   // a tab whose panel is gone
    empty.active = 3;   // and an index past the tabs
    ladderStateHash(win, empty);
}

TEST_F(Hash, ChartsUnderThePointerNeverMatch) {
    p->kind = chartPanel;
    const std::uint64_t a = hash();
    EXPECT_EQ(hash(), a);
    hovered = &win;
    mouse = {10, 10, 0};
    const std::uint64_t b = hash();
    ++tick;
    EXPECT_NE(hash(), b);
}

}  // namespace

namespace {

// The marks of the services around the ladder were not in its hash: a set or
// fired alert showed only at some later repaint. Each mark now changes it, and
// putting the mark back gives the old value (each case starts from the marks
// the cases before it set).
TEST_F(Hash, EveryMarkTheLadderDrawsChangesTheHash) {
    ladderHashHooks().marks = foldLadderMarks;
    std::vector<LadderLevel> chart;
    LadderLineHooks& lines = ladderLineHooks();
    const LadderLineHooks savedLines = lines;
    lines.chartLevels = [&chart](const std::string& key) {
        EXPECT_EQ(key, "BNF:BTCUSDT");
        return chart;
    };
    struct Case {
        const char* what;
        std::function<void()> set, unset;
    } cases[] = {
        {"an alert set", [] { alertLevels["BNF:BTCUSDT"] = {101}; }, [] { alertLevels.erase("BNF:BTCUSDT"); }},
        {"an alert moved", [] { alertLevels["BNF:BTCUSDT"] = {102}; }, [] { alertLevels["BNF:BTCUSDT"] = {101}; }},
        {"an alert fired", [] { alertLevels["BNF:BTCUSDT"].clear(); }, [] { alertLevels["BNF:BTCUSDT"] = {102}; }},
        {"a user's level", [] { userLevels["BNF:BTCUSDT"] = {99}; }, [] { userLevels.erase("BNF:BTCUSDT"); }},
        {"a chart level", [&chart] { chart = {{98, 0xff0000}}; }, [&chart] { chart.clear(); }},
        {"a chart level's colour", [&chart] { chart = {{98, 0x00ff00}}; }, [&chart] { chart = {{98, 0xff0000}}; }},
        {"a MIN badge", [] { spreadMarks[7] = {true, 0.4}; }, [] { spreadMarks.erase(7); }},
        {"MIN turned MAX", [] { spreadMarks[7] = {false, 0.4}; }, [] { spreadMarks[7] = {true, 0.4}; }},
        {"an EUR/USD badge", [] { krakenLineMap[7] = {100.5, L"", L"EUR", L"+0.3%"}; }, [] { krakenLineMap.erase(7); }},
        {"its percent", [] { krakenLineMap[7].percent = L"+0.4%"; }, [] { krakenLineMap[7].percent = L"+0.3%"; }},
        {"the recording mark", [] { recordedKeys.insert("BNF:BTCUSDT"); }, [] { recordedKeys.erase("BNF:BTCUSDT"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint64_t before = hash();
        c.set();
        const std::uint64_t after = hash();
        EXPECT_NE(after, before);
        c.unset();
        EXPECT_EQ(hash(), before);
        c.set();
    }
    // Another symbol's marks leave it alone.
    const std::uint64_t mine = hash();
    alertLevels["BNF:ETHUSDT"] = {3000};
    recordedKeys.insert("BNF:ETHUSDT");
    spreadMarks[8] = {true, 1};
    EXPECT_EQ(hash(), mine);
    alertLevels.clear();
    userLevels.clear();
    spreadMarks.clear();
    krakenLineMap.clear();
    recordedKeys.clear();
    lines = savedLines;
}

}  // namespace
