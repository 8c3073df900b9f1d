/*
 * Loads a market's book over REST and seeds the protocol with it, while the request slots,
 * warm-up, statistics and failure lines are kept in tables shared by all loader threads.
 * bookSnapshot drives it: it waits briefly for the stream, fetches through snapGet, applies the
 * body under the feed mutex, then reports to snapshotStats or snapshotFail and retries with a
 * pause. snapGet books a start slot per host, sleeps until it and records the host for the warm
 * thread. Bodies are read either as a J tree (eachLevel, bookLevels) or straight from the text
 * (readBookText), which refuses whatever it can't read strictly. Network calls and sleeps happen
 * with no table mutex held.
 */
#include "marketdata/book_snapshot.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

#include "core/day_log.h"
#include "core/mono_clock.h"
#include "core/thread_guard.h"
#include "core/format.h"
#include "core/market.h"
#include "core/markets.h"
#include "net/host_limits.h"
#include "net/exchanges.h"
#include "net/http.h"
#include "marketdata/book_stages.h"
#include "marketdata/proto.h"
#include "marketdata/proto_log.h"

HookSlot<void(const std::string&)> feedLogHook;

namespace {

// Guards the two replaceable hooks below. Users copy the function out under the lock and call it
// after unlocking, so a long sleep or fetch in one thread doesn't hold up the others.
std::mutex hooksMu;
SnapClock clockNow;
SnapFetch fetchNow;

int64_t nowMs() {
    std::function<int64_t()> f;
    {
        std::lock_guard lk(hooksMu);
        f = clockNow.nowMs;
    }
    return f ? f() : uptimeMs();
}

void sleepMs(int64_t ms) {
    std::function<void(int64_t)> f;
    {
        std::lock_guard lk(hooksMu);
        f = clockNow.sleepMs;
    }
    if (f) {
        f(ms);
    } else if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

void feedLog(const std::string& line) {
    if (feedLogHook) feedLogHook(line);
}

// "ZZA:X" gives "ZZA"; a key without a colon comes back whole, since substr takes npos as "to the
// end".
std::string keyCode(const std::string& key) { return key.substr(0, key.find(':')); }

// Sleeps `steps` x 100 ms; false as soon as the feed stops or the loader is
// no longer current.
bool waitSteps(int steps, const std::atomic<bool>& stop, const std::function<bool()>& current) {
    for (int s = 0; s < steps; ++s) {
        // Checked before each sleep but not after the last one, so a true result may be up to 100
        // ms old and callers test stop and current again.
        if (stop || !current()) return false;
        sleepMs(100);
    }
    return true;
}

// Earliest tick at which a host's next request may start. Snapshots (index 0) and refreshes (index
// 1) queue apart, so a long run of refreshes doesn't delay a snapshot.
struct Spacing {
    std::mutex mu;
    std::map<std::string, int64_t> next[2];   // [refresh]
};
Spacing& spacing() {
    static Spacing* s = new Spacing;   // used by detached threads up to exit
    return *s;
}

// Snapshot hosts and the tick of each one's last request; read by the warm thread.
struct WarmUse {
    std::mutex mu;
    std::map<std::string, int64_t> lastUse;
};
WarmUse& warmUse() {
    static WarmUse* w = new WarmUse;  // the warm thread reads it until the process ends
    return *w;
}

// The due hosts are copied out under the lock and pinged after it is released, so snapWarmUsed
// doesn't wait for the network. Pings bypass snapGet and therefore don't count as use; otherwise a
// host pinged once would be kept warm for good.
void snapWarmLoop() {
    SnapPings pings;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(snapWarmSleepMs));
        std::vector<std::string> due;
        {
            WarmUse& w = warmUse();
            std::lock_guard lk(w.mu);
            due = pings.takeDue(w.lastUse, uptimeMs());
        }
        for (const std::string& host : due) {
            // A failed ping costs nothing: the next snapshot opens a connection anyway.
            runGuarded("прогрев снимков", [&] {
                httpFetch(L"GET", toWide(host), toWide(std::string(restPingPath(host))), std::string(), true);
            });
        }
    }
}

struct Stat {
    uint32_t count = 0;
    int64_t totalMs = 0;
    int64_t longestMs = 0;
};
struct Stats {
    std::mutex mu;
    std::map<std::string, Stat> byCode;
    // -1 until the first load is reported, which opens the period.
    int64_t periodStart = -1;
};
Stats& stats() {
    static Stats* s = new Stats;
    return *s;
}

struct FailTimes {
    std::mutex mu;
    std::map<std::string, int64_t> last;
};
FailTimes& failTimes() {
    static FailTimes* f = new FailTimes;
    return *f;
}

// Number of a tree node, NaN when it has none. Text is read again by readNum, and a range error
// keeps the value readNum left in d. A numeric node whose text doesn't read falls back to its
// parsed number, a string to NaN; true counts as 1, so the level [2,true] has quantity 1.
double valueOf(const J& v) {
    switch (v.kind) {
    case J::numKind: {
        if (v.text.empty()) return v.number;
        double d = NAN;
        NumRead r = readNum(v.text, d);
        return r.ok || r.why == numWhyRange ? d : v.number;
    }
    case J::strKind: {
        double d = NAN;
        NumRead r = readNum(v.text, d);
        return r.ok || r.why == numWhyRange ? d : NAN;
    }
    case J::boolKind: return v.flag ? 1 : 0;
    default: return NAN;
    }
}

}  // namespace

void setSnapClock(SnapClock c) {
    {
        // Released before the tables below are locked: snapGet, snapshotStats and snapshotFail
        // call nowMs, which takes hooksMu, while holding their own table's mutex, so nesting the
        // locks the other way round here could deadlock.
        std::lock_guard lk(hooksMu);
        clockNow = std::move(c);
    }
    // Request slots and failure times are readings of the clock just replaced;
    // kept, a slot far ahead on the old clock would hold a host's next request
    // back for as long on the new one.
    {
        Spacing& s = spacing();
        std::lock_guard lk(s.mu);
        s.next[0].clear();
        s.next[1].clear();
    }
    {
        FailTimes& f = failTimes();
        std::lock_guard lk(f.mu);
        f.last.clear();
    }
}

void setSnapFetch(SnapFetch f) {
    std::lock_guard lk(hooksMu);
    fetchNow = std::move(f);
}

std::string encodePath(std::string_view path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    // Unsigned, because a plain char may be negative: the test against 128 would then miss it. The
    // byte C3 becomes "%C3"; ASCII passes unchanged, so a "%20" already in the path isn't encoded
    // twice.
    for (unsigned char c : path) {
        if (c >= 128) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int64_t snapGapMs(std::string_view path) {
    // Looks at every "limit=" in the path, and one value above 100 is enough for the long gap. One
    // without digits counts for nothing.
    for (std::size_t at = path.find("limit="); at != std::string_view::npos; at = path.find("limit=", at + 1)) {
        std::size_t p = at + 6;
        long long v = 0;
        bool digits = false;
        while (p < path.size() && path[p] >= '0' && path[p] <= '9') {
            digits = true;
            // Capped at each digit so that a very long number can't overflow.
            v = std::min(v * 10 + (path[p] - '0'), 1'000'000'000LL);
            ++p;
        }
        if (digits && v > 100) return 150;
    }
    return 50;
}

// The slot is booked under the lock and waited for outside it, so threads asking together line up
// one behind another. With a gap of 150, two calls at tick 1000 start at 1000 and 1150 and leave
// 1300 for the next. The gap is that of the request being sent and holds back the one after it.
std::string snapGet(const std::string& host, const std::string& path, bool refresh) {
    const std::string encoded = encodePath(path);
    const int64_t gap = snapGapMs(path);
    int64_t start = 0;
    {
        Spacing& s = spacing();
        std::lock_guard lk(s.mu);
        const int64_t now = nowMs();
        auto& table = s.next[refresh ? 1 : 0];
        auto it = table.find(host);
        const int64_t next = it == table.end() ? 0 : it->second;
        start = now;
        if (now < next) {
            // A skipped refresh returns before the table is written, so it takes no slot and
            // doesn't lengthen the queue.
            if (refresh && next - now > refreshQueueMaxMs) {
                lastHttpStatus = -1;
                lastNetError.set("обновление пропущено — очередь");
                return {};
            }
            start = next;
        }
        table[host] = start + gap;
    }
    const int64_t waitMs = start - nowMs();
    if (waitMs > 0) sleepMs(waitMs);
    // Noted after the wait, close to the real request, and in uptimeMs, the clock the warm loop
    // compares with, even when nowMs is replaced.
    snapWarmUsed(host);
    SnapFetch f;
    {
        std::lock_guard lk(hooksMu);
        f = fetchNow;
    }
    if (f) return f(host, encoded, refresh);
    return httpFetch(L"GET", toWide(host), toWide(encoded), std::string(), refresh);
}

void snapWarmUsed(const std::string& host) {
    bool first = false;
    {
        WarmUse& w = warmUse();
        std::lock_guard lk(w.mu);
        // Hosts are never removed from the table, so just one caller finds it empty, and the warm
        // thread is started once.
        first = w.lastUse.empty();
        w.lastUse[host] = uptimeMs();
    }
    if (first) startDetached([] { runGuarded("прогрев снимков", snapWarmLoop); });
}

std::vector<std::string> SnapPings::takeDue(const std::map<std::string, int64_t>& requests, int64_t nowMs) {
    std::vector<std::string> due;
    for (const auto& [host, used] : requests) {
        // Age counts from the last snapshot request alone; pings don't extend it, so an unused
        // host drops out after 30 minutes.
        if (nowMs - used > snapWarmKeepMs - 1) continue;
        int64_t& ping = lastPing_[host];
        // The later of request and ping counts. Pinged at 25000 and requested at 35000, a host is
        // due at 60000, not at 50000. A host not pinged before has 0 here, which leaves the
        // request to decide.
        if (nowMs - std::max(used, ping) > snapWarmIdleMs - 1) {
            ping = nowMs;
            due.push_back(host);
        }
    }
    return due;
}

// Adds one load to its code's totals. No timer closes the period: the first load reported ten
// minutes or more after its start does, and is itself counted in the line. The line is built under
// the lock and logged after it.
void snapshotStats(const std::string& key, int64_t ms) {
    std::string line;
    {
        Stats& s = stats();
        std::lock_guard lk(s.mu);
        const int64_t now = nowMs();
        if (s.periodStart < 0) s.periodStart = now;
        Stat& st = s.byCode[keyCode(key)];
        ++st.count;
        st.totalMs += ms;
        st.longestMs = std::max(st.longestMs, ms);
        if (now - s.periodStart > snapStatsPeriodMs - 1) {
            line = "Загрузка стаканов за " + std::to_string((now - s.periodStart) / 60000) + " мин:";
            for (const auto& [code, v] : s.byCode) {
                char buf[256];
                std::snprintf(buf, sizeof buf, " %s — %d, в среднем %.1f с, дольше всех %.1f с;", code.c_str(),
                              static_cast<int>(v.count), v.totalMs / 1000.0 / v.count, v.longestMs / 1000.0);
                line += buf;
            }
            s.byCode.clear();
            s.periodStart = now;
        }
    }
    if (!line.empty()) feedLog(line);
}

void snapshotFail(const std::string& key, std::string_view reason) {
    {
        FailTimes& f = failTimes();
        std::lock_guard lk(f.mu);
        const int64_t now = nowMs();
        auto it = f.last.find(key);
        // One line per key per minute, whatever the reason. A suppressed failure doesn't move the
        // stored time, so with a line at 0 those up to 59999 are dropped and one at 60000 is
        // logged.
        if (it != f.last.end() && now - it->second < snapFailQuietMs) return;
        f.last[key] = now;
    }
    feedLog(key + ": снимок стакана не загружен — " + (reason.empty() ? std::string("пустой ответ") : std::string(reason)));
}

// Call it with neither feedMu nor the Market's mutex held, as it takes both itself. True means the
// first book was applied, even if the deep one after a quick seed never came. False comes after
// twelve failed attempts or once the loader is stopped or replaced.
bool bookSnapshot(Proto& proto, std::mutex& feedMu, Market& m, const std::atomic<bool>& stop,
                  const std::function<bool()>& current) {
    std::string key;
    {
        std::lock_guard lk(m.mu);
        key = m.info.key();
    }
    // Gives the stream up to 50 x 20 ms = 1 s to get ready, then asks for the snapshot regardless,
    // so a silent stream doesn't block loading.
    for (int round = 0; round < 50; ++round) {
        if (stop || !current()) break;
        {
            std::lock_guard lk(feedMu);
            if (proto.streamReady()) break;
        }
        sleepMs(20);
    }
    const SnapReq full = proto.snapshotUrl(m);
    const SnapReq quick = proto.quickUrl(m);
    const bool quickFirst = !quick.none();
    const SnapReq& req = quickFirst ? quick : full;

    // Taken after the wait for the stream: the reported load time covers slots, requests and retry
    // pauses, but not that wait.
    const int64_t t0 = nowMs();
    int fetchFails = 0;
    int unusable = 0;
    // The pause before a retry: doubling from 1 s after failed requests (at
    // least as long as the host's ban), short after a body that did not fit.
    const auto retryWait = [&](const SnapReq& r) {
        int steps = 0;
        if (fetchFails > 0) {
            // 1 s, 2 s, 4 s up to 32 s for the sixth failure in a row; the seventh would give 64 s
            // and is cut to 60 s. Beyond that the shift is skipped, so its count stays small.
            const int64_t base = fetchFails - 1 > 6 ? 60000 : std::min<int64_t>(1000LL << (fetchFails - 1), 60000);
            const int64_t wait = std::max(base, HostLimits::instance().pauseLeft(r.host) + 500);
            steps = static_cast<int>(wait / 100);
        } else {
            // 300 ms after each of the first three unfit bodies, 1 s from the fourth on.
            steps = unusable >= 4 ? 10 : 3;
        }
        return waitSteps(steps, stop, current);
    };
    for (int attempt = 0; !stop && current();) {
        if (attempt > 0 && !retryWait(req)) break;
        stampStage(m.stages.snapAsked);
        // Fetched without the feed mutex, so whoever needs that mutex isn't held up by a slow
        // host.
        const std::string body = snapGet(req.host, req.path, false);
        if (!body.empty()) stampStage(m.stages.snapAnswered);
        bool ok = false;
        {
            std::lock_guard lk(feedMu);
            // Under the feed mutex: a feed switched off meanwhile gets no book.
            if (stop || !current()) break;
            if (quickFirst) proto.snapshotBegin();
            if (!body.empty()) ok = proto.applySnapshot(body, m);
        }
        if (ok) {
            stampSeeded(m.stages);
            const int64_t elapsed = nowMs() - t0;
            snapshotStats(key, elapsed);
            if (elapsed > snapLogSlowMs) feedLog(key + ": стакан загружен за " + std::to_string(elapsed / 1000) + " с");
            if (quickFirst) {
                // The deep book is a snapshot of its own, not a refresh: a
                // refresh gives way to a queue at the host and is never
                // retried, which would leave the quick seed's depth for good.
                fetchFails = 0;
                unusable = 0;
                std::string deep;
                // Half a second between the quick seed and the deep request. If the loader is
                // stopped meanwhile, deep stays empty and only snapshotEnd below is left to do.
                if (waitSteps(5, stop, current)) {
                    for (int tries = 0; !stop && current();) {
                        deep = snapGet(full.host, full.path, false);
                        if (!deep.empty()) break;
                        ++fetchFails;
                        snapshotFail(key, lastNetError.view());
                        if (++tries >= snapAttemptsMax || !retryWait(full)) break;
                    }
                }
                // Held until the return, so refreshing is set, used and cleared within one lock
                // and others taking the mutex see it false. snapshotEnd runs here whether or not a
                // deep book arrived.
                std::lock_guard lk(feedMu);
                if (!deep.empty() && !stop && current()) {
                    proto.refreshing = true;
                    proto.applySnapshot(deep, m);
                    proto.refreshing = false;
                }
                proto.snapshotEnd();
            }
            return true;
        }
        if (!body.empty()) {
            ++unusable;
            // A body did arrive, so the doubling starts over; with fetchFails at 0, retryWait
            // picks the short pause.
            fetchFails = 0;
            snapshotFail(key, "снимок старше потока (или не разобран) — повтор");
        } else {
            ++fetchFails;
            snapshotFail(key, lastNetError.view());
        }
        if (++attempt >= snapAttemptsMax) break;
    }
    // A break out of the loop has already released the lock taken inside it, so locking again
    // can't deadlock. snapshotEnd is called on this path even when no quick request was used.
    std::lock_guard lk(feedMu);
    proto.snapshotEnd();
    return false;
}

// For an array, f runs once per element, even a malformed one: [3] gives price 3 with quantity
// NaN, and "bad" gives NaN for both. The scan returned then is a default one; only a raw side
// reports how its reading went.
LevelScan eachLevel(const J& levels, double factor, const std::function<void(double, double)>& f) {
    if (levels.kind == J::rawKind) {
        return levels.levels([&](double price, double qty) { f(price, qty * factor); });
    }
    LevelScan scan;
    for (std::size_t i = 0; i < levels.items.size(); ++i) {
        const J& e = levels.items[i];
        double price = NAN;
        double qty = NAN;
        if (e.kind == J::arrKind) {
            if (!e.items.empty()) price = valueOf(e.items[0]);
            if (e.items.size() >= 2) qty = valueOf(e.items[1]);
        }
        f(price, qty * factor);
    }
    return scan;
}

std::vector<BookLevel> bookLevels(const J& levels, double factor, LevelScan* scan) {
    std::vector<BookLevel> out;
    // Only a capacity guess, at 20 characters of raw text per level; a wrong guess costs memory or
    // a reallocation, not levels.
    out.reserve(levels.kind == J::rawKind ? levels.text.size() / 20 : levels.items.size());
    LevelScan s = eachLevel(levels, factor, [&out](double p, double q) { out.emplace_back(p, q); });
    if (scan) *scan = s;
    return out;
}

namespace {

bool nestedValue(std::string_view v) { return !v.empty() && (v[0] == '[' || v[0] == '{'); }

// Reads one side into its map. Finiteness is tested after the factor is applied, so a product that
// overflows fails too. Levels are put as they come, so on false the map may hold part of the side.
template <class Map>
bool bookSide(JFields& f, const BookShape& shape, double factor, Map& side) {
    bool finite = true;
    const auto put = [&side, &finite, factor](double p, double q) {
        q *= factor;
        finite = finite && std::isfinite(p) && std::isfinite(q);
        bookLevelPut(side, p, q);
    };
    const LevelScan scan = shape.keys ? f.levels(*shape.keys, put) : f.levels(put);
    return scan.ok && finite;
}

// Reads the members of one object. std::exchange marks a member as seen and returns the earlier
// mark, so a second "bids", "asks" or id fails at once. Both sides must be present, though nothing
// here requires them to hold levels.
bool bookMembers(JFields& f, const BookShape& shape, double factor, BookText& out) {
    bool seenId = false, seenBids = false, seenAsks = false;
    std::string_view key, value;
    while (f.nextKey(key)) {
        const bool bid = textIs(key, "bids");
        if (bid || textIs(key, "asks")) {
            if (std::exchange(bid ? seenBids : seenAsks, true)) return false;
            if (!(bid ? bookSide(f, shape, factor, out.bids) : bookSide(f, shape, factor, out.asks))) return false;
            continue;
        }
        if (key == shape.idKey) {
            if (std::exchange(seenId, true) || !f.integer(out.id)) return false;
            continue;
        }
        if (!f.value(value) || nestedValue(value)) return false;
    }
    return f.closed() && seenId && seenBids && seenAsks;
}

}  // namespace

// Clears out first, but a false result may leave it partly filled, so use it only on true. With a
// wrapper, plain members beside it are passed over, while a second wrapper, a missing one or a
// nested value elsewhere fails the body.
bool readBookText(std::string_view body, const BookShape& shape, double factor, BookText& out) {
    out.id = 0;
    out.bids.clear();
    out.asks.clear();
    JFields root(body);
    if (shape.wrapper.empty()) return bookMembers(root, shape, factor, out) && root.whole();
    bool seen = false;
    std::string_view key, value;
    while (root.nextKey(key)) {
        if (key == shape.wrapper) {
            if (seen) return false;
            seen = true;
            // The inner reader takes the wrapped object, and root goes on from it through resume;
            // skipping that would leave root unaware of what was read.
            JFields inner = root.object();
            if (!bookMembers(inner, shape, factor, out) || !root.resume(inner)) return false;
            continue;
        }
        if (!root.value(value) || nestedValue(value)) return false;
    }
    return seen && root.whole();
}

// The local mutex covers only finding or creating the record; its changing fields are for the
// record's own mu. Records are held by pointer and never erased, so the reference stays good for
// the life of the process. The name is filled before the reference is first handed out.
MarketLag& marketLag(int market) {
    static std::mutex mu;
    static auto* recs = new std::map<int, std::unique_ptr<MarketLag>>;
    std::lock_guard lk(mu);
    auto& rec = (*recs)[market];
    if (!rec) {
        rec = std::make_unique<MarketLag>();
        // A number outside the table still gets a record, with an empty name.
        if (market >= 0 && market < marketCount) {
            for (const wchar_t* c = marketTable[market].name; *c; ++c) {
                rec->name += *c > 127 ? '?' : static_cast<char>(*c);
            }
        }
    }
    return *rec;
}
