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
    return sizeof(ClsDay) + d.minutes.capacity() * sizeof(ClsDay::Minute) + d.entries.capacity() * sizeof(ClsDay::Entry);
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
    const bool opened = clsForEachMinute(path, [&](std::uint32_t minute, const unsigned char* e, std::uint32_t n) {
        ClsDay::Minute rec{minute, static_cast<std::uint32_t>(d->entries.size()), 0};
        for (std::uint32_t i = 0; i < n; ++i, e += 16) {
            ClsDay::Entry x;
            std::memcpy(&x.price, e, 8);
            std::memcpy(&x.buy, e + 8, 4);
            std::memcpy(&x.sell, e + 12, 4);
            if (!std::isfinite(x.price) || !std::isfinite(x.buy) || !std::isfinite(x.sell)) continue;
            d->entries.push_back(x);
            ++rec.count;
        }
        d->minutes.push_back(rec);
        if (minute / clsDayMinutes == day) d->present.set(minute % clsDayMinutes);
    });
    if (!opened) return nullptr;
    d->minutes.shrink_to_fit();
    d->entries.shrink_to_fit();
    return d;
}

std::vector<ClsChunk> chunksOf(const ClsDay& d, std::int64_t barMs) {
    const std::int64_t dayStartMs = static_cast<std::int64_t>(d.day) * clsDayMinutes * 60000;
    const std::int64_t dayEndMs = dayStartMs + static_cast<std::int64_t>(clsDayMinutes) * 60000;
    std::map<std::int64_t, std::unordered_map<double, std::array<double, 2>>> sums;
    for (const ClsDay::Minute& m : d.minutes) {
        if (m.minute / clsDayMinutes != d.day) continue;
        const std::int64_t ms = static_cast<std::int64_t>(m.minute) * 60000;
        auto& bar = sums[ms - ms % barMs];
        for (std::uint32_t i = m.offset; i < m.offset + m.count; ++i) {
            const ClsDay::Entry& e = d.entries[i];
            auto& c = bar[e.price];
            c[0] += e.buy;
            c[1] += e.sell;
        }
    }
    std::vector<ClsChunk> out;
    out.reserve(sums.size());
    for (auto& [start, cells] : sums) {
        ClsChunk c;
        c.barStartMs = start;
        c.firstMinute = static_cast<std::uint32_t>(std::max(start, dayStartMs) / 60000);
        c.endMinute = static_cast<std::uint32_t>(std::min(start + barMs, dayEndMs) / 60000);
        c.cells.assign(cells.begin(), cells.end());
        std::sort(c.cells.begin(), c.cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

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
    for (const ClsDay::Minute& m : d->minutes) {
        if (m.minute < first || m.minute >= end) continue;
        ClsPrices& prices = out[m.minute];
        for (std::uint32_t i = m.offset; i < m.offset + m.count; ++i) {
            ClsCell& c = prices[d->entries[i].price];
            c[0] += d->entries[i].buy;
            c[1] += d->entries[i].sell;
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
