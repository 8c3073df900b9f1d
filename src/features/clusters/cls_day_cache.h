// Decoded cluster day files for the range reads of the ladders: a file is
// decoded once and kept while its size stays the same (an append makes it
// decode again), with its minutes summed into the bars of each bar size
// asked for. The walk that decodes a day sums the bars of the size asked
// for on the way and keeps no raw bytes; a block's raw bytes are decoded
// again, and kept with the day, only when single minutes of it are read.
// Bounded in bytes; the least recently used days go first. Any thread (one
// mutex around the cache; a decode runs outside it).
#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "features/clusters/cls_store.h"

struct ClsDay {
    struct Minute {
        std::uint32_t minute = 0, block = 0, count = 0;
        std::size_t offset = 0;   // of its first entry in the block's raw bytes
    };
    struct Block {
        std::size_t at = 0;                 // of its frame in `frames`
        std::uint32_t compressed = 0, raw = 0;
    };
    std::uint64_t fileBytes = 0;
    std::uint32_t day = 0;
    std::string frames;                // the file's bytes up to the end of its last whole block
    std::vector<Block> blocks;         // the whole blocks, in file order
    std::vector<Minute> minutes;       // in file order; a minute may come twice
    std::bitset<clsDayMinutes> present;
};

// The sums of a day's minutes inside one bar: [firstMinute, endMinute) of
// the day, by price in ascending order.
struct ClsChunk {
    std::int64_t barStartMs = 0;
    std::uint32_t firstMinute = 0, endMinute = 0;
    std::vector<std::pair<double, std::array<double, 2>>> cells;
};

constexpr std::size_t clsCacheMaxBytes = std::size_t(256) << 20;

// The decoded file (null when it does not open), and when barMs is above 0
// its chunks of bars of barMs (made once per day and bar size).
struct ClsDayView {
    std::shared_ptr<const ClsDay> day;
    std::shared_ptr<const std::vector<ClsChunk>> chunks;
};
ClsDayView clsDay(const std::wstring& path, std::uint32_t day, std::int64_t barMs = 0);

// The entries of single minutes of a decoded day: each block is inflated the
// first time one of its minutes is read, and kept with the day while the
// cache holds it. One reader per walk; not shared between threads.
class ClsDayEntries {
public:
    ClsDayEntries(std::wstring path, std::shared_ptr<const ClsDay> day);
    // f(price, buy, sell) for each entry of the minute whose three numbers
    // are finite; nothing when its block no longer inflates.
    template <class F>
    void forEach(const ClsDay::Minute& m, F&& f) {
        if (m.count == 0) return;
        const unsigned char* e = entries(m);
        if (!e) return;
        for (std::uint32_t i = 0; i < m.count; ++i, e += 16) {
            double price;
            float buy, sell;
            if (read(e, price, buy, sell)) f(price, buy, sell);
        }
    }

private:
    const unsigned char* entries(const ClsDay::Minute& m);
    static bool read(const unsigned char* e, double& price, float& buy, float& sell);
    std::wstring path_;
    std::shared_ptr<const ClsDay> day_;
    std::vector<std::shared_ptr<const std::string>> raw_;   // by block, as inflated
};

// The minutes of a day file within [first, end) added to `out`, as
// clsReadFile reads them; false when there is no file.
bool clsDayRead(const std::wstring& path, std::uint32_t day, ClsMinutes& out, std::uint32_t first, std::uint32_t end);
// Tests: forget every decoded day; the bytes held now.
void clsCacheClear();
std::size_t clsCacheBytes();
