/*
 * Keeps the deals journal complete by reading own fills from the exchange into it, on two paths.
 * Due times gather in a per-key schedule; a throttled tick takes the elapsed ones and hands their
 * keys to a single detached thread, which runs one read step per key. The other path starts when a
 * position sync ends with a kept price: a separate thread runs the same step from the anchors,
 * then closes open deals if the reported position amounts to nothing. Clocks, rates and history go
 * through replaceable hooks.
 */
#include "features/deals/deals_sync.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "accounts/acc.h"
#include "accounts/live_acc.h"
#include "core/dates.h"
#include "core/day_log.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/mono_clock.h"
#include "core/symbols.h"
#include "core/thread_guard.h"
#include "features/deals/deals_journal.h"
#include "ladder/ladder_click.h"
#include "ladder/order_route.h"
#include "venues/venue.h"

namespace {

constexpr std::int64_t tickEveryMs = 1000;
constexpr std::int64_t noAnchorBackMs = 86400000;    // a key without an anchor: the last 24 hours
constexpr std::int64_t readBackMs = 82800000;        // a scheduled read goes back at most 23 hours
constexpr std::int64_t recentMs = 604800000;         // "Обновить": keys active in the last 7 days

// The schedule and the running flag of the scheduled reads. Made once and
// never destroyed: a sync thread may outlive any test's use of it.
struct SyncState {
    std::mutex mu;                                              // guards schedule
    std::map<std::string, std::vector<std::int64_t>> schedule;  // key -> due times (wall ms)
    std::atomic<bool> running{false};                           // a scheduled sync thread runs
    std::atomic<std::int64_t> lastRun{0};                       // tick ms of the step's last run; 0: none
    std::atomic<int> reconciling{0};                            // reconciliation threads running
};

SyncState& state() {
    static auto* s = new SyncState;
    return *s;
}

bool liveExistsNow() {
    const auto& h = dealsSyncHooks().liveExists;
    return h ? h() : liveAcc != nullptr;
}

bool readableNow(const SymbolInfo& si) {
    const auto& h = dealsSyncHooks().readable;
    if (h) return h(si);
    LiveAcc* a = liveAcc;
    return a && liveMarket(si.market) && a->pauseUntil(si.market) == 0;
}

std::vector<OwnFill> readHistory(const SymbolInfo& si, std::int64_t from) {
    const auto& h = dealsSyncHooks().history;
    if (h) return h(si, from);
    LiveAcc* a = liveAcc;
    if (!a) return {};
    // The shared handle keeps the connector alive for the read.
    const std::shared_ptr<Venue> v = a->venueShared(si.market);
    return fillsHistory(v.get(), si, from);
}

double rateOf(const std::string& key) {
    const auto& h = dealsSyncHooks().quoteRate;
    return h ? h(key) : dealsQuoteRate(key);
}

// With the journal's lock held: the time of the key's newest live fill, 0
// when it has none.
std::int64_t newestLiveLocked(const DealsJournal& j, const std::string& key) {
    const auto it = j.fills.find(key);
    if (it == j.fills.end()) return 0;
    // Walking from the back finds the newest fill first, which relies on the key's fills being
    // kept oldest first.
    for (auto f = it->second.rbegin(); f != it->second.rend(); ++f)
        if (!f->demo) return f->time;
    return 0;
}

// Returns a copy, so a worker can use the anchors for its whole run without holding the journal's
// lock, which the read step takes itself.
std::map<std::string, std::int64_t> anchorsOf(DealsJournal& j) {
    std::lock_guard<std::mutex> lock(j.mu);
    return j.anchors;
}

void noteThreadFailure(const std::exception& e) {
    DayLog::write(std::string("Сделки: поток сверки не запущен: ") + e.what(), true);
}

}  // namespace

// No mutex guards the hooks and worker threads call them, so replace them only while
// dealsSyncIdle() holds.
DealsSyncHooks& dealsSyncHooks() {
    static DealsSyncHooks h;
    return h;
}

std::int64_t dealsWallMs() {
    const auto& h = dealsSyncHooks().wallMs;
    return h ? h() : nowMs();
}

std::int64_t dealsTickMs() {
    const auto& h = dealsSyncHooks().tickMs;
    return h ? h() : static_cast<std::int64_t>(uptimeMs());
}

// The clock is read once, so all delays share one base: at t0 + 400, delays of 3000 and 15000 give
// t0 + 3400 and t0 + 15400. Times are appended to those already waiting, not merged.
void dealsSchedule(const std::string& key, std::initializer_list<std::int64_t> delaysMs) {
    const std::int64_t now = dealsWallMs();
    SyncState& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    std::vector<std::int64_t>& due = s.schedule[key];
    for (const std::int64_t d : delaysMs) due.push_back(now + d);
}

void dealsTick() {
    DealsJournal* j = dealsJournal;
    if (!j) return;
    SyncState& s = state();
    const std::int64_t t = dealsTickMs();
    const std::int64_t last = s.lastRun.load();
    // With the last run at 50000, a pass at 50999 returns and one at 51000 goes on. Zero skips the
    // test, which is how a caller forces the next pass to act.
    if (last != 0 && t - last < tickEveryMs) return;
    s.lastRun = t;
    j->save();
    // Leaves before the schedule is touched, so times that fall due during a running read stay
    // there for a later pass. The save above still happens, with or without a live account.
    if (!liveExistsNow() || s.running.load()) return;

    std::vector<std::string> due;
    {
        const std::int64_t now = dealsWallMs();
        std::lock_guard<std::mutex> lock(s.mu);
        for (auto it = s.schedule.begin(); it != s.schedule.end();) {
            std::vector<std::int64_t>& times = it->second;
            // Elapsed times of one key collapse into a single read: with t0 + 3400 and t0 + 15400
            // waiting, a pass at t0 + 3400 takes the first and keeps the second, while a first
            // pass at t0 + 15400 takes both and lists the key once.
            const auto kept = std::remove_if(times.begin(), times.end(), [now](std::int64_t at) { return at <= now; });
            if (kept != times.end()) due.push_back(it->first);
            times.erase(kept, times.end());
            it = times.empty() ? s.schedule.erase(it) : std::next(it);
        }
    }
    // The order matters: with nothing due the exchange is not reached, so the flag is not left set
    // without a thread to clear it.
    if (due.empty() || s.running.exchange(true)) return;
    std::map<std::string, std::int64_t> anchors = anchorsOf(*j);
    try {
        startDetached([j, due = std::move(due), anchors = std::move(anchors)] {
            runGuarded("Сделки: чтение истории", [&] {
                for (const std::string& key : due) dealsSyncStep(key, anchors, false);
                j->save();
            });
            state().running = false;
        });
    } catch (const std::exception& e) {
        // No thread exists to clear the flag, and left set it would stop every later tick from
        // starting a read.
        s.running = false;
        noteThreadFailure(e);
    }
}

void dealsSyncStep(const std::string& key, const std::map<std::string, std::int64_t>& anchors, bool reconcile) {
    DealsJournal* j = dealsJournal;
    if (!j) return;
    const SymbolInfo si = symbolByKey(key);
    // A key that resolves to no symbol, or a market that may not be read now, ends the step
    // without a request or a journal entry.
    if (si.symbol.empty() || !readableNow(si)) return;
    const std::int64_t now = dealsWallMs();
    const auto anchor = anchors.find(key);
    std::int64_t from = anchor != anchors.end() ? anchor->second : now - noAnchorBackMs;
    if (!reconcile) {
        // From just after the newest live fill already held, but never more
        // than 23 hours back (nor, as above, before the anchor).
        const std::int64_t a = now - readBackMs;
        // Stays 1 when the key has no live fill, so the 23-hour limit or the anchor decides.
        std::int64_t b = 1;
        {
            std::lock_guard<std::mutex> lock(j->mu);
            if (const std::int64_t d = newestLiveLocked(*j, key)) b = d + 1;
        }
        // The latest of the three bounds wins. With an anchor 10 days old, a fill 3 hours old
        // starts the read 1 ms after it, and a fill 2 days old starts it 23 hours back; an anchor
        // 1 hour old beats both.
        from = std::max(from, std::max(a, b));
    }
    // One rate, taken at the time of the read, converts the fees of all fills in it, whatever
    // their age.
    const double rate = rateOf(key);
    try {
        // Read whole before anything is added: a failed read adds nothing.
        const std::vector<OwnFill> got = readHistory(si, from);
        for (const OwnFill& o : got) {
            DealFill f;
            f.time = o.timeMs;
            f.buy = o.buy;
            f.price = o.price;
            f.qty = o.qty;
            f.fee = o.fee * rate;   // quote money read, dollars kept
            f.rate = rate;
            f.liquidation = o.forced;
            f.id = o.id;
            // Reads can overlap, since a reconciliation starts from the anchor again; a trade
            // already held with the same id is not stored twice.
            j->add(key, std::move(f));
        }
    } catch (const std::exception& e) {
        // Caught inside the step so that the caller's loop goes on to the next key.
        appJournal.add("Сделки " + key + ": " + e.what(), false, true, {});
    }
}

void dealsSyncRecent() {
    DealsJournal* j = dealsJournal;
    if (!j) return;
    const std::int64_t now = dealsWallMs();
    std::vector<std::string> keys;
    {
        std::lock_guard<std::mutex> lock(j->mu);
        // Only keys with an anchor are considered. The later of anchor and newest live fill must
        // be under 7 days old; exactly 7 days is not recent.
        for (const auto& [key, anchor] : j->anchors)
            if (now - std::max(newestLiveLocked(*j, key), anchor) < recentMs) keys.push_back(key);
    }
    // Scheduled after the journal's lock is released, so the two mutexes are not nested. A delay
    // of 0 is already due for the next pass that acts.
    for (const std::string& key : keys) dealsSchedule(key, {0});
}

void dealsSyncOnOpen() {
    dealsSyncRecent();
    state().lastRun = 0;
}

void dealsRefresh() {
    dealsSyncRecent();
    // Without this reset the tick below would return whenever the last pass was under a second
    // ago.
    state().lastRun = 0;
    dealsTick();
}

void dealsOnSynced(const SymbolInfo& si, double position) {
    if (!dealsJournal) return;
    const std::string key = si.key();
    double price = 0;
    {
        std::lock_guard<std::mutex> lock(pendingSyncPriceMu);
        const auto it = pendingSyncPrice.find(key);
        if (it == pendingSyncPrice.end()) return;
        price = it->second;
        // Taking the price out makes it serve one reconciliation; a later sync of the key without
        // a new price returns above.
        pendingSyncPrice.erase(it);
    }
    if (!(price > 0)) return;
    const double rate = rateOf(key);
    SyncState& s = state();
    // Counted before the thread starts, so dealsSyncIdle() cannot report idle between the start
    // and the thread's first work.
    ++s.reconciling;
    try {
        startDetached([si, key, position, price, rate] {
            runGuarded("Сделки: сверка", [&] { dealsCloseBySync(si, key, position, price, rate); });
            --state().reconciling;
        });
    } catch (const std::exception& e) {
        --s.reconciling;
        noteThreadFailure(e);
    }
}

void dealsCloseBySync(const SymbolInfo& si, const std::string& key, double position, double price, double rate) {
    DealsJournal* j = dealsJournal;
    if (!j) return;
    const std::map<std::string, std::int64_t> anchors = anchorsOf(*j);
    // Reading comes before closing so that fills the journal missed are included: two missed buys
    // of 1 become a long of 2, which is then closed whole. On spot this covers the coin's other
    // quotes too.
    for (const std::string& k : j->sameCoinKeys(key)) dealsSyncStep(k, anchors, true);

    // A futures short arrives as a negative position, so only the size is compared.
    const double b = std::fabs(position);
    bool none = !(b >= 1e-12);
    if (!none) {
        if (isSpotMarket(si.market))
            none = (si.minQty > 0 && b < si.minQty) || (dustQuoteOf && dustQuoteOf(si) > price * b);
        else
            none = si.step > 0 && b < si.step * 0.5;
    }
    if (none) {
        // The price is turned into dollars, as fees are: 120 at a rate of 2 closes at 240. The
        // journal may date the closing fill later than the clock, to keep it after the deal's last
        // leg.
        const int n = j->closeOpen(key, price * rate, dealsWallMs());
        if (n > 0)
            appJournal.add("Сделки " + key + ": закрыто сверкой — " + std::to_string(n) +
                               " (позиции на бирже нет, цена выхода — текущая)",
                           false, false, {});
    }
    // Saved even when nothing was closed, because the reads may have added fills.
    j->save();
}

std::vector<std::int64_t> dealsScheduled(const std::string& key) {
    SyncState& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    const auto it = s.schedule.find(key);
    return it == s.schedule.end() ? std::vector<std::int64_t>{} : it->second;
}

bool dealsSyncRunning() { return state().running.load(); }

bool dealsSyncIdle() {
    SyncState& s = state();
    return !s.running.load() && s.reconciling.load() == 0;
}

// Leaves the running flag and the thread count alone, as they belong to threads that may still be
// working; wait for dealsSyncIdle() first.
void dealsSyncReset() {
    SyncState& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.schedule.clear();
    }
    s.lastRun = 0;
}
