#include "app/main_loop.h"

#include <system_error>

#include "app/app_tick.h"
#include "accounts/conns.h"
#include "core/day_log.h"
#include "app/workers.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/dates.h"
#include "core/hang_watch.h"
#include "core/mono_clock.h"
#include "core/ui_wake.h"
#include "marketdata/instrument_lists.h"

namespace {
ShellClock clockNow;
std::uint64_t lastLoopTick = 0;
constexpr std::uint64_t drainLimitMs = 100;
constexpr std::uint64_t tickEveryMs = 32;
constexpr std::uint32_t wmClose = 0x0010, wmCommand = 0x0111;
bool feedsRefused = false;   // the last feed start met a refused thread

// The feed starter starts feed threads; a refused one is reported once until
// a pass gets through again, and the next pass tries again.
void startFeedsGuarded(const std::function<void()>& startFeeds) {
    if (!startFeeds) return;
    try {
        startFeeds();
        feedsRefused = false;
    } catch (const std::system_error& e) {
        if (!feedsRefused) appJournal.add(threadFailText("поток данных", e.what()), true);
        feedsRefused = true;
    }
}
}  // namespace

int updateAskResult = 0;

bool updateAskAnswer(std::uint32_t msg, std::uintptr_t wParam) {
    if (msg == wmClose) {
        updateAskResult = 2;
        return true;
    }
    if (msg != wmCommand) return false;
    const std::uintptr_t id = wParam & 0xFFFF;
    if (id != 1 && id != 2) return false;
    updateAskResult = static_cast<int>(id);
    return true;
}

int updateAskLoop(LoopSys& sys, void* window) {
    while (updateAskResult == 0 && sys.getMessage) {
        int code = 0;
        const Msg m = sys.getMessage(window, code);
        if (m == Msg::None) break;
        if (m == Msg::Quit) {
            // The program is closing: the quit message belongs to the main loop.
            if (sys.postQuit) sys.postQuit(code);
            break;
        }
    }
    return updateAskResult;
}

bool tickForced = false;
bool inTick = false;
std::uint64_t lastTickStart = 0;

void setShellClock(ShellClock c) { clockNow = std::move(c); }
std::uint64_t shellTickMs() {
    return clockNow.tickMs ? clockNow.tickMs() : static_cast<std::uint64_t>(uptimeMs());
}
std::int64_t shellWallMs() { return clockNow.wallMs ? clockNow.wallMs() : nowMs(); }

void resetLoopState() {
    lastLoopTick = 0;
    lastTickStart = 0;
    tickForced = false;
    inTick = false;
    feedsRefused = false;
    updateAskResult = 0;
}

void runTick() {
    inTick = true;
    lastTickStart = shellTickMs();
    appTick();
    inTick = false;
}

bool connReport() {
    bool any = false;
    for (const Conn& c : conns) {
        if (!c.enabled || c.exch < 0 || c.exch >= marketCount) continue;
        if (!takeListAnnouncement(c.exch)) continue;   // marks it announced
        const std::string status = listStatusText(c.exch);
        connLog(L"[" + c.name + L"] " + toWide(status));
        any = true;
    }
    return any;
}

bool loopPass(LoopSys& sys) {
    hangWatch().heartbeat.exchange(shellTickMs());
    for (;;) {
        const Msg m = sys.takeMessage ? sys.takeMessage() : Msg::None;
        if (m == Msg::None) break;
        if (m == Msg::Quit) {
            if (sys.quitPath) sys.quitPath();
            return false;
        }
        if (shellTickMs() - lastTickStart > drainLimitMs) break;
    }
    startFeedsGuarded(sys.startFeeds);
    if (sys.relayCheck) sys.relayCheck();
    if (listsChanged.exchange(false)) {
        connReport();
        if (sys.invalidateAll) sys.invalidateAll();
    }
    const std::uint64_t now = shellTickMs();
    if (tickRequest.exchange(0)) {
        tickForced = true;
        if (!inTick) runTick();
        tickForced = false;
        lastLoopTick = now;
    } else if (now - lastLoopTick > tickEveryMs) {
        if (!inTick) runTick();
        lastLoopTick = now;
    }
    if (sys.updateAsk) sys.updateAsk();
    if (sys.waitInput) sys.waitInput();
    return true;
}

void runLoop(LoopSys& sys) {
    while (loopPass(sys)) {
    }
}
