// The day-open thread of every feed: finds the open of the current UTC day
// for the feed's market and stores it in Market::dayOpen, again after each UTC
// day change. Runs on the feed's first thread; ends with the feed's stop flag.
#pragma once
#include <cstdint>
#include <functional>

#include "core/symbols.h"

class Feed;

// Time and source of the day-open thread. Tests install fakes; empty members
// fall back to the system clock, dayOpenPrice over winGet/winPost and a real
// wait of one step that the feed's stop ends at once.
struct DayOpenHooks {
    std::function<int64_t()> wallMs;                 // ms since 1970 UTC
    std::function<double(const SymbolInfo&)> price;  // NaN when unknown; may throw
    std::function<void(int64_t ms)> sleepMs;         // one wait step
};
void setDayOpenHooks(DayOpenHooks h);
DayOpenHooks dayOpenHooks();
// Through the hooks: the system clock, and the day-open price of a symbol
// (NaN when unknown; an exception of the source reaches the caller).
int64_t dayOpenWallMs();
double dayOpenFetch(const SymbolInfo& s);

constexpr int64_t dayOpenStepMs = 100;      // wait step between attempts
constexpr int64_t dayOpenIdleStepMs = 500;  // wait step while the day's price is known

// Wait steps after attempt n (0-based): 5 s twice, 30 s twice, then 60 s.
int dayOpenWaitSteps(int attempt);
// The thread body; returns when f.stop is set.
void dayOpenLoop(Feed& f);
