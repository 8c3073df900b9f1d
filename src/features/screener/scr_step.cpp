/*
 * Runs the screener from the main tick, with at least 150 ms between two steps. Every running
 * screener panel scans the price store with its template; its dismissed keys are then dropped, the
 * ladders' frames set or prolonged, and the new signals announced. The same walk over the panels
 * collects the watched markets and the longest window, which afterwards set the store's retention
 * and the feed of each market. What lasts between steps is the throttle state and, on each panel,
 * its signals, its dismissals and the last event scanned.
 */
#include "features/screener/scr_step.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <vector>

#include "accounts/conns.h"
#include "core/dates.h"
#include "core/day_log.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/mono_clock.h"
#include "features/deals/deal_tones.h"
#include "features/screener/scr_history.h"
#include "features/screener/scr_scan.h"
#include "features/screener/scr_template.h"
#include "ladder/panel.h"
#include "marketdata/instrument_lists.h"
#include "marketdata/tickers.h"
#include "marketdata/trade_streams.h"
#include "net/http.h"

namespace {

constexpr std::uint64_t stepEveryMs = 150;
constexpr std::uint64_t tickerScanEveryMs = 1000;
constexpr std::int32_t minWindowMin = 15;
constexpr std::int32_t maxWindowMin = 1440;
// Longer than the second between two ticker scans, so a signal confirmed by each of them keeps its
// frame in the steps between.
constexpr std::int64_t confirmedWithinMs = 1499;
// As a bounded format into 200 bytes would leave them, but whole characters.
constexpr std::size_t maxTextBytes = 199;

// A market's scan is built on the first want(true) or start() and then kept, so switching off a
// market never wanted builds nothing.
class MarketFeeds final : public ScrFeeds {
public:
    void want(Exch m, bool on) override {
        if (!valid(m)) return;
        if (on)
            scan(m).want(true);
        else if (scans_[static_cast<std::size_t>(m)])
            scans_[static_cast<std::size_t>(m)]->want(false);
    }
    bool running(Exch m) override {
        return valid(m) && scans_[static_cast<std::size_t>(m)] && scans_[static_cast<std::size_t>(m)]->running();
    }
    bool start(Exch m) override { return valid(m) && scan(m).start(); }

private:
    std::array<std::unique_ptr<MarketScan>, marketCount> scans_;

    static bool valid(Exch m) { return m >= 0 && m < marketCount; }
    // The index is not checked here: callers test valid() first.
    MarketScan& scan(Exch m) {
        std::unique_ptr<MarketScan>& s = scans_[static_cast<std::size_t>(m)];
        if (!s) {
            ScanHooks hooks;
            hooks.tickers = [](Exch market) { return loadTickers24h(market, winGet, winPost); };
            s = std::make_unique<MarketScan>(m, scanStoreShared(), std::move(hooks));
        }
        return *s;
    }
};

bool connectionOn(Exch m) {
    for (const Conn& c : conns)
        if (c.exch == m && c.enabled) return true;
    return false;
}

// The frame of every ladder that shows the key.
template <class F>
void eachLadderOf(const std::string& key, F&& f) {
    for (auto& [id, p] : panelRegistry)
        if (p && p->kind == ladderPanel && p->key == key) f(*p);
}

// The order matters: scan, drop the dismissed keys, prolong frames, then announce. Announcing
// before the dismissals were applied would bring back what the user has just closed.
void runPanel(const ScrStepEnv& env, Panel& p, const ScrTemplate& t, bool tickerScan) {
    ScanStore& store = *env.store;
    // A negative scrFrom marks a panel that has not scanned yet; without this it would announce
    // old moves still queued. The block releases the lock before the scans, which take it
    // themselves.
    if (p.scrFrom < 0) {
        std::lock_guard lock(store.mu);
        p.scrFrom = store.lastSeq;   // a new panel starts at the next event
    }
    std::vector<std::string> fresh;
    if (tickerScan) fresh = scrScanTickers(store, t, env.wallMs, p.signals);
    // The scan moves scrFrom to the newest event, so no event is scanned twice for one panel.
    for (std::string& k : scrScanTrades(store, t, env.wallMs, p.scrFrom, p.signals)) fresh.push_back(std::move(k));

    const auto tick = static_cast<std::int64_t>(env.tickMs);
    // Dismissals end on the tick clock, not the wall clock: one until 70000 is already gone at
    // tick 70000.
    std::erase_if(p.scrHidden, [tick](const auto& e) { return e.second <= tick; });
    std::erase_if(fresh, [&](const std::string& k) { return p.scrHidden.count(k) != 0; });
    // Also takes out signals raised before the dismissal. Were they left in, the first hit after
    // its end would pass as a confirmation and stay silent.
    for (const auto& [key, until] : p.scrHidden) p.signals.erase(key);

    const std::int64_t lifeMs = scrLifetimeMs(t);
    const std::int64_t frameUntil = tick + static_cast<std::int64_t>(t.highlightSec) * 1000;
    // expiresMs less the lifetime is the time of the last hit. With a life of 20000, a signal
    // expiring at 21000 was hit at 1000 and still prolongs frames at 2499, but not at 2500.
    if (t.highlight)
        for (const auto& [key, s] : p.signals)
            if (env.wallMs - (s.expiresMs - lifeMs) <= confirmedWithinMs)
                eachLadderOf(key, [&](Panel& l) {
                    // Only prolongs a frame that is there; a new signal sets one below.
                    if (l.scrMark != 0) l.scrMarkUntil = frameUntil;
                });

    for (const std::string& key : fresh) {
        ScrSignal& s = p.signals[key];
        if (t.highlight)
            eachLadderOf(key, [&](Panel& l) {
                l.scrMark = s.changePct < 0 ? 2 : 1;
                l.scrMarkUntil = frameUntil;
                l.scrMarkWidth = static_cast<float>(t.frameWidth);
                l.scrMarkGlow = t.gradient;
            });
        const std::string text = scrSignalText(t.name, s.info.base, s.info.quote, s.changePct);
        if (t.notify && env.journal) env.journal->add(text, false, false, key);
        scrHistAdd({env.wallMs, t.name, key, s.changePct, s.volumeUsd, store.currentPrice(key)});
        // Ticker signals carry a delay of -1. A trade signal's delay is logged even when the
        // journal has the signal too.
        if (s.delayMs >= 0) {
            DayLog::write(cutUtf8(text + " — сделка пришла " + std::to_string(s.delayMs) + " мс назад", maxTextBytes),
                          false);
        } else if (!t.notify) {
            DayLog::write(text, false);   // a journal entry goes to the log by itself
        }
    }

    // One tone per panel and step, however many signals ask for it. They are marked even with the
    // sound off, so turning it on later does not sound for old ones.
    bool beeped = false;
    for (auto& [key, s] : p.signals)
        if (s.beep && !s.beeped) {
            s.beeped = true;
            beeped = true;
        }
    if (beeped && t.sound && env.playTone) env.playTone(0);
}

}  // namespace

ScrFeeds& scrMarketFeeds() {
    static MarketFeeds feeds;
    return feeds;
}

ScrStepState& scrStepState() {
    static ScrStepState s;
    return s;
}

std::string cutUtf8(std::string text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[n] is the first byte dropped; while it continues a character, the cut moves back. "абв"
    // cut to 3 bytes: byte 3 is the second of "б", so 2 bytes stay, "а".
    std::size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    text.resize(n);
    return text;
}

std::string scrSignalText(const std::string& templateName, const std::string& base, const std::string& quote,
                          double changePct) {
    char pct[48];
    std::snprintf(pct, sizeof pct, "%+.2f%%", changePct);
    return cutUtf8("Скринер " + templateName + ": " + base + "/" + quote + " " + pct, maxTextBytes);
}

void scrClearSignals(Panel& p) { p.signals.clear(); }

void screenerTick() {
    ScrStepEnv env;
    env.tickMs = static_cast<std::uint64_t>(uptimeMs());
    env.wallMs = nowMs();
    env.connectionOn = connectionOn;
    env.listLoaded = [](Exch m) { return m >= 0 && m < marketCount && listLoaded[static_cast<std::size_t>(m)].load(); };
    env.ensureList = [](Exch m) { ensureList(m, false, false); };
    env.playTone = playTone;
    env.journal = &appJournal;
    env.store = &scanStore();
    env.feeds = &scrMarketFeeds();
    screenerTick(env);
}

void screenerTick(const ScrStepEnv& env) {
    ScrStepState& st = scrStepState();
    // `ran` lets the first step through whatever the clock shows.
    if (st.ran && env.tickMs - st.lastStepMs < stepEveryMs) return;
    st.ran = true;
    st.lastStepMs = env.tickMs;
    const bool tickerScan = env.tickMs - st.lastTickerScanMs >= tickerScanEveryMs || st.lastTickerScanMs == 0;
    if (tickerScan) st.lastTickerScanMs = env.tickMs;

    std::array<bool, marketCount> wanted{};
    std::int32_t longest = minWindowMin;
    for (auto& [id, p] : panelRegistry) {
        if (!p || p->kind != screenerPanel || !p->scrOn) continue;
        const ScrTemplate* t = scrTemplate(p->scrName);
        if (!t) continue;
        // Market numbers come from the template file unchecked, hence the range test before
        // indexing.
        for (std::int32_t m : t->markets)
            if (m >= 0 && m < marketCount && env.connectionOn && env.connectionOn(m))
                wanted[static_cast<std::size_t>(m)] = true;
        longest = std::max(longest, t->windowMin);
        if (env.store) runPanel(env, *p, *t, tickerScan);
    }
    if (env.store) {
        std::lock_guard lock(env.store->mu);
        // A longest window of 1 minute keeps 15 minutes, 240 keeps 240, 5000 keeps 1440.
        env.store->retentionMin = std::min(longest, maxWindowMin);
    }
    if (!env.feeds) return;
    for (Exch m = 0; m < marketCount; ++m) {
        if (!wanted[static_cast<std::size_t>(m)]) {
            env.feeds->want(m, false);
            continue;
        }
        // The flag goes up before start(), since the feed's threads end once they see it down.
        env.feeds->want(m, true);
        const bool loaded = env.listLoaded && env.listLoaded(m);
        if (!loaded && env.ensureList) env.ensureList(m);
        // The trade streams need the market's instruments; the poll reads
        // them on each round.
        const bool polled = !ScanStore::fedByTrades(m);
        // The result of start() is not needed: a feed that did not start is not running and is
        // tried again on the next step.
        if ((polled || loaded) && !env.feeds->running(m)) env.feeds->start(m);
    }
}
