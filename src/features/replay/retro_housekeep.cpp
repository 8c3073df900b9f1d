// The recordings' housekeeping: age and disk-limit deletes, the empty day
// folders, the published counters and the background compaction, one file
// a pass. One thread for the whole run, below normal priority.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/data_folder.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/thread_guard.h"
#include "features/replay/retro_store.h"
#include "features/replay/rtr_os.h"
#include "features/replay/rtr_reader.h"
#include "features/replay/rtr_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t dayMs = 86400000;
// The pass skips ages up to and including this value, so a file qualifies from 300000 ms on.
constexpr std::int64_t idleBeforeCompactMs = 299999;   // a file rests 5 min after its last write
constexpr int compactLevel = 19;
constexpr int compactGroup = 30;

bool endsWith(const std::wstring& s, const wchar_t* tail) {
    const std::wstring t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

std::wstring todayText(std::int64_t nowMs) {
    std::tm t{};
    localFields(nowMs / 1000, t);
    // Ten characters and the end mark fit. The text must have the form of RetroFile::day, which it
    // is compared with.
    wchar_t b[16];
    std::swprintf(b, 16, L"%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return b;
}

bool removeWide(const std::wstring& path) {
    std::error_code ec;
    // Also false when there was no such file, since remove then returns false without an error.
    return fs::remove(fsPath(path), ec) && !ec;
}

bool existsWide(const std::wstring& path) {
    std::error_code ec;
    return fs::is_regular_file(fsPath(path), ec) && !ec;
}

// The settings the pass keeps to, handed over by the UI thread.
struct SharedLimits {
    std::atomic<std::int32_t> keepDays{2};
    // Widened before the shift, because 20 << 30 does not fit a 32-bit int. These defaults hold
    // until the UI thread hands over its own.
    std::atomic<std::int64_t> limitBytes{std::int64_t(20) << 30};
    std::atomic<bool> compaction{true};
};
SharedLimits& sharedLimits() {
    static SharedLimits l;
    return l;
}

// Compacts one file; true when it was tried (the file is then settled).
bool compactOne(RetroHouse& h, const RetroFile& f) {
    const std::string path = toUtf8(f.path);
    RtrReader r;
    bool plain = false;
    if (rtrIndex(path, r))
        for (const RtrBlock& b : r.blocks) plain = plain || !b.group();
    // Either every block is grouped already or the index could not be read; both settle the file,
    // so later passes don't open it again.
    if (!plain) {
        h.settled.insert(f.path);
        return false;
    }
    RtrFileUse& u = rtrFileUse();
    {
        std::lock_guard lock(u.mu);
        // Checked and marked under one lock, so no user of the lock can come in between. The file
        // isn't settled here, which is why a later pass takes it up.
        if (u.writing.count(path) || u.replaying.count(path)) return false;   // a later pass
        u.compressing.insert(path);
    }
    const std::string tmp = path + ".tmp";
    std::uint64_t before = 0, after = 0;
    // The long part runs without the lock, so others can register their files meanwhile.
    const bool ok = rtrCompact(path, tmp, compactLevel, before, after, compactGroup);
    if (h.compacting) h.compacting(f.path);
    {
        std::lock_guard lock(u.mu);
        // A replay that opened the file meanwhile reads it as it was.
        if (ok && !u.replaying.count(path) && replaceFile(utf8Path(tmp), f.path)) {
            // The sizes are unsigned: without the comparison a file that grew would wrap round to
            // a huge saving.
            if (before > after) retroCounters().savedBytes += static_cast<std::int64_t>(before - after);
        } else {
            rtrRemove(tmp);
        }
        u.compressing.erase(path);
    }
    h.settled.insert(f.path);
    return true;
}

}  // namespace

RetroCounters& retroCounters() {
    static RetroCounters c;
    return c;
}

void retroHousekeepLimits(const RetroLimits& l) {
    SharedLimits& s = sharedLimits();
    s.keepDays.store(l.keepDays);
    s.limitBytes.store(l.limitBytes);
    s.compaction.store(l.compaction);
}

bool retroHousekeepPass(RetroHouse& h, const RetroLimits& limits, std::int64_t now) {
    std::vector<RetroFile> files = retroFiles();
    const std::wstring today = todayText(now);
    std::int64_t total = 0, todaySize = 0, oldest = 0;
    std::vector<RetroFile> kept;
    for (RetroFile& f : files) {
        if (endsWith(f.path, L".tmp")) {
            // What an interrupted run left; later ones belong to a running compaction.
            if (h.firstPass) removeWide(f.path);
            continue;
        }
        total += static_cast<std::int64_t>(f.size);
        if (f.day == today) todaySize += static_cast<std::int64_t>(f.size);
        // Zero stands for no file seen yet, and is what gets published when there are none.
        if (oldest == 0 || f.mtimeMs < oldest) oldest = f.mtimeMs;
        kept.push_back(std::move(f));
    }
    h.firstPass = false;
    std::stable_sort(kept.begin(), kept.end(),
                     [](const RetroFile& a, const RetroFile& b) { return a.mtimeMs < b.mtimeMs; });

    // Two days to keep put the limit 172800000 ms before now.
    const std::int64_t ageLimit = now - std::int64_t(limits.keepDays) * dayMs;
    for (const RetroFile& f : kept) {
        // Oldest first, so the first file that is young enough with the total within the limit
        // ends the loop. At 21 GiB against 20, deleting one file of 2 GiB is enough.
        if (!(f.mtimeMs < ageLimit || total > limits.limitBytes)) break;
        // Files in use are passed over, not waited for.
        if (recUsed(toUtf8(f.path)) || !removeWide(f.path)) continue;
        // Only deleted files are subtracted; one that stayed still counts, so the next oldest may
        // go in its place.
        total -= static_cast<std::int64_t>(f.size);
        if (f.day == today) todaySize -= static_cast<std::int64_t>(f.size);
        // A later file under the same path is then looked at afresh.
        h.settled.erase(f.path);
    }

    std::error_code ec;
    for (fs::directory_iterator d(fsPath(retroDir()), ec), end; !ec && d != end; d.increment(ec)) {
        std::error_code dec;
        // Each folder has its own error code, so trouble with one does not end the walk.
        if (d->is_directory(dec) && !dec && fs::is_empty(d->path(), dec) && !dec) fs::remove(d->path(), dec);
    }

    RetroCounters& c = retroCounters();
    c.totalBytes.store(total);
    c.todayBytes.store(todaySize);
    c.oldestMs.store(oldest);

    if (!limits.compaction) return false;
    for (const RetroFile& f : kept) {
        // The list still holds the files deleted above, hence the check that the file exists.
        if (h.settled.count(f.path) || now - f.mtimeMs <= idleBeforeCompactMs || !endsWith(f.path, L".rtr") ||
            !existsWide(f.path))
            continue;
        if (compactOne(h, f)) return true;
    }
    return false;
}

void retroHousekeep() {
    rtros::lowerPriority();
    // Kept across passes, as it remembers the settled files and whether the first pass is over.
    RetroHouse h;
    for (;;) {
        const SharedLimits& s = sharedLimits();
        RetroLimits l;
        l.keepDays = s.keepDays.load();
        l.limitBytes = s.limitBytes.load();
        l.compaction = s.compaction.load();
        bool compacted = false;
        runGuarded("Ретроспектива: обслуживание записей", [&] { compacted = retroHousekeepPass(h, l, nowMs()); });
        // After a compaction the next file follows in 2 seconds; otherwise, also when the pass
        // broke off, the thread rests for 30.
        std::this_thread::sleep_for(std::chrono::milliseconds(compacted ? 2000 : 30000));
    }
}

void retroHousekeeping() {
    static std::atomic<bool> started{false};
    // The exchange lets one caller through, even when two come at once.
    if (started.exchange(true)) return;
    try {
        startDetached([] { runGuarded("Ретроспектива: обслуживание записей", retroHousekeep); });
    } catch (...) {
        // The thread did not start, so the mark is taken back and a later call can try again.
        started.store(false);
    }
}
