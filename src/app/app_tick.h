// The main tick: one fixed sequence of named steps ("такт: …"), each behind a
// StepTimer, ending with the redraw decision. Subsystems with periodic work
// install their step function into TickHooks; an empty slot is skipped, so
// the sequence is whole before every subsystem exists. The cross-subsystem
// duties (new trades, the ladder watchdog, the online report, network loss,
// statistics) are written out here. UI thread only; entered through runTick.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

struct Market;
struct Trade;
class EventWindow;

// What the statistics step counts of windows and panels.
struct ViewCounts {
    int ladders = 0, charts = 0, lists = 0;   // ladders with a market, charts, list panels
    int windows = 0, swapChainWindows = 0;
    std::int64_t clusterCells = 0;             // price cells of all panels' minute data and bars
};
// What the statistics step reads of the process (Windows: GetProcessMemoryInfo,
// GetProcessTimes, the processor count).
struct ProcUsage {
    double privateBytes = 0, workingSetBytes = 0;
    std::int64_t cpuMs = 0;                    // kernel + user time of the process
    unsigned cores = 1;
};
// The program's own usage now (Windows: desk_os_win.cpp; the host reads none).
ProcUsage processUsage();

using TradesFn = std::function<void(const std::string& key, Market& m, const std::vector<Trade>& fresh)>;

struct TickHooks {
    std::function<void()> krakenModes;         // keeps its own 300 s period
    std::function<void()> retroTick, videoTick;
    std::function<void()> replayRepaint;       // replay window: info result or video job
    std::function<void()> scanRepaint;         // replay index scan running
    std::function<void()> limitWinRepaint;
    std::function<void()> algoRestoreTick, newsTick;
    TradesFn onTrades;                         // accounts' onPrice, cluster store, price alerts
    TradesFn retroRecordStep;                  // every market every tick, also without trades
    std::function<void()> screenerTick, finTick;
    std::function<void()> updTick, dealsTick, keysRejected, eyeDropTick;
    std::function<void()> orphanAlgos, positionGuards, trailingStop, tgUpdates;
    std::function<bool()> liveAccExists;
    std::function<void()> keyCheck;            // once, at the first tick with a live account
    std::function<void()> coinHeaderHover, panelUpkeep;
    std::function<void()> layoutSave;          // when layoutDirty
    std::function<bool()> layoutDirty;
    std::function<void(bool anyWatchList)> watchPoll;
    std::function<bool()> anyWatchList;
    std::function<void()> krakenLines, sessionsStep, crossSpread;
    std::function<void()> latchedModes;
    std::function<bool(const std::string& key)> krakenBusy;   // KRS: open position or orders
    std::function<void()> dealToast;
    std::function<void(int tone)> playTone;
    std::function<void()> privStreams, trackSymbols;
    std::function<void()> clusterHistory, comboWarmup, publishMarkList, panelClusters;
    std::function<ViewCounts()> viewCounts;
    std::function<ProcUsage()> procUsage;
    std::function<void()> redrawDecision;
    EventWindow* drops = nullptr;              // the socket drop register; null: sockDrops
    // Sees the name of every step as it starts (diagnostics, tests).
    std::function<void(const char* step)> stepSeen;
};
TickHooks& tickHooks();
// The tick's own state; resetTickState() gives a fresh run (tests).
struct TickState {
    std::uint64_t firstSeen = 0;               // tickFirstSeen
    std::uint64_t limitWinAt = 0, algoRestoreAt = 0, newsAt = 0, orphanAt = 0, layoutAt = 0;
    std::uint64_t watchAt = 0, privAt = 0, accountAt = 0, markAt = 0, statsAt = 0;
    bool statsStarted = false, keysChecked = false;
    int onlineReports = 0;
    std::map<std::string, std::int64_t> lastTradeSeen;      // per market in use: Trade::seq handed on
    std::map<std::string, std::int64_t> outsideBookSince;
    std::map<std::string, int> marketStatePrev;
    std::map<std::string, std::int64_t> disconnectedAt;
    std::set<std::string> announcedDown;
    bool netLossReported = false;
    std::uint64_t netLossReportedAt = 0;
    std::int64_t netLossWallSec = 0;
    int marketsDownDuringLoss = 0;
    std::uint32_t lastToneEntries = 0;
    std::uint64_t cpuSampleAt = 0;
    std::int64_t cpuSampleMs = -1;
};
TickState& tickState();
void resetTickState();

void appTick();

// Parts of the tick on their own (also called by appTick).
void tradePass();
void ladderWatchdog();
void onlineReport(std::uint64_t now);
void netLossStep(std::uint64_t now);
void statisticsStep(std::uint64_t now);

// Texts of the tick.
std::string netLossText(bool direct, bool proxied);   // the cause part of the loss line
std::string bookStaleReason(std::int64_t bookAgeMs);  // "книга стоит 1.6 с при идущих сделках"
std::string presentStatsLine(std::uint64_t full, std::uint64_t partial, std::uint64_t dirty, int swap, int all);
std::string loadStatsLine(double privateMb, double workingMb, double clusterMb, double cpuPercent,
                          unsigned cores, const ViewCounts& v);
