#include "ladder/pos_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "accounts/acc.h"
#include "accounts/live_acc.h"
#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/market.h"
#include "core/mono_clock.h"
#include "core/thread_guard.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "marketdata/exchange_helpers.h"
#include "net/clock.h"
#include "settings/text_lines.h"
#include "venues/venue.h"

std::function<bool(const std::string& key, double dustUsd, double& qty, double& usdPrice)> dealsOpenCostHook;
std::function<std::int64_t(const std::string& key)> dealsLatestHook;
std::function<std::int64_t()> posViewClock;
std::map<std::string, double> spotShownEntry;

namespace {

constexpr std::int64_t viewCacheMs = 14;
constexpr std::int64_t otherQuoteCacheMs = 1000;
constexpr std::int64_t estimateEveryMs = 4999;     // a coin's estimate starts more than this apart
constexpr std::int64_t retrySoonMs = 15'000;
constexpr std::int64_t retryLateMs = 300'000;
constexpr int soonRetries = 9;                      // failures below this retry soon
constexpr std::int64_t fillsNearMs = 259'200'000;   // 3 days of own fills
constexpr std::int64_t fillsFarMs = 2'592'000'000;  // 30 days

std::int64_t tickNow() { return posViewClock ? posViewClock() : uptimeMs(); }

std::mutex entriesMu;   // guards the pointer only
std::shared_ptr<SpotEntries> entriesNow = std::make_shared<SpotEntries>();

std::wstring filePath() { return dataDir() + L"\\spot_entry.txt"; }

std::string num15(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.15g", v);
    return b;
}

// With st.mu held.
void loadLocked(SpotEntries& st) {
    if (st.loaded) return;
    st.loaded = true;
    const FileHead f = loadStateFile(filePath());
    const auto lines = textLines(f.text);
    std::vector<std::size_t> bad;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        LineWords w(lines[n]);
        std::string_view key;
        while (w.next(key)) {
            double qty = 0, entry = 0;
            if (!nextDouble(w, qty) || !nextDouble(w, entry) || !(qty > 0) || !(entry > 0)) {
                bad.push_back(n + 1);
                break;
            }
            st.saved[std::string(key)] = {qty, entry};
        }
    }
    for (std::size_t n : bad)
        DayLog::write("spot_entry.txt: строка " + std::to_string(n) + " не прочитана (неверное значение) — пропущена",
                      true);
    if (!bad.empty()) keepAsideBeforeWrite(filePath(), "строки пропущены");
}

// With st.mu held; the writer thread takes the disk (temporary file, flush,
// rename over).
void saveLocked(const SpotEntries& st) {
    std::string text;
    for (const auto& [key, e] : st.saved) text += key + "\t" + num15(e.qty) + "\t" + num15(e.entry) + "\n";
    queueFileWrite(filePath(), std::move(text));
}

double bestBid(Market& m) {
    std::lock_guard<std::mutex> lock(m.mu);
    return m.bids.empty() ? NAN : m.bids.begin()->first;
}

struct SpotJob {
    SymbolInfo s;
    double qty = 0;       // the holding S
    double bid = NAN;     // best bid at the request P0
    double dustUsd = 0;
};

struct Estimate {
    double entry = NAN;
    bool retry = false;
};

// The estimate proper, on its own thread. The account is touched only under
// its life's lock; the connector is held through its own handle, so the
// exchange request runs with no lock held.
Estimate estimateBody(LiveAcc* acc, const std::shared_ptr<LiveAcc::Life>& life, const SpotJob& job) {
    const SymbolInfo& s = job.s;
    const double S = job.qty;
    double dustQty = 0;
    if (isSpotMarket(s.market) && dustQuoteOf) {
        const double d = dustQuoteOf(s);
        if (d > 0 && s.lastPrice > 0) dustQty = d / s.lastPrice;
    }
    bool paused = false;
    std::int64_t nowMs = 0;
    {
        std::lock_guard<std::mutex> hold(life->m);
        if (!life->alive) return {NAN, false};
        nowMs = acc->nowMs();
        std::lock_guard<std::recursive_mutex> lock(acc->mu);
        const auto p = acc->pauseByExch.find(s.market);
        paused = p != acc->pauseByExch.end() && p->second > nowMs;
    }
    auto fromFills = [&](std::int64_t backMs) {
        std::shared_ptr<Venue> v;
        {
            std::lock_guard<std::mutex> hold(life->m);
            if (!life->alive) throw LiveError("счёт закрыт");
            v = acc->venueShared(s.market);
        }
        const std::vector<OwnFill> rows = fillsHistory(v.get(), s, nowMs - backMs);
        return entryFromFills(rows.data(), rows.data() + rows.size(), S, dustQty);
    };
    const double rate = quoteUsdRate(s);
    double openQty = 0, usdPrice = 0;
    const bool journal = dealsOpenCostHook && dealsOpenCostHook(s.key(), job.dustUsd, openQty, usdPrice);
    if (!journal) {
        if (paused) return {NAN, true};
        return {fromFills(fillsNearMs), false};
    }
    const double a = usdPrice / rate;
    if (std::max({s.step, s.minQty, dustQty}) >= S - openQty) return {a, false};
    if (paused) return {NAN, true};
    double y = fromFills(fillsNearMs);
    if (!(std::isfinite(y) && y > 0)) y = fromFills(fillsFarMs);
    if (!(std::isfinite(y) && y > 0)) y = job.bid;
    if (!(std::isfinite(y) && y > 0)) return {NAN, false};
    return {(openQty * a + y * (S - openQty)) / S, false};
}

// An exchange error, a refused request or a failing hook: tried again later.
Estimate estimate(LiveAcc* acc, const std::shared_ptr<LiveAcc::Life>& life, const SpotJob& job) {
    const SymbolInfo& s = job.s;
    try {
        return estimateBody(acc, life, job);
    } catch (const std::exception& e) {
        DayLog::write(s.key() + ": цена входа по сделкам не найдена — " + e.what(), false);
        return {NAN, true};
    } catch (...) {
        DayLog::write(s.key() + ": цена входа по сделкам не найдена", false);
        return {NAN, true};
    }
}

void finish(SpotEntries& st, const std::string& key, const Estimate& r) {
    const bool found = std::isfinite(r.entry) && r.entry > 0;
    std::lock_guard<std::mutex> lock(st.mu);
    st.results[key] = found ? r.entry : -1;
    if (found) {
        st.failures[key] = 0;
    } else if (r.retry) {
        const int n = ++st.failures[key];
        st.retryAt[key] = tickNow() + (n < soonRetries ? retrySoonMs : retryLateMs);
    }
}

void startEstimate(std::shared_ptr<SpotEntries> st, SpotJob job) {
    LiveAcc* acc = liveAcc;
    std::shared_ptr<LiveAcc::Life> life = acc->life;
    try {
        startDetached([st = std::move(st), acc, life = std::move(life), job = std::move(job)] {
            runGuarded("цена входа спота", [&] { finish(*st, job.s.key(), estimate(acc, life, job)); });
        });
    } catch (const std::exception& e) {
        // No thread: the next view after the 5 s starts one again.
        DayLog::write(job.s.key() + ": цена входа спота не запущена — " + e.what(), true);
    }
}

struct OtherQuote {
    std::int64_t at = 0;
    double entry = NAN;
};
std::map<std::string, OtherQuote> otherQuoteCache;   // UI thread only

}  // namespace

std::shared_ptr<SpotEntries> spotEntries() {
    std::lock_guard<std::mutex> lock(entriesMu);
    return entriesNow;
}

void spotEntriesRestart() {
    std::lock_guard<std::mutex> lock(entriesMu);
    entriesNow = std::make_shared<SpotEntries>();
    spotShownEntry.clear();
    otherQuoteCache.clear();
}

void spotEntryLoad() {
    const auto st = spotEntries();
    std::lock_guard<std::mutex> lock(st->mu);
    loadLocked(*st);
}

void spotEntrySave() {
    const auto st = spotEntries();
    std::lock_guard<std::mutex> lock(st->mu);
    saveLocked(*st);
}

void spotEntryReset(const std::string& key) {
    spotShownEntry.erase(key);
    const auto st = spotEntries();
    std::lock_guard<std::mutex> lock(st->mu);
    st->settled.erase(key);
    st->results.erase(key);
    loadLocked(*st);
    if (st->saved.erase(key)) saveLocked(*st);
}

double spotEntryOf(const std::string& key) {
    const auto st = spotEntries();
    std::lock_guard<std::mutex> lock(st->mu);
    loadLocked(*st);
    const auto it = st->saved.find(key);
    return it == st->saved.end() ? 0.0 : it->second.entry;
}

AccPos posView(Panel& panel) {
    if (!panel.market) return AccPos{};
    Market& m = *panel.market;
    SymbolInfo s;
    {
        std::lock_guard<std::mutex> lock(m.mu);
        s = m.info;
    }
    if (s.replay == 0 && panel.retro) s.replay = panel.id;
    AccPos pos = servingAccount(s).position(s);
    if (s.replay != 0) return pos;
    const double bid = bestBid(m);
    if (isDust(s, pos.qty, bid)) {
        pos.qty = 0;
        pos.entry = NAN;
    }
    if (!isSpotMarket(s.market) || !liveMarket(s.market)) return pos;
    // Not read yet (after start, or the connector was dropped): its zero is
    // no sale, and must not erase the entry of a holding kept over a restart.
    if (!pos.valid) return pos;

    const std::string key = s.key();
    const double e = std::fabs(pos.qty);
    const double half = s.step / 2;
    if (!std::isfinite(e)) return pos;
    const auto st = spotEntries();
    if (e < half) {
        spotShownEntry.erase(key);
        std::lock_guard<std::mutex> lock(st->mu);
        st->settled.erase(key);
        loadLocked(*st);
        if (st->saved.erase(key)) saveLocked(*st);
        pos.entry = NAN;
        return pos;
    }

    // The journal's own lock is never taken under the spot-entry mutex.
    const std::int64_t latest = dealsLatestHook ? dealsLatestHook(key) : 0;
    const std::int64_t now = tickNow();
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(st->mu);
        loadLocked(*st);
        if (const auto r = st->results.find(key); r != st->results.end()) {
            if (r->second > 0) {
                spotShownEntry[key] = r->second;
                st->saved[key] = {st->qtyAt[key], r->second};
                saveLocked(*st);
            }
            st->results.erase(r);
        }
        if (!st->settled.count(key) && !spotShownEntry.count(key)) {
            const auto sv = st->saved.find(key);
            if (sv != st->saved.end() && std::fabs(sv->second.qty - e) <= half) {
                spotShownEntry[key] = sv->second.entry;
                st->qtyAt[key] = sv->second.qty;
                st->settled.insert(key);
            }
        }
        if (const auto f = st->qtyAt.find(key); f != st->qtyAt.end() && std::fabs(f->second - e) > half) {
            const auto shown = spotShownEntry.find(key);
            if (e < f->second && shown != spotShownEntry.end()) {
                // Part of the holding was sold: what is left keeps its entry.
                f->second = e;
                st->saved[key] = {e, shown->second};
                saveLocked(*st);
            } else {
                st->settled.erase(key);
            }
        }
        if (const auto r = st->retryAt.find(key); r != st->retryAt.end() && now >= r->second) {
            st->retryAt.erase(r);
            st->settled.erase(key);
        }
        if (st->settled.count(key)) {
            const auto a = st->anchorAt.find(key);
            if (a != st->anchorAt.end() && a->second < latest) st->settled.erase(key);   // a newer deal
        }
        const auto last = st->startAt.find(key);
        if (!st->settled.count(key) && liveAcc && (last == st->startAt.end() || now - last->second > estimateEveryMs)) {
            st->startAt[key] = now;
            st->qtyAt[key] = e;
            st->settled.insert(key);
            st->anchorAt[key] = latest;
            start = true;
        }
    }
    if (start) startEstimate(st, SpotJob{s, e, bid, dustThreshold(s)});

    if (const auto it = spotShownEntry.find(key); it != spotShownEntry.end()) {
        pos.entry = it->second;
    } else {
        // Until the estimate arrives the ladder shows the bid.
        pos.entry = bestBid(m);
        if (pos.entry > 0) spotShownEntry[key] = pos.entry;
    }
    return pos;
}

AccPos posViewCached(Panel& panel) {
    const std::int64_t now = tickNow();
    if (panel.posAt == 0 || now < panel.posAt || now - panel.posAt > viewCacheMs) {
        if (panel.market) {
            // As the orders cache: the last view stays while a feed holds the
            // market's mutex, so the paint hash never waits for it.
            std::unique_lock<std::mutex> busy(panel.market->mu, std::try_to_lock);
            if (!busy.owns_lock()) return panel.posCache;
        }
        panel.posCache = posView(panel);
        panel.posAt = now;
    }
    return panel.posCache;
}

double otherQuoteEntry(const SymbolInfo& s) {
    const std::string key = s.key();
    const std::int64_t now = tickNow();
    if (const auto it = otherQuoteCache.find(key);
        it != otherQuoteCache.end() && now >= it->second.at && now - it->second.at < otherQuoteCacheMs)
        return it->second.entry;
    OtherQuote& slot = otherQuoteCache[key];
    slot = {now, NAN};
    if (!isSpotMarket(s.market)) return NAN;
    std::vector<SymbolInfo> others;
    {
        SymbolCatalogue& c = symbolCatalogue();
        std::lock_guard<std::mutex> lock(c.mu);
        for (const SymbolInfo& r : c.rows)
            if (r.market == s.market && r.base == s.base && r.quote != s.quote) others.push_back(r);
    }
    for (const SymbolInfo& o : others) {
        const AccPos p = servingAccount(o).position(o);
        if (std::isfinite(p.entry) && p.entry > 0 && std::fabs(p.qty) >= o.step / 2) {
            slot.entry = p.entry * quoteUsdRate(o) / quoteUsdRate(s);
            return slot.entry;
        }
    }
    return NAN;
}
