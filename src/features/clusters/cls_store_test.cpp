/*
 * Checks the cluster store from the first trade to the bytes on disk and back: live trades are
 * added, flushed or recorded into per-day files, and read again by the file reader, the range
 * loader and the day cache. Many cases write a day file by hand first, whole, torn or damaged, and
 * then compare what the readers return with small expected maps. The store is one object for the
 * whole process, so the fixture empties its maps around every test. A test that looks into those
 * maps takes `mu` itself and must have released it before calling a store function that locks it.
 */
#include "features/clusters/cls_store.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <thread>
#include <vector>

#include "core/data_folder.h"
#include "core/format.h"
#include "features/clusters/cls_day_cache.h"
#include "temp_data_dir.h"

namespace fs = std::filesystem;

namespace {

// 2023-11-14 22:13 UTC as a minute number, and the last minute of that day.
constexpr std::uint32_t m0 = 28333333;
// m0 / 1440 is 19675, so this is 19676 * 1440 - 1 = 28333439, which lies 106 minutes after m0.
// Tests that go as far as m0 + 40 therefore stay within one day file.
constexpr std::uint32_t lastOfDay = (m0 / 1440 + 1) * 1440 - 1;

class ClsStoreTest : public ::testing::Test {
protected:
    TempDataDir dir;
    std::string folder;
    void SetUp() override {
        reset();
        folder = toUtf8(dir.path() + L"\\clusters");
        makeDir(dir.path() + L"\\clusters");
        clsStore().setFolder(folder);
    }
    void TearDown() override {
        reset();
        clsStore().setFolder("");
    }
    // Takes `writeMu` before `mu`, the order clusterFlush and clsRecord use; the opposite order
    // could deadlock with them. With `tailChecked` emptied, the next append to a path checks its
    // tail again, as the first one of a new run does.
    static void reset() {
        ClsStore& s = clsStore();
        std::lock_guard write(s.writeMu);
        std::lock_guard lock(s.mu);
        s.live.clear();
        s.flushing.clear();
        s.onDisk.clear();
        s.indexedDays.clear();
        s.tailChecked.clear();
        // The switch outlives a test as the maps do, and one test turns it off.
        s.on.store(true);
        clsCacheClear();
    }
    std::wstring dayFile(std::uint32_t minute, const char* key = "BNF:BTCUSDT") {
        return clsDayPath(folder, clsDayName(minute / 1440), key);
    }
    // A map with a single cell, used both as input and as the expected result; buy is index 0 and
    // sell index 1, as clsAddTrade fills them.
    static ClsMinutes one(std::uint32_t minute, double price, float buy, float sell) {
        ClsMinutes m;
        m[minute][price] = {buy, sell};
        return m;
    }
    // A failed ASSERT leaves only this helper, not the calling test. The default mode replaces the
    // file, and callers create the day folder beforehand.
    static void writeBytes(const std::wstring& path, const std::string& bytes, const char* mode = "wb") {
        std::FILE* f = openFile(path, mode);
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // Starts from an empty map because clsReadFile adds to what it is given. `end` is exclusive.
    static ClsMinutes read(const std::wstring& path, std::uint32_t first = 0, std::uint32_t end = 0xFFFFFFFF) {
        ClsMinutes out;
        clsReadFile(path, out, first, end);
        return out;
    }
};

TEST(ClsNames, DaysAndFiles) {
    EXPECT_EQ(clsDayName(0), "1970-01-01");
    EXPECT_EQ(clsDayName(m0 / 1440), "2023-11-14");
    EXPECT_EQ(clsFileName("BNF:BTCUSDT"), "BNF_BTCUSDT.cls");
    EXPECT_EQ(clsFileName("BNF:1000PEPE-USD.T#R2"), "BNF_1000PEPE-USD.T_R2.cls");
    // Both kinds of path separator become "_", so a key always yields one file name inside the day
    // folder; the dots stay.
    EXPECT_EQ(clsFileName("ab/\\..x"), "ab__..x.cls");
}

TEST_F(ClsStoreTest, AFlushAcrossMidnightWritesTwoDays) {
    // Five seconds into the day's last minute. The cast comes before the multiplication because
    // the product, about 1.7e12, does not fit in 32 bits.
    const std::int64_t lateMs = static_cast<std::int64_t>(lastOfDay) * 60000 + 5000;
    clsAddTrade("BNF:BTCUSDT", lateMs, 100, 2, 1, true);
    clsAddTrade("BNF:BTCUSDT", lateMs + 60000, 101, 1, 1, false);
    clsAddTrade("BNF:BTCUSDT", lateMs + 120000, 102, 1, 1, false);   // the current minute: kept
    // The limit is exclusive: lastOfDay and lastOfDay + 1 are written, each as a block in its own
    // day's file, while lastOfDay + 2 stays live.
    clusterFlush(lastOfDay + 2);
    EXPECT_EQ(read(dayFile(lastOfDay)), one(lastOfDay, 100, 200, 0));
    EXPECT_EQ(read(dayFile(lastOfDay + 1)), one(lastOfDay + 1, 101, 0, 101));
    EXPECT_TRUE(fs::exists(fsPath(dayFile(lastOfDay + 1))));
    ClsStore& s = clsStore();
    std::lock_guard lock(s.mu);
    // The symbol keeps its entry because one minute is left; the flush erases an entry only once
    // it has no minutes.
    ASSERT_EQ(s.live.size(), 1u);
    EXPECT_EQ(s.live["BNF:BTCUSDT"].begin()->first, lastOfDay + 2);
    EXPECT_TRUE(s.onDiskBit("BNF:BTCUSDT", lastOfDay));
}

TEST_F(ClsStoreTest, AMinuteAlreadyOnDiskIsDroppedAtTheFlush) {
    clsAddTrade("BNF:BTCUSDT", std::int64_t(m0) * 60000, 100, 1, 1, true);
    {
        ClsStore& s = clsStore();
        std::lock_guard lock(s.mu);
        // Sets the mark without any file, so the flush has to decide by the mark alone. The inner
        // scope frees `mu` before clusterFlush locks it.
        s.setOnDisk("BNF:BTCUSDT", m0);
    }
    clusterFlush(m0 + 1);
    // The only minute was dropped, so nothing was queued for writing and no day file was opened.
    EXPECT_FALSE(fs::exists(fsPath(dayFile(m0))));
    std::lock_guard lock(clsStore().mu);
    EXPECT_TRUE(clsStore().live.empty());
}

TEST_F(ClsStoreTest, BlocksOfOneMinuteAddUp) {
    fs::create_directories(fsPath(dayFile(m0)).parent_path());
    writeBytes(dayFile(m0), clsBlock(one(m0, 100, 1, 2)) + clsBlock(one(m0, 100, 3, 4)));
    // Blocks are never merged on disk; the reader sums them cell by cell: 1 + 3 = 4 bought and 2 +
    // 4 = 6 sold.
    EXPECT_EQ(read(dayFile(m0)), one(m0, 100, 4, 6));
    // Cut anywhere in the second block: the first one's minutes.
    const std::string both = clsBlock(one(m0, 100, 1, 2)) + clsBlock(one(m0 + 1, 100, 3, 4));
    const std::size_t firstLen = clsBlock(one(m0, 100, 1, 2)).size();
    // The first cut leaves nothing of the second block, the last one all but one byte. With fewer
    // than 8 bytes left the walk ends for want of a header; from 8 on, clsBlockHead refuses
    // because the frame is not all there.
    for (std::size_t cut = firstLen; cut < both.size(); ++cut) {
        writeBytes(dayFile(m0), both.substr(0, cut));
        EXPECT_EQ(read(dayFile(m0)), one(m0, 100, 1, 2)) << cut;
    }
}

TEST_F(ClsStoreTest, RangesAndEmptyMinutes) {
    ClsMinutes m;
    // Indexing alone creates the minute. Its record is just the 8-byte header with count 0, and it
    // must come back as a present but empty minute, since presence is what marks a minute as held.
    m[m0];   // no price: an empty minute
    m[m0 + 1][5] = {1, 1};
    m[m0 + 2][6] = {1, 1};
    fs::create_directories(fsPath(dayFile(m0)).parent_path());
    writeBytes(dayFile(m0), clsBlock(m));
    // m0 + 2 is the exclusive end, so of the three minutes in the block two are returned.
    const ClsMinutes got = read(dayFile(m0), m0, m0 + 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got.at(m0).empty());
    // An empty range returns before any file is opened.
    EXPECT_TRUE(read(dayFile(m0), m0 + 1, m0 + 1).empty());
    EXPECT_TRUE(clsLoadRange("BNF:BTCUSDT", m0 + 1, m0 + 1).empty());
    EXPECT_EQ(clsLoadRange("BNF:BTCUSDT", m0, m0 + 3).size(), 3u);
}

// A live minute the files also hold keeps the files' version; one they lack
// comes from the live map.
TEST_F(ClsStoreTest, RangeReadMergesLiveMinutes) {
    fs::create_directories(fsPath(dayFile(m0)).parent_path());
    writeBytes(dayFile(m0), clsBlock(one(m0, 100, 1, 0)));
    clsAddTrade("BNF:BTCUSDT", std::int64_t(m0) * 60000, 100, 5, 1, true);
    clsAddTrade("BNF:BTCUSDT", std::int64_t(m0 + 1) * 60000, 100, 5, 1, true);
    const ClsMinutes got = clsLoadRange("BNF:BTCUSDT", m0, m0 + 5);
    // The live trade is worth 100 * 5 * 1 = 500, yet the file's 1 wins: live minutes are put in
    // with emplace, which leaves an existing minute alone. The two are not added together.
    EXPECT_EQ(got.at(m0).at(100)[0], 1);
    EXPECT_EQ(got.at(m0 + 1).at(100)[0], 500);
}

TEST_F(ClsStoreTest, RecordSkipsWhatTheFilesOrTheLiveMapHold) {
    fs::create_directories(fsPath(dayFile(m0)).parent_path());
    writeBytes(dayFile(m0), clsBlock(one(m0, 100, 1, 0)));
    clsAddTrade("BNF:BTCUSDT", std::int64_t(m0 + 1) * 60000, 100, 1, 1, true);
    // Three history minutes, one for each case: m0 is in the file, m0 + 1 is live and m0 + 2 is
    // nowhere. Only the last may be written.
    ClsMinutes history = one(m0, 100, 7, 7);
    history[m0 + 1][100] = {7, 7};
    history[m0 + 2][100] = {7, 7};
    // Nothing has marked m0 as on disk yet. clsRecord finds it by indexing the day file before it
    // chooses what to write.
    clsRecord("BNF:BTCUSDT", history);
    const ClsMinutes file = read(dayFile(m0));
    EXPECT_EQ(file.at(m0).at(100)[0], 1);   // already in the file: not again
    EXPECT_EQ(file.count(m0 + 1), 0u);     // live: the next flush writes it
    EXPECT_EQ(file.at(m0 + 2).at(100)[0], 7);
    clusterFlush(m0 + 5);
    // 100 is the live trade's volume. A 7 here, or a sum of 107, would mean that the history
    // version had been written as well.
    EXPECT_EQ(read(dayFile(m0)).at(m0 + 1).at(100)[0], 100);
}

// A day read for a part of it only does not count as indexed: a record of
// one of its other minutes that the file holds is not written twice.
TEST_F(ClsStoreTest, APartReadDayIsIndexedBeforeARecord) {
    fs::create_directories(fsPath(dayFile(m0)).parent_path());
    writeBytes(dayFile(m0), clsBlock(one(m0, 100, 1, 0)) + clsBlock(one(m0 + 30, 100, 1, 0)));
    // Marks only m0 + 30 as on disk, because the range does not cover the whole day; m0 stays
    // unmarked, though the file holds it.
    clsLoadRange("BNF:BTCUSDT", m0 + 20, m0 + 40);
    clsRecord("BNF:BTCUSDT", one(m0, 100, 9, 9));
    // A second write of the minute would be summed by the reader and give 1 + 9 = 10.
    EXPECT_EQ(read(dayFile(m0)).at(m0).at(100)[0], 1);
}

TEST_F(ClsStoreTest, SwitchedOffNothingIsAddedOrRecorded) {
    clsStore().on.store(false);
    clsAddTrade("BNF:BTCUSDT", std::int64_t(m0) * 60000, 100, 1, 1, true);
    clsRecord("BNF:BTCUSDT", one(m0, 100, 1, 1));
    // Locked only now, as the store's functions above take `mu` themselves and it is not
    // recursive.
    std::lock_guard lock(clsStore().mu);
    EXPECT_TRUE(clsStore().live.empty());
    EXPECT_FALSE(fs::exists(fsPath(dayFile(m0))));
}

// A day file that cannot be written loses nothing: the minutes wait for
// the next flush and are not marked as on disk.
TEST_F(ClsStoreTest, AFailedWriteKeepsTheMinutes) {
    const fs::path blocker = fsPath(dayFile(m0));
    // The append cannot open a folder as a file, so appendBlock returns false and the minute is
    // missing from the written list.
    fs::create_directories(blocker);   // a folder where the day file belongs
    clsAddTrade("BNF:BTCUSDT", std::int64_t(m0) * 60000, 100, 1, 1, true);
    clusterFlush(m0 + 1);
    {
        std::lock_guard lock(clsStore().mu);
        EXPECT_FALSE(clsStore().onDiskBit("BNF:BTCUSDT", m0));
        ASSERT_EQ(clsStore().live.count("BNF:BTCUSDT"), 1u);
        EXPECT_EQ(clsStore().live["BNF:BTCUSDT"].at(m0).at(100)[0], 100);
        // The flush takes the symbol out of `flushing` whether or not the write worked, and moves
        // the unwritten minutes back to `live`.
        EXPECT_TRUE(clsStore().flushing.empty());
    }
    fs::remove(blocker);
    // The same limit works again because the failed minute was never marked as on disk.
    clusterFlush(m0 + 1);
    EXPECT_EQ(read(dayFile(m0)), one(m0, 100, 100, 0));
}

// A crash during an append left part of a block: the first append of the
// next run cuts it, so the blocks after it can be read.
TEST_F(ClsStoreTest, TheFirstAppendCutsATornTail) {
    const std::string whole = clsBlock(one(m0, 100, 1, 0));
    // 13 bytes are the full 8-byte header and 5 bytes of the frame, so the header promises more
    // than follows.
    const std::string torn = clsBlock(one(m0 + 1, 100, 2, 0)).substr(0, 13);
    fs::create_directories(fsPath(dayFile(m0)).parent_path());
    writeBytes(dayFile(m0), whole + torn + clsBlock(one(m0 + 2, 100, 3, 0)));
    EXPECT_EQ(read(dayFile(m0)).size(), 1u);   // the reader stops at the torn block
    // Now the torn part is the last thing in the file, as a crash leaves it.
    writeBytes(dayFile(m0), whole + torn);
    clsAppendDay("BNF:BTCUSDT", one(m0 + 2, 100, 3, 0));
    const ClsMinutes got = read(dayFile(m0));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got.at(m0 + 2).at(100)[0], 3);
    // The size shows that the 13 torn bytes are gone and the new block starts right after the
    // whole one.
    EXPECT_EQ(fs::file_size(fsPath(dayFile(m0))), whole.size() + clsBlock(one(m0 + 2, 100, 3, 0)).size());
}

// The clean-up's flush and record threads append to one day file at once:
// every block stays whole.
TEST_F(ClsStoreTest, OneWriterAtATime) {
    const std::uint32_t d0 = m0 / 1440 * 1440;   // the minutes below stay in one day
    std::vector<std::thread> threads;
    for (std::uint32_t t = 0; t < 4; ++t)
        threads.emplace_back([t, d0] {
            for (std::uint32_t i = 0; i < 20; ++i) {
                ClsMinutes m;
                // Each thread records its own 20 minutes, d0 + 100 * t + i, at most d0 + 319. The
                // live trades below use d0 + 1000 to d0 + 1079, so no minute is produced twice.
                for (int p = 0; p < 200; ++p) m[d0 + 100 * t + i][100 + p] = {1, 0};
                clsRecord("BNF:BTCUSDT", m);
                clsAddTrade("BNF:BTCUSDT", std::int64_t(d0 + 1000 + 20 * t + i) * 60000, 5, 1, 1, false);
                // The limit lies above every live minute of the test, so a flush may also write
                // the trades of other threads. Each thread flushes after its last trade, so
                // nothing is left live at the join.
                clusterFlush(d0 + 1100);
            }
        });
    for (std::thread& th : threads) th.join();
    const ClsMinutes got = read(dayFile(d0), 0, 0xFFFFFFFF);
    std::size_t recorded = 0;
    for (const auto& [m, prices] : got) recorded += m < d0 + 1000 && prices.size() == 200 ? 1 : 0;
    EXPECT_EQ(recorded, 80u);
    // 4 threads * 20 recorded minutes, and as many with one live trade each.
    EXPECT_EQ(got.size(), 80u + 80u);
    EXPECT_EQ(clsCutTornTail(dayFile(d0)), fs::file_size(fsPath(dayFile(d0))));
}

// Damaged files end their reading without a crash, a hang or an allocation
// beyond the limits.
TEST_F(ClsStoreTest, DamagedBlocksAreSkipped) {
    // The two sizes of a block header, compressed then raw, set freely so that they can disagree
    // with the frame behind them.
    auto head = [](std::uint32_t c, std::uint32_t r) {
        std::string h(8, '\0');
        std::memcpy(h.data(), &c, 4);
        std::memcpy(h.data() + 4, &r, 4);
        return h;
    };
    const std::string good = clsBlock(one(m0, 100, 1, 0));
    std::string raw;   // a minute that claims more entries than follow
    const std::uint32_t minute = m0 + 1, many = 1000000;
    raw.append(reinterpret_cast<const char*>(&minute), 4);
    raw.append(reinterpret_cast<const char*>(&many), 4);
    const double price = 7;
    const float buy = 1, sell = 2;
    raw.append(reinterpret_cast<const char*>(&price), 8);
    raw.append(reinterpret_cast<const char*>(&buy), 4);
    raw.append(reinterpret_cast<const char*>(&sell), 4);
    std::string packed(ZSTD_compressBound(raw.size()), '\0');
    // The raw bytes are 24: a header claiming 1000000 entries and a single entry of 16 bytes. The
    // frame itself is valid; only the count inside is wrong.
    packed.resize(ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 6));
    struct Case {
        const char* name;
        std::string tail;
        std::size_t minutes;   // read before the reading ends
    };
    // Every tail follows one good block, so 1 means that reading stopped at the damage. In the
    // last case the block is sound as a block: only its record is cut to the entry present, the
    // walk goes on, and the good block behind it adds to m0 again, leaving 2 minutes.
    const Case cases[] = {
        {"C beyond 64 MiB", head(clsMaxCompressed + 1, 10) + "xx", 1},
        {"R beyond 256 MiB", head(10, clsMaxRaw + 1) + std::string(10, 'x'), 1},
        {"C at 64 MiB, file short", head(clsMaxCompressed, 10), 1},
        {"R at 256 MiB, frame of another size", head(static_cast<std::uint32_t>(packed.size()), clsMaxRaw) + packed, 1},
        {"frame inflating to another size", head(static_cast<std::uint32_t>(packed.size()),
                                                 static_cast<std::uint32_t>(raw.size()) + 1) + packed, 1},
        {"no frame", head(4, 4) + "abcd", 1},
        {"count past the block's end", head(static_cast<std::uint32_t>(packed.size()),
                                            static_cast<std::uint32_t>(raw.size())) + packed + good, 2},
    };
    fs::create_directories(fsPath(dayFile(m0)).parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dayFile(m0), good + c.tail);
        const ClsMinutes got = read(dayFile(m0));
        EXPECT_EQ(got.size(), c.minutes);
        // The one entry that was really there is kept, with its sell value of 2.
        if (c.minutes == 2) {
            EXPECT_EQ(got.at(m0 + 1).at(7)[1], 2);
        }
    }
    // Not finite values add nothing (a NaN price written by hand: no map keeps one).
    ClsMinutes bad = one(m0, 5, std::numeric_limits<float>::infinity(), 1);
    bad[m0][6] = {1, 1};
    std::string block = clsBlock(bad);
    // 8 bytes of minute header and two entries of 16 bytes, 40 in all, the raw size given in the
    // header below.
    std::string plain(std::size_t(8 + 32), '\0');
    ZSTD_decompress(plain.data(), plain.size(), block.data() + 8, block.size() - 8);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::memcpy(plain.data() + 8 + 16, &nan, 8);   // the second entry's price
    std::string frame(ZSTD_compressBound(plain.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), plain.data(), plain.size(), 6));
    writeBytes(dayFile(m0), head(static_cast<std::uint32_t>(frame.size()), 40) + frame + clsBlock(one(m0, 6, 1, 1)));
    // The first entry falls out for its infinite buy, the second for its NaN price. Only the block
    // behind them counts, so the cell is 1 and 1.
    EXPECT_EQ(read(dayFile(m0)), one(m0, 6, 1, 1));
}


// The decoded days the ladders read give what the file reader gives: the
// single minutes and the sums of bars of any size, for blocks written by
// hand with prices out of order, prices twice in a minute and a NaN, after
// a torn tail and after the file grew.
TEST_F(ClsStoreTest, TheDayCacheReadsAsTheFile) {
    // Writes the entries exactly as listed, {price, buy, sell}, in any order and with repeats,
    // which a block made from a ClsMinutes map cannot contain.
    auto handBlock = [](const std::vector<std::pair<std::uint32_t, std::vector<std::array<double, 3>>>>& minutes) {
        std::string raw;
        for (const auto& [minute, entries] : minutes) {
            const std::uint32_t n = static_cast<std::uint32_t>(entries.size());
            raw.append(reinterpret_cast<const char*>(&minute), 4);
            raw.append(reinterpret_cast<const char*>(&n), 4);
            for (const auto& e : entries) {
                const float buy = static_cast<float>(e[1]), sell = static_cast<float>(e[2]);
                raw.append(reinterpret_cast<const char*>(&e[0]), 8);
                raw.append(reinterpret_cast<const char*>(&buy), 4);
                raw.append(reinterpret_cast<const char*>(&sell), 4);
            }
        }
        std::string frame(ZSTD_compressBound(raw.size()), '\0');
        frame.resize(ZSTD_compress(frame.data(), frame.size(), raw.data(), raw.size(), 6));
        std::string out(8, '\0');
        const std::uint32_t c = static_cast<std::uint32_t>(frame.size()), r = static_cast<std::uint32_t>(raw.size());
        std::memcpy(out.data(), &c, 4);
        std::memcpy(out.data() + 4, &r, 4);
        return out + frame;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::uint32_t d0 = m0 / 1440 * 1440;   // the day's first minute
    ClsMinutes written;
    // The first price moves with m % 7, so neighbouring minutes share only part of their prices
    // and a bar has to merge them. Steps of 0.5 and small whole volumes are exact in binary, which
    // allows comparing sums for equality.
    for (std::uint32_t m = d0; m < d0 + 30; ++m)
        for (int p = 0; p < 40; ++p) written[m][100 + 0.5 * (p + int(m % 7))] = {float(p), 1};
    std::string file = clsBlock(written);
    // For d0 + 3, `written` already has prices 100 to 119.5 with 2 and 1 at 101. The entries here
    // bring 101 to 2 + 3 + 2 = 7 and 1 + 4 + 2 = 7, and create 120 with 1 + 5 = 6 and 2 + 6 = 8.
    file += handBlock({{d0 + 3, {{120, 1, 2}, {101, 3, 4}, {120, 5, 6}, {nan, 7, 7}, {99, 1, 1}, {101, 2, 2}}},
                       {d0 + 4, {{100, 1, 1}, {100.5, 1, 1}, {100.5, 2, 2}, {100.25, 4, 4}}},
                       {d0 + 1440, {{5, 5, 5}}}});   // the next day's minute in this day's file
    const std::string tail = handBlock({{d0 + 100, {{777, 1, 1}}}});
    fs::create_directories(fsPath(dayFile(m0)).parent_path());
    // Three bytes short, so the block of d0 + 100 must not be seen by either reader.
    writeBytes(dayFile(m0), file + tail.substr(0, tail.size() - 3));

    // Compares two ways to the same data: clsReadFile gives the expected minutes, and the cache
    // must match them both minute by minute and summed into bars.
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        const ClsMinutes want = read(dayFile(m0), d0, d0 + 1440);
        ClsMinutes got;
        ASSERT_TRUE(clsDayRead(dayFile(m0), m0 / 1440, got, d0, d0 + 1440));
        EXPECT_EQ(got, want);
        for (const std::int64_t barMs : {std::int64_t(60000), std::int64_t(5 * 60000), std::int64_t(300 * 60000)}) {
            SCOPED_TRACE(barMs);
            std::map<std::int64_t, std::map<double, std::array<double, 2>>> sums;
            for (const auto& [m, prices] : want)
                for (const auto& [price, c] : prices) {
                    // The integer division rounds down to the bar's start: with 5-minute bars,
                    // minute d0 + 7 falls into the bar starting at d0 + 5.
                    auto& cell = sums[std::int64_t(m) * 60000 / barMs * barMs][price];
                    cell[0] += c[0];
                    cell[1] += c[1];
                }
            const ClsDayView view = clsDay(dayFile(m0), m0 / 1440, barMs);
            ASSERT_TRUE(view.chunks);
            ASSERT_EQ(view.chunks->size(), sums.size());
            for (const ClsChunk& c : *view.chunks) {
                const auto& bar = sums.at(c.barStartMs);
                ASSERT_EQ(c.cells.size(), bar.size()) << c.barStartMs;
                std::size_t i = 0;
                // The map runs in ascending price order, so this also requires each chunk's cells
                // to be sorted with every price once.
                for (const auto& [price, cell] : bar) {
                    EXPECT_EQ(c.cells[i].first, price);
                    EXPECT_EQ(c.cells[i].second, cell) << price;
                    ++i;
                }
            }
        }
    };
    check("a torn tail");
    EXPECT_EQ(read(dayFile(m0)).count(d0 + 100), 0u);
    check("read again from the cache");
    // The torn block is now whole and another one follows. A day kept from the earlier checks
    // would lack d0 + 100 and the extra 10 and 10 at price 101 of d0 + 3.
    writeBytes(dayFile(m0), file + tail + handBlock({{d0 + 3, {{101, 10, 10}, {50, 1, 1}}}}));
    check("the file grew");
    EXPECT_EQ(read(dayFile(m0)).at(d0 + 100).at(777)[0], 1);
}


// Readers of several threads share the decoded days (the ladders' loads and
// the record threads), while the cache is dropped under them.
TEST_F(ClsStoreTest, TheDayCacheServesSeveralThreads) {
    const std::uint32_t d0 = m0 / 1440 * 1440;
    ClsMinutes written;
    for (std::uint32_t m = d0; m < d0 + 20; ++m)
        for (int p = 0; p < 30; ++p) written[m][100 + p] = {1, 2};
    fs::create_directories(fsPath(dayFile(m0)).parent_path());
    writeBytes(dayFile(m0), clsBlock(written) + clsBlock(one(d0 + 3, 100, 1, 1)));
    // Read once before the threads start. The range includes d0 + 3, where price 100 is the sum of
    // two blocks: 2 bought and 3 sold.
    const ClsMinutes want = read(dayFile(m0), d0 + 2, d0 + 9);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // One of the four threads empties the cache on every fifth round, while the others
                // may be in the middle of a read.
                if (t == 3 && i % 5 == 0) clsCacheClear();
                ClsMinutes got;
                if (!clsDayRead(dayFile(m0), m0 / 1440, got, d0 + 2, d0 + 9) || got != want) ++wrong;
                // Bars of 5, 6, 7 or 8 minutes depending on the thread, so the same day is
                // requested in four sizes at once.
                const ClsDayView view = clsDay(dayFile(m0), m0 / 1440, std::int64_t(5 + t) * 60000);
                if (!view.chunks || view.chunks->empty()) ++wrong;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
