// The deals journal kept complete from the exchanges' trade history: every
// instrument traded from the program is read on a schedule (after a fill is
// seen, and when the deals window asks), and «Синхр.» reconciles the journal
// with the exchange: open live deals of a coin the exchange no longer holds
// are closed at the price of the moment the synchronisation was asked.
//
// Threads: dealsTick, dealsSyncRecent and dealsRefresh run on the UI thread;
// the scheduled reads run on one detached thread at a time (the running
// flag), each reconciliation on a detached thread of its own. The schedule,
// pendingSyncPrice and the journal each have their own mutex, never two held
// at once, and no exchange request is made under any of them.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "marketdata/exchange_helpers.h"

struct SymbolInfo;

// What the synchronisation reaches outside the journal; tests fill them. An
// empty member: the program's own behaviour, named with it.
struct DealsSyncHooks {
    std::function<std::int64_t()> wallMs;   // empty: the system clock (nowMs)
    std::function<std::int64_t()> tickMs;   // empty: the uptime tick
    // The live account exists; empty: liveAcc is made.
    std::function<bool()> liveExists;
    // The instrument may be read now: its market trades on the live account
    // and the exchange holds no request pause; empty: liveMarket and
    // LiveAcc::pauseUntil.
    std::function<bool(const SymbolInfo&)> readable;
    // The own fills since the time, oldest first, fees in quote money; throws
    // on a failed read. Empty: fillsHistory through the live account's
    // connector of the market.
    std::function<std::vector<OwnFill>(const SymbolInfo&, std::int64_t fromMs)> history;
    // Dollars per unit of the key's quote money; empty: dealsQuoteRate.
    std::function<double(const std::string& key)> quoteRate;
};
DealsSyncHooks& dealsSyncHooks();

// The clocks through the hooks.
std::int64_t dealsWallMs();
std::int64_t dealsTickMs();

// Appends now + delay to the key's due times for every delay. Any thread.
void dealsSchedule(const std::string& key, std::initializer_list<std::int64_t> delaysMs);
// The deals step of the main tick (every pass; acts once a second): saves a
// dirty journal and starts the scheduled reads that are due. UI thread.
void dealsTick();
// One synchronisation of one key: its own fills since the key's read start
// added to the journal (reconcile: from its anchor, else not before 23 hours
// ago nor before its newest live fill). A failed read adds nothing and leaves
// a quiet journal entry. Worker threads only.
void dealsSyncStep(const std::string& key, const std::map<std::string, std::int64_t>& anchors, bool reconcile);
// An immediate read of every key traded or anchored in the last 7 days.
void dealsSyncRecent();
// The deals window's first opening: dealsSyncRecent, and the next tick pass
// runs the step.
void dealsSyncOnOpen();
// "Обновить" of the deals window: the recent keys read at once.
void dealsRefresh();
// The live account's sync of an instrument has ended with the exchange's
// signed position: with a price kept at «Синхр.» the reconciliation starts on
// a thread of its own. Any thread.
void dealsOnSynced(const SymbolInfo& si, double position);
// The reconciliation itself (its thread's body): the keys of the coin read,
// then the open live deals closed at p x r when the exchange holds nothing.
void dealsCloseBySync(const SymbolInfo& si, const std::string& key, double position, double price, double rate);

// Tests: the schedule's due times of a key, the running flag, no sync thread
// of either kind running, and a fresh state (empty schedule, no run yet).
std::vector<std::int64_t> dealsScheduled(const std::string& key);
bool dealsSyncRunning();
bool dealsSyncIdle();
void dealsSyncReset();
