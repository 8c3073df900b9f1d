#include "app/main_loop.h"

#include "app/app_tick.h"
#include "accounts/conns.h"
#include "core/day_log.h"
#include "core/format.h"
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
}  // namespace

bool tickForced = false;
bool inTick = false;
std::uint64_t lastTickStart = 0;
std::function<void(const std::wstring&)> connLogHook;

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
}

void runTick() {
    inTick = true;
    lastTickStart = shellTickMs();
    appTick();
    inTick = false;
}

void connLog(const std::wstring& text) {
    if (connLogHook)
        connLogHook(text);
    else
        DayLog::write(toUtf8(text), false);
}

bool connReport() {
    bool any = false;
    for (const ConnEntry& c : connsList) {
        if (!c.on || c.market < 0 || c.market >= marketCount) continue;
        if (!takeListAnnouncement(c.market)) continue;   // marks it announced
        const std::string status = listStatusText(c.market);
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
    if (sys.startFeeds) sys.startFeeds();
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
