#include "app/main_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "accounts/conns.h"
#include "app/app_tick.h"
#include "core/globals.h"
#include "core/journal.h"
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
    const std::vector<Conn> saved = conns;
    conns.clear();
    auto conn = [](Exch m, const wchar_t* name, bool on) {
        Conn c;
        c.exch = m;
        c.name = name;
        c.enabled = on;
        return c;
    };
    conns = {conn(0, L"Binance", true), conn(0, L"Binance 2", true), conn(2, L"Bybit", true),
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
    conns = saved;
    connLogHook = nullptr;
}

namespace {
constexpr std::uint32_t wmClose = 0x0010, wmPaint = 0x000F, wmCommand = 0x0111;

std::vector<std::string> journalErrors() {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(appJournal.mu);
    for (const JournalEntry& e : appJournal.entries)
        if (e.error) out.push_back(e.text);
    return out;
}
void clearJournal() {
    std::lock_guard<std::mutex> lock(appJournal.mu);
    appJournal.entries.clear();
}
}  // namespace

// The offer window's procedure: its two buttons by the control id in the low
// word, and the close, answer it; anything else is the default handling's.
TEST(MainLoop, UpdateOfferWindowAnswers) {
    struct Case {
        std::uint32_t msg;
        std::uintptr_t wParam;
        bool handled;
        int answer;
    };
    const Case cases[] = {{wmCommand, 1, true, 1},          {wmCommand, 2, true, 2},
                          {wmCommand, 0x00010002, true, 2}, {wmCommand, 0x00020001, true, 1},
                          {wmCommand, 3, false, 0},         {wmCommand, 0x00010000, false, 0},
                          {wmClose, 0, true, 2},            {wmPaint, 1, false, 0}};
    for (const Case& c : cases) {
        updateAskResult = 0;
        EXPECT_EQ(updateAskAnswer(c.msg, c.wParam), c.handled) << c.msg << " " << c.wParam;
        EXPECT_EQ(updateAskResult, c.answer) << c.msg << " " << c.wParam;
    }
    updateAskResult = 0;
}

// The program is closed while the update offer waits: its own loop takes the
// quit message, posts it again with its exit code and ends unanswered; the
// main loop's next pass takes it and runs the quit path.
TEST(MainLoop, UpdateOfferLoopHandsTheQuitBackToTheMainLoop) {
    LoopRig rig;
    std::vector<int> codes;                     // exit codes of the posted quits
    std::vector<std::function<Msg(int&)>> offerQueue;
    std::size_t offerTaken = 0;
    rig.sys.getMessage = [&](void* dialog, int& code) {
        EXPECT_EQ(dialog, reinterpret_cast<void*>(0x77));
        if (offerTaken >= offerQueue.size()) return Msg::None;
        return offerQueue[offerTaken++](code);
    };
    rig.sys.postQuit = [&](int code) {
        codes.push_back(code);
        rig.queue.push_back(Msg::Quit);         // the thread's queue now holds it
    };
    int offers = 0, answer = -1;
    rig.sys.updateAsk = [&] {
        if (offers++ > 0) return;
        updateAskResult = 0;
        answer = updateAskLoop(rig.sys, reinterpret_cast<void*>(0x77));
    };
    offerQueue = {[](int&) { return Msg::Dispatched; },   // a paint of the offer
                  [](int& code) {                        // the main window's close posted the quit
                      code = 3;
                      return Msg::Quit;
                  },
                  [](int&) {
                      ADD_FAILURE() << "a message behind the quit was taken by the offer";
                      return Msg::Dispatched;
                  }};
    EXPECT_TRUE(loopPass(rig.sys));
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(offerTaken, 2u);
    EXPECT_EQ(codes, std::vector<int>{3});
    EXPECT_EQ(rig.quits, 0);
    EXPECT_FALSE(loopPass(rig.sys));            // the quit path runs
    EXPECT_EQ(rig.quits, 1);
    updateAskResult = 0;
}

// An answer ends the offer's loop with that answer and posts nothing; a
// failing message read ends it unanswered.
TEST(MainLoop, UpdateOfferLoopEndsOnTheAnswer) {
    LoopRig rig;
    int posted = 0, reads = 0;
    rig.sys.postQuit = [&](int) { ++posted; };
    rig.sys.getMessage = [&](void*, int&) {
        ++reads;
        if (reads == 2) updateAskAnswer(wmCommand, 1);   // "Обновить" dispatched
        return Msg::Dispatched;
    };
    updateAskResult = 0;
    EXPECT_EQ(updateAskLoop(rig.sys, nullptr), 1);
    EXPECT_EQ(reads, 2);
    rig.sys.getMessage = [&](void*, int&) { return Msg::None; };
    updateAskResult = 0;
    EXPECT_EQ(updateAskLoop(rig.sys, nullptr), 0);
    EXPECT_EQ(posted, 0);
}

// A feed thread the system refuses: the pass goes on (ticks keep running),
// one journal error per spell of refusals, and the next pass tries again.
TEST(MainLoop, RefusedFeedThreadIsReportedOnceAndRetried) {
    LoopRig rig;
    clearJournal();
    int calls = 0;
    bool refuse = true;
    rig.sys.startFeeds = [&] {
        ++calls;
        if (refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(loopPass(rig.sys));
        rig.now += 40;
    }
    refuse = false;
    loopPass(rig.sys);
    rig.now += 40;
    refuse = true;
    loopPass(rig.sys);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(rig.ticks.size(), 5u);
    const std::vector<std::string> errors = journalErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("Не удалось запустить поток «поток данных»: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(" — работаем без него"), std::string::npos);
    clearJournal();
}
