// Replay of a recording in a ladder panel: the replay state that loading
// builds from the files of a recording (their readers, the time-ordered list
// of their blocks, the replayed book, position, orders and fills), seeking to
// any time, and advancing by the replay tick or the video recorder. The
// state is shared by its panel, its loader-release thread (which only waits
// for its end) and the video recorder; all else runs on the UI thread.
#pragma once
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "features/replay/rtr_format.h"
#include "features/replay/rtr_reader.h"
#include "ladder/ladder_buttons.h"

struct Panel;
struct RetroRec;
struct SymbolInfo;

// One block of the replay: which reader, which of its blocks, its times.
struct RetroBlockRef {
    std::int32_t reader = 0;
    std::int32_t block = 0;
    std::int64_t t0 = 0, t1 = 0;
};

// The replayed book and own state.
struct RetroBook {
    std::map<double, double, std::greater<double>> bids;   // best (highest) first
    std::map<double, double> asks;                         // best (lowest) first
    double posQty = 0, posEntry = NAN, posExtra = NAN;     // signed quantity, entry, additional price
    std::vector<RtrOrder> orders;

    // One record other than a trade: a snapshot replaces both sides (of two
    // levels at one price the first stays), changes set or remove levels,
    // position records set the position, an orders record the orders.
    void apply(const RtrRec& r);
};

struct RetroFill {
    std::int64_t ms = 0;
    double price = 0, qty = 0;
    bool buy = false;
};

// What the replay player bar reads (RetroView: start, end, current time,
// playing, speed index, last tick, the blocks' spans and the position
// stretches) and the rest of a replay.
struct RetroState : RetroView {
    std::vector<RtrReader> readers;     // the files that indexed with blocks, in the recording's order
    std::vector<RetroBlockRef> blocks;  // of all readers, stable-sorted by t0
    std::int32_t curBlock = -1;         // the loaded block
    std::size_t nextRec = 0;            // next record of it to apply
    std::vector<RtrRec> loaded;         // its decoded records
    RetroBook book;
    std::vector<RetroFill> fills;       // own fills since the position was last flat
    std::vector<std::string> files;     // every file of the recording, as marked open for replay

    RetroState() { playing = true; }
    // Keeps own fills: a fill joins them, a flat position empties them.
    void keepFill(const RtrRec& r);
};

// Decodes block n of the state's list into `out` (emptied first); false when
// n is out of range or the block does not read whole (the records decoded
// before the fault stay).
bool rtrIndexLoad(const RetroState& st, std::int32_t n, std::vector<RtrRec>& out);

// Loads a recording of the store: marks its files open for replay (a file
// being compacted refuses the whole load), indexes them and fills `sym` with
// the instrument the recording names. Null when nothing usable was found or
// the load was refused.
std::shared_ptr<RetroState> retroLoad(const RetroRec& rec, SymbolInfo& sym);

// Moves a replay panel to a time (clamped into the recording) and rebuilds
// its market, clusters and own data; nowMs is the system clock, tickMs the
// monotonic tick the replay's last tick takes.
void retroSeek(Panel& p, std::int64_t ms);
void retroSeekAt(Panel& p, std::int64_t ms, std::int64_t nowMs, std::int64_t tickMs);

// The playback part of the replay tick at the monotonic tick `tickMs`: every
// panel with a replay and a market advances by the real time since its last
// tick times its speed.
void retroPlayStep(std::int64_t tickMs);

// Where a replay opens: a time asked (>= 0), else near the last (fromLast)
// or the first position stretch, else 5 minutes before the end or the start.
std::int64_t retroStartMs(const RetroState& st, std::int64_t ms, bool fromLast);

// The day-open price the replay's market shows (firstPrice of the readers'
// headers).
double retroDayOpen(const RetroState& st, std::int64_t nowMs);

// How long the loader-release threads sleep between their looks (3000 ms;
// tests shorten it while threads of earlier loads still read it).
extern std::atomic<std::int64_t> retroReleaseSleepMs;
