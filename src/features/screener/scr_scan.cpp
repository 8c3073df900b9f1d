/*
 * Finds instruments whose price moved enough within a template's window and keeps the live signals
 * up to date. There are two scans: one walks the trade events not yet seen, the other compares the
 * newest polled sample of each instrument with an older one. Both take their reference price from
 * scrWindowRef, filter by the template, pass hits to recordHit and drop expired signals at the
 * end. They return just the keys that are new, and hold the store's lock throughout because the
 * references point into its histories.
 */
#include "features/screener/scr_scan.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::int64_t refSlackMs = 30000;    // how far before the window a reference may lie
constexpr std::int64_t tickerFreshMs = 60000; // a polled instrument older than this is not scanned

// An empty set of quotes lets every quote through.
bool quoteAllowed(const ScrTemplate& t, const SymbolInfo& s) { return t.quotes.empty() || t.quotes.count(s.quote); }

// One hit of a key: a new signal when the map has none or only an expired one.
void recordHit(const ScrTemplate& t, std::int64_t nowMs, const std::string& key, const ScanStore::Sym& sym,
               double changePct, double volumeUsd, std::int64_t delayMs, ScrSignals& signals,
               std::vector<std::string>& fresh) {
    auto it = signals.find(key);
    // A signal is still alive in the very millisecond it expires; dropExpired uses the same
    // comparison.
    const bool isNew = it == signals.end() || it->second.expiresMs < nowMs;
    if (isNew) {
        fresh.push_back(key);
        // A signal that appears anew starts over, its tone included.
        ScrSignal s;
        s.firstSeenMs = nowMs;
        s.delayMs = delayMs;
        // An expired signal may still be in the map, as the cleanup runs after the scan. A plain
        // insert would keep it, with its old first time and tone.
        it = signals.insert_or_assign(key, s).first;
    }
    ScrSignal& s = it->second;
    s.info = sym.info;
    s.changePct = changePct;
    s.volumeUsd = volumeUsd;
    // Each hit renews the lifetime, so a signal stays while the move goes on, and its change and
    // volume are those of the latest hit.
    s.expiresMs = nowMs + scrLifetimeMs(t);
    // The flag is only raised here. A later, weaker hit of the same signal does not take it back.
    if (t.soundFromPct <= 0 || std::fabs(changePct) >= t.soundFromPct) s.beep = true;
}

void dropExpired(ScrSignals& signals, std::int64_t nowMs) {
    std::erase_if(signals, [nowMs](const auto& e) { return e.second.expiresMs < nowMs; });
}

}  // namespace

std::int64_t scrLifetimeMs(const ScrTemplate& t) {
    // The lifetime is held between one second and one hour, so zero or a negative setting still
    // gives a signal that can be seen.
    if (t.lifetimeSec <= 1) return 1000;
    if (t.lifetimeSec >= 3600) return 3600000;
    return static_cast<std::int64_t>(t.lifetimeSec) * 1000;
}

// The walk over the history from its oldest sample, done by binary search
// (the samples are in time order): skip what is older than the slack, take
// the last sample at or before the window's start, else the first after it.
const ScanStore::Sample* scrWindowRef(const std::deque<ScanStore::Sample>& h, std::int64_t timeMs,
                                      std::int64_t windowMs, bool beforeT) {
    // With a time of 600000 and a window of 300000 the start is 300000, and samples before 270000
    // are too old to serve.
    const std::int64_t start = timeMs - windowMs;
    auto older = [](const ScanStore::Sample& s, std::int64_t t) { return s.timeMs < t; };
    const auto from = std::lower_bound(h.begin(), h.end(), start - refSlackMs, older);
    const auto after = std::upper_bound(from, h.end(), start,
                                        [](std::int64_t t, const ScanStore::Sample& s) { return t < s.timeMs; });
    // Something lies between the slack limit and the start, and the last of it is nearest to the
    // start.
    if (after != from) {
        const auto cand = std::prev(after);
        if (!beforeT || cand->timeMs < timeMs) return &*cand;
        return nullptr;
    }
    // The history begins inside the window, so the change is measured over a shorter stretch. With
    // beforeT the reference must be earlier than the event, or the event's own sample could be
    // compared with itself.
    if (after == h.end() || (beforeT && after->timeMs >= timeMs)) return nullptr;
    return &*after;
}

bool scrDirectionPasses(const ScrTemplate& t, double change) {
    // Direction 1 takes rises, 2 falls, other values both. With a threshold of 3 a change of -3
    // passes for 2 but not for 1.
    if (t.direction == 1) return change >= t.thresholdPct;
    if (t.direction == 2) return change <= -t.thresholdPct;
    return std::fabs(change) >= t.thresholdPct;
}

std::vector<std::string> scrScanTrades(ScanStore& store, const ScrTemplate& t, std::int64_t nowMs,
                                       std::int64_t& lastEventSeq, ScrSignals& signals) {
    std::vector<std::string> fresh;
    const std::int64_t windowMs = static_cast<std::int64_t>(t.windowMin) * 60000;
    std::lock_guard lock(store.mu);
    const std::deque<ScanStore::Event>& ev = store.events;
    // Sequence numbers run without gaps: the first unseen event by arithmetic.
    std::size_t i = 0;
    // If the oldest kept event is 100 and the last seen 104, the index is 5, which is event 105. A
    // caller that has seen everything gets the size, and the loop does not run. One that is behind
    // the oldest event starts at 0.
    if (!ev.empty() && lastEventSeq >= ev.front().seq)
        i = static_cast<std::size_t>(std::min<std::int64_t>(lastEventSeq - ev.front().seq + 1,
                                                            static_cast<std::int64_t>(ev.size())));
    for (; i < ev.size(); ++i) {
        const ScanStore::Event& e = ev[i];
        // Moved on before the filters, so events they reject are not looked at again in the next
        // scan.
        lastEventSeq = e.seq;
        const auto found = store.instruments.find(e.key);
        if (found == store.instruments.end()) continue;
        const ScanStore::Sym& sym = found->second;
        if (!t.markets.count(sym.info.market) || !quoteAllowed(t, sym.info) || !(t.minVolumeUsd <= e.usd)) continue;
        const ScanStore::Sample* ref = scrWindowRef(sym.history, e.timeMs, windowMs, true);
        const double r = ref ? ref->price : 0;
        const double c1 = r > 0 ? (e.price / r - 1) * 100 : 0;
        double change = c1;
        if (e.timeMs - e.prevTimeMs <= windowMs && e.prevPrice > 0) {
            const double c2 = (e.price / e.prevPrice - 1) * 100;
            // The larger move by size wins. With a reference of 100, a previous price of 110 and a
            // price of 104.5, c1 is +4.5 and c2 is -5, so the change is -5. A sharp turn inside
            // the window would otherwise look small.
            change = std::fabs(c1) < std::fabs(c2) ? c2 : c1;
        }
        if (!scrDirectionPasses(t, change)) continue;
        recordHit(t, nowMs, e.key, sym, change, e.usd, nowMs - e.timeMs, signals, fresh);
    }
    dropExpired(signals, nowMs);
    return fresh;
}

std::vector<std::string> scrScanTickers(ScanStore& store, const ScrTemplate& t, std::int64_t nowMs,
                                        ScrSignals& signals) {
    std::vector<std::string> fresh;
    const std::int64_t windowMs = static_cast<std::int64_t>(t.windowMin) * 60000;
    std::lock_guard lock(store.mu);
    for (const auto& [key, sym] : store.instruments) {
        const std::deque<ScanStore::Sample>& h = sym.history;
        const Exch m = sym.info.market;
        // A change needs two samples. Markets fed by trades are left out of this scan, as are
        // instruments whose last poll is too old to speak of a current move.
        if (!t.markets.count(m) || ScanStore::fedByTrades(m) || h.size() < 2 || !quoteAllowed(t, sym.info) ||
            nowMs - h.back().timeMs > tickerFreshMs)
            continue;
        const ScanStore::Sample& newest = h.back();
        const ScanStore::Sample* ref = scrWindowRef(h, newest.timeMs, windowMs, false);
        // The reference may be the newest sample itself here, for example after a long gap in the
        // history. It would give a change of 0, so it is skipped.
        if (!ref || ref == &newest || !(ref->price > 0)) continue;
        const double change = (newest.price / ref->price - 1) * 100;
        if (!scrDirectionPasses(t, change)) continue;
        // The volume in the window is the growth of the 24-hour figure. That figure can also fall,
        // as old trades leave it, and then counts as 0. A growth from 1000 to 1500 at a rate of 2
        // gives 1000.
        const double volume = sym.usdRate * std::max(newest.vol24 - ref->vol24, 0.0);
        if (t.minVolumeUsd > volume) continue;
        // The delay is -1 because a polled sample has no trade event to measure it from.
        recordHit(t, nowMs, key, sym, change, volume, -1, signals, fresh);
    }
    dropExpired(signals, nowMs);
    return fresh;
}
