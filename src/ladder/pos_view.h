// The position a ladder shows: the serving account's position with spot dust
// shown flat, and the estimated entry of a live spot holding (no exchange
// reports one), worked out on a detached thread from the deals journal and
// the exchange's own fills and kept in spot_entry.txt. Also the entry of the
// same coin against another quote. UI thread unless stated.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/symbols.h"
#include "venues/acc_pos.h"

struct Panel;

// --- what later parts of the program lend the estimate (any thread)

// The deals journal's open deals of a key (deals of keys of the same base
// coin count; deals worth less than dustUsd are skipped): true with the open
// quantity and their average dollar price. Empty: no journal.
extern std::function<bool(const std::string& key, double dustUsd, double& qty, double& usdPrice)> dealsOpenCostHook;
// The newest deal time (ms) the journal holds for the key or any key of the
// same base coin. Empty: no journal (0).
extern std::function<std::int64_t(const std::string& key)> dealsLatestHook;
// The millisecond tick of the view cache, the estimate starts and retries;
// empty: the uptime counter. Tests pin it.
extern std::function<std::int64_t()> posViewClock;

// --- the view

// The position of the panel's symbol as the ladder shows it.
AccPos posView(Panel& panel);
// posView kept for 14 ms per panel (Panel::posAt, Panel::posCache): the
// painter asks many times per frame.
AccPos posViewCached(Panel& panel);
// The entry of the same coin held against another quote of the market, in
// this symbol's quote money (first in catalogue order with a finite entry);
// NaN on futures or when none. Kept 1000 ms per key. (The symbol record's
// otherQuoteEntry.)
double otherQuoteEntry(const SymbolInfo& s);

// --- the spot entry tables

// The entry price shown for a live spot holding, by key. UI thread only.
extern std::map<std::string, double> spotShownEntry;

struct SpotSaved {
    double qty = 0;     // the holding the entry belongs to
    double entry = 0;
};

// Everything else the estimate shares with the view, under `mu`. Estimate
// threads hold the object they started with, so a new one (a new run in the
// tests) is never written by an old thread.
struct SpotEntries {
    std::mutex mu;
    std::map<std::string, double> qtyAt;             // holding the shown or asked entry belongs to
    std::set<std::string> settled;                   // entry known or being estimated
    std::map<std::string, std::int64_t> anchorAt;    // newest deal time when the estimate started
    std::map<std::string, std::int64_t> startAt;     // tick of the last estimate start
    std::map<std::string, int> failures;             // failed estimates in a row
    std::map<std::string, double> results;           // finished estimates: the entry, -1 none
    std::map<std::string, std::int64_t> retryAt;     // tick after which a failed estimate may run again
    std::map<std::string, SpotSaved> saved;          // spot_entry.txt
    bool loaded = false;                             // spot_entry.txt read in this run
};
std::shared_ptr<SpotEntries> spotEntries();

// Reads spot_entry.txt once per run ("<key> <qty> <price>" lines, both above
// 0; a later line of a key wins). Takes the spot-entry mutex.
void spotEntryLoad();
// Queues spot_entry.txt with every saved entry, in key order. Takes the
// spot-entry mutex.
void spotEntrySave();
// Forgets all the program holds of the key's spot entry, saving the file when
// a saved entry went.
void spotEntryReset(const std::string& key);
// The saved entry price of a key, 0 when none. Any thread.
double spotEntryOf(const std::string& key);

// Tests: a new run's empty tables (spot_entry.txt is read again).
void spotEntriesRestart();
