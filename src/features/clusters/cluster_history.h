// The ladders' cluster history: the main tick's step that schedules history
// loads (at most three at once, with retries) and merges the finished ones
// into the panels, and the trim that keeps a ladder's cluster window of 24
// bars and rebuilds its bars from its own minutes and the cluster store.
// UI thread only; loads and records run on detached threads.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "core/markets.h"
#include "marketdata/cluster_history_load.h"

struct Panel;

constexpr int clsMaxLoads = 3;
constexpr std::int64_t clsRetryDelaysMs[3] = {5000, 15000, 60000};
constexpr std::int64_t clsMinWindowMs = 21600000;    // 6 hours
constexpr std::int64_t clsMaxWindowMs = 432000000;   // 5 days

// A ladder's cluster window: 24 bars of its bar minutes within 6 hours and
// 5 days; and how many bars the history reaches back before the start bar.
std::int64_t clsWindowMs(std::int32_t barMinutes);
int clsBackBars(std::int32_t barMinutes, bool fromServer);

// What the step reaches beyond the panels and the store; clusterHistory()
// takes the program's (the wall clock, detached load and record threads,
// the markets' clusters-from-server switch).
struct ClsHistoryEnv {
    std::int64_t nowMs = 0;
    std::function<void(ClsHistoryJob)> startLoad;
    std::function<void(const std::string& key, ClsMinutes minutes)> startRecord;
    std::function<bool(Exch)> fromServer;
};
void clusterHistory();
void clusterHistory(const ClsHistoryEnv& env);

// Trims the minute map to the window, rebuilds the bars (the store's minutes
// that the panel does not hold, then its own) and raises the change counter.
void clusterTrim(Panel& p);
void clusterTrim(Panel& p, std::int64_t nowMs);
