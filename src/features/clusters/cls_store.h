// The cluster store: the dollar volume of every live trade per symbol, minute
// and price, moved to compressed day files under the data folder's clusters
// folder once the minute is over, and read back for any range of minutes.
// One process-wide store. Its maps are guarded by `mu`, taken by the UI
// thread (live adds, range reads), the clean-up thread (flushes) and the
// record threads (history minutes); no file is written under it, and the day
// files have one writer at a time (`writeMu`).
#pragma once
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "marketdata/cluster_history_load.h"   // ClsCell, ClsMinutes

struct ZSTD_DCtx_s;   // zstd's decompression context

constexpr std::uint32_t clsMaxCompressed = 0x4000000;   // 64 MiB
constexpr std::uint32_t clsMaxRaw = 0x10000000;         // 256 MiB
constexpr int clsLevel = 6;
constexpr std::uint32_t clsDayMinutes = 1440;

class ClsStore {
public:
    // The store switch and the clean-up's limits, mirrored from the settings
    // (settings.txt "clstore") by the UI thread for the other threads.
    std::atomic<bool> on{true};
    std::atomic<std::int32_t> keptDays{30};
    std::atomic<std::int32_t> limitGb{5};

    // The clusters folder as UTF-8; empty until start-up sets it.
    void setFolder(std::string utf8);
    std::string folder();

    std::mutex mu;   // guards the maps below
    std::unordered_map<std::string, ClsMinutes> live;        // minutes not yet written
    // Minutes taken out of `live` by a flush whose block is being written:
    // readers still see them; a failed write gives them back to `live`.
    std::unordered_map<std::string, ClsMinutes> flushing;
    // Per symbol and day number, the minutes known to be in the day's file.
    std::unordered_map<std::string, std::unordered_map<std::uint32_t, std::bitset<clsDayMinutes>>> onDisk;
    std::unordered_map<std::string, std::set<std::string>> indexedDays;   // read whole into onDisk

    // One appender of day files at a time (the flush of the clean-up thread
    // and the record threads); the first append to a file in this run cuts
    // a torn tail first.
    std::mutex writeMu;
    std::set<std::string> tailChecked;   // under writeMu: paths whose tail was checked

    bool onDiskBit(const std::string& key, std::uint32_t minute);   // mu held
    void setOnDisk(const std::string& key, std::uint32_t minute);   // mu held

private:
    std::mutex folderMu;
    std::string folder_;
};
ClsStore& clsStore();

// "2025-03-07": the UTC date of a day number (minute / 1440).
std::string clsDayName(std::uint32_t day);
// The day file's name of a symbol key: every byte that is no ASCII letter,
// digit, "-" or "." becomes "_", then ".cls" (BNF:BTCUSDT is BNF_BTCUSDT.cls).
std::string clsFileName(std::string_view key);
// folder\day\file (a wide path of the program's form).
std::wstring clsDayPath(const std::string& folder, const std::string& day, std::string_view key);

// One live trade: price x quantity x the quote's dollar rate to the buy or
// sell float of its minute and price. Nothing while the store is off.
void clsAddTrade(const std::string& key, std::int64_t timeMs, double price, double qty, double usdRate, bool buy);

// The block of the given minutes (8-byte header, one zstd frame); empty when
// compression fails.
std::string clsBlock(const ClsMinutes& minutes);
// Adds the minutes in [first, end) of every whole block of a day file (UTF-8
// path, or the program's wide form) to `out`; reading ends at the first
// damaged or truncated block.
void clsReadFile(const std::string& path, ClsMinutes& out, std::uint32_t first, std::uint32_t end);
void clsReadFile(const std::wstring& path, ClsMinutes& out, std::uint32_t first, std::uint32_t end);
// Every minute record of the whole blocks of a day file in file order:
// fn(minute, entries, count), entries of 16 bytes (price, buy, sell), whole
// ones only. False when the file does not open.
using ClsMinuteVisit = std::function<void(std::uint32_t minute, const unsigned char* entries, std::uint32_t count)>;
bool clsForEachMinute(const std::wstring& path, const ClsMinuteVisit& fn);
// The steps of that walk: the sizes in a block's 8-byte header at `head`,
// `left` bytes before the end of the file (false when one is beyond the
// limits or the frame is not all there); a block's frame inflated into
// exactly `raw` bytes at `out`, with the given context or one of its own
// when null (false when the frame does not say it holds that many or does
// not inflate to them); the minute records of one block's raw bytes.
bool clsBlockHead(const unsigned char* head, std::uint64_t left, std::uint32_t& compressed, std::uint32_t& raw);
bool clsInflate(ZSTD_DCtx_s* ctx, const unsigned char* frame, std::uint32_t compressed, unsigned char* out,
                std::uint32_t raw);
void clsForEachRawMinute(const unsigned char* raw, std::size_t bytes, const ClsMinuteVisit& fn);
// Cuts a day file back to the end of its last whole block; the bytes kept.
std::uint64_t clsCutTornTail(const std::wstring& path);
// Appends one block per day of the minutes; answers the minute numbers whose
// block reached the disk whole (the others were not written).
std::vector<std::uint32_t> clsAppendDay(const std::string& key, const ClsMinutes& minutes);
// The symbol's minutes within [first, end) from the day files and the live
// minutes (a minute in the files keeps the files' version).
ClsMinutes clsLoadRange(const std::string& key, std::uint32_t first, std::uint32_t end);
// Reads a day file whole once per symbol and day and marks its minutes as
// on disk. `mu` held.
void clsIndexDay(const std::string& key, const std::string& day);
// Moves every live minute before `limitMinute` to the day files.
void clusterFlush(std::uint32_t limitMinute);
// Writes the minutes of a finished history load that neither the day files
// nor the live minutes hold (a record thread's body).
void clsRecord(const std::string& key, const ClsMinutes& minutes);
