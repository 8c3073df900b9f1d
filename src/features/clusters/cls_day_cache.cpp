/*
 * Reads a day file of compressed blocks, sums its minutes into price bars and keeps the results in
 * a cache bounded by bytes. clsDay is the way in: it answers from the cache, sums a known day
 * again for a new bar size, or decodes the file. ClsDayEntries serves single minutes and shares
 * the blocks it inflates through the day's slot. Inflating and summing run with no lock held;
 * cacheMu guards the slots and their byte count, inflatersMu the reusable buffers. Results are
 * handed out as shared pointers, so they outlive eviction.
 */
#include "features/clusters/cls_day_cache.h"

#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/data_folder.h"

namespace {

struct FreeDCtx {
    void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// A decompression context and the buffer one block inflates into. A day is
// summed block by block through one buffer, and the next day reuses it:
// fresh memory costs a page fault a page, more than the inflating.
struct Inflater {
    std::unique_ptr<ZSTD_DCtx, FreeDCtx> ctx{ZSTD_createDCtx()};
    std::unique_ptr<unsigned char[]> buffer;
    std::size_t room = 0;

    // The block's raw bytes, or null when its frame does not inflate whole.
    const unsigned char* inflate(const unsigned char* frame, std::uint32_t compressed, std::uint32_t raw) {
        // The buffer grows and never shrinks. It has at least one byte, so a block of zero raw
        // bytes still gives a non-null pointer and null keeps meaning failure. The next call
        // overwrites the bytes, so callers must finish with a block before they inflate another.
        if (room < raw || !buffer) {
            buffer.reset(new unsigned char[std::max<std::size_t>(raw, 1)]);
            room = std::max<std::size_t>(raw, 1);
        }
        return clsInflate(ctx.get(), frame, compressed, buffer.get(), raw) ? buffer.get() : nullptr;
    }
};

// Inflaters between decodes: two at most, none with more room than this.
constexpr std::size_t keptInflaterRoom = std::size_t(32) << 20;
std::mutex inflatersMu;
std::vector<std::unique_ptr<Inflater>> inflaters;   // under inflatersMu

// Borrows an inflater for one scope: taken from the pool, or made when the pool is empty, and
// given back by the destructor. The lock covers just the pool, so threads inflate side by side,
// each with its own context and buffer.
class InflaterLease {
public:
    InflaterLease() {
        {
            std::lock_guard lock(inflatersMu);
            if (!inflaters.empty()) {
                it_ = std::move(inflaters.back());
                inflaters.pop_back();
            }
        }
        if (!it_) it_ = std::make_unique<Inflater>();
    }
    ~InflaterLease() {
        // A buffer above the limit is freed with the lease, so one huge block does not hold its
        // memory for good. Two kept inflaters thus hold at most 64 MiB of buffers.
        if (it_->room > keptInflaterRoom) return;
        std::lock_guard lock(inflatersMu);
        if (inflaters.size() < 2) inflaters.push_back(std::move(it_));
    }
    InflaterLease(const InflaterLease&) = delete;
    InflaterLease& operator=(const InflaterLease&) = delete;
    Inflater* operator->() { return it_.get(); }

private:
    std::unique_ptr<Inflater> it_;
};

// An entry is 16 bytes: a double price, then two floats for buy and sell. They are copied out
// because the entry may sit at any address in the raw bytes. The outputs are written even when the
// answer is false.
bool finite3(const unsigned char* e, double& price, float& buy, float& sell) {
    std::memcpy(&price, e, 8);
    std::memcpy(&buy, e + 8, 4);
    std::memcpy(&sell, e + 12, 4);
    return std::isfinite(price) && std::isfinite(buy) && std::isfinite(sell);
}

// The sums of one bar by price, kept in ascending order. A minute's entries
// come in ascending order and mostly at prices the bar already has, so each
// minute is one walk along the bar's prices; the prices new to the bar join
// after the minute. Every price adds its volumes in the order they come.
class PriceSums {
public:
    // With bar prices 10 and 12 and a minute of 10, 11, 12, the walk adds to 10 and 12 in place,
    // sets 11 aside in fresh_, and join then puts it between them.
    void addMinute(const unsigned char* e, std::uint32_t count) {
        std::size_t j = 0;
        double last = -INFINITY;
        fresh_.clear();
        for (std::uint32_t i = 0; i < count; ++i, e += 16) {
            Cell c;
            float buy, sell;
            if (!finite3(e, c.price, buy, sell)) continue;
            // A price equal to the last one fails this test too, as j has already passed its cell.
            // The entry at i has not been added yet, so it is part of the count handed over.
            if (!(c.price > last)) {   // out of order (a damaged or a crafted block): the rest sorted first
                addUnordered(e, count - i);
                return;
            }
            last = c.price;
            c.buy = buy;
            c.sell = sell;
            while (j < cells_.size() && cells_[j].price < c.price) ++j;
            if (j < cells_.size() && cells_[j].price == c.price) {
                cells_[j].buy += c.buy;
                cells_[j].sell += c.sell;
                // The next price accepted here is strictly higher, so this cell cannot match
                // again.
                ++j;
            } else {
                fresh_.push_back(c);
            }
        }
        // New prices wait until the walk is over, because inserting them earlier would shift the
        // cells that j points at.
        join();
    }
    std::vector<std::pair<double, std::array<double, 2>>> sorted() const {
        std::vector<std::pair<double, std::array<double, 2>>> out;
        out.reserve(cells_.size());
        for (const Cell& c : cells_) out.push_back({c.price, {c.buy, c.sell}});
        return out;
    }

private:
    struct Cell {
        double price = 0, buy = 0, sell = 0;
    };
    // cells_ is the bar itself, strictly ascending by price. fresh_ and merged_ are scratch space,
    // kept as members so that their memory serves the next minute.
    std::vector<Cell> cells_, fresh_, merged_;

    // The prices new to the bar, ascending, into their places.
    void join() {
        if (fresh_.empty()) return;
        // When all the new prices lie above the bar's highest, appending keeps the order without a
        // merge.
        if (cells_.empty() || fresh_.front().price > cells_.back().price) {
            cells_.insert(cells_.end(), fresh_.begin(), fresh_.end());
        } else {
            merged_.clear();
            merged_.reserve(cells_.size() + fresh_.size());
            // No price is in both inputs, since a match was added in place, so the merge cannot
            // produce duplicates.
            std::merge(cells_.begin(), cells_.end(), fresh_.begin(), fresh_.end(), std::back_inserter(merged_),
                       [](const Cell& a, const Cell& b) { return a.price < b.price; });
            cells_.swap(merged_);
        }
        fresh_.clear();
    }
    // The entries from e on in any order: sorted (equal prices in their
    // order), then added price by price.
    void addUnordered(const unsigned char* e, std::uint32_t count) {
        // Prices set aside by the broken-off walk go in first. They came earlier in the minute, so
        // a repeat further on must find their cell and add to it; this also leaves fresh_ empty
        // for the entries below.
        join();
        for (std::uint32_t i = 0; i < count; ++i, e += 16) {
            Cell c;
            float buy, sell;
            if (!finite3(e, c.price, buy, sell)) continue;
            c.buy = buy;
            c.sell = sell;
            fresh_.push_back(c);
        }
        const auto before = [](const Cell& a, const Cell& b) { return a.price < b.price; };
        // Equal prices must keep their arrival order, because a floating-point sum can depend on
        // the order of its terms. A plain sort could change the last digits.
        std::stable_sort(fresh_.begin(), fresh_.end(), before);
        merged_.clear();
        merged_.reserve(cells_.size() + fresh_.size());
        std::size_t i = 0, j = 0;
        // Each turn settles one price. With cells 10, 13 and fresh 10, 11, 11, the first turn
        // copies cell 10 and adds to it, the second makes cell 11 from one entry and adds the
        // other, and cell 13 follows after the loop.
        while (j < fresh_.size()) {
            const double price = fresh_[j].price;
            while (i < cells_.size() && cells_[i].price < price) merged_.push_back(cells_[i++]);
            // Lower cells have just been copied, so a cell that is not above the price is equal to
            // it.
            if (i < cells_.size() && !(price < cells_[i].price)) {
                merged_.push_back(cells_[i++]);
            } else {
                merged_.push_back({price, 0, 0});
                merged_.back().buy = fresh_[j].buy;
                merged_.back().sell = fresh_[j].sell;
                // The first entry is already in the new cell; stepping past it keeps the loop
                // below from counting it twice.
                ++j;
            }
            Cell& into = merged_.back();
            for (; j < fresh_.size() && !(price < fresh_[j].price); ++j) {
                into.buy += fresh_[j].buy;
                into.sell += fresh_[j].sell;
            }
        }
        merged_.insert(merged_.end(), cells_.begin() + static_cast<std::ptrdiff_t>(i), cells_.end());
        cells_.swap(merged_);
        fresh_.clear();
    }
};

// The bars of one bar size that a day's minutes fall into, summed by price.
class BarSums {
public:
    BarSums(std::uint32_t day, std::int64_t barMs) : day_(day), barMs_(barMs) {}
    void add(std::uint32_t minute, const unsigned char* e, std::uint32_t count) {
        // Minutes count from 1970, so this division gives the day number. A minute of another day
        // stays out of the bars.
        if (minute / clsDayMinutes != day_) return;
        const std::int64_t ms = static_cast<std::int64_t>(minute) * 60000;
        // Bars are aligned to multiples of barMs since 1970, not to the first minute seen. With
        // 300000 ms, minute 1007 is 60420000 ms, the remainder is 120000, and the bar starts at
        // 60300000, which is minute 1005.
        const std::int64_t start = ms - ms % barMs_;
        // Neighbouring minutes mostly share a bar, so the last one is remembered and the map
        // lookup skipped. The pointer stays good because a std::map does not move its elements
        // when others are inserted.
        if (!bar_ || start != barStart_) {
            bar_ = &sums_[start];
            barStart_ = start;
        }
        bar_->addMinute(e, count);
    }
    std::vector<ClsChunk> chunks() const {
        const std::int64_t dayStartMs = static_cast<std::int64_t>(day_) * clsDayMinutes * 60000;
        const std::int64_t dayEndMs = dayStartMs + static_cast<std::int64_t>(clsDayMinutes) * 60000;
        std::vector<ClsChunk> out;
        out.reserve(sums_.size());
        for (const auto& [start, bar] : sums_) {
            ClsChunk c;
            c.barStartMs = start;
            // A bar can reach over midnight or span several days, while the sums hold this day
            // alone. The minute range is therefore cut to the day, though barStartMs keeps the
            // bar's true start.
            c.firstMinute = static_cast<std::uint32_t>(std::max(start, dayStartMs) / 60000);
            c.endMinute = static_cast<std::uint32_t>(std::min(start + barMs_, dayEndMs) / 60000);
            c.cells = bar.sorted();
            out.push_back(std::move(c));
        }
        return out;
    }

private:
    std::uint32_t day_;
    std::int64_t barMs_;
    std::map<std::int64_t, PriceSums> sums_;
    PriceSums* bar_ = nullptr;
    std::int64_t barStart_ = 0;
};

// A day file read whole and its blocks walked: the minute index, the
// minutes present, and the bars of `sums` when given. Null when the file
// does not open.
std::shared_ptr<ClsDay> decode(const std::wstring& path, std::uint32_t day, BarSums* sums) {
    auto d = std::make_shared<ClsDay>();
    d->day = day;
    {
        std::FILE* f = openFile(path, "rb");
        if (!f) return nullptr;
        char chunk[1 << 16];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) d->frames.append(chunk, n);
        std::fclose(f);
    }
    // Taken before the tail is cut off, because clsDay compares it with the size on disk. The
    // shorter length would make a file with a torn tail look changed on every request.
    d->fileBytes = d->frames.size();
    InflaterLease inflater;
    const auto* bytes = reinterpret_cast<const unsigned char*>(d->frames.data());
    const std::size_t size = d->frames.size();
    std::size_t at = 0;
    // A block is an 8-byte head followed by c compressed bytes. The step runs after a block has
    // inflated, so when the walk stops, at marks the end of the last good block.
    for (std::uint32_t c = 0, r = 0; clsBlockHead(bytes + at, size - at, c, r); at += 8 + c) {
        const unsigned char* raw = inflater->inflate(bytes + at + 8, c, r);
        if (!raw) break;
        const auto block = static_cast<std::uint32_t>(d->blocks.size());
        d->blocks.push_back({at + 8, c, r});
        clsForEachRawMinute(raw, r, [&](std::uint32_t minute, const unsigned char* e, std::uint32_t n) {
            // The place is kept as an offset, not a pointer, since the next block inflates into
            // the same buffer. The offset fits any later copy of the block's raw bytes.
            d->minutes.push_back({minute, block, n, static_cast<std::size_t>(e - raw)});
            // A minute of another day stays in the list but sets no bit, as the bit index is taken
            // within the day.
            if (minute / clsDayMinutes == day) d->present.set(minute % clsDayMinutes);
            if (sums) sums->add(minute, e, n);
        });
    }
    d->frames.resize(at);   // a torn tail is no block
    // The cache counts capacity, so spare room would use up its limit for nothing.
    d->frames.shrink_to_fit();
    d->minutes.shrink_to_fit();
    return d;
}

// The bars of a day decoded before, its blocks inflated once more.
std::vector<ClsChunk> sumBars(const ClsDay& d, std::int64_t barMs) {
    BarSums sums(d.day, barMs);
    InflaterLease inflater;
    const auto* bytes = reinterpret_cast<const unsigned char*>(d.frames.data());
    std::size_t next = 0;   // the first minute of the block being walked
    for (std::uint32_t b = 0; b < d.blocks.size(); ++b) {
        const ClsDay::Block& k = d.blocks[b];
        const unsigned char* raw = inflater->inflate(bytes + k.at, k.compressed, k.raw);
        // Minutes are in file order, hence grouped by block, and one index passes through them
        // all. It moves on even when the block did not inflate; otherwise the minutes of later
        // blocks would never be reached.
        for (; next < d.minutes.size() && d.minutes[next].block == b; ++next)
            if (raw) sums.add(d.minutes[next].minute, raw + d.minutes[next].offset, d.minutes[next].count);
    }
    return sums.chunks();
}

// All that is cached for one path: the day, its chunks by bar size in ms, and its single inflated
// blocks. bytes is what the slot has added to cacheBytes, and used is the counter value of its
// last clsDay call, higher meaning more recent.
struct Slot {
    std::shared_ptr<const ClsDay> day;
    std::map<std::int64_t, std::shared_ptr<const std::vector<ClsChunk>>> chunks;
    std::vector<std::shared_ptr<const std::string>> raw;   // by block, those inflated for single minutes
    std::size_t bytes = 0;
    std::uint64_t used = 0;
};

std::mutex cacheMu;
std::map<std::wstring, Slot> cache;   // under cacheMu
std::size_t cacheBytes = 0;
std::uint64_t useCounter = 0;

std::size_t dayBytes(const ClsDay& d) {
    return sizeof(ClsDay) + d.frames.capacity() + d.blocks.capacity() * sizeof(ClsDay::Block) +
           d.minutes.capacity() * sizeof(ClsDay::Minute);
}
std::size_t chunkBytes(const std::vector<ClsChunk>& v) {
    std::size_t n = sizeof v;
    for (const ClsChunk& c : v) n += sizeof c + c.cells.capacity() * sizeof(c.cells[0]);
    return n;
}

// cacheMu held: the least recently used slots go until the bytes fit.
void evict(const std::wstring& keep) {
    // The slot named by keep has just been filled and is spared, so a single day larger than the
    // limit stays until another one comes in.
    while (cacheBytes > clsCacheMaxBytes && cache.size() > 1) {
        auto oldest = cache.end();
        for (auto it = cache.begin(); it != cache.end(); ++it)
            if (it->first != keep && (oldest == cache.end() || it->second.used < oldest->second.used)) oldest = it;
        if (oldest == cache.end()) return;
        cacheBytes -= oldest->second.bytes;
        cache.erase(oldest);
    }
}

// cacheMu held: adds to the slot of `path` when it still holds `d`.
template <class F>
void addToSlot(const std::wstring& path, const std::shared_ptr<const ClsDay>& d, std::size_t bytes, F&& put) {
    const auto it = cache.find(path);
    // The caller worked without the lock, and the slot may have been evicted or decoded anew
    // meanwhile. Comparing the pointers keeps data of an old decode out of a newer day.
    if (it == cache.end() || it->second.day != d) return;
    put(it->second);
    it->second.bytes += bytes;
    cacheBytes += bytes;
    evict(path);
}

}  // namespace

// A cached day is good while the file size and day number both match. With barMs at 0 or below,
// the day alone is returned. A file that cannot be measured or opened gives an empty view, and its
// old slot is dropped.
ClsDayView clsDay(const std::wstring& path, std::uint32_t day, std::int64_t barMs) {
    std::error_code ec;
    // The size is asked for before the lock is taken, so a slow disk does not hold up other
    // readers.
    const std::uintmax_t size = std::filesystem::file_size(fsPath(path), ec);
    ClsDayView view;
    {
        std::lock_guard lock(cacheMu);
        const auto it = cache.find(path);
        if (it != cache.end()) {
            if (!ec && it->second.day->fileBytes == size && it->second.day->day == day) {
                it->second.used = ++useCounter;
                view.day = it->second.day;
                if (barMs <= 0) return view;
                const auto c = it->second.chunks.find(barMs);
                if (c != it->second.chunks.end()) {
                    view.chunks = c->second;
                    return view;
                }
            } else {
                cacheBytes -= it->second.bytes;   // the file grew or went: decoded anew
                cache.erase(it);
            }
        }
    }
    // view.day holds its own share, so the day can be summed here even if another thread evicts
    // the slot.
    if (view.day) {   // known, but not in bars of this size
        auto made = std::make_shared<const std::vector<ClsChunk>>(sumBars(*view.day, barMs));
        std::lock_guard lock(cacheMu);
        addToSlot(path, view.day, chunkBytes(*made), [&](Slot& s) { s.chunks[barMs] = made; });
        view.chunks = std::move(made);
        return view;
    }
    if (ec) return view;
    std::unique_ptr<BarSums> sums = barMs > 0 ? std::make_unique<BarSums>(day, barMs) : nullptr;
    // Two threads may decode the same file at once; each returns its own result, and the later one
    // replaces the slot.
    std::shared_ptr<const ClsDay> d = decode(path, day, sums.get());
    if (!d) return view;
    view.day = d;
    if (sums) view.chunks = std::make_shared<const std::vector<ClsChunk>>(sums->chunks());
    std::lock_guard lock(cacheMu);
    Slot& s = cache[path];
    // A slot filled by another thread meanwhile is taken off the total before it is overwritten; a
    // slot just created has 0 bytes.
    cacheBytes -= s.bytes;
    s = Slot{};
    s.day = d;
    s.bytes = dayBytes(*d);
    // One empty place for each block, filled when ClsDayEntries first inflates it.
    s.raw.resize(d->blocks.size());
    if (view.chunks) {
        s.chunks[barMs] = view.chunks;
        s.bytes += chunkBytes(*view.chunks);
    }
    s.used = ++useCounter;
    cacheBytes += s.bytes;
    evict(path);
    return view;
}

// raw_ is sized from day_, because the parameter has been moved from by then. This needs day_ to
// stay declared before raw_ in the class.
ClsDayEntries::ClsDayEntries(std::wstring path, std::shared_ptr<const ClsDay> day)
    : path_(std::move(path)), day_(std::move(day)), raw_(day_ ? day_->blocks.size() : 0) {}

bool ClsDayEntries::read(const unsigned char* e, double& price, float& buy, float& sell) {
    return finite3(e, price, buy, sell);
}

// Looks in the reader's own blocks, then in the cache slot, and inflates last. The pointer stays
// valid as long as the reader lives, since raw_ keeps a share of the bytes whatever the cache
// drops. A failed block leaves its place empty and is tried again at the next minute.
const unsigned char* ClsDayEntries::entries(const ClsDay::Minute& m) {
    if (!day_ || m.block >= raw_.size()) return nullptr;
    std::shared_ptr<const std::string>& raw = raw_[m.block];
    if (!raw) {
        {
            std::lock_guard lock(cacheMu);
            const auto it = cache.find(path_);
            if (it != cache.end() && it->second.day == day_ && m.block < it->second.raw.size())
                raw = it->second.raw[m.block];
        }
        if (!raw) {
            const ClsDay::Block& b = day_->blocks[m.block];
            auto made = std::make_shared<std::string>(b.raw, '\0');
            const auto* frame = reinterpret_cast<const unsigned char*>(day_->frames.data()) + b.at;
            if (!clsInflate(nullptr, frame, b.compressed, reinterpret_cast<unsigned char*>(made->data()), b.raw))
                return nullptr;
            raw = std::move(made);
            std::lock_guard lock(cacheMu);
            addToSlot(path_, day_, raw->capacity(), [&](Slot& s) {
                if (m.block < s.raw.size()) s.raw[m.block] = raw;
            });
        }
    }
    return reinterpret_cast<const unsigned char*>(raw->data()) + m.offset;
}

bool clsDayRead(const std::wstring& path, std::uint32_t day, ClsMinutes& out, std::uint32_t first,
                std::uint32_t end) {
    const ClsDayView view = clsDay(path, day);
    if (!view.day) return false;
    ClsDayEntries entries(path, view.day);
    std::vector<ClsPrices::value_type> cells;
    // The whole list is walked with no early stop, as the minutes are in file order and one may
    // come twice; its entries are then added to the same minute of out. A range of 100 to 103
    // takes minutes 100, 101 and 102.
    for (const ClsDay::Minute& m : view.day->minutes) {
        if (m.minute < first || m.minute >= end) continue;
        cells.clear();
        entries.forEach(m, [&](double price, float buy, float sell) { cells.push_back({price, {buy, sell}}); });
        out[m.minute].addAll(cells);
    }
    return true;
}

// The two locks are taken one after the other, never together. Days already handed out stay alive
// with their holders.
void clsCacheClear() {
    {
        std::lock_guard lock(cacheMu);
        cache.clear();
        cacheBytes = 0;
    }
    std::lock_guard lock(inflatersMu);
    inflaters.clear();
}

std::size_t clsCacheBytes() {
    std::lock_guard lock(cacheMu);
    return cacheBytes;
}
