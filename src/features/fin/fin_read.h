// The account reads of the PnL statement: one run reads every live market
// account in parallel (one thread per account, four reads in parallel inside
// each), replaces its entries in FinSnap, writes finsnap.txt and books the
// capitals in the day records. The PnL step of the main tick re-reads every
// minute while the PnL window is open and keeps the day records current
// while it is closed.
//
// Threads: finReadAll and finTick on the UI thread; the run thread is
// detached, the account and read threads are joined by their starters. The
// live account's mutex and the snapshot's are never held together here.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/symbols.h"
#include "features/fin/fin_snap.h"
#include "features/fin/pnl_days.h"
#include "venues/acc_pos.h"

class Venue;

// What the reads ask of the program's windows and clocks; an empty member
// is the program's own behaviour, named with it.
struct FinHooks {
    std::function<bool()> winOpen;        // the PnL window is open; empty: it is not
    std::function<void()> repaint;        // the PnL window repainted whole
    std::function<std::int64_t()> wallMs; // empty: the system clock
    std::function<std::int64_t()> tickMs; // empty: the uptime tick
};
FinHooks& finHooks();
// The wall clock of the reads and the PnL window (ms since 1970).
std::int64_t finWallMs();

// The PnL step's own state. lastRun is written by cancel threads too (0
// makes the next step read).
struct FinTickState {
    std::atomic<std::int64_t> lastRun{0};   // tick of the last minute step; 0: none
    std::int64_t lastClosedRead = 0;        // tick of the last full read with the window closed; 0: none
    std::int32_t seenCount = 0;             // change counter at the last repaint
};
FinTickState& finTickState();

// The markets a run reads: every switched-on connection whose market trades
// live, in list order. The symbols they ask for open orders: every market
// in use, then the instruments traded from the program. UI thread.
std::vector<Exch> finLiveMarkets();
std::vector<SymbolInfo> finReadSymbols();

// Starts one run and returns; nothing without the live account or while a
// run is in progress.
void finReadAll();
// The body of one market's thread of a run.
void finReadOne(Exch market, const std::vector<SymbolInfo>& symbols, std::mutex& runMu, CapitalMap& capitals);
// Dollar price of one coin for spot capital; NaN when none is found.
double spotCoinPrice(Exch market, std::string_view coin);
// The same prices of every coin the accounts hold, from one walk of the
// catalogue: for a paint that prices many coins (NaN for any other coin).
class SpotPrices {
public:
    explicit SpotPrices(const FinAccts& accts);
    double of(Exch market, std::string_view coin) const;

private:
    std::map<std::pair<Exch, std::string>, double> first_;
};
double spotCapital(Exch market, double equity, bool coinsIncluded, const std::vector<FinBal>& balances);
void finTick();

// The four reads of one account, each on its own thread, joined before the
// call returns; a thread that cannot be made is that read's failure. A read
// that failed leaves its list empty and its ok flag clear. Error texts: the
// equity read's own text; "позиции: " + text + "  ", "лимитки: " + text +
// "  ", "балансы: " + text. Rows whose texts cannot be kept are left out
// (counted in skipped).
struct FinReads {
    AccEquity equity{NAN, NAN};
    std::vector<FinPos> positions;
    std::vector<FinOrder> orders;
    std::vector<FinBal> balances;
    bool equityOk = false, positionsOk = false, ordersOk = false, balancesOk = false;
    std::string equityError, positionsError, ordersError, balancesError;
    std::size_t skipped = 0;
    // The three list texts joined in that order.
    std::string listErrors() const;
};
using ReaderStart = std::function<std::thread(std::function<void()>)>;
void finReadLists(Venue& venue, Exch market, const std::vector<SymbolInfo>& symbols, FinReads& out,
                  const ReaderStart& start = {});

// Tests: no run in progress.
bool finRunIdle();
