// The support report's upload progress: the published percentage and the
// five-minute limit after which a slow upload is stopped. The callback runs
// on the uploading thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/mono_clock.h"

// An upload that runs this long is stopped: the link is too slow.
constexpr int64_t uploadLimitMs = 300'000;
// Percentage of an upload: sent * 100 / total, a total of 0 taken as 1.
int uploadPercent(std::uint64_t sent, std::uint64_t total);
// The progress callback of one upload, started now (by `clock`): publishes the
// percentage into `percent` and says go on (true) while less than
// uploadLimitMs have passed. Called on the uploading thread; `percent` (the
// report's published percentage) outlives the upload.
std::function<bool(std::uint64_t sent, std::uint64_t total)> uploadProgress(
    std::atomic<int>& percent, std::function<int64_t()> clock = uptimeMs);
// The uploader's error after the callback said stop.
std::string uploadSlowText(int percent);
