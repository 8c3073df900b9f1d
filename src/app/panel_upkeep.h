// The main tick's panel upkeep: a ladder's screener highlight ends at its
// time, and the ladders' price compressions reach scales.txt, rewritten whole
// at most every 5 s while they changed. UI thread only.
#pragma once
#include <cstdint>
#include <functional>

constexpr std::uint64_t scalesWriteEveryMs = 5000;

struct ScalesState {
    bool dirty = false;          // the compression map differs from scales.txt
    std::uint64_t writeAt = 0;   // shell tick of the last write or attempt
    bool failed = false;         // the last attempt failed (logged once)
};
ScalesState& scalesState();

// One pass at shell tick nowMs. save writes scales.txt (empty: scalesSave);
// a failed write keeps the map dirty and is tried again after the period.
void panelUpkeep(std::uint64_t nowMs, const std::function<bool()>& save = {});
