// The recordings index and the summaries.
#include "features/replay/retro_store.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/data_folder.h"
#include "core/format.h"
#include "core/mono_clock.h"
#include "core/thread_guard.h"
#include "features/replay/rtr_os.h"
#include "features/replay/rtr_reader.h"

namespace fs = std::filesystem;

namespace {

std::wstring nameOf(const fs::path& p) {
#ifdef _WIN32
    return p.filename().wstring();
#else
    return toWide(p.filename().string());
#endif
}

// The epoch of the file clock differs between standard libraries, so the time goes through the
// system clock first; only then do the milliseconds count from 1970.
std::int64_t msOf(fs::file_time_type t) {
    using namespace std::chrono;
    return duration_cast<milliseconds>(file_clock::to_sys(t).time_since_epoch()).count();
}

// Passes a finished index from the scan thread to the thread that calls retroScanSoon. The mutex
// guards `handover`; `ready` says a list waits there, and `scanning` admits one background scan at
// a time.
struct IndexSlot {
    std::mutex mu;
    std::vector<RetroRec> handover;
    std::atomic<bool> ready{false}, scanning{false};
};
IndexSlot& indexSlot() {
    static IndexSlot s;
    return s;
}

// Everything here is guarded by `mu`. A key stays in `queued` from the request until its result is
// dealt with, so a recording the worker has already taken off `queue` is not queued a second time.
struct InfoStore {
    std::mutex mu;
    std::map<std::wstring, RetroInfo> infos;
    std::deque<RetroRec> queue;
    std::set<std::wstring> queued;
    bool running = false;
};
InfoStore& infoStore() {
    static InfoStore s;
    return s;
}

// One walk runs through all files of the recording in their sorted order, so a deal that opens in
// one file and closes in a later one comes out as a single deal.
RetroInfo summarize(const RetroRec& rec) {
    RetroInfo info;
    info.size = rec.size;
    RetroDealWalk walk;
    bool any = false;
    std::vector<RtrRec> recs;
    for (const std::wstring& file : rec.files) {
        RtrReader r;
        // A file that can't be indexed or has no blocks is passed over; the others still make the
        // summary.
        if (!rtrIndex(toUtf8(file), r) || r.blocks.empty()) continue;
        if (info.base.empty() && !r.head.base.empty()) {
            info.base = r.head.base;
            info.quote = r.head.quote;
            info.symbol = r.head.symbol;
        }
        const std::int64_t first = r.blocks.front().t0;
        std::int64_t last = r.blocks.front().t1;
        // The end is the largest t1 of all blocks, not simply that of the last block, while the
        // start is taken from the first block.
        for (const RtrBlock& b : r.blocks) last = std::max(last, b.t1);
        info.first = any ? std::min(info.first, first) : first;
        info.last = any ? std::max(info.last, last) : last;
        any = true;
        for (std::size_t i = 0; i < r.blocks.size(); ++i) {
            recs.clear();
            rtrReadBlock(r, i, recs);   // what a damaged block gave still counts
            for (const RtrRec& x : recs) retroDealStep(walk, x);
        }
    }
    // A deal without a close in the recording is still listed: it ends at the latest time seen,
    // and its NaN exit marks it as open.
    if (walk.open) {
        walk.deal.exitMs = info.last;
        walk.deal.exit = NAN;
        walk.deals.push_back(walk.deal);
    }
    info.deals = std::move(walk.deals);
    info.ready = true;
    return info;
}

void infoWorker() {
    rtros::lowerPriority();
    InfoStore& s = infoStore();
    for (;;) {
        RetroRec rec;
        {
            std::lock_guard lock(s.mu);
            // The empty check and the clearing of `running` share one lock with the queueing in
            // retroInfoWant. A request therefore either finds the worker running and is picked up
            // by it, or finds the flag clear and starts a new one.
            if (s.queue.empty()) {
                s.running = false;
                return;
            }
            rec = std::move(s.queue.front());
            s.queue.pop_front();
        }
        RetroInfo info;
        bool made = false;
        // One recording that fails (memory) must not end the worker with its
        // flag still set: no summary would be made again.
        runGuarded("Ретроспектива: сводка записи", [&] {
            // Runs without the lock, since reading the files can take long and retroInfoGet must
            // not wait for it.
            info = summarize(rec);
            made = true;
        });
        {
            std::lock_guard lock(s.mu);
            const std::wstring key = retroRecKey(rec);
            // After a failure an older summary stays in place. The key leaves `queued` either way,
            // so the recording can be asked for again.
            if (made) s.infos[key] = std::move(info);
            s.queued.erase(key);
        }
        retroDataGen().fetch_add(1);
        retroInfoChanged().store(true);
    }
}

}  // namespace

std::vector<RetroFile> retroFiles() {
    std::vector<RetroFile> out;
    const std::wstring root = retroDir();
    std::error_code ec;
    // Each level has its own error code: trouble with a single entry skips that entry, while a
    // failing iteration ends that folder's listing and keeps what was gathered.
    for (fs::directory_iterator d(fsPath(root), ec), end; !ec && d != end; d.increment(ec)) {
        std::error_code dec;
        if (!d->is_directory(dec) || dec) continue;
        const std::wstring day = nameOf(d->path());
        for (fs::directory_iterator f(d->path(), dec); !dec && f != end; f.increment(dec)) {
            std::error_code fec;
            if (!f->is_regular_file(fec) || fec) continue;
            const std::wstring name = nameOf(f->path());
            if (name.empty() || name[0] == L'.') continue;
            RetroFile r;
            // Joined with a backslash on every platform; retroIndexScan splits the name off at the
            // last one.
            r.path = root + L"\\" + day + L"\\" + name;
            r.day = day;
            r.size = f->file_size(fec);
            // On an error file_size returns the largest unsigned value, which would wreck the size
            // sums.
            if (fec) r.size = 0;
            const auto when = f->last_write_time(fec);
            r.mtimeMs = fec ? 0 : msOf(when);
            out.push_back(std::move(r));
        }
    }
    return out;
}

// Groups files by day and by the name up to the last "_". For example, "M_X_Y_07.rtr" gives market
// "M", symbol "X_Y" and hour 7, so a symbol may itself contain "_".
std::vector<RetroRec> retroIndexScan() {
    std::map<std::wstring, RetroRec> groups;
    for (const RetroFile& f : retroFiles()) {
        const std::size_t slash = f.path.rfind(L'\\');
        const std::wstring name = slash == std::wstring::npos ? f.path : f.path.substr(slash + 1);
        // The length check also keeps `size() - 4` from wrapping around on short names.
        if (name.size() < 8 || name.compare(name.size() - 4, 4, L".rtr") != 0) continue;
        const std::wstring stem = name.substr(0, name.size() - 4);
        const std::size_t a = stem.find(L'_'), b = stem.rfind(L'_');
        // At least two "_" are needed; with just one, both searches find the same position.
        if (a == std::wstring::npos || a == b) continue;
        RetroRec& r = groups[f.day + L"|" + stem.substr(0, b)];
        if (r.files.empty()) {
            r.day = f.day;
            r.market = stem.substr(0, a);
            r.symbol = stem.substr(a + 1, b - a - 1);
        }
        r.files.push_back(f.path);
        r.size += static_cast<std::int64_t>(f.size);
        int hour = 0;
        const std::wstring h = stem.substr(b + 1, 2);
        // Without two leading digits the hour counts as 0.
        if (h.size() == 2 && std::iswdigit(h[0]) && std::iswdigit(h[1])) hour = (h[0] - L'0') * 10 + (h[1] - L'0');
        r.firstHour = std::min(r.firstHour, hour);
        r.lastHour = std::max(r.lastHour, hour);
    }
    std::vector<RetroRec> out;
    for (auto& [key, r] : groups) {
        // Directory order is unspecified, and summarize needs the files in name order to follow
        // deals across them.
        std::sort(r.files.begin(), r.files.end());
        out.push_back(std::move(r));
    }
    std::sort(out.begin(), out.end(), [](const RetroRec& x, const RetroRec& y) {
        if (x.day != y.day) return x.day > y.day;
        if (x.lastHour != y.lastHour) return x.lastHour > y.lastHour;
        return x.symbol < y.symbol;
    });
    return out;
}

std::vector<RetroRec>& retroIndex() {
    static std::vector<RetroRec> index;
    return index;
}

std::atomic<std::int64_t>& retroLastScanMs() {
    static std::atomic<std::int64_t> at{0};
    return at;
}

// Stamping the time also holds off the next background scan of retroScanSoon for 5 s.
void retroIndexRefresh() {
    retroIndex() = retroIndexScan();
    retroDataGen().fetch_add(1);
    retroLastScanMs().store(uptimeMs());
}

bool retroScanWaiting() { return indexSlot().ready.load(); }

bool retroScanRunning() { return indexSlot().scanning.load(); }

void retroScanSoon() {
    IndexSlot& s = indexSlot();
    if (s.ready.exchange(false)) {
        std::lock_guard lock(s.mu);
        // The swap leaves the old index in the slot, where it stays until the next scan swaps it
        // out and frees it.
        std::swap(s.handover, retroIndex());
        retroDataGen().fetch_add(1);
    }
    const std::int64_t now = uptimeMs();
    const std::int64_t last = retroLastScanMs().load();
    if (last != 0 && now - last <= 5000) return;
    // Only the caller that flips the flag goes on to move the time stamp and start a thread, so a
    // scan longer than 5 s is never overlapped by another.
    if (s.scanning.exchange(true)) return;
    retroLastScanMs().store(now);
    try {
        startDetached([] {
            runGuarded("Ретроспектива: поиск записей", [] {
                std::vector<RetroRec> fresh = retroIndexScan();
                IndexSlot& slot = indexSlot();
                {
                    std::lock_guard lock(slot.mu);
                    std::swap(slot.handover, fresh);
                }
                // Set after the list is in place, so whoever sees the flag finds the complete
                // list.
                slot.ready.store(true);
                // `fresh` now holds what the slot held before and goes here.
            });
            indexSlot().scanning.store(false);
        });
    } catch (...) {
        // No thread was started to clear the flag, and left set it would block every later scan.
        // The stamp stays, so the next try comes after the usual pause.
        s.scanning.store(false);
    }
}

// Has the same form as the grouping key in retroIndexScan. The size is not part of it, so a
// recording that grows keeps its key.
std::wstring retroRecKey(const RetroRec& r) { return r.day + L"|" + r.market + L"_" + r.symbol; }

std::atomic<bool>& retroInfoChanged() {
    static std::atomic<bool> changed{false};
    return changed;
}

std::atomic<std::uint64_t>& retroDataGen() {
    static std::atomic<std::uint64_t> gen{0};
    return gen;
}

// Follows the position quantity: leaving 0 opens a deal, returning to 0 closes it. Quantities 2,
// 5, 0 give one long deal with largest 5. As `last` starts at 0, a position already held when the
// recording begins opens a deal at its first record.
void retroDealStep(RetroDealWalk& w, const RtrRec& r) {
    if (r.tag == 4) {
        w.fillPrice = r.price;
        // An entry price missing at the opening is filled by whichever comes first: a fill on the
        // deal's side or a later position record that has one.
        if (w.open && std::isnan(w.deal.entry) && r.side == w.deal.isLong) w.deal.entry = r.price;
        return;
    }
    if (r.tag != 5 && r.tag != 7) return;
    const double q = r.posQty;
    if (w.last == 0 && q != 0) {   // NaN counts as not 0
        w.open = true;
        w.deal = RetroDeal{};
        w.deal.entryMs = r.time;
        w.deal.entry = r.posEntry;
        w.deal.isLong = q > 0;
        w.deal.largest = std::fabs(q);
    } else if (w.open) {
        if (std::fabs(q) > w.deal.largest) w.deal.largest = std::fabs(q);
        if (std::isnan(w.deal.entry)) w.deal.entry = r.posEntry;
        if (w.last != 0 && q == 0) {
            w.deal.exitMs = r.time;
            // The exit is the latest fill seen, so the closing fill has to come before the record
            // that brings the quantity to 0.
            w.deal.exit = w.fillPrice;
            w.deals.push_back(w.deal);
            w.open = false;
        }
    }
    w.last = q;
}

void retroInfoWant(const RetroRec& r) {
    InfoStore& s = infoStore();
    const std::wstring key = retroRecKey(r);
    bool start = false;
    {
        std::lock_guard lock(s.mu);
        if (s.queued.count(key)) return;
        const auto it = s.infos.find(key);
        // A summary counts as current while the size matches; once files are added or grow, the
        // recording is queued again.
        if (it != s.infos.end() && it->second.ready && it->second.size == r.size) return;
        s.queued.insert(key);
        s.queue.push_back(r);
        // Read and set under one lock, so two requests can't both start a worker.
        start = !s.running;
        s.running = true;
    }
    if (!start) return;
    try {
        startDetached([] { runGuarded("Ретроспектива: сводка записей", infoWorker); });
    } catch (...) {
        std::lock_guard lock(s.mu);
        s.running = false;
    }
}

// Copies the summary out under the lock and leaves `out` untouched on false. The size is not
// compared, so the result may describe an earlier state of the recording until the worker replaces
// it.
bool retroInfoGet(const RetroRec& r, RetroInfo& out) {
    InfoStore& s = infoStore();
    std::lock_guard lock(s.mu);
    const auto it = s.infos.find(retroRecKey(r));
    if (it == s.infos.end() || !it->second.ready) return false;
    out = it->second;
    return true;
}

void retroInfoDrop(const RetroRec& r) {
    InfoStore& s = infoStore();
    {
        std::lock_guard lock(s.mu);
        s.infos.erase(retroRecKey(r));
    }
    retroDataGen().fetch_add(1);
}
