#include "app/main_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/conns.h"
#include "app/app_tick.h"
#include "core/ui_wake.h"
#include "marketdata/instrument_lists.h"

namespace {
// The loop on a fake clock: messages come from a script, every tick is noted
// with whether it was a requested one.
struct LoopRig {
    std::uint64_t now = 5'000'000;
    std::vector<Msg> queue;
    std::size_t taken = 0;
    std::uint64_t msgCostMs = 0;
    std::vector<bool> ticks;   // tickForced of each tick
    int quits = 0, invalidations = 0, waits = 0, feeds = 0;
    LoopSys sys;

    LoopRig() {
        resetLoopState();
        resetTickState();
        tickHooks() = TickHooks{};
        tickHooks().redrawDecision = [this] { ticks.push_back(tickForced); };
        tickRequest = 0;
        setShellClock({[this] { return now; }, {}});
        sys.takeMessage = [this] {
            if (taken >= queue.size()) return Msg::None;
            now += msgCostMs;
            return queue[taken++];
        };
        sys.quitPath = [this] { ++quits; };
        sys.invalidateAll = [this] { ++invalidations; };
        sys.waitInput = [this] {
            ++waits;
            now += 8;
        };
        sys.startFeeds = [this] { ++feeds; };
    }
    ~LoopRig() {
        tickHooks() = TickHooks{};
        setShellClock({});
        resetTickState();
        resetLoopState();
    }
};
}  // namespace

// About 30 ticks a second: a tick when more than 32 ms passed since the last
// one the loop started; a requested tick runs at the next pass, marked forced.
TEST(MainLoop, TicksEvery33MsAndAtOnceOnRequest) {
    LoopRig rig;
    EXPECT_TRUE(loopPass(rig.sys));   // the first pass ticks at once
    for (int i = 0; i < 3; ++i) loopPass(rig.sys);   // 8, 16, 24 ms later
    EXPECT_EQ(rig.ticks.size(), 1u);
    rig.now += 8;                     // 40 ms after the first tick decision
    loopPass(rig.sys);
    EXPECT_EQ(rig.ticks, (std::vector<bool>{false, false}));
    wakeUi();
    loopPass(rig.sys);
    EXPECT_EQ(rig.ticks, (std::vector<bool>{false, false, true}));
    EXPECT_FALSE(tickForced);
    EXPECT_EQ(rig.feeds, 6);
}

// A tick that runs a modal loop: the timers inside see inTick and the pass
// does not enter a second tick, yet counts its decision.
TEST(MainLoop, NoSecondTickWhileOneRuns) {
    LoopRig rig;
    int nested = 0;
    tickHooks().finTick = [&] {
        if (nested++ == 0) loopPass(rig.sys);   // the dialog's loop pumps the main pass
    };
    rig.now += 100;
    wakeUi();
    loopPass(rig.sys);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(rig.ticks.size(), 1u);
}

// A burst of messages cannot hold the tick off for more than about 100 ms.
TEST(MainLoop, MessageBurstStopsDrainingAfter100Ms) {
    LoopRig rig;
    rig.queue.assign(1000, Msg::Dispatched);
    rig.msgCostMs = 30;
    loopPass(rig.sys);
    EXPECT_EQ(rig.ticks.size(), 1u);
    EXPECT_LE(rig.taken, 5u);
    const std::size_t first = rig.taken;
    loopPass(rig.sys);
    EXPECT_EQ(rig.ticks.size(), 2u);
    EXPECT_LE(rig.taken - first, 5u);
}

// The quit message leads into the quit path; what lies behind it is never taken.
TEST(MainLoop, QuitEndsThePassInQueueOrder) {
    LoopRig rig;
    loopPass(rig.sys);   // a tick just started: the drain takes all it can
    rig.queue = {Msg::Dispatched, Msg::Quit, Msg::Dispatched};
    EXPECT_FALSE(loopPass(rig.sys));
    EXPECT_EQ(rig.quits, 1);
    EXPECT_EQ(rig.taken, 2u);
    EXPECT_EQ(rig.ticks.size(), 1u);   // none after the quit
}

// Finished instrument lists are reported once per load, two connections of
// one market once between them, with the windows invalidated once.
TEST(MainLoop, ConnectionReportNamesTheCountOrNoConnection) {
    LoopRig rig;
    std::vector<std::wstring> lines;
    connLogHook = [&](const std::wstring& s) { lines.push_back(s); };
    const std::vector<ConnEntry> saved = connsList;
    connsList.clear();
    auto conn = [](Exch m, const wchar_t* name, bool on) {
        ConnEntry c;
        c.market = m;
        c.name = name;
        c.on = on;
        return c;
    };
    connsList = {conn(0, L"Binance", true), conn(0, L"Binance 2", true), conn(2, L"Bybit", true),
                 conn(4, L"Hyper", false)};
    for (Exch m : {0, 2, 4}) {
        listLoaded[m] = true;
        listAnnounced[m] = false;
    }
    listCount[0] = 412;
    listCount[2] = 0;
    listsChanged = true;
    loopPass(rig.sys);
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"[Binance] Подключено — 412 монет", L"[Bybit] нет связи"}));
    EXPECT_EQ(rig.invalidations, 1);
    loopPass(rig.sys);
    EXPECT_EQ(lines.size(), 2u);

    listAnnounced[2] = false;   // a new load of Bybit's list finished
    listCount[2] = 37;
    listsChanged = true;
    loopPass(rig.sys);
    EXPECT_EQ(lines.back(), L"[Bybit] Подключено — 37 монет");

    for (Exch m : {0, 2, 4}) {
        listLoaded[m] = false;
        listAnnounced[m] = false;
        listCount[m] = 0;
    }
    connsList = saved;
    connLogHook = nullptr;
}
