// The recordings store: the files of the retro folder as recordings (one per
// day, market and symbol) in an index that a background scan rebuilds; the
// summaries of recordings (time span, assets, the user's deals) that a
// background worker reads; the housekeeping thread that ages files out by
// days and disk limit and compacts finished ones; and the user's deletes.
// The index is the UI thread's; the scan thread hands a new one over under
// the index mutex; summaries live under the info mutex; the file-use sets
// (rtr_writer.h) under theirs. No two of the three are held together.
#pragma once
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

struct RetroFile {
    std::wstring path;          // full path
    std::wstring day;           // the day folder's name
    std::uint64_t size = 0;
    std::int64_t mtimeMs = 0;   // last write, ms since 1970
};

struct RetroRec {
    std::wstring day;           // "%04d-%02d-%02d", local
    std::wstring market;        // the name before the first "_"
    std::wstring symbol;        // file-name form, between the first and the last "_"
    std::vector<std::wstring> files;   // ascending
    std::int64_t size = 0;
    std::int32_t firstHour = 99, lastHour = -1;
};

struct RetroDeal {
    std::int64_t entryMs = 0, exitMs = 0;
    bool isLong = false;
    double largest = 0;         // largest absolute position quantity
    double entry = NAN, exit = NAN;   // exit NaN: still open at the end of the recording
};

struct RetroInfo {
    std::int64_t size = 0;      // of the recording the summary was made for
    bool ready = false;
    std::int64_t first = 0, last = 0;
    std::string base, quote, symbol;
    std::vector<RetroDeal> deals;
};

// --- the index
std::vector<RetroFile> retroFiles();
std::vector<RetroRec> retroIndexScan();
// The index the UI reads (replaced whole, never edited in place).
std::vector<RetroRec>& retroIndex();
// Scans on this thread and replaces the index.
void retroIndexRefresh();
// On every paint of the replay window and the recordings page: takes a
// finished background scan over and starts one when the last is older than
// 5 s. A last scan time of 0 makes the next call scan.
void retroScanSoon();
std::atomic<std::int64_t>& retroLastScanMs();   // uptime ms
bool retroScanWaiting();                         // a finished scan waits to be taken over
bool retroScanRunning();                         // a scan thread is at work
std::wstring retroRecKey(const RetroRec& r);

// --- summaries
void retroInfoWant(const RetroRec& r);
bool retroInfoGet(const RetroRec& r, RetroInfo& out);
void retroInfoDrop(const RetroRec& r);
// The deals of the records of one recording, in order (the summary's walk).
struct RetroDealWalk {
    double last = 0;           // last position quantity
    double fillPrice = NAN;    // last own-fill price
    bool open = false;
    RetroDeal deal;
    std::vector<RetroDeal> deals;
};
struct RtrRec;
void retroDealStep(RetroDealWalk& w, const RtrRec& r);
// Set when a summary was stored; the tick takes it and repaints the replay window.
std::atomic<bool>& retroInfoChanged();
// Raised whenever the index is replaced or a summary stored or dropped: what
// is built from them (the replay window's lists) is built again. Whoever
// edits the index in place raises it too.
std::atomic<std::uint64_t>& retroDataGen();

// --- housekeeping
struct RetroCounters {
    std::atomic<std::int64_t> totalBytes{0}, todayBytes{0};
    std::atomic<std::int64_t> oldestMs{0};
    std::atomic<std::int64_t> savedBytes{0};   // by compaction since start
};
RetroCounters& retroCounters();
// What one pass keeps to: keep days, the disk limit in bytes, compaction.
struct RetroLimits {
    std::int32_t keepDays = 2;
    std::int64_t limitBytes = std::int64_t(20) << 30;
    bool compaction = true;
};
// The state of the housekeeping thread: the first pass, the settled files.
struct RetroHouse {
    bool firstPass = true;
    std::set<std::wstring> settled;
    // Tests: runs inside the compaction, between the rewrite and the replace.
    std::function<void(const std::wstring& path)> compacting;
};
// One pass at `nowMs`; true when a file was compacted.
bool retroHousekeepPass(RetroHouse& h, const RetroLimits& limits, std::int64_t nowMs);
// The limits the thread's next pass keeps to (the UI thread hands them over
// from the settings every second).
void retroHousekeepLimits(const RetroLimits& limits);
// The thread's endless loop of passes, with its pauses.
void retroHousekeep();
// Starts the housekeeping thread (once).
void retroHousekeeping();

// --- deletes (the UI thread; `owner` owns the question's box)
// The question of a delete; true for Yes. Start-up installs the warning box;
// empty: No.
extern std::function<bool(void* owner, const std::wstring& text)> retroAsk;
void retroDelete(void* owner, const RetroRec& r);
void retroDeleteTrade(void* owner, const RetroRec& r, const RetroDeal& d);
void retroDeleteAll(void* owner);
