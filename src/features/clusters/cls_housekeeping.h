// The cluster folder's clean-up: one detached thread that flushes finished
// minutes to the day files once a minute and removes day folders older than
// the kept days or beyond the size limit, and the three figures it publishes
// for the settings page (written by atomic exchange, read without a lock).
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

struct ClsFigures {
    std::atomic<std::int64_t> totalBytes{0};    // the cluster folder after the pass
    std::atomic<std::int64_t> todayBytes{0};    // today's folder; 0 without one
    std::atomic<std::int64_t> oldestKeptMs{0};  // UTC midnight of the oldest kept day; 0 unknown
};
ClsFigures& clsFigures();

// One pass over the folder at nowMs (ms since 1970): the day folders sorted
// by name, today's never removed, those before the cutoff of the kept days
// removed, then the oldest until the total is within the limit; the figures
// published.
// `removeFile` (tests) stands in for removing one file; empty: the file system's.
void clsSweepPass(const std::wstring& folder, std::int64_t nowMs, std::int32_t keptDays, std::int32_t limitGb,
                  const std::function<bool(const std::filesystem::path&)>& removeFile = {});
// The thread's body: below normal priority, a flush (store on) and a pass,
// then 60 s of sleep, for as long as the process runs.
[[noreturn]] void clsSweep();
// Starts the thread, once per run.
void clsHousekeeping();
