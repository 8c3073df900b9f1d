#include "features/clusters/cls_day_cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "core/data_folder.h"

namespace {

struct Slot {
    std::shared_ptr<const ClsDay> day;
    std::map<std::int64_t, std::shared_ptr<const std::vector<ClsChunk>>> chunks;
    std::size_t bytes = 0;
    std::uint64_t used = 0;
};

std::mutex cacheMu;
std::map<std::wstring, Slot> cache;   // under cacheMu
std::size_t cacheBytes = 0;
std::uint64_t useCounter = 0;

std::size_t dayBytes(const ClsDay& d) {
    std::size_t n = sizeof(ClsDay) + d.minutes.capacity() * sizeof(ClsDay::Minute);
    for (const std::string& b : d.blocks) n += b.capacity();
    return n;
}
std::size_t chunkBytes(const std::vector<ClsChunk>& v) {
    std::size_t n = sizeof v;
    for (const ClsChunk& c : v) n += sizeof c + c.cells.capacity() * sizeof(c.cells[0]);
    return n;
}

// cacheMu held: the least recently used slots go until the bytes fit.
void evict(const std::wstring& keep) {
    while (cacheBytes > clsCacheMaxBytes && cache.size() > 1) {
        auto oldest = cache.end();
        for (auto it = cache.begin(); it != cache.end(); ++it)
            if (it->first != keep && (oldest == cache.end() || it->second.used < oldest->second.used)) oldest = it;
        if (oldest == cache.end()) return;
        cacheBytes -= oldest->second.bytes;
        cache.erase(oldest);
    }
}

std::shared_ptr<ClsDay> decode(const std::wstring& path, std::uint32_t day, std::uint64_t size) {
    auto d = std::make_shared<ClsDay>();
    d->fileBytes = size;
    d->day = day;
    // The blocks are kept as they inflate; only the minute headers are read now.
    const bool opened = clsForEachBlock(path, [&](std::string& raw) {
        const std::uint32_t block = static_cast<std::uint32_t>(d->blocks.size());
        const unsigned char* base = reinterpret_cast<const unsigned char*>(raw.data());
        clsForEachRawMinute(raw, [&](std::uint32_t minute, const unsigned char* e, std::uint32_t n) {
            d->minutes.push_back({minute, block, n, static_cast<std::size_t>(e - base)});
            if (minute / clsDayMinutes == day) d->present.set(minute % clsDayMinutes);
        });
        d->blocks.push_back(std::move(raw));
    });
    if (!opened) return nullptr;
    d->minutes.shrink_to_fit();
    return d;
}

// Sums by price: open addressing on the price's bits, far cheaper than a
// node map for the thousands of prices of a bar.
class PriceSums {
public:
    PriceSums() { slots_.resize(1024); }   // a power of two: shift_ below
    void add(double price, double buy, double sell) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        Slot& s = find(slots_, shift_, price);
        if (!s.used) {
            s = {price, buy, sell, true};
            ++used_;
            return;
        }
        s.buy += buy;
        s.sell += sell;
    }
    std::vector<std::pair<double, std::array<double, 2>>> sorted() const {
        std::vector<std::pair<double, std::array<double, 2>>> out;
        out.reserve(used_);
        for (const Slot& s : slots_)
            if (s.used) out.push_back({s.price, {s.buy, s.sell}});
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return out;
    }

private:
    struct Slot {
        double price = 0, buy = 0, sell = 0;
        bool used = false;
    };
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    int shift_ = 64 - 10;

    // The product's top bits: a price's low mantissa bits are often all zero.
    static Slot& find(std::vector<Slot>& v, int shift, double price) {
        std::uint64_t bits;
        std::memcpy(&bits, &price, 8);
        const std::size_t mask = v.size() - 1;
        std::size_t i = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> shift) & mask;
        while (v[i].used && v[i].price != price) i = (i + 1) & mask;
        return v[i];
    }
    void grow() {
        std::vector<Slot> bigger(slots_.size() * 2);
        --shift_;
        for (const Slot& s : slots_)
            if (s.used) find(bigger, shift_, s.price) = s;
        slots_.swap(bigger);
    }
};

std::vector<ClsChunk> chunksOf(const ClsDay& d, std::int64_t barMs) {
    const std::int64_t dayStartMs = static_cast<std::int64_t>(d.day) * clsDayMinutes * 60000;
    const std::int64_t dayEndMs = dayStartMs + static_cast<std::int64_t>(clsDayMinutes) * 60000;
    std::map<std::int64_t, PriceSums> sums;
    for (const ClsDay::Minute& m : d.minutes) {
        if (m.minute / clsDayMinutes != d.day) continue;
        const std::int64_t ms = static_cast<std::int64_t>(m.minute) * 60000;
        PriceSums& bar = sums[ms - ms % barMs];
        double price;
        float buy, sell;
        for (std::uint32_t i = 0; i < m.count; ++i)
            if (d.entry(m, i, price, buy, sell)) bar.add(price, buy, sell);
    }
    std::vector<ClsChunk> out;
    out.reserve(sums.size());
    for (const auto& [start, bar] : sums) {
        ClsChunk c;
        c.barStartMs = start;
        c.firstMinute = static_cast<std::uint32_t>(std::max(start, dayStartMs) / 60000);
        c.endMinute = static_cast<std::uint32_t>(std::min(start + barMs, dayEndMs) / 60000);
        c.cells = bar.sorted();
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

bool ClsDay::entry(const Minute& m, std::uint32_t i, double& price, float& buy, float& sell) const {
    const char* e = blocks[m.block].data() + m.offset + static_cast<std::size_t>(i) * 16;
    std::memcpy(&price, e, 8);
    std::memcpy(&buy, e + 8, 4);
    std::memcpy(&sell, e + 12, 4);
    return std::isfinite(price) && std::isfinite(buy) && std::isfinite(sell);
}

std::shared_ptr<const ClsDay> clsDay(const std::wstring& path, std::uint32_t day) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(fsPath(path), ec);
    {
        std::lock_guard lock(cacheMu);
        const auto it = cache.find(path);
        if (it != cache.end()) {
            if (!ec && it->second.day->fileBytes == size && it->second.day->day == day) {
                it->second.used = ++useCounter;
                return it->second.day;
            }
            cacheBytes -= it->second.bytes;   // the file grew or went: decoded anew
            cache.erase(it);
        }
    }
    if (ec) return nullptr;
    std::shared_ptr<const ClsDay> d = decode(path, day, size);
    if (!d) return nullptr;
    std::lock_guard lock(cacheMu);
    Slot& s = cache[path];
    cacheBytes -= s.bytes;
    s = Slot{};
    s.day = d;
    s.bytes = dayBytes(*d);
    s.used = ++useCounter;
    cacheBytes += s.bytes;
    evict(path);
    return d;
}

std::shared_ptr<const std::vector<ClsChunk>> clsDayChunks(const std::wstring& path, std::uint32_t day,
                                                          std::int64_t barMs) {
    const std::shared_ptr<const ClsDay> d = clsDay(path, day);
    if (!d || barMs <= 0) return nullptr;
    {
        std::lock_guard lock(cacheMu);
        const auto it = cache.find(path);
        if (it != cache.end() && it->second.day == d) {
            const auto c = it->second.chunks.find(barMs);
            if (c != it->second.chunks.end()) return c->second;
        }
    }
    auto made = std::make_shared<const std::vector<ClsChunk>>(chunksOf(*d, barMs));
    std::lock_guard lock(cacheMu);
    const auto it = cache.find(path);
    if (it != cache.end() && it->second.day == d) {
        const std::size_t n = chunkBytes(*made);
        it->second.chunks[barMs] = made;
        it->second.bytes += n;
        cacheBytes += n;
        evict(path);
    }
    return made;
}

bool clsDayRead(const std::wstring& path, std::uint32_t day, ClsMinutes& out, std::uint32_t first,
                std::uint32_t end) {
    const std::shared_ptr<const ClsDay> d = clsDay(path, day);
    if (!d) return false;
    double price;
    float buy, sell;
    for (const ClsDay::Minute& m : d->minutes) {
        if (m.minute < first || m.minute >= end) continue;
        ClsPrices& prices = out[m.minute];
        for (std::uint32_t i = 0; i < m.count; ++i) {
            if (!d->entry(m, i, price, buy, sell)) continue;
            ClsCell& c = prices[price];
            c[0] += buy;
            c[1] += sell;
        }
    }
    return true;
}

void clsCacheClear() {
    std::lock_guard lock(cacheMu);
    cache.clear();
    cacheBytes = 0;
}

std::size_t clsCacheBytes() {
    std::lock_guard lock(cacheMu);
    return cacheBytes;
}
