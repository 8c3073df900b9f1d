#include "features/clusters/cls_store.h"

#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/data_folder.h"
#include "core/dates.h"
#include "core/format.h"
#include "features/clusters/cls_day_cache.h"

namespace {

constexpr std::size_t headerBytes = 8;
constexpr std::size_t entryBytes = 16;
static_assert(std::is_standard_layout_v<ClsPrices::value_type> && sizeof(ClsPrices::value_type) == entryBytes &&
                  offsetof(ClsPrices::value_type, second) == 8 && sizeof(ClsCell) == 8,
              "a minute's cells are its block entries");

void putU32(char* out, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) out[b] = static_cast<char>(v >> (8 * b));
}
std::uint32_t getU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
// The files are little-endian, as both builds' machines are.
template <class T>
T getRaw(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool finite3(double price, float buy, float sell) {
    return std::isfinite(price) && std::isfinite(buy) && std::isfinite(sell);
}

// The minutes of one raw block: whole entries only, a record cut short ends
// the block.
void parseRaw(const unsigned char* p, std::size_t len, const ClsMinuteVisit& fn) {
    std::size_t at = 0;
    while (len - at >= headerBytes) {
        const std::uint32_t minute = getU32(p + at), count = getU32(p + at + 4);
        at += headerBytes;
        const std::size_t room = (len - at) / entryBytes;
        const std::uint32_t whole = count <= room ? count : static_cast<std::uint32_t>(room);
        fn(minute, p + at, whole);
        if (whole < count) return;
        at += static_cast<std::size_t>(count) * entryBytes;
    }
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::uint64_t fileBytes(std::FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return 0;
    const long n = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

// Walks the whole blocks of an open day file: fn(raw) for each one whose
// frame inflates to exactly its raw size, when given. The offset after the
// last whole block (what a torn tail is cut back to).
std::uint64_t walkBlocks(std::FILE* f, const std::function<void(const std::string& raw)>* fn) {
    const std::uint64_t size = fileBytes(f);
    std::uint64_t at = 0;
    std::string frame, raw;
    while (size - at >= headerBytes) {
        unsigned char head[headerBytes];
        std::uint32_t c = 0, r = 0;
        if (std::fread(head, 1, headerBytes, f) != headerBytes || !clsBlockHead(head, size - at, c, r)) break;
        frame.resize(c);
        if (c > 0 && std::fread(frame.data(), 1, c, f) != c) break;
        if (fn) {
            raw.resize(r);
            if (!clsInflate(nullptr, reinterpret_cast<const unsigned char*>(frame.data()), c,
                            reinterpret_cast<unsigned char*>(raw.data()), r))
                break;
            (*fn)(raw);
        }
        at += headerBytes + c;
    }
    return at;
}

// Makes blocks: one compression context and two buffers for all the blocks
// of one write, each grown as needed and never cleared (a context per
// writer, no thread-local one: MinGW's thread ends run such destructors
// unreliably).
class BlockMaker {
public:
    BlockMaker() : cctx_(ZSTD_createCCtx()) {}
    // The block of minutes [from, to) into block(); false when it could not
    // be made (too large for a reader, or a zstd error).
    bool make(ClsMinutes::const_iterator from, ClsMinutes::const_iterator to) {
        std::size_t bytes = 0;
        for (auto it = from; it != to; ++it) bytes += headerBytes + it->second.size() * entryBytes;
        if (bytes > clsMaxRaw) return false;   // no reader would take it
        if (raw_.size() < bytes) raw_.resize(bytes);
        char* at = raw_.data();
        for (auto it = from; it != to; ++it) {
            const ClsPrices& prices = it->second;
            const std::uint32_t head[2] = {it->first, static_cast<std::uint32_t>(prices.size())};
            std::memcpy(at, head, headerBytes);
            at += headerBytes;
            // A minute's cells lie as its entries do: price, buy, sell.
            if (!prices.empty()) std::memcpy(at, prices.data(), prices.size() * entryBytes);
            at += prices.size() * entryBytes;
        }
        const std::size_t room = headerBytes + ZSTD_compressBound(bytes);
        if (out_.size() < room) out_.resize(room);
        char* frame = out_.data() + headerBytes;
        const std::size_t n = cctx_ ? ZSTD_compressCCtx(cctx_.get(), frame, room - headerBytes, raw_.data(), bytes, clsLevel)
                                    : ZSTD_compress(frame, room - headerBytes, raw_.data(), bytes, clsLevel);
        if (ZSTD_isError(n) || n > clsMaxCompressed) return false;
        putU32(out_.data(), static_cast<std::uint32_t>(n));
        putU32(out_.data() + 4, static_cast<std::uint32_t>(bytes));
        length_ = headerBytes + n;
        return true;
    }
    std::string_view block() const { return {out_.data(), length_}; }

private:
    struct FreeCCtx {
        void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
    };
    std::unique_ptr<ZSTD_CCtx, FreeCCtx> cctx_;
    std::string raw_, out_;
    std::size_t length_ = 0;
};

// Appends one block to a file; false when it did not reach the file whole.
bool appendBlock(ClsStore& store, const std::wstring& path, std::string_view block) {
    // The first append of a run to a file cuts what a crash left of a block
    // being written: the blocks appended after it would be unreadable.
    const std::string id = toUtf8(path);
    if (!store.tailChecked.count(id)) {
        clsCutTornTail(path);
        store.tailChecked.insert(id);
    }
    std::FILE* f = openFile(path, "ab");
    if (!f) return false;
    const bool wrote = std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0;
    const bool closed = std::fclose(f) == 0;
    if (wrote && closed) return true;
    store.tailChecked.erase(id);   // part of it may be there: cut before the next append
    return false;
}

// Appends one block per day of the minutes; the minute numbers whose block
// reached the disk.
std::vector<std::uint32_t> appendDays(ClsStore& store, BlockMaker& maker, const std::string& key,
                                      const ClsMinutes& minutes) {
    std::vector<std::uint32_t> written;
    const std::string folder = store.folder();
    if (folder.empty() || minutes.empty()) return written;
    for (auto from = minutes.begin(); from != minutes.end();) {
        const std::uint32_t day = from->first / clsDayMinutes;
        const auto to = minutes.lower_bound((day + 1) * clsDayMinutes);
        const std::string name = clsDayName(day);
        makeDir(toWide(folder) + L"\\" + toWide(name));   // an existing folder is fine
        // A block that could not be compressed is not written.
        if (maker.make(from, to) && appendBlock(store, clsDayPath(folder, name, key), maker.block()))
            for (auto it = from; it != to; ++it) written.push_back(it->first);
        from = to;
    }
    return written;
}

void addCells(ClsPrices& into, const ClsPrices& from) {
    std::vector<ClsPrices::value_type> cells(from.begin(), from.end());
    into.addAll(cells);
}

// The days a range of minutes touches, with their names.
template <class F>
void eachDay(std::uint32_t first, std::uint32_t end, F&& f) {
    for (std::uint32_t day = first / clsDayMinutes; static_cast<std::uint64_t>(day) * clsDayMinutes < end; ++day)
        f(day, clsDayName(day));
}

}  // namespace

ClsStore& clsStore() {
    static ClsStore store;
    return store;
}

void ClsStore::setFolder(std::string utf8) {
    std::lock_guard lock(folderMu);
    folder_ = std::move(utf8);
}

std::string ClsStore::folder() {
    std::lock_guard lock(folderMu);
    return folder_;
}

bool ClsStore::onDiskBit(const std::string& key, std::uint32_t minute) {
    const auto k = onDisk.find(key);
    if (k == onDisk.end()) return false;
    const auto d = k->second.find(minute / clsDayMinutes);
    return d != k->second.end() && d->second.test(minute % clsDayMinutes);
}

void ClsStore::setOnDisk(const std::string& key, std::uint32_t minute) {
    onDisk[key][minute / clsDayMinutes].set(minute % clsDayMinutes);
}

std::string clsDayName(std::uint32_t day) {
    std::tm t{};
    utcFields(static_cast<std::int64_t>(day) * 86400, t);
    char b[48];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return b;
}

std::string clsFileName(std::string_view key) {
    std::string out;
    out.reserve(key.size() + 4);
    for (char c : key) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.';
        out += keep ? c : '_';
    }
    return out + ".cls";
}

std::wstring clsDayPath(const std::string& folder, const std::string& day, std::string_view key) {
    return toWide(folder) + L"\\" + toWide(day) + L"\\" + toWide(clsFileName(key));
}

void clsAddTrade(const std::string& key, std::int64_t timeMs, double price, double qty, double usdRate, bool buy) {
    ClsStore& s = clsStore();
    if (!s.on.load() || !std::isfinite(price) || !std::isfinite(qty) || !std::isfinite(usdRate) || timeMs < 0) return;
    const double volume = price * qty * usdRate;
    const auto minute = static_cast<std::uint32_t>(timeMs / 60000);
    std::lock_guard lock(s.mu);
    s.live[key][minute][price][buy ? 0 : 1] += static_cast<float>(volume);
}

std::string clsBlock(const ClsMinutes& minutes) {
    BlockMaker maker;
    return maker.make(minutes.begin(), minutes.end()) ? std::string(maker.block()) : std::string();
}

bool clsBlockHead(const unsigned char* head, std::uint64_t left, std::uint32_t& compressed, std::uint32_t& raw) {
    if (left < headerBytes) return false;
    compressed = getU32(head);
    raw = getU32(head + 4);
    return compressed <= clsMaxCompressed && raw <= clsMaxRaw && left - headerBytes >= compressed;
}

bool clsInflate(ZSTD_DCtx* ctx, const unsigned char* frame, std::uint32_t compressed, unsigned char* out,
                std::uint32_t raw) {
    // The frame must say it holds exactly R bytes before R bytes are taken.
    if (ZSTD_getFrameContentSize(frame, compressed) != raw) return false;
    const std::size_t got = ctx ? ZSTD_decompressDCtx(ctx, out, raw, frame, compressed)
                                : ZSTD_decompress(out, raw, frame, compressed);
    return !ZSTD_isError(got) && got == raw;
}

void clsForEachRawMinute(const unsigned char* raw, std::size_t bytes, const ClsMinuteVisit& fn) {
    parseRaw(raw, bytes, fn);
}

bool clsForEachMinute(const std::wstring& path, const ClsMinuteVisit& fn) {
    File f(openFile(path, "rb"));
    if (!f) return false;
    const std::function<void(const std::string&)> block = [&fn](const std::string& raw) {
        parseRaw(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), fn);
    };
    walkBlocks(f.get(), &block);
    return true;
}

void clsReadFile(const std::wstring& path, ClsMinutes& out, std::uint32_t first, std::uint32_t end) {
    if (first >= end) return;
    std::vector<ClsPrices::value_type> cells;
    clsForEachMinute(path, [&](std::uint32_t minute, const unsigned char* e, std::uint32_t n) {
        if (minute < first || minute >= end) return;
        cells.clear();
        for (std::uint32_t i = 0; i < n; ++i, e += entryBytes) {
            const double price = getRaw<double>(e);
            const float buy = getRaw<float>(e + 8), sell = getRaw<float>(e + 12);
            if (!finite3(price, buy, sell)) continue;   // a damaged entry adds nothing
            cells.push_back({price, {buy, sell}});
        }
        out[minute].addAll(cells);
    });
}

void clsReadFile(const std::string& path, ClsMinutes& out, std::uint32_t first, std::uint32_t end) {
    clsReadFile(toWide(path), out, first, end);
}

std::uint64_t clsCutTornTail(const std::wstring& path) {
    std::uint64_t whole = 0, size = 0;
    {
        File f(openFile(path, "rb"));
        if (!f) return 0;
        size = fileBytes(f.get());
        whole = walkBlocks(f.get(), nullptr);
    }
    if (whole < size) {
        std::error_code ec;
        std::filesystem::resize_file(fsPath(path), whole, ec);
    }
    return whole;
}

std::vector<std::uint32_t> clsAppendDay(const std::string& key, const ClsMinutes& minutes) {
    ClsStore& s = clsStore();
    std::lock_guard write(s.writeMu);
    BlockMaker maker;
    return appendDays(s, maker, key, minutes);
}

void clsIndexDay(const std::string& key, const std::string& day) {
    ClsStore& s = clsStore();
    {
        std::lock_guard lock(s.mu);
        if (s.indexedDays[key].count(day)) return;
    }
    // Read without the lock: the live adds of the UI thread take it.
    ClsMinutes all;
    const std::string folder = s.folder();
    if (!folder.empty()) clsReadFile(clsDayPath(folder, day, key), all, 0, 0xFFFFFFFFu);
    std::lock_guard lock(s.mu);
    if (!s.indexedDays[key].insert(day).second) return;
    for (const auto& [m, prices] : all) s.setOnDisk(key, m);
}

ClsMinutes clsLoadRange(const std::string& key, std::uint32_t first, std::uint32_t end) {
    ClsStore& s = clsStore();
    ClsMinutes out;
    if (first >= end) return out;
    const std::string folder = s.folder();
    eachDay(first, end, [&](std::uint32_t day, const std::string& name) {
        ClsMinutes part;
        bool present = false;
        if (!folder.empty()) present = clsDayRead(clsDayPath(folder, name, key), day, part, first, end);
        const std::uint64_t dayFirst = static_cast<std::uint64_t>(day) * clsDayMinutes;
        const bool wholeDay = first <= dayFirst && end >= dayFirst + clsDayMinutes;
        std::lock_guard lock(s.mu);
        for (const auto& [m, prices] : part) s.setOnDisk(key, m);
        // Only a day read whole counts as indexed: its other minutes would
        // otherwise never be marked, and a record would write them twice.
        if (wholeDay && present) s.indexedDays[key].insert(name);
        for (auto& [m, prices] : part) addCells(out[m], prices);
    });
    std::lock_guard lock(s.mu);
    for (auto* source : {&s.live, &s.flushing}) {
        const auto it = source->find(key);
        if (it == source->end()) continue;
        for (auto m = it->second.lower_bound(first); m != it->second.end() && m->first < end; ++m)
            out.emplace(m->first, m->second);   // a minute of the files keeps theirs
    }
    return out;
}

void clusterFlush(std::uint32_t limitMinute) {
    ClsStore& s = clsStore();
    std::lock_guard write(s.writeMu);
    // The minutes to write move into `flushing`, where readers still see
    // them; only this flush (under writeMu) changes that map, so its minutes
    // are read below without the lock while the readers only read too.
    std::vector<std::pair<std::string, const ClsMinutes*>> toWrite;
    {
        std::lock_guard lock(s.mu);
        for (auto it = s.live.begin(); it != s.live.end();) {
            ClsMinutes& minutes = it->second;
            ClsMinutes* out = nullptr;
            while (!minutes.empty() && minutes.begin()->first < limitMinute) {
                auto node = minutes.extract(minutes.begin());
                if (s.onDiskBit(it->first, node.key())) continue;   // written before: dropped
                if (!out) out = &s.flushing[it->first];
                out->insert(std::move(node));
            }
            if (out) toWrite.emplace_back(it->first, out);
            it = minutes.empty() ? s.live.erase(it) : std::next(it);
        }
    }
    BlockMaker maker;
    for (const auto& [key, minutes] : toWrite) {
        const std::vector<std::uint32_t> written = appendDays(s, maker, key, *minutes);   // ascending
        ClsMinutes gone;   // the written cells, freed after the lock
        std::lock_guard lock(s.mu);
        // On the disk only now; what did not reach it waits for the next flush.
        for (std::uint32_t m : written) s.setOnDisk(key, m);
        auto node = s.flushing.extract(key);
        if (node.empty()) continue;
        gone = std::move(node.mapped());
        if (written.size() == gone.size()) continue;
        ClsMinutes& live = s.live[key];
        for (auto it = gone.begin(); it != gone.end();) {
            if (std::binary_search(written.begin(), written.end(), it->first)) {
                ++it;
                continue;
            }
            auto [at, fresh] = live.try_emplace(it->first);
            if (fresh)
                at->second = std::move(it->second);
            else
                addCells(at->second, it->second);
            it = gone.erase(it);
        }
    }
}

void clsRecord(const std::string& key, const ClsMinutes& minutes) {
    ClsStore& s = clsStore();
    if (!s.on.load() || minutes.empty()) return;
    std::lock_guard write(s.writeMu);   // no append between the choice and the marks
    eachDay(minutes.begin()->first, minutes.rbegin()->first + 1, [&](std::uint32_t day, const std::string& name) {
        const auto firstOfDay = minutes.lower_bound(day * clsDayMinutes);
        if (firstOfDay != minutes.end() && firstOfDay->first < (day + 1) * clsDayMinutes) clsIndexDay(key, name);
    });
    ClsMinutes chosen;
    {
        std::lock_guard lock(s.mu);
        ClsMinutes& live = s.live[key];   // an empty entry goes with the next flush
        const auto flushingNow = s.flushing.find(key);
        for (const auto& [m, prices] : minutes) {
            if (s.onDiskBit(key, m) || live.count(m)) continue;
            if (flushingNow != s.flushing.end() && flushingNow->second.count(m)) continue;
            chosen.emplace(m, prices);
        }
    }
    if (chosen.empty()) return;
    BlockMaker maker;
    const std::vector<std::uint32_t> written = appendDays(s, maker, key, chosen);
    std::lock_guard lock(s.mu);
    for (std::uint32_t m : written) s.setOnDisk(key, m);
}
