// The recorder of one symbol: the open block, the book as last written, the
// own state as last written and, around own trading, the closed blocks held
// in memory; it cuts the stream into blocks, compresses each and appends it
// to the file of its local hour. Also the names of the hour files and the
// file-use sets that keep recorder, housekeeping and replay off each other's
// files. Writers live on the UI thread (the recorder table owns them); the
// file-use sets are under their mutex, any thread.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "features/replay/rtr_format.h"

struct SymbolInfo;

// --- the file-use sets

struct RtrFileUse {
    std::mutex mu;
    std::set<std::string> writing;       // files recorders append to
    std::set<std::string> compressing;   // files background compaction rewrites
    // Files open for replay, once for every replay that holds them: two
    // replays of one recording each take out only their own.
    std::multiset<std::string> replaying;
};
RtrFileUse& rtrFileUse();
// The path is in one of the three sets.
bool recUsed(const std::string& path);

// --- names

// The recording hour of a time: retro\<local date>\<market>_<symbol>_<hour>.rtr
// (the day folder is made); while that file is being compacted its "-2"
// variant. The path joins the writing set.
std::string rtrPath(const SymbolInfo& s, std::int64_t ms);
// The same hour's copy downloaded from the home server ("-srv.rtr").
std::string rtrSrvPath(const SymbolInfo& s, std::int64_t ms);
// Opens the file for appending (shared reading, no other writer), trying the
// path and then "-b" ... "-f" before ".rtr"; the name that opened replaces
// the path. Names in `skip` are passed over. Null when all six fail.
std::FILE* rtrOpenAppend(std::string& path, const std::set<std::string>* skip = nullptr);

// Tests: the write of a block or file head (empty: fwrite), to act out a full disk.
extern std::function<std::size_t(const void* data, std::size_t size, std::FILE* f)> rtrWriteHook;

// --- the recorder

struct RtrBook {
    std::vector<std::pair<std::int64_t, std::int64_t>> bids, asks;   // units, ascending by price
};

struct RtrWriter {
    struct Held {
        std::int64_t t0 = 0, t1 = 0;
        std::uint32_t rawLen = 0;
        std::string packed;
    };

    RtrHead head;
    std::int32_t depth = 50;
    std::int32_t samplePeriodMs = 250;
    std::int64_t keepBeforeMs = 120000;
    std::int64_t keepAfterMs = 120000;
    bool keepAround = true;
    std::int32_t level = 3;
    std::int64_t blockMs = 20000;
    bool ownState = true;
    std::function<std::string(std::int64_t ms)> pathOf;
    std::uint64_t bytesWritten = 0;

    std::string buf;   // raw bytes of the open block
    bool open = false;
    std::int64_t curBlockMs = 20000;
    std::int64_t t0 = 0;
    std::int64_t lastTime = 0;
    std::int64_t lastSampleMs = 0;
    std::int64_t basePrice = 0;
    std::int64_t lastTradePrice = 0;
    std::int64_t keepUntil = -1;
    RtrBook book, scratch;
    double posQty = 0, posEntry = NAN, posExtra = NAN;
    std::vector<RtrOrder> orderList;
    std::deque<Held> queue;
    std::FILE* file = nullptr;
    std::string curPath, reqPath;
    std::set<std::string> spoiled;   // files a failed write could not be cut back in
    std::string entryBuf;             // scratch of a book sample's changes
    std::vector<std::int64_t> goneBuf;

    RtrWriter() = default;
    RtrWriter(const RtrWriter&) = delete;
    RtrWriter& operator=(const RtrWriter&) = delete;
    ~RtrWriter();

    void event(std::int64_t t, std::uint8_t tag);
    void snapshot(std::int64_t t);
    void closeBlock();
    void writeBlock(const Held& b);
    void flushOld(std::int64_t t);
    void position(std::int64_t t);
    void orders(std::int64_t t);

    // A trade at record time w (price and quantity in plain units).
    void trade(std::int64_t w, double price, double qty, bool buy, std::int64_t exchMs);
    // The sampled book (best first, plain units) at `now`: a change record
    // within the open block, else a new block.
    void sample(std::int64_t now, const std::vector<std::pair<double, double>>& bidsBest,
                const std::vector<std::pair<double, double>>& asksBest);
    // Opens a block at t unless one is open and younger than the block time.
    void ensureBlock(std::int64_t t);
    // Writes to the disk now: keep-around off, or within the active stretch.
    bool writesNow(std::int64_t now) const { return !keepAround || now <= keepUntil; }
    // Raw and compressed bytes held in memory.
    std::uint64_t heldBytes() const;
    void closeFile();
};
