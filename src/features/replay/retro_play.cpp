/*
 * Turns recorded market files into a replay that a ladder panel can show, seek in and play
 * forward. Loading marks the files as in use, indexes them and merges their blocks into one list
 * ordered by time; a detached thread takes the marks off once the state is gone. A seek rebuilds
 * the book, tape, clusters and fills from the blocks around the target, then leaves a cursor
 * (curBlock, nextRec) from which playback continues record by record. Both paths write to the
 * panel's market under its mutex and finish by copying position, orders and fills to the replay
 * account.
 */
#include "features/replay/retro_play.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "accounts/retro_acc.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "core/thread_guard.h"
#include "features/replay/retro_clusters.h"
#include "features/replay/retro_store.h"
#include "features/replay/rtr_writer.h"
#include "ladder/panel.h"
#include "ladder/panel_queries.h"
#include "settings/settings_values.h"
#include "ui/shared_geometry.h"

std::atomic<std::int64_t> retroReleaseSleepMs{3000};

namespace {

constexpr std::int64_t skipGapMs = 5000;            // a longer hole is skipped while playing
// Compared with the summed size of all indexed files, so several small files together can also
// pass the limit.
constexpr std::uint64_t stretchScanBytes = 0x27fffff;   // about 40 MiB: larger recordings get no stretches
constexpr std::int64_t minuteMs = 60000;
// Bars of 5 minutes look back 2,400,000 ms (40 minutes); 1-minute bars would give 480,000 and are
// raised to the minimum, 60-minute bars would give 28,800,000 and are cut to three hours.
constexpr std::int64_t lookBackPerBarMs = 480000;   // eight bars of one minute
constexpr std::int64_t lookBackMinMs = 1800000;
constexpr std::int64_t lookBackMaxMs = 10800000;
constexpr std::size_t tapeKeep = 3000;              // trades on the replay's tape while playing
constexpr double tickFallback = 0.0001, stepFallback = 0.001;

// Takes this load's own marks out of the open-for-replay set, one each:
// another replay of the same files keeps its own.
void unmark(const std::vector<std::string>& files) {
    RtrFileUse& u = rtrFileUse();
    std::lock_guard lock(u.mu);
    for (const std::string& f : files)
        if (auto it = u.replaying.find(f); it != u.replaying.end()) u.replaying.erase(it);
}

// Waits (in steps) until nobody holds the state, then lets its files go.
void startRelease(const std::shared_ptr<RetroState>& st) {
    // The thread holds only a weak pointer, since a shared one would keep the state alive and the
    // wait would never end. The file names are copied because the state no longer exists when they
    // are unmarked.
    std::weak_ptr<RetroState> held = st;
    std::vector<std::string> files = st->files;
    try {
        startDetached([held = std::move(held), files = std::move(files)] {
            runGuarded("Ретроспектива: освобождение файлов", [&] {
                while (!held.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(retroReleaseSleepMs.load()));
                unmark(files);
            });
        });
    } catch (const std::exception&) {
        // No thread: the files stay marked, so nothing compacts or deletes
        // them under a replay (until the program ends).
        DayLog::write("Ретроспектива: поток освобождения файлов не запущен", true);
    }
}

// Position stretches: from a position taken while flat to the next flat one.
void scanStretches(RetroState& st) {
    double last = 0;
    bool open = false;
    std::int64_t from = 0;
    std::vector<RtrRec> recs;
    for (std::size_t i = 0; i < st.blocks.size(); ++i) {
        rtrIndexLoad(st, static_cast<std::int32_t>(i), recs);
        for (const RtrRec& r : recs) {
            if (r.tag != rtrPosShort && r.tag != rtrPosition) continue;
            if (!open && last == 0 && r.posQty != 0) {
                open = true;
                from = r.time;
            } else if (open && r.posQty == 0) {
                st.stretches.push_back({from, r.time});
                open = false;
            }
            last = r.posQty;
        }
    }
    // A position still held at the end closes at endMs, so endMs must be final before this scan
    // runs.
    if (open) st.stretches.push_back({from, st.endMs});
}

void fillInstrument(const RtrHead& h, SymbolInfo& sym) {
    Exch market = 0;
    // A market name that does not parse falls back to market 0.
    if (!parseMarket(h.market, market)) market = 0;
    sym = symbolByKey(h.market + ":" + h.symbol);
    sym.market = market;
    sym.symbol = h.symbol;
    // An instrument the catalogue lacks (delisted since) comes with the
    // catalogue's default steps, which are not its own: the recorded ones are.
    const bool listed = !sym.base.empty();
    if (!listed) {
        sym.base = h.base;
        sym.quote = h.quote;
    }
    // Written as a negated comparison so that a NaN step is replaced too, as are zero and negative
    // ones.
    if (!listed || !(sym.tick > 0)) sym.tick = h.tick > 0 ? h.tick : tickFallback;
    if (!listed || !(sym.step > 0)) sym.step = h.step > 0 ? h.step : stepFallback;
}

Trade tradeOf(const RtrRec& r, std::int64_t localMs) {
    Trade t;
    t.price = r.price;
    t.qty = r.qty;
    t.buy = r.side;
    t.timeMs = r.exchTime;
    t.recvMs = localMs;
    return t;
}

RecordedTrade recordedOf(const RtrRec& r) { return {r.price, r.qty, r.side, r.exchTime, r.time}; }

// With the market's mutex held: the replayed sides in place of the book.
void putBook(Market& m, const RetroBook& b) {
    m.bids = b.bids;
    m.asks = b.asks;
}

}  // namespace

void RetroBook::apply(const RtrRec& r) {
    switch (r.tag) {
        case rtrBook:
            bids.clear();
            asks.clear();
            for (const RtrLevel& l : r.bids) bids.emplace(l.price, l.qty);   // the first of one price stays
            for (const RtrLevel& l : r.asks) asks.emplace(l.price, l.qty);
            break;
        case rtrChanges:
            for (const RtrLevel& l : r.bids) {
                // A change carries the level's new total quantity, not a difference; zero or less
                // removes the level.
                if (l.qty > 0) bids[l.price] = l.qty;
                else bids.erase(l.price);
            }
            for (const RtrLevel& l : r.asks) {
                if (l.qty > 0) asks[l.price] = l.qty;
                else asks.erase(l.price);
            }
            break;
        case rtrPosShort:
            posQty = r.posQty;
            posEntry = r.posEntry;
            // The short record has no additional price, so the one left by an earlier full record
            // must not linger.
            posExtra = NAN;
            break;
        case rtrPosition:
            posQty = r.posQty;
            posEntry = r.posEntry;
            posExtra = r.posExtra;
            break;
        case rtrOrders: orders = r.orders; break;
        default: break;   // trades, own fills and unknown tags change nothing
    }
}

// Relies on record order: a closing fill comes before its flat position record, so it joins the
// list and is then cleared with the rest.
void RetroState::keepFill(const RtrRec& r) {
    if (r.tag == rtrFill) fills.push_back({r.time, r.price, r.qty, r.side});
    else if ((r.tag == rtrPosShort || r.tag == rtrPosition) && r.posQty == 0) fills.clear();
}

bool rtrIndexLoad(const RetroState& st, std::int32_t n, std::vector<RtrRec>& out) {
    out.clear();
    if (n < 0 || static_cast<std::size_t>(n) >= st.blocks.size()) return false;
    const RetroBlockRef& b = st.blocks[static_cast<std::size_t>(n)];
    if (b.reader < 0 || static_cast<std::size_t>(b.reader) >= st.readers.size()) return false;
    return rtrReadBlock(st.readers[static_cast<std::size_t>(b.reader)], static_cast<std::size_t>(b.block), out);
}

std::shared_ptr<RetroState> retroLoad(const RetroRec& rec, SymbolInfo& sym) {
    auto st = std::make_shared<RetroState>();
    RtrFileUse& u = rtrFileUse();
    for (const std::wstring& wide : rec.files) {
        const std::string path = toUtf8(wide);
        {
            // The check and the mark happen under one lock, so a file cannot become listed as
            // compressing between them.
            std::unique_lock lock(u.mu);
            if (u.compressing.count(path)) {
                // The lock is released first because unmark takes the same mutex.
                lock.unlock();
                appJournal.add("Ретроспектива: файл сейчас сжимается — откройте через пару секунд", true);
                // Only the files before this one carry marks by now, and no release thread runs
                // yet, so they are taken off here.
                unmark(st->files);
                return nullptr;
            }
            u.replaying.insert(path);
        }
        // Listed before indexing, so a file that turns out unusable is still unmarked later.
        st->files.push_back(path);
        RtrReader r;
        if (rtrIndex(path, r) && !r.blocks.empty()) st->readers.push_back(std::move(r));
    }
    // Started before the check for usable files: when the load returns null, the state dies and
    // the thread still takes the marks off.
    startRelease(st);
    if (st->readers.empty()) return nullptr;

    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < st->readers.size(); ++i) {
        const RtrReader& r = st->readers[i];
        bytes += r.fileSize;
        for (std::size_t k = 0; k < r.blocks.size(); ++k)
            st->blocks.push_back({static_cast<std::int32_t>(i), static_cast<std::int32_t>(k), r.blocks[k].t0,
                                  r.blocks[k].t1});
    }
    // The file order need not be the time order. Seeking does a binary search on t0 and needs this
    // sort; blocks with equal t0 keep their file order.
    std::stable_sort(st->blocks.begin(), st->blocks.end(),
                     [](const RetroBlockRef& a, const RetroBlockRef& b) { return a.t0 < b.t0; });
    st->startMs = st->blocks.front().t0;
    st->endMs = st->blocks.front().t1;
    st->spans.reserve(st->blocks.size());
    for (const RetroBlockRef& b : st->blocks) {
        // The block that starts last need not end last, so the end is the maximum over all blocks.
        st->endMs = std::max(st->endMs, b.t1);
        st->spans.push_back({b.t0, b.t1});
    }
    st->nowMs = st->startMs;
    if (bytes <= stretchScanBytes) scanStretches(*st);
    fillInstrument(st->readers.front().head, sym);
    return st;
}

// Applies every record up to `ms`, loading further blocks as they are reached. It only goes
// forward, since applied records cannot be undone; going back takes retroSeekAt. Trades are
// gathered in `fresh` so that the market's mutex is held just once, at the end.
void Panel::retroPlayTo(std::int64_t ms) {
    if (!retro || retro->blocks.empty()) return;
    RetroState& st = *retro;
    const std::int64_t now = nowMs();
    const auto count = static_cast<std::int32_t>(st.blocks.size());
    std::vector<Trade> fresh;
    bool applied = false;
    std::int64_t d = 0;
    for (;;) {
        bool later = false;
        while (st.nextRec < st.loaded.size()) {
            const RtrRec& r = st.loaded[st.nextRec];
            if (r.time > ms) {
                later = true;
                break;
            }
            if (r.tag == rtrTrade) {
                fresh.push_back(tradeOf(r, now));
            } else {
                st.book.apply(r);
                st.keepFill(r);
            }
            ++st.nextRec;
            applied = true;
        }
        // The loaded block still has a record after `ms`, so the cursor stays on it for the next
        // call.
        if (later) {
            d = std::min(st.endMs, ms);
            break;
        }
        const std::int32_t e = st.curBlock + 1;
        if (e >= count) {
            st.playing = false;
            d = st.endMs;
            break;
        }
        const std::int64_t f = st.blocks[static_cast<std::size_t>(e)].t0;
        bool load = ms >= f;
        if (!load && st.playing && e > 0) {
            // A hole in the recording is skipped once the replay has passed
            // the end of the block before it.
            const std::int64_t before = st.blocks[static_cast<std::size_t>(e - 1)].t1;
            // Example: the block before ends at 59,500 and the next starts at 1,860,000. Once `ms`
            // reaches 59,500 the gap exceeds 5000, and the replay jumps to 1,860,000.
            const std::int64_t last = st.loaded.empty() ? before : std::max(st.loaded.back().time, before);
            if (f - last > skipGapMs && ms >= before) {
                // The target itself moves to the block's start; otherwise its first records would
                // count as later and the clock would stay in the hole.
                ms = f;
                load = true;
            }
        }
        if (!load) {
            d = std::min(st.endMs, ms);
            break;
        }
        st.curBlock = e;
        st.nextRec = 0;
        rtrIndexLoad(st, e, st.loaded);   // a block that fails gives what it decoded, then counts as used up
    }
    st.nowMs = std::max(st.nowMs, d);
    // Without new records the clock has still moved, but the market and the account need no
    // update.
    if (!applied || !market) return;
    {
        Market& m = *market;
        std::lock_guard lock(m.mu);
        putBook(m, st.book);
        for (Trade& t : fresh) {
            // Numbered in tape order under the lock, so tradeSeq ends up matching the newest trade
            // on the tape.
            t.seq = nextTradeSeq();
            m.tradeSeq = t.seq;
            m.tape.push_back(t);
        }
        if (m.tape.size() > tapeKeep)
            m.tape.erase(m.tape.begin(), m.tape.begin() + static_cast<std::ptrdiff_t>(m.tape.size() - tapeKeep));
        m.version++;
    }
    retroAccSync();
}

// Rewrites the panel's account entry in full from the replay state, creating it on first use, so
// it must run after the book and fills are up to date.
void Panel::retroAccSync() {
    if (!retro) return;
    const RetroState& st = *retro;
    RetroAccEntry& e = retroAccEntries[id];
    e.position = {st.book.posQty, st.book.posEntry, st.book.posExtra};
    e.orders.clear();
    for (const RtrOrder& o : st.book.orders) e.orders.push_back({o.buy, o.stopOrWhole, o.price, o.qty, o.third});
    e.fills.clear();
    for (const RetroFill& f : st.fills) e.fills.push_back({f.ms, f.price, f.qty, f.buy});
}

void retroSeek(Panel& p, std::int64_t ms) { retroSeekAt(p, ms, nowMs(), uptimeMs()); }

void retroSeekAt(Panel& p, std::int64_t ms, std::int64_t nowMs, std::int64_t tickMs) {
    if (!p.retro || p.retro->blocks.empty()) return;
    RetroState& st = *p.retro;
    // The upper bound is kept from falling below the lower one, which std::clamp requires.
    const std::int64_t at = std::clamp(ms, st.startMs, std::max(st.startMs, st.endMs));
    // Finds the last block starting at or before `at`: with starts 0, 20 and 40 s and a target of
    // 25 s, the first later block is index 2, so c is 1.
    const auto firstLater = std::upper_bound(st.blocks.begin(), st.blocks.end(), at,
                                             [](std::int64_t t, const RetroBlockRef& b) { return t < b.t0; });
    const auto c = static_cast<std::int32_t>(
        std::max<std::ptrdiff_t>(0, std::distance(st.blocks.begin(), firstLater) - 1));

    p.clusterBars.clear();
    p.clusters.clear();
    p.clsLoaded.clear();
    ++p.clusterVersion;

    const std::int64_t look =
        p.clusterMinutes <= 1
            ? lookBackMinMs
            : std::clamp(static_cast<std::int64_t>(p.clusterMinutes) * lookBackPerBarMs, lookBackMinMs, lookBackMaxMs);
    std::int32_t j = c;
    while (j > 0 && st.blocks[static_cast<std::size_t>(j - 1)].t1 >= at - look) --j;

    std::deque<Trade> tape;
    // The offset shifts recorded times onto the local clock: a trade recorded 500 ms before the
    // target gets a receive time 500 ms before nowMs.
    const auto seekTrade = seekClusterTrade(p, tape, nowMs - at);
    st.fills.clear();
    st.book.bids.clear();
    st.book.asks.clear();
    std::vector<RtrRec> recs;
    // Blocks before c supply trades and fills only; the book is rebuilt from block c alone.
    for (std::int32_t b = j; b < c; ++b) {
        rtrIndexLoad(st, b, recs);
        for (const RtrRec& r : recs) {
            if (r.tag == rtrTrade) seekTrade(recordedOf(r));
            else st.keepFill(r);
        }
    }
    st.book.bids.clear();
    st.book.asks.clear();
    st.curBlock = c;
    st.nextRec = 0;
    rtrIndexLoad(st, c, st.loaded);
    // Stops at the first record after the target, exactly where retroPlayTo picks up.
    for (; st.nextRec < st.loaded.size() && st.loaded[st.nextRec].time <= at; ++st.nextRec) {
        const RtrRec& r = st.loaded[st.nextRec];
        if (r.tag == rtrTrade) {
            seekTrade(recordedOf(r));
        } else {
            st.book.apply(r);
            st.keepFill(r);
        }
    }

    std::int64_t lastSeq = 0;
    if (p.market) {
        Market& m = *p.market;
        std::lock_guard lock(m.mu);
        putBook(m, st.book);
        m.tape.assign(tape.begin(), tape.end());
        for (Trade& t : m.tape) t.seq = lastSeq = nextTradeSeq();
        if (lastSeq != 0) m.tradeSeq = lastSeq;
        m.version++;
    }

    // Stored clusters cover the part of the look-back before the recording begins. With a target
    // 10 minutes in and a 30-minute look-back, that is the 20 minutes before startMs; when the
    // look-back starts inside the recording, nothing is fetched.
    const std::int64_t from = at - look;
    const std::int64_t upTo = std::min(st.startMs, at);
    if (settings::values.clstore && from < upTo && p.market) {
        SymbolInfo s;
        {
            std::lock_guard lock(p.market->mu);
            s = p.market->info;
        }
        // The minute range is widened outward: the start rounds down and the end rounds up, so an
        // end of 90,000 ms gives minute 2.
        retroStoredClusters(p, s.key(), from / minuteMs, (upTo + minuteMs - 1) / minuteMs, st.startMs);
    }

    // The tape's trades are in the clusters already: the cluster pass
    // starts after them.
    p.clsLastTrade = tape.empty() ? 0 : tape.back().timeMs;
    p.clsLastSeq = lastSeq;
    st.nowMs = at;
    // The next step measures from the seek, so time that passed before it does not move the
    // replay.
    st.lastTickMs = tickMs;
    retroClusterTrim(p);
    p.retroAccSync();
}

void retroPlayStep(std::int64_t tickMs) {
    for (auto& [id, p] : panelRegistry) {
        if (!p || !p->retro || !p->market) continue;
        RetroState& st = *p->retro;
        const std::int64_t before = st.lastTickMs;
        // Updated while paused as well; otherwise resuming would jump ahead by the whole pause.
        st.lastTickMs = tickMs;
        if (!st.playing) continue;
        const double speed = retroSpeeds[std::clamp(st.speedIndex, 0, retroSpeedCount - 1)];
        // Speed scales elapsed real time: 100 ms at speed 16 moves the replay 1600 ms. Fractions
        // of a millisecond are dropped.
        p->retroPlayTo(st.nowMs + static_cast<std::int64_t>(static_cast<double>(tickMs - before) * speed));
    }
}

std::int64_t retroStartMs(const RetroState& st, std::int64_t ms, bool fromLast) {
    constexpr std::int64_t beforeEndMs = 300000, beforeStretchMs = 120000;
    const std::int64_t first = st.startMs, last = st.endMs;
    std::int64_t at;
    if (ms >= 0) at = std::min(ms, last);
    else if (fromLast) at = st.stretches.empty() ? last - beforeEndMs : std::min(last, st.stretches.back().fromMs - beforeStretchMs);
    else at = st.stretches.empty() ? first : std::min(last, st.stretches.front().fromMs - beforeStretchMs);
    // Raises results that fall before the recording: a stretch starting 60 s in would open 60 s
    // too early, so the replay opens at the start.
    return std::max(at, first);
}

double retroDayOpen(const RetroState& st, std::int64_t nowMs) {
    std::vector<RecordedPrice> prices;
    // One price per indexed file, in file order, which can differ from time order.
    for (const RtrReader& r : st.readers) prices.push_back({r.head.dayOpen});
    return firstPrice(prices, st.startMs, nowMs);
}
