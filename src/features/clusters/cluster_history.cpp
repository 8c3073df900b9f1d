/*
 * Fills ladder panels with past cluster data and rebuilds their bars. A step first walks the panel
 * registry and starts loads for the time ranges ladders still lack, then takes finished results
 * from a mutex-guarded list and adds them to the panels' minute maps. clsState follows a panel
 * through this: 0 idle or waiting for a retry, 1 loading, 2 filled, 3 given up. The trim joins the
 * minute map with the store's minutes without counting a minute twice.
 */
#include "features/clusters/cluster_history.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/dates.h"
#include "core/market.h"
#include "core/thread_guard.h"
#include "features/clusters/cls_day_cache.h"
#include "features/clusters/cls_store.h"
#include "ladder/ladder_hash.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "net/proxies.h"
#include "settings/lad_cfg.h"

namespace {

constexpr std::int64_t minuteMs = 60000;
using Bars = std::map<std::int64_t, std::map<double, ClusterCell>>;

// The floor of one minute keeps the result above zero, since callers divide by it.
std::int64_t barMsOf(const Panel& p) { return static_cast<std::int64_t>(std::max(1, p.clusterMinutes)) * minuteMs; }

SymbolInfo infoOf(Market& m) {
    std::lock_guard lock(m.mu);
    return m.info;
}

// Adds to what the price already has, so calling it twice for the same minute doubles the amounts.
// Prices match only as exactly equal doubles.
void addCell(std::map<double, ClusterCell>& bar, double price, double buy, double sell) {
    ClusterCell& c = bar[price];
    c.buyUsd += buy;
    c.sellUsd += sell;
}

// The store's minutes of [first, end) that the panel's minute map does not
// hold, summed into the bars: whole bar chunks of a day file where the map
// reaches none of their minutes, minute by minute elsewhere; then the live
// minutes the files do not have.
void addStoreBars(Panel& p, Bars& bars, std::uint32_t first, std::uint32_t end) {
    ClsStore& s = clsStore();
    const std::string folder = s.folder();
    const std::int64_t barMs = barMsOf(p);
    // A chunk that ends at or before this time cannot contain a minute of the panel. With an empty
    // map the limit is the largest value, so it rules out no chunk.
    const std::int64_t ownFrom = p.clusters.empty() ? INT64_MAX : p.clusters.begin()->first;
    const auto own = [&](std::uint32_t minute) {
        return p.clusters.count(static_cast<std::int64_t>(minute) * minuteMs) != 0;
    };
    std::map<std::uint32_t, std::shared_ptr<const ClsDay>> days;
    // The product is taken in 64 bits so that it cannot wrap. For first 1430 and end 1450 the loop
    // visits days 0 and 1.
    for (std::uint32_t day = first / clsDayMinutes; static_cast<std::uint64_t>(day) * clsDayMinutes < end; ++day) {
        if (folder.empty()) break;
        const std::wstring path = clsDayPath(folder, clsDayName(day), p.key);
        const ClsDayView view = clsDay(path, day, barMs);
        const std::shared_ptr<const ClsDay>& d = view.day;
        // A day skipped here stays out of `days`, so its live minutes are still added below and
        // nothing is marked as on disk.
        if (!d || !view.chunks) continue;
        days[day] = d;
        ClsDayEntries entries(path, d);
        for (const ClsChunk& c : *view.chunks) {
            const bool whole = c.firstMinute >= first && c.endMinute <= end &&
                               static_cast<std::int64_t>(c.endMinute) * minuteMs <= ownFrom;
            if (whole) {
                auto& bar = bars[c.barStartMs];
                for (const auto& [price, v] : c.cells) addCell(bar, price, v[0], v[1]);
                continue;
            }
            // Clips the chunk to the range: minutes 100 to 105 with first 102 leave 102, 103 and
            // 104, and those the panel holds are then passed over.
            const std::uint32_t lo = std::max(first, c.firstMinute), hi = std::min(end, c.endMinute);
            if (lo >= hi) continue;
            for (const ClsDay::Minute& m : d->minutes) {
                if (m.minute < lo || m.minute >= hi || own(m.minute)) continue;
                auto& bar = bars[c.barStartMs];   // a minute read makes its bar, an empty one too
                entries.forEach(m, [&](double price, float buy, float sell) { addCell(bar, price, buy, sell); });
            }
        }
    }
    // Taken only after the day files are read, so that work does not run under this lock.
    std::lock_guard lock(s.mu);
    // What was read whole counts as on disk, as a range read marks it.
    for (const auto& [day, d] : days) {
        s.onDisk[p.key][day] |= d->present;
        s.indexedDays[p.key].insert(clsDayName(day));
    }
    for (auto* source : {&s.live, &s.flushing}) {
        const auto it = source->find(p.key);
        if (it == source->end()) continue;
        for (auto m = it->second.lower_bound(first); m != it->second.end() && m->first < end; ++m) {
            // A minute found in a day file wins over its live copy, else it would count twice.
            // Minute 1500 is looked up as day 1, bit 60.
            const auto d = days.find(m->first / clsDayMinutes);
            if ((d != days.end() && d->second->present.test(m->first % clsDayMinutes)) || own(m->first)) continue;
            const std::int64_t ms = static_cast<std::int64_t>(m->first) * minuteMs;
            auto& bar = bars[ms - ms % barMs];
            for (const auto& [price, c] : m->second) addCell(bar, price, c[0], c[1]);
        }
    }
}

bool fromServerOf(Exch m) {
    std::lock_guard lock(proxyListMutex);
    const auto it = serverRoutes.find(m);
    return it != serverRoutes.end() && it->second.clusters;
}

// The clock is read once, so scheduling and merging in one step work with the same time.
ClsHistoryEnv programEnv() {
    ClsHistoryEnv env;
    env.nowMs = nowMs();
    env.startLoad = [](ClsHistoryJob job) {
        // The closure owns the job, as the thread may outlive this call; `mutable` lets it move
        // the job out.
        startDetached([job = std::move(job)]() mutable { clusterHistoryLoad(std::move(job)); });
    };
    env.startRecord = [](const std::string& key, ClsMinutes minutes) {
        startDetached([key, minutes = std::move(minutes)] {
            runGuarded("запись истории кластеров", [&] { clsRecord(key, minutes); });
        });
    };
    env.fromServer = fromServerOf;
    return env;
}

// Chooses a panel's range in one of three ways: a fresh start for a new symbol, the stored range
// when a retry is due, or the older part missing after the window has grown.
void schedule(const ClsHistoryEnv& env) {
    const bool storeOn = clsStore().on.load();
    const std::int64_t now = env.nowMs;
    for (auto& [id, pp] : panelRegistry) {
        if (!pp) continue;
        Panel& p = *pp;
        // A load running for the symbol shown waits; one for a symbol the
        // panel left is dropped when it comes, and the new symbol starts over
        // (else the panel would wait for it for ever).
        if (p.kind != ladderPanel || !p.market || p.retro || (p.clsState == 1 && p.clsKey == p.key)) continue;
        if (p.market->state.load() != 1) continue;
        const SymbolInfo info = infoOf(*p.market);
        if (!(info.tick > 0) || !displaySettings(info).clHist) continue;
        // The limit is shared by the panels, so the walk stops here. This comes before any change
        // to the panel, which therefore gets its full fresh start in a later step.
        if (clsInFlight.load() >= clsMaxLoads) return;
        const std::int64_t barMs = barMsOf(p);
        const bool server = env.fromServer && env.fromServer(info.market);
        const int back = clsBackBars(p.clusterMinutes, server);
        const std::int64_t window = clsWindowMs(p.clusterMinutes);
        std::int64_t from = 0, to = 0;
        if (p.clsKey != p.key) {
            p.clsKey = p.key;
            p.clsSince = now;
            p.clusters.clear();
            p.clusterBars.clear();
            p.clsLoaded.clear();
            p.clsLastTrade = p.clsSince - 1;
            p.clsRetryAt = 0;
            p.clsState = 0;
            p.clsRetries = 0;
            p.clsFrom = now;
            // With 5-minute bars, four bars back and the time 12:03, the load starts at 11:40;
            // long bars are cut at the 5-day limit.
            from = std::max(barMs * (now / barMs - back), now - clsMaxWindowMs);
            to = now;
            if (storeOn) {
                const ClsMinutes read = clsLoadRange(p.key, static_cast<std::uint32_t>(from / minuteMs),
                                                     static_cast<std::uint32_t>(now / minuteMs + 1));
                for (const auto& [m, prices] : read) {
                    const std::int64_t ms = static_cast<std::int64_t>(m) * minuteMs;
                    // The mark makes the merge skip this minute when the load brings it again,
                    // which would double its amounts.
                    p.clsLoaded.insert(ms);
                    auto& minute = p.clusters[ms];
                    for (const auto& [price, c] : prices) addCell(minute, price, c[0], c[1]);
                }
                if (!read.empty()) clusterTrim(p, now);
            }
        } else if (p.clsRetryAt != 0 && p.clsRetryAt <= now) {
            from = p.clsRetryFrom;
            to = p.clsRetryTo;
            p.clsRetryAt = 0;
        } else if (p.clsRetryAt != 0) {
            continue;
        } else {
            // Switching from 5 to 60-minute bars after a start at 12:03 moves the wanted beginning
            // from 11:40 to 08:00, and only 08:00 to 11:40 is loaded. A gap of a minute or less is
            // ignored.
            from = std::max({barMs * (p.clsSince / barMs - back), p.clsSince - clsMaxWindowMs, now - window});
            if (from >= p.clsFrom - minuteMs) continue;
            p.clsRetries = 0;
            to = p.clsFrom;
        }
        p.clsRetryFrom = from;
        p.clsRetryTo = to;
        p.clsState = 1;
        // Lowered at the start of the load, not at its end, so a range given up after its retries
        // is not requested again at once.
        p.clsFrom = std::min(from, p.clsFrom);
        ClsHistoryJob job;
        job.symbol = info;
        job.panelId = p.id;
        job.panelKey = p.key;
        job.startMs = from;
        job.endMs = to;
        job.serverFirst = server;
        clsInFlight.fetch_add(1);
        try {
            if (env.startLoad) env.startLoad(std::move(job));
        } catch (...) {
            // No thread: no result will come; the load waits for its retry.
            clsInFlight.fetch_sub(1);
            // The retry reuses the range stored above, and this failure does not raise clsRetries.
            p.clsState = 0;
            p.clsRetryAt = now + clsRetryDelaysMs[0];
        }
    }
}

void merge(const ClsHistoryEnv& env) {
    std::vector<ClsHistoryResult> done;
    {
        std::lock_guard lock(clsResultsMu);
        // Swapping empties the shared list in one short lock, so a result is handled once and the
        // merging runs without the mutex.
        done.swap(clsResults);
    }
    const bool storeOn = clsStore().on.load();
    for (ClsHistoryResult& r : done) {
        Panel* p = panelOf(r.panelId);
        if (!p || p->clsKey != r.panelKey) continue;   // closed, or another symbol since
        ClsMinutes record;
        if (!r.minutes.empty() || !r.trades.empty()) {
            p->clsState = 2;
            p->clsRetries = 0;
            p->clsRetryAt = 0;
        }
        if (!r.minutes.empty()) {
            for (const auto& [m, prices] : r.minutes) {
                const std::int64_t ms = static_cast<std::int64_t>(m) * minuteMs;
                // A minute is dropped if any part of it reaches clsSince: for 12:03:20 minute
                // 12:03 goes and 12:02 stays. Single trades below are cut at the exact time
                // instead.
                if (ms + minuteMs - 1 >= p->clsSince || p->clsLoaded.count(ms)) continue;
                auto& minute = p->clusters[ms];
                for (const auto& [price, c] : prices) addCell(minute, price, c[0], c[1]);
                if (storeOn) record.emplace(m, prices);
            }
        } else if (!r.trades.empty()) {
            double rate = 1.0;
            if (p->market) {
                const double q = quoteUsdRate(infoOf(*p->market));
                if (std::isfinite(q) && q > 0) rate = q;
            }
            for (const Trade& t : r.trades) {
                const std::int64_t at = t.timeMs > 0 ? t.timeMs : t.recvMs;
                if (at >= p->clsSince || p->clsLoaded.count(at / minuteMs * minuteMs)) continue;
                p->addClusterTrade(t, rate);
                // The checks also protect the casts below, since a negative time would wrap to a
                // huge minute. A buy of 0.5 at 100 with rate 1 adds 50 to slot 0.
                if (storeOn && std::isfinite(t.price) && t.price > 0 && std::isfinite(t.qty) && t.qty > 0 && at >= 0)
                    record[static_cast<std::uint32_t>(at / minuteMs)][t.price][t.buy ? 0 : 1] +=
                        static_cast<float>(t.price * t.qty * rate);
            }
        } else {
            // Empty results wait 5, 15 and 60 seconds in turn; the fourth gives up, which also
            // keeps the index inside the three delays.
            if (p->clsRetries > 2) {
                p->clsState = 3;
                p->clsRetryAt = 0;
            } else {
                p->clsState = 0;
                p->clsRetryAt = env.nowMs + clsRetryDelaysMs[p->clsRetries];
                ++p->clsRetries;
            }
            continue;
        }
        if (!record.empty() && env.startRecord) {
            try {
                env.startRecord(p->key, std::move(record));
            } catch (...) {
                // No thread: the history stays in the panel only.
            }
        }
        clusterTrim(*p, env.nowMs);
    }
}

}  // namespace

std::int64_t clsWindowMs(std::int32_t barMinutes) {
    // A bar minute contributes 24 × 60000 ms. So 5-minute bars give 2 hours, raised to 6;
    // 60-minute bars give 24 hours; 1440-minute bars give 24 days, cut to 5.
    const std::int64_t bar = std::max(1, barMinutes);
    return std::clamp<std::int64_t>(bar * 1440000, clsMinWindowMs, clsMaxWindowMs);
}

int clsBackBars(std::int32_t barMinutes, bool fromServer) { return fromServer || std::max(1, barMinutes) < 1440 ? 4 : 1; }

void clusterHistory() { clusterHistory(programEnv()); }

void clusterHistory(const ClsHistoryEnv& env) {
    // Must come before the merge: once a panel is switched to a new symbol here, results for the
    // old one no longer match its clsKey and are dropped.
    schedule(env);
    merge(env);
}

void clusterTrim(Panel& p) { clusterTrim(p, nowMs()); }

void clusterTrim(Panel& p, std::int64_t wallMs) {
    const std::int64_t barMs = barMsOf(p);
    std::int64_t now = wallMs;
    if (p.retro && ladderHashHooks().replayClockMs) now = ladderHashHooks().replayClockMs(p);
    const std::int64_t start = now - clsWindowMs(p.clusterMinutes);
    p.clusters.erase(p.clusters.begin(), p.clusters.lower_bound(start));
    // Records that data before the window is gone, so the scheduler sees the gap if the window
    // grows later.
    p.clsFrom = std::max(p.clsFrom, start);
    const bool store = clsStore().on.load() && !p.retro && p.market;
    Bars bars;
    // A negative start would wrap in the unsigned minute.
    if (store && start >= 0)
        addStoreBars(p, bars, static_cast<std::uint32_t>(start / minuteMs),
                     static_cast<std::uint32_t>(now / minuteMs + 1));
    // These minutes were left out of the store's sums, so adding them on top counts them once.
    for (const auto& [ms, prices] : p.clusters) {
        auto& bar = bars[ms - ms % barMs];
        for (const auto& [price, c] : prices) addCell(bar, price, c.buyUsd, c.sellUsd);
    }
    p.clusterBars.clear();
    for (auto& [startMs, cells] : bars) p.clusterBars.push_back({startMs, std::move(cells)});
    // The map is ordered by time, so the oldest bars go. Six hours of 5-minute bars make about 72,
    // of which the last 24 remain.
    if (p.clusterBars.size() > 24)
        p.clusterBars.erase(p.clusterBars.begin(),
                            p.clusterBars.begin() + static_cast<std::ptrdiff_t>(p.clusterBars.size() - 24));
    // With the store on, the panel keeps only the newest bar's minutes; the next trim takes older
    // ones from the store.
    if (store && !p.clusterBars.empty())
        p.clusters.erase(p.clusters.begin(), p.clusters.lower_bound(p.clusterBars.back().startMs));
    ++p.clusterVersion;
}
