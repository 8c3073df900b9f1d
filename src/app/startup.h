// Start-up in its fixed order, the close of a main window and the quit path,
// as named steps. What needs Windows (factories, the window class, timers,
// message boxes) and what later subsystems own comes in through StartupSys;
// an empty function is a step that has nothing to do yet. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/markets.h"
#include "ui/win.h"

struct StartStep {
    const char* name;
    std::function<bool()> run;   // false ends start-up (the risk warning was refused)
};

// The main window's rectangle when no layout was restored.
// Where the main window opens when layout.txt restores none.
constexpr RectI defaultMainRect{80, 60, 1500, 940};

struct StartupSys {
    // False: another program runs on this data folder (its window was raised).
    std::function<bool()> singleInstance;
    // Windows side, in the order start-up uses it.
    std::function<void()> dpiAwareness, timerBegin, renderFactories, textFormats, dashStroke;
    std::function<void()> registerClass, crashHandlers, enableWerDumps, restartRegistration;
    bool restarted = false;                                   // "/restarted" on the command line
    // Risk warning: (caption, text) → accepted (only OK counts).
    std::function<bool(const std::wstring& caption, const std::wstring& text)> askRisk;
    std::function<std::uint32_t()> threadId;
    std::function<bool()> layoutLoad;                         // restored a layout
    // No layout: clear the panel registry, open the main window, one empty panel.
    std::function<void(const RectI& r)> openDefaultWindow;
    std::function<std::vector<Exch>()> panelMarkets;          // markets of the panels, panel-map order
    std::function<void()> caretTimer, tickTimers, startWatchdog, runLoop;
    std::function<void(Exch, bool force, bool quiet)> ensureList;

    // Later subsystems: each fills its slot.
    std::function<void()> newsLoad, markLoop;
    std::function<void()> drawingsLoad, watchLoad, screenersLoad;
    std::function<void()> pnlDaysLoad, finBlocksLoad;
    std::function<void()> enableMarketFlags, fastModelHooks, spotEntryHook;
    std::function<void()> liveAccount;                        // constructs the live account with the key store
    std::function<void()> liveTrades;                         // trades.txt into the live account, its save hook
    std::function<void()> dealsInit, scanHistLoad, algoHistLoad, algoMarksLoad, appMarksLoad;
    std::function<void()> stopRangeSetting;                   // the two `stoprange` values into the account
    std::function<void()> asterProbe;
    std::function<void()> algosLoad, algoPresetsLoad, tgLoad, telegramThreads;
    std::function<void()> stopRangesToLive;                   // stoprange.txt map into the account
    std::function<bool()> connsLoad;                          // conns.txt was read
    std::function<void()> connsSave;
    std::function<void(Exch)> keyCheck;
};

// The market-data slots: watch.txt and dayopen2.txt, and the threads
// start-up starts for the whole run in the worker roster (the quit path lets
// go of it): the mark-price loop and the Aster host probe.
void fillMarketSlots(StartupSys& sys);
// Every slot portable code fills: the market-data slots above, the live
// account's, the state files' loads and saves, the default window and the
// panels' markets. The
// Windows side fills the rest (the program's entry).
void fillStartupSlots(StartupSys& sys);
// The markets of the panels that show a symbol, in panel-map order (one per
// panel; a key whose market code is unknown is left out).
std::vector<Exch> panelMarkets();
// The 56 steps of start-up, the last of which runs the main loop.
std::vector<StartStep> startSteps(StartupSys& sys);
// Runs the steps in order; `seen` (when set) gets each name before its step.
// False when a step ended start-up.
bool runSteps(const std::vector<StartStep>& steps, const std::function<void(const char*)>& seen = {});

// The risk warning's caption and text (before translation).
std::wstring riskCaption();
std::wstring riskText();

// The colour of the n-th connection added at start-up.
std::int32_t connColour(std::size_t n);
// Start-up without conns.txt: one switched-on live connection per market of
// the panels that has none yet; true when one was added.
bool connsFromPanels(const std::vector<Exch>& markets);

struct CloseSys {
    std::function<bool()> algosAsk;       // true: go on closing (no algorithm runs or the user said Yes)
    // The algorithms off with the reason (algoOffReason), their orders
    // cancelled and waited for.
    std::function<void(const std::string& reason)> closeAlgoOrders;
    std::function<void()> hideWindows;
    std::function<void()> tgBeatExit;
    std::function<void()> layoutSave, connsSave, dealsSave;
    std::function<void()> postQuit;       // PostQuitMessage(0)
};
// The main window's close; false when the user kept the program running.
std::vector<StartStep> closeSteps(CloseSys& sys);
// The save step of the close: the layout, settings, connections, panel
// parameters and deals, then the queued file writes flushed to the disk.
void saveAllState(CloseSys& sys);
// The end of the Windows session (WM_ENDSESSION): the save step without the
// close's questions, then the closing log line. The system ends the process
// right after.
std::vector<StartStep> endSessionSteps(CloseSys& sys);
extern bool quitting;
// "обновление" while the updater closes the program.
extern std::string closeReason;
std::string algoOffReason();

struct QuitSys {
    std::function<void()> clusterFlush;   // when the cluster store is on and has its folder
    std::function<void()> signerEnd;
    std::function<void()> timerEnd;
    std::function<void()> terminate;      // ends the process, no destructors
};
std::vector<StartStep> quitSteps(QuitSys& sys);
