// The last read of every live market account (capital, positions, open
// orders, coin balances), one process-wide snapshot kept in finsnap.txt so
// that the PnL window has something to show before the first read. Reads
// replace entries from their worker threads under the snapshot's mutex;
// readers copy the map under it and watch the change counter.
#pragma once
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/markets.h"

struct FinPos {
    std::string symbol;
    double qty = 0;      // signed: negative is short
    double entry = 0;
    double upnl = 0;     // dollars
};

struct FinOrder {
    std::string symbol;
    std::string id;      // may be empty
    bool buy = false;
    double price = 0;
    double qty = 0;      // remaining
    bool stop = false;   // a trigger order
};

struct FinBal {
    std::string coin;
    double total = 0;    // free plus locked
    double free = 0;
};

struct FinAcct {
    std::int64_t readMs = 0;   // wall ms at which the read began
    double equity = NAN;       // dollars; NaN when the exchange gave none
    double available = NAN;
    bool unifiedSpot = false;  // the spot side of one wallet: no capital of its own
    std::vector<FinPos> positions;
    std::vector<FinOrder> orders;
    std::vector<FinBal> balances;
    std::string error;         // empty after a clean read; not stored
};

using FinAccts = std::map<Exch, FinAcct>;

struct FinSnap {
    std::mutex mu;                          // guards accts
    FinAccts accts;
    std::atomic<std::int32_t> changes{0};   // +1 after every change and every write of the file
    std::atomic<bool> running{false};       // a read run is in progress
};
FinSnap& finSnap();
FinAccts finSnapCopy();

// What one file line or list keeps of an exchange's texts: a symbol, coin or
// order id of printable bytes (no blanks or control characters) and at most
// this long; rows with another are not kept. Lists are cut at maxFinRows.
constexpr std::size_t maxFinTextBytes = 64;
constexpr std::size_t maxFinRows = 20000;
bool finTextFits(std::string_view text);

// finsnap.txt: blocks in ascending market order, CR LF line ends, doubles
// with 15 significant digits ("nan" for NaN), no error texts.
std::string finSnapText(const FinAccts& accts);
// Reads the text into the map (CR LF or LF line ends); the number of lines
// that could not be used.
int finSnapParse(std::string_view text, FinAccts& out);
std::wstring finSnapPath();
// Reads finsnap.txt into the snapshot while no read has filled it. UI thread.
void finSnapLoad();
// Queues finsnap.txt for the file writer (the caller counts the change).
void finSnapWrite(const FinAccts& accts);
