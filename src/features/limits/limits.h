// Which limit orders the user has open, anywhere: the order lists the
// accounts keep for the symbols open in panels, merged with a periodic read
// of every live exchange account (orders of symbols no panel shows, left
// from an earlier run or placed elsewhere); and their cancels, one by one,
// all at once, or from the PnL window's order card.
//
// Threads: limitsCollect, limitCancel, limitRowCancel and cancelAllLimits on
// the UI thread; a read run is one detached thread with one joined thread
// per market (one run at a time); every exchange cancel runs on a detached
// thread of its own. limitsByAcct has its own mutex, taken without any other.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/symbols.h"
#include "core/uorder.h"
#include "features/fin/fin_snap.h"

struct LimRow {
    SymbolInfo info;
    std::string id;
    bool buy = false;
    double price = 0;
    double qty = 0;       // remaining
    // The order's flags as the account carries them; all false on a read row.
    bool stop = false, whole = false, reduce = false, local = false, pending = false;
    bool demo = false;    // the demo or the replay account's
    bool read = false;    // from the exchange read, not an account's own list

    // The same order id of the same symbol key.
    bool operator==(const LimRow& o) const;
    std::string pair() const;   // base "/" quote; the exchange symbol when the base is empty
    UOrder order() const;
};

struct LimitsByAcct {
    std::mutex mu;
    std::map<Exch, std::vector<LimRow>> rows;   // the last read of each live market account
};
LimitsByAcct& limitsByAcct();

// What the cancels reach outside this part; an empty member does nothing
// (the question: answers No).
struct LimitHooks {
    // The warning question of cancelAllLimits over the owner window; true for Yes.
    std::function<bool(void* owner, const std::wstring& text, const std::wstring& caption)> askWarn;
    // The title bar's next count starts a fresh read. Any thread.
    std::function<void()> readSoon;
    // Every top-level window redrawn (the title bars show the count). Any thread.
    std::function<void()> invalidateAll;
};
LimitHooks& limitHooks();

// Starts a read run unless there is no live account or one is in progress.
void limitsReadAcct();
// One market of a run: its list replaced by what the exchange lists (stops,
// unknown symbols and prices not above 0 left out); a paused exchange, a
// missing connector or a failed read keep the previous list.
void limitsReadOne(Exch market, const std::vector<SymbolInfo>& symbols);
// The merged list, sorted by pair text, then symbol key, then the higher
// price first.
std::vector<LimRow> limitsCollect();
// Cancels one order and returns at once: a read row leaves the list now and
// goes to the exchange on a thread of its own; an account row goes to its
// account. announce: a read row's success is said in the journal (an
// account reports its own).
void limitCancel(const LimRow& row, bool announce = false);
// "Снять" of a window row.
void limitRowCancel(const LimRow& row);
// "Снять все" and the right click on «Лимитки»: asks, then cancels every row.
void cancelAllLimits(void* owner);

// The PnL window's order card: one order, or every listed one, each call on
// a detached thread of its own.
void finLimitCancelOne(Exch market, const SymbolInfo& info, const FinOrder& order);
void finLimitsCancelAll(const std::vector<std::pair<Exch, FinOrder>>& list);

// Tests: no read run in progress.
bool limitsReadIdle();
