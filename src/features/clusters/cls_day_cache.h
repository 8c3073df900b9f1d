// Decoded cluster day files for the range reads of the ladders: a file is
// decoded once and kept while its size stays the same (an append makes it
// decode again), with its minutes summed into the bars of each bar size
// asked for. Bounded in bytes; the least recently used days go first. Any
// thread (one mutex around the cache; a decode runs outside it).
#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "features/clusters/cls_store.h"

struct ClsDay {
    struct Minute {
        std::uint32_t minute = 0, block = 0, count = 0;
        std::size_t offset = 0;   // of its first entry in blocks[block]
    };
    std::uint64_t fileBytes = 0;
    std::uint32_t day = 0;
    std::vector<std::string> blocks;   // the raw bytes of each whole block
    std::vector<Minute> minutes;       // in file order; a minute may come twice
    std::bitset<clsDayMinutes> present;
    // Entry i of a minute: price, buy and sell; false for one not finite.
    bool entry(const Minute& m, std::uint32_t i, double& price, float& buy, float& sell) const;
};

// The sums of a day's minutes inside one bar: [firstMinute, endMinute) of
// the day, by price in ascending order.
struct ClsChunk {
    std::int64_t barStartMs = 0;
    std::uint32_t firstMinute = 0, endMinute = 0;
    std::vector<std::pair<double, std::array<double, 2>>> cells;
};

constexpr std::size_t clsCacheMaxBytes = std::size_t(256) << 20;

// The decoded file (null when it does not open).
std::shared_ptr<const ClsDay> clsDay(const std::wstring& path, std::uint32_t day);
// The day's chunks of bars of barMs (computed once per day and bar size).
std::shared_ptr<const std::vector<ClsChunk>> clsDayChunks(const std::wstring& path, std::uint32_t day,
                                                          std::int64_t barMs);
// The minutes of a day file within [first, end) added to `out`, as
// clsReadFile reads them; false when there is no file.
bool clsDayRead(const std::wstring& path, std::uint32_t day, ClsMinutes& out, std::uint32_t first, std::uint32_t end);
// Tests: forget every decoded day; the bytes held now.
void clsCacheClear();
std::size_t clsCacheBytes();
