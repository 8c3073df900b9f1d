// Stream delays of the markets: each frame's exchange time against the
// computer's clock. The smallest delay of a market (exchange market, per kind:
// book or trades) over the last minute stands for the clock offset and the
// route's floor; what a frame takes beyond it is the market's delay, kept in
// Market::bookDelayMs / tradeDelayMs with Market::delayAtMs. The shared-socket
// watchdog and the ladder's delay notice read them.
// Any thread (the feed threads); each market's floor has its own mutex, and a
// sample that leaves the floor as it was takes none.
#pragma once
#include <cstdint>
#include <functional>

struct Market;
struct MarketLag;

// One stream delay sample for the delay report: the market's lag record, its
// Market, now minus the event time in ms, and whether the event was a book
// update. Optional: start-up may install it before any feed runs.
using StreamLagHook = std::function<void(MarketLag& rec, Market& m, int64_t delayMs, bool book)>;
extern StreamLagHook streamLagHook;

constexpr int64_t streamLagWindowMs = 60000;

// A frame of `market` (exchange market index) whose exchange time lies
// delayMs before wallMs (ms since 1970). Stores the excess over the minute's
// floor in m and hands the sample to streamLagHook; a time frameAheadLimitMs
// or more ahead of wallMs is no sample.
constexpr int64_t frameAheadLimitMs = 24LL * 3600 * 1000;
void noteStreamDelay(int market, Market& m, int64_t delayMs, bool book, int64_t wallMs);
// A frame's exchange time (ms since 1970) against the wall clock now; 0 or
// less (the frame gives none) is no sample, nor is a time too far ahead.
void noteFrameTime(int market, Market& m, int64_t exchangeMs, bool book);
// Forgets every floor (tests).
void forgetStreamDelays();
