// The day-open cache of the watch list and ladders, and the per-market workers
// that fill it one symbol at a time, spaced for the exchanges' REST limits.
// askDayOpen runs on the UI and poll threads; each market's worker on a
// detached thread of its own; everything shared is under DayOpenState::lock.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "core/symbols.h"

struct DayFail {
    int count = 0;          // failed fetches this UTC day
    int64_t retryAt = 0;    // feed-clock tick before which the symbol is not queued again
};

struct DayOpenState {
    std::mutex lock;        // dayOpenLock; taken after a catalogue or market mutex, never before
    int64_t dayNumber = 0;  // UTC day of the caches
    std::unordered_map<std::string, double> dayOpens;
    std::unordered_map<std::string, double> lastPrices;
    std::set<std::string> dayAsked;
    std::map<std::string, DayFail> dayFails;
    std::map<int, std::deque<SymbolInfo>> dayQueues;
    std::set<int> dayWorkers;
};
DayOpenState& dayOpenState();

constexpr int64_t dayOpenRetryMs = 600000;
constexpr int dayOpenSaveEvery = 50;

// The lock held: clears the day caches when the UTC day changed.
void watchDayRoll();
// The lock held: the text of dayopen2.txt (day number, then "key price" lines, CR LF).
std::string dayOpenText();
// No lock: writes that text to dayopen2.txt (temporary file, then rename).
void dayOpenWrite(const std::string& text);
// The lock held: both of the above. Prefer dayOpenFlush where the lock
// is wanted by others meanwhile.
void dayOpenSave();
// The lock not held: takes the text under the lock and writes it outside it.
// Writers go one at a time and each writes the newest text, so the poll and
// the workers never share the temporary file or put an older text back.
void dayOpenFlush();
// Queues a symbol for its market's worker and starts the worker when none runs.
void askDayOpen(const SymbolInfo& s);
// The worker of one market; returns when the market's queue is empty.
void dayOpenWorker(int market);
