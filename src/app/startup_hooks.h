// Start-up wiring of the hooks through which the network layer and the
// instrument catalogue reach the daily log, the journal and each other, in
// the groups start-up installs them. Called once on the UI thread before any
// exchange traffic; the installed functions may be called from any thread.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "accounts/demo_acc.h"
#include "core/markets.h"

class Journal;

// The proxy bridge's failure test and the clock check's log.
void installEarlyHooks();
// The journal's listener (every entry to the day log, errors important).
void installJournalListener(Journal& journal);
// Book-snapshot and stream log lines to the day log.
void installFeedLogHooks();
// The connectors' process-wide hooks: the HTTP executor and the order channel.
void initLive();
// The bridge log, the network log and statistics, the request-limit notices,
// the key store, the proxies' journal and the feed starter's reads.
void installNetLogHooks(Journal& journal);

// A request-limit notice: a ban ("заблокирован") is a journal error without
// a symbol, any other notice (a deferral too) only a day-log line.
void routeLimitNotice(const std::string& line, Journal& journal);

// Every group above in start-up order, and the proxy list.
void installStartupHooks(Journal& journal);

// What the shell's parts ask of each other: the hot-key actions' windows and
// clipboard, the openers' views, the panel menu's windows, the tool windows'
// key capture and lists, the painter's overlays and tool-window drawers, the
// layers below that reach the screener templates, the settings window, the
// layout and the ladders' account choice. With the window class, after the
// routes.
void installShellHooks();

// The shell's own tick steps: the Kraken status tags, the session files, the
// layout's save, the latched click modes, the redraw decision, the load
// statistics and the screen colour picker. With the timers.
void installShellTickHooks();

// spot_entry.txt read for the position view, and the saved entries as the
// spot entry price of a symbol key.
void installSpotEntries();

// The book levels a demo order takes (DemoAcc::bookOf): the side's best
// demoBookDepth levels of the market in use for the symbol; none without one.
// UI thread.
constexpr std::size_t demoBookDepth = 100;
std::vector<DemoLevel> shownBookLevels(const SymbolInfo& s, bool buy);

// The live account's minimum order value of a market, in USD.
double minNotionalOf(Exch e);
