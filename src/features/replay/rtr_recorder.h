// The recorder table: one recorder per live ladder's symbol while recording
// applies to it, fed once per main tick with the market's new trades, a
// sampled book and, four times a second at most, the user's own fills,
// position and orders; and its upkeep, once a second, which makes and drops
// recorders to match the ladders on screen and hands them the settings.
// UI thread only (the file-use sets excepted, rtr_writer.h).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "features/replay/rtr_writer.h"

struct Market;
struct Trade;

struct RecEntry {
    std::unique_ptr<RtrWriter> writer;
    std::int64_t bookVersion = -1;    // the market's book version last copied
    std::int64_t bookCheckMs = 0;     // last copy of the book
    std::int64_t ownPassMs = 0;       // last own-state pass
    std::int64_t newestFillMs = 0;    // own fills up to here are recorded (from the creation time)
    std::vector<std::pair<double, double>> bids, asks;   // the copy, best first
};

// By symbol key.
std::map<std::string, RecEntry>& recorderTable();

// One tick's recording of a market in use (nothing without a recorder).
void retroRecordStep(const std::string& key, Market& m, const std::vector<Trade>& trades);
void retroRecordStepAt(const std::string& key, Market& m, const std::vector<Trade>& trades, std::int64_t nowMs);

// The once-a-second upkeep of the recorders.
void retroUpkeep(std::int64_t nowMs);

// At exit: the open block of every recorder is closed (written when it
// falls in what the recorder writes to disk, held and so lost otherwise) and
// the files are closed. Blocks held in memory outside the stretch stay lost.
void retroRecordersExit();

// What the recordings settings page shows of the recorders.
struct RecorderCounts {
    int recorders = 0;
    int writingNow = 0;         // keep-around off, or within the active stretch
    std::uint64_t heldBytes = 0;
};
RecorderCounts recorderCounts(std::int64_t nowMs);
