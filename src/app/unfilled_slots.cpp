#include "app/unfilled_slots.h"

namespace {
// Owners: the part of the program that will fill the member. "tests" marks a
// seam whose empty value is the program's own behaviour (the system clock,
// the real writer, the platform's call), named with what empty means.
const UnfilledSlot table[] = {
    // The window procedure's routes.
    {"ProcRoutes::actionHeld", "tests (empty: the bound key is down)"},

    // The hot-key actions.

    // The window openers.

    // Painting and the panels' drawing.
    {"PaintHooks::present", "tests (empty: Win::present)"},
    {"LadderButtonHooks::countdownText", "settings (the coins' countdown texts)"},
    {"LadderButtonHooks::leverage", "tests (empty: the serving account's leverage)"},
    {"panelDrawers[screener]", "tests (empty: the panel painter draws the screener list's rows)"},

    {"SearchDrawHooks::connectionUp", "private streams (the connections' state; empty: every one is up)"},

    // The panel menu.

    // The main tick's steps of later parts.
    {"TickHooks::drops", "tests (null: the socket drop register)"},
    {"TickHooks::stepSeen", "tests (diagnostics of the tick's steps)"},

    // The title bar.
    {"TitleHooks::nowSec", "tests (empty: the system's clock)"},
    {"TitleHooks::tickMs", "tests (empty: the shell's tick)"},

    // The tool windows' own code.

    {"RetroWinHooks::info", "tests (empty: the recordings store's summaries)"},
    {"RetroWinHooks::nowMs", "tests (empty: the system's clock)"},
    {"RetroWinHooks::linkState", "tests (empty: the home-server link)"},
    {"RetroWinHooks::linkStatus", "tests (empty: the home-server link)"},
    {"RetroWinHooks::linkEnsure", "tests (empty: the home-server link)"},
    {"RetroWinHooks::recFrom", "tests (empty: the home-server link's hello)"},

    // The Telegram bot: its commands, callbacks and reports.
    {"TgHooks::nowMs", "tests (empty: uptimeMs)"},
    {"TgHooks::wallMs", "tests (empty: the system clock)"},
    {"TgHooks::sleepMs", "tests (empty: the thread sleeps)"},
    {"TgHooks::random", "tests (empty: the system's random device)"},
    {"TgHooks::localTime", "tests (empty: the system's clock)"},
    {"TgHooks::transport", "tests (empty: botApiExchange)"},
    {"TgHooks::beatCall", "tests (empty: tgBeatServerCall)"},

    // The news.
    {"NewsHooks::get", "tests (empty: httpFetch)"},
    {"NewsHooks::nowMs", "tests (empty: the system's clock)"},

    // The algorithms' clocks and sleep of the close and the history window.
    {"AlgoExitSys::tickMs", "tests (empty: the shell's uptime)"},
    {"AlgoExitSys::wallMs", "tests (empty: the system's clock)"},
    {"AlgoExitSys::sleepMs", "tests (empty: the thread sleeps)"},
    {"AlgoWinHooks::nowMs", "tests (empty: the system's clock)"},

    // The deals window.
    {"DealsHooks::nowMs", "tests (empty: the system's clock)"},

    // Start-up's system slots. The Windows side of the program's entry fills
    // its own; the later subsystems fill theirs as they come.
    {"StartupSys::askRisk", "Windows edge (the risk message box)"},
    {"StartupSys::caretTimer", "Windows edge (the caret timer)"},
    {"StartupSys::crashHandlers", "Windows edge (the crash filters)"},
    {"StartupSys::dashStroke", "tests (empty: the render factories make the dashed stroke)"},
    {"StartupSys::dpiAwareness", "Windows edge"},
    {"StartupSys::enableWerDumps", "Windows edge"},
    {"StartupSys::registerClass", "Windows edge (the window class)"},
    {"StartupSys::renderFactories", "Windows edge (the render device)"},
    {"StartupSys::restartRegistration", "Windows edge"},
    {"StartupSys::runLoop", "Windows edge (the message loop)"},
    {"StartupSys::singleInstance", "Windows edge (the instance mutex)"},
    {"StartupSys::startWatchdog", "Windows edge (the hang watch)"},
    {"StartupSys::textFormats", "Windows edge (the text formats)"},
    {"StartupSys::threadId", "Windows edge"},
    {"StartupSys::tickTimers", "Windows edge (the tick timers)"},
    {"StartupSys::timerBegin", "Windows edge (the timer resolution)"},
    {"StartupSys::appMarksLoad", "algorithm decision logic (the order marks; left open)"},

    // The layers below.
    {"UpdHooks::tickMs", "tests (empty: the uptime tick)"},
    {"UpdHooks::sleepMs", "tests (empty: the thread sleeps)"},
    {"UpdHooks::programPath", "tests (empty: the running program's path)"},
    {"UpdHooks::startProgram", "tests (empty: the installed program is started)"},
    {"RepHooks::daySec", "tests (empty: the local time of day)"},
    {"RepHooks::tickMs", "tests (empty: the uptime tick)"},
    {"OnChainSteps::sleepMs", "tests (empty: the thread sleeps)"},
    {"FieldHooks::proxyDetect", "tests (empty: proxyDetect)"},
    {"ComboHooks::log", "tests (empty: the day log)"},
    {"ComboHooks::nowMs", "tests (empty: uptimeMs)"},
    {"KrakenRateDeps::get", "tests (empty: winGet; start-up passes the workers' fake requests)"},
    {"KrakenRateDeps::nowMs", "tests (empty: uptimeMs)"},
    {"RwHooks::call", "tests (empty: the home-server link)"},
    {"RwHooks::recFromMs", "tests (empty: the home-server link's hello)"},
    {"FeedStarterHooks::serverFeed", "home server (empty: the relay link's feed)"},
    {"DayOpenHooks::price", "tests (empty: the exchange's day-open price)"},
    {"DayOpenHooks::sleepMs", "tests (empty: the system's sleep)"},
    {"DayOpenHooks::wallMs", "tests (empty: the system's clock)"},
    {"DiagHooks::log", "tests (empty: the day log)"},
    {"DiagHooks::perfMs", "tests (empty: the real counter)"},
    {"DiagHooks::tickMs", "tests (empty: the real uptime tick)"},
    {"LiveAcc::onSend", "algorithm decision logic (the order marks of the orders sent; left open)"},
    {"screenersSaveHook", "tests (empty: screenersSave writes)"},
    {"algosSaveHook", "tests (empty: algosSave writes)"},
    {"atomicWriteStepHook", "tests (failure injection)"},
    {"rtrWriteHook", "tests (failure injection: a full disk under the recorder)"},
    {"bridgeClock", "tests (empty: the uptime tick)"},
    {"connLogHook", "tests (empty: no one watches the connections log)"},
    {"hotKeyClock", "tests (empty: the shell's tick)"},
    {"httpLogHook", "tests (empty: the day log)"},
    {"keysWriteHook", "tests (failure injection)"},
    {"orderRouteClock", "tests (empty: the uptime tick)"},
    {"posViewClock", "tests (empty: the uptime tick)"},
    {"proxiesWriteHook", "tests (failure injection)"},
    {"proxyAskHook", "tests (empty: the platform asks)"},
    {"proxySessionOpener", "tests (empty: openProxySession)"},
    {"proxyTestProbeHook", "tests (empty: httpProbe)"},
    {"restSleepHook", "tests (empty: the system's sleep)"},
    {"shellOpenHook", "tests (empty: the real shell)"},
    {"systemMsHook", "tests (empty: the system's clock)"},
    {"textMeasureHook", "tests (null: the drawing layer's text metrics)"},
    {"ladderMeasureHook", "tests (null: the measure cache)"},
    {"tgSaveHook", "tests (empty: tgSave writes)"},
    {"wsLinkFactory", "tests (empty: the platform link)"},
};
}  // namespace

std::span<const UnfilledSlot> unfilledSlots() { return table; }
