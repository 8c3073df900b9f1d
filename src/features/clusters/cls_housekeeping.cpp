/*
 * Keeps the folder of day sub-folders within an age and a size limit, and publishes its figures.
 * clsHousekeeping starts one background thread; clsSweep loops there for good, flushing the store
 * when it is on and then running one pass a minute. A pass measures the day folders, removes from
 * the oldest name on, and stores the total, today's bytes and the oldest day kept. File errors are
 * collected in error codes, so an unreadable entry is passed over instead of ending the pass.
 */
#include "features/clusters/cls_housekeeping.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/data_folder.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/sys_os.h"
#include "core/thread_guard.h"
#include "features/clusters/cls_store.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t dayMs = 86400000;
constexpr auto passEvery = std::chrono::milliseconds(60000);

struct Entry {
    std::wstring name;
    std::uint64_t bytes = 0;
};

// The sizes of the files directly inside (sub-folders do not count).
std::uint64_t filesBytes(const fs::path& dir) {
    // An error in the walk itself ends it with the sum so far, while a file that cannot be
    // measured is just left out.
    std::uint64_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (it->is_regular_file(e2)) {
            const std::uintmax_t size = it->file_size(e2);
            if (!e2) n += size;
        }
    }
    return n;
}

// Removes the files directly inside, then the folder; the bytes that went.
std::uint64_t removeDay(const fs::path& dir, const std::function<bool(const fs::path&)>& removeFile) {
    std::uint64_t gone = 0;
    std::error_code ec;
    // The paths are gathered before anything is removed, because deleting files during a directory
    // walk leaves it open what the iterator shows next.
    std::vector<fs::path> files;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (it->is_regular_file(e2)) files.push_back(it->path());
    }
    for (const fs::path& f : files) {
        std::error_code e2;
        // The size has to be read first, as a removed file has none.
        const std::uintmax_t size = fs::file_size(f, e2);
        const bool removed = removeFile ? removeFile(f) : fs::remove(f, e2) && !e2;
        if (removed && !e2) gone += size;
    }
    std::error_code e3;
    fs::remove(dir, e3);   // a folder that keeps something stays
    return gone;
}

std::wstring dayName(std::int64_t ms) {
    return toWide(clsDayName(static_cast<std::uint32_t>(ms / dayMs)));
}

// UTC midnight of a "%d-%d-%d" name in ms, 0 for any other name.
std::int64_t dayStartMs(const std::wstring& name) {
    int y = 0, m = 0, d = 0;
    if (std::sscanf(toUtf8(name).c_str(), "%d-%d-%d", &y, &m, &d) != 3) return 0;
    // Days from 1970-01-01 of a civil date (proleptic Gregorian).
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Years here run from March, which puts the leap day at the end. For 1970-01-01, y becomes
    // 1969, era 4, yoe 369 and doy 306, so doe is 135080; 4 * 146097 + 135080 - 719468 is 0.
    return (static_cast<std::int64_t>(era) * 146097 + doe - 719468) * dayMs;
}

}  // namespace

ClsFigures& clsFigures() {
    static ClsFigures f;
    return f;
}

void clsSweepPass(const std::wstring& folder, std::int64_t nowMs, std::int32_t keptDays, std::int32_t limitGb,
                  const std::function<bool(const fs::path&)>& removeFile) {
    std::vector<Entry> entries;
    std::error_code ec;
    const fs::path root = fsPath(folder);
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_directory(e2)) continue;
        const std::wstring name = it->path().filename().wstring();
        if (name.empty() || name[0] == L'.') continue;
        entries.push_back({name, filesBytes(it->path())});
    }
    // Names are compared as text throughout the pass, so it relies on their order being the order
    // of the days.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    std::uint64_t total = 0;
    for (const Entry& e : entries) total += e.bytes;
    const std::wstring today = dayName(nowMs);
    // With 3 kept days the cutoff is the name of the day three days back; that day stays and
    // earlier ones go. Zero or a negative setting counts as 1.
    const std::wstring cutoff = dayName(nowMs - static_cast<std::int64_t>(std::max(1, keptDays)) * dayMs);
    const std::uint64_t limit = static_cast<std::uint64_t>(std::max(1, limitGb)) << 30;
    for (Entry& e : entries) {
        if (e.name == today) continue;
        // Too old goes at any size; younger folders go only while the total is above the limit.
        // With folders of 2, 1 and 2 GiB, the last being today's, and a limit of 4, removing the
        // first leaves 3 and the second stays. Today's folder is never removed, even if it alone
        // exceeds the limit.
        if (!(e.name < cutoff) && total <= limit) continue;
        // Only what really went counts: a folder that could not be removed
        // keeps its size, so the limit still sees it.
        const std::uint64_t gone = std::min(e.bytes, removeDay(root / fs::path(e.name), removeFile));
        // A file may have grown since it was measured. Capping at the measured size keeps these
        // unsigned numbers from wrapping below zero.
        total -= gone;
        e.bytes -= gone;
    }
    std::int64_t todayBytes = 0, oldest = 0;
    for (const Entry& e : entries)
        if (e.name == today) todayBytes = static_cast<std::int64_t>(e.bytes);
    // Entries are sorted, so the first with bytes left is the oldest kept; 0 is published when
    // none has.
    for (const Entry& e : entries)
        if (e.bytes != 0) {
            oldest = dayStartMs(e.name);
            break;
        }
    ClsFigures& f = clsFigures();
    f.totalBytes.exchange(static_cast<std::int64_t>(total));
    f.todayBytes.exchange(todayBytes);
    f.oldestKeptMs.exchange(oldest);
}

void clsSweep() {
    sysos::lowerThreadPriority();
    ClsStore& s = clsStore();
    while (true) {
        runGuarded("очистка папки кластеров", [&] {
            const std::int64_t now = nowMs();
            // Flushing comes first, so whatever it writes is already counted by the pass that
            // follows.
            if (s.on.load()) clusterFlush(static_cast<std::uint32_t>(now / 60000));
            const std::string folder = s.folder();
            if (!folder.empty()) clsSweepPass(toWide(folder), now, s.keptDays.load(), s.limitGb.load());
        });
        // The wait is outside the guarded part, so a pass that fails early does not turn the loop
        // into a busy one.
        std::this_thread::sleep_for(passEvery);
    }
}

void clsHousekeeping() {
    static std::atomic<bool> started{false};
    // The exchange lets a single caller through even when several arrive at once.
    if (started.exchange(true)) return;
    try {
        startDetached([] { runGuarded("очистка папки кластеров", [] { clsSweep(); }); });
    } catch (...) {
        started.store(false);   // no thread: the next start-up call tries again
    }
}
