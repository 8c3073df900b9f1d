// The live account's place in the program: start-up builds the one account
// (liveAcc) and hands it the deal start times and the stop settings; the
// tick, the panels' tabs and the ladder settings reach it through the hooks
// installed here, before its own thread starts. UI thread, at start-up and
// in the tick.
#pragma once
#include <string>
#include <vector>

#include "core/markets.h"

struct StartupSys;

// Start-up's slots of the account: the account itself (never destroyed while
// the program runs), trades.txt and its save, the settings' stop range and
// the per-coin stop percentages.
void fillLiveSlots(StartupSys& sys);
// The hooks that reach the account: the ladder settings' stop settings and
// stop percentages, the tabs' pause and the tick's account steps. Each finds
// no account while liveAcc is null.
void installLiveHooks();
// The hooks above, then the account's listener and thread (when it exists).
void startLiveAccount();

// The symbols the live account keeps up to date: the panel under the mouse
// first, then every panel in panel order, each symbol once; only panels with
// a market, not replayed, on a live market.
std::vector<SymbolInfo> liveSymbolsInUse();
// The tick's step "такт: приватные потоки": a private stream for every
// market of a panel that trades live, none for the others.
void privStreamsTick();
// Kraken spot's quick rebuild: the serving account has open orders of the
// symbol or an open position in it (at least half a quantity step, not dust).
bool krakenBusy(const std::string& key);
