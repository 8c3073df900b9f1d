// The deals journal: every fill of the user that the program learns of (demo
// fills, the private streams' own trades, the exchanges' trade history,
// reconciliation fills), kept in deals.txt, the one source deals are built
// from. One process-wide object made by dealsInit and never destroyed; every
// field is read and written under its mutex, from any thread. Its callbacks
// take the catalogue's and the dust cache's locks: the journal's mutex is
// always taken first.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/markets.h"
#include "features/deals/deal.h"

struct SymbolInfo;
struct StreamDeal;

// One fill as kept (an "F" line of deals.txt).
struct DealFill {
    std::int64_t time = 0;   // ms since 1970, UTC
    bool demo = false;
    bool buy = false;
    double price = 0;        // quote money
    double qty = 0;          // base units
    double fee = 0;          // dollars
    double rate = 1.0;       // dollars per unit of the quote money
    bool liquidation = false;
    std::string id;          // the exchange's trade id, "sync:<ms>" for a reconciliation, or empty
};

// A list of deals built at a change count of the journal.
struct DealCache {
    std::int64_t changes = 0;
    std::vector<Deal> deals;
};

// deals.txt grows by every fill and is never pruned: its own read limit.
constexpr std::size_t maxDealsFileBytes = std::size_t(256) << 20;

struct DealsJournal {
    std::function<bool(const std::string& key)> isSpotKey;
    std::function<bool(const std::string& key, double qty, double price)> isDust;
    std::function<std::string(const std::string& key)> coinOf;
    std::wstring path;       // deals.txt; empty: never written

    std::mutex mu;           // guards everything below
    std::map<std::string, std::vector<DealFill>> fills;   // each in ascending time
    std::map<std::string, std::int64_t> anchors;          // first order action - 2 s
    std::int64_t resetTime = 0;
    bool dirty = false;
    std::int64_t changes = 1;
    DealCache sinceReset, full;
    std::map<std::string, std::int64_t> lastLiveSeq;
    std::int64_t liveSeq = 0;

    // Records one fill. A live fill already held is not recorded again (same
    // trade id, or the same side, price and quantity at the same time or
    // within 1 s with an id on one side only: the held fill then takes the
    // id); demo fills are all kept. Takes the lock.
    void add(const std::string& key, DealFill fill);
    // Reads the file at `path` (a missing one leaves the journal empty).
    void load();
    // Queues the file when dirty: formatted and queued under the lock,
    // written by the file writer (temporary file, flushed, renamed over;
    // retried).
    void save();
    // The spot coin of a key ("<market>:<base>"), empty on futures.
    std::string spotCoin(const std::string& key) const;
    // The key first, then every other key of the fills of its spot coin.
    std::vector<std::string> sameCoinKeys(const std::string& key);
    // The open live long deals of the key or of its spot coin worth at least
    // minUsd (0: all): their quantity and average dollar price; true when
    // some were found. Takes the lock.
    bool openPosition(const std::string& key, double& qty, double& avgUsd, double minUsd);
    // The newest live fill's sequence number of the key or its spot coin
    // (0: none). Takes the lock.
    std::int64_t latestLiveSeq(const std::string& key);
    // Closes the open live deals of the key and of its spot coin by a
    // reconciliation fill at the dollar price (id "sync:<ms>", not before the
    // deal's last leg + 1 ms); the number closed. Nothing when the price is
    // not above 0. Takes the lock.
    int closeOpen(const std::string& key, double usd, std::int64_t nowMs);
    // Resets the day count: deals since now. Takes the lock.
    void resetNow(std::int64_t nowMs);

    // With the lock held: the text of deals.txt.
    std::string textLocked() const;
    // With the lock held: parses the text of deals.txt into the journal;
    // the number of lines left out as unreadable (no record, numbers that are
    // no numbers).
    std::size_t parseLocked(const std::string& text);
};

// The one journal; null until dealsInit has run.
extern DealsJournal* dealsJournal;

// Start-up, once, after the live account was made: builds the journal from
// deals.txt of the data folder and installs the fill hooks of the demo
// account, the socket-fed account state and (when it exists) the live
// account, and the position view's and the chart's questions.
void dealsInit();
// The exit's save: the journal's file queued when dirty.
void dealsSave();
// The spot flag of a symbol key's market: the text before the first ':' (the
// whole key without one) is the market code; false when no code matches.
bool dealsSpotKey(std::string_view key);
// Tests: sets the one journal (null: none) and returns the one it replaced.
DealsJournal* dealsSwapJournal(DealsJournal* j);

// Dollars per unit of the key's quote money (1 for a stable coin).
double dealsQuoteRate(const std::string& key);
// The hooks, each doing nothing while there is no journal. Times are the
// system clock's (nowMs).
void dealsOnDemoFill(const std::string& key, bool buy, double price, double qty, double fee);
void dealsOnFill(Exch market, const std::string& symbol, const StreamDeal& deal);
void dealsOnOrder(const SymbolInfo& si);
void dealsOnFillSeen(const SymbolInfo& si);
