/*
 * Feeds trades, order book samples and the user's own fills, orders and position to one RtrWriter
 * per market key, all held in one table. retroUpkeep decides which keys have a writer: it makes
 * and closes them and hands them the settings. retroRecordStep does the recording in between and
 * returns at once for a key without a writer. retroRecordersExit closes what is still open. The
 * table has no lock, so these functions must not run at the same time; market data is copied under
 * the market's own mutex.
 */
#include "features/replay/rtr_recorder.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "accounts/acc.h"
#include "accounts/fast_model.h"
#include "core/market.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "ladder/ladder_buttons.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/pos_guards.h"
#include "ladder/pos_view.h"
#include "marketdata/day_opens.h"
#include "marketdata/feed_starter.h"
#include "settings/settings_values.h"

std::map<std::string, RecEntry>& recorderTable() {
    static std::map<std::string, RecEntry> table;
    return table;
}

namespace {

constexpr std::int64_t ownPassEveryMs = 249;   // a pass when more than this has passed

// The day-open price a header carries: the market's, else the cache's; NaN
// when neither knows one.
double dayOpenOf(Market& m, const std::string& key) {
    double open = NAN;
    {
        std::lock_guard lock(m.mu);
        open = m.dayOpen;
    }
    // False for NaN and for 0 alike, so both lead to the cache. The market's lock is already
    // released here, so the two locks are never held together.
    if (open > 0) return open;
    DayOpenState& d = dayOpenState();
    std::lock_guard lock(d.lock);
    const auto it = d.dayOpens.find(key);
    return it != d.dayOpens.end() && it->second > 0 ? it->second : NAN;
}

// Plain == says NaN differs from NaN, and an unknown entry price would then be written again on
// every pass.
bool sameNum(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

RtrOrder toRtr(const UOrder& o) {
    RtrOrder r;
    r.buy = o.buy;
    r.stopOrWhole = o.stop || o.whole;
    // Set only for orders that are neither stop nor whole, so the two flags never stand together.
    r.third = !r.stopOrWhole && o.pending;
    r.price = o.price;
    r.qty = o.qty;
    return r;
}

// The position the recording holds: the ladder's view of it when a live
// ladder shows the key, else the account's.
AccPos ownPosition(const std::string& key, Acc& acc, const SymbolInfo& s) {
    for (auto& [id, p] : panelRegistry)
        if (p && p->kind == ladderPanel && !p->retro && p->market && p->key == key) return posView(*p);
    return acc.position(s);
}

struct OwnFill {
    std::int64_t ms = 0;
    bool buy = false;
    double price = 0, qty = 0;
};

// Fills later than `newest`, from the fast model for live markets and from the fill marks for the
// others. A fill stamped exactly `newest` counts as already seen.
std::vector<OwnFill> newFills(const std::string& key, const SymbolInfo& s, std::int64_t newest) {
    std::vector<OwnFill> out;
    if (liveMarket(s.market)) {
        for (const FastFill& f : fastModel().fillsOf(s.market, s.symbol, newest + 1))
            out.push_back({f.ms, f.buy, f.price, f.qty});
        return out;
    }
    const auto it = fillMarks.find(key);
    if (it == fillMarks.end()) return out;
    const double rate = quoteUsdRate(s);
    for (const FillMark& f : it->second) {
        if (f.timeMs <= newest) continue;
        // Marks hold a dollar value, not a quantity: 500 USD at price 100 and rate 1 is 5. A price
        // of 0 gives quantity 0 instead of a division by zero.
        out.push_back({f.timeMs, f.buy, f.price, f.price > 0 ? f.usd / (f.price * rate) : 0});
    }
    return out;
}

void ownState(const std::string& key, Market& m, RecEntry& e, std::int64_t now) {
    RtrWriter& w = *e.writer;
    SymbolInfo s;
    double bid = NAN;
    {
        // Only copies are taken under the lock; the account and ladder calls below run without it.
        // With no bids the bid stays NaN.
        std::lock_guard lock(m.mu);
        s = m.info;
        if (!m.bids.empty()) bid = m.bids.begin()->first;
    }
    Acc& acc = servingAccount(s);
    const AccPos pos = ownPosition(key, acc, s);
    double qty = pos.qty;
    // Dust and rounding remainders are no position: they write 0 and keep
    // nothing alive.
    if (std::fabs(qty) < s.step / 2 || isDust(s, qty, bid)) qty = 0;
    std::vector<RtrOrder> orders;
    for (const UOrder& o : acc.orders(s)) orders.push_back(toRtr(o));

    for (const OwnFill& f : newFills(key, s, e.newestFillMs)) {
        // Done for each new fill even when own orders are not recorded, as is moving newestFillMs
        // on; switching them on later therefore does not bring back old fills.
        w.flushOld(now);
        if (w.ownState) {
            w.ensureBlock(now);
            w.event(now, rtrFill);
            w.buf += static_cast<char>(f.buy ? 1 : 0);
            putF64(w.buf, f.price);
            putF64(w.buf, f.qty);
        }
        e.newestFillMs = std::max(e.newestFillMs, f.ms);
    }
    if (qty != 0) w.flushOld(now);   // NaN too
    // From here on there is only writing of own state; the fills and the open position have
    // already had their effect above.
    if (!w.ownState) return;
    w.ensureBlock(now);
    // Written only on a change against what the writer last held. The negated == makes a NaN
    // quantity count as changed.
    if (!(qty == w.posQty) || !sameNum(pos.entry, w.posEntry) || !sameNum(pos.breakEven, w.posExtra)) {
        w.posQty = qty;
        w.posEntry = pos.entry;
        w.posExtra = pos.breakEven;
        w.position(now);
    }
    // The whole list is written again when any order in it differs, and stays out of the file
    // otherwise.
    if (orders != w.orderList) {
        w.orderList = std::move(orders);
        w.orders(now);
    }
}

}  // namespace

void retroRecordStep(const std::string& key, Market& m, const std::vector<Trade>& trades) {
    retroRecordStepAt(key, m, trades, nowMs());
}

void retroRecordStepAt(const std::string& key, Market& m, const std::vector<Trade>& trades, std::int64_t now) {
    auto& table = recorderTable();
    const auto it = table.find(key);
    if (it == table.end() || !it->second.writer) return;
    RecEntry& e = it->second;
    RtrWriter& w = *e.writer;

    for (const Trade& t : trades) {
        // Trades are placed by their time of arrival, with `now` standing in when none was noted;
        // the trade's own time is passed along as well.
        const std::int64_t at = t.recvMs != 0 ? t.recvMs : now;
        w.trade(at, t.price, t.qty, t.buy, t.timeMs);
    }

    const std::int64_t version = m.version.load();
    // An unchanged book costs one atomic read and no lock. A changed one is looked at no more than
    // once per sample period.
    if (version != e.bookVersion && now - e.bookCheckMs >= w.samplePeriodMs) {
        const std::size_t depth = static_cast<std::size_t>(std::max(0, w.depth));
        e.bids.clear();
        e.asks.clear();
        {
            std::lock_guard lock(m.mu);
            // Read again under the lock, so that the stored version goes with the levels copied
            // here and not with the earlier look.
            e.bookVersion = m.version.load();
            for (auto b = m.bids.begin(); b != m.bids.end() && e.bids.size() < depth; ++b) e.bids.push_back(*b);
            for (auto a = m.asks.begin(); a != m.asks.end() && e.asks.size() < depth; ++a) e.asks.push_back(*a);
        }
        e.bookCheckMs = now;
        // A lastSampleMs of 0 means no sample yet, so the first one always passes.
        if (!(w.lastSampleMs != 0 && now - w.lastSampleMs < w.samplePeriodMs)) {
            w.lastSampleMs = now;
            w.sample(now, e.bids, e.asks);
        }
    }

    // In whole milliseconds this comes to a pass every 250 ms at the earliest.
    if (now - e.ownPassMs > ownPassEveryMs) {
        e.ownPassMs = now;
        ownState(key, m, e, now);
    }

    // Stands last, so that what this step added still goes into the block being closed.
    if (w.open && now - w.t0 >= w.curBlockMs) w.closeBlock();
}

void retroUpkeep(std::int64_t now) {
    const settings::RetroCfg& cfg = settings::values.retro;
    auto& table = recorderTable();
    std::set<std::string> onScreen, toRecord;
    std::map<std::string, std::shared_ptr<Market>> markets;
    // First pass: collects the keys on live ladders and, among them, those to record. With
    // recording switched off only keys in recordedKeys qualify.
    for (auto& [id, p] : panelRegistry) {
        if (!p || p->kind != ladderPanel || !p->market || p->retro || p->key.empty()) continue;
        onScreen.insert(p->key);
        if (!cfg.on && !recordedKeys.count(p->key)) continue;
        Market& m = *p->market;
        double tick = 0;
        {
            std::lock_guard lock(m.mu);
            tick = m.info.tick;
        }
        // Without a tick the symbol's data is not there yet, and the header needs it. A later
        // upkeep tries again.
        if (!(tick > 0) || !marketSlots.count(p->key)) continue;
        // A disconnected market keeps its recorder but gets no new one.
        if (m.state.load() == 1 || table.count(p->key)) {
            toRecord.insert(p->key);
            markets[p->key] = p->market;
        }
    }
    // A key picked by hand is forgotten once no live ladder shows it, so opening the ladder again
    // does not resume it.
    for (auto k = recordedKeys.begin(); k != recordedKeys.end();)
        k = onScreen.count(*k) ? std::next(k) : recordedKeys.erase(k);

    for (auto it = table.begin(); it != table.end();) {
        if (toRecord.count(it->first)) {
            ++it;
            continue;
        }
        if (it->second.writer) {
            // The block is closed first, while its file is still open. The entry goes too, so a
            // key that returns starts with a new writer.
            it->second.writer->closeBlock();
            it->second.writer->closeFile();
        }
        it = table.erase(it);
    }

    for (const std::string& key : toRecord) {
        Market& m = *markets[key];
        RecEntry& e = table[key];
        if (!e.writer) {
            SymbolInfo s;
            {
                std::lock_guard lock(m.mu);
                s = m.info;
            }
            auto w = std::make_unique<RtrWriter>();
            // A market index outside the table gives an empty code instead of a read past its end.
            w->head.market = s.market >= 0 && s.market < marketCount ? marketTable[s.market].code : "";
            w->head.symbol = s.symbol;
            w->head.base = s.base;
            w->head.quote = s.quote;
            w->head.priceUnit = rtrPriceUnit(s);
            w->head.qtyUnit = rtrQtyUnit(s);
            w->head.tick = s.tick;
            w->head.step = s.step;
            // Captures its own copy of the symbol data, so the path does not depend on the market
            // staying alive.
            w->pathOf = [s](std::int64_t ms) { return rtrPath(s, ms); };
            e.writer = std::move(w);
            // Starting from now keeps fills made before the recorder existed out of the file.
            e.newestFillMs = now;
        }
        RtrWriter& w = *e.writer;
        // Set on each upkeep and not just for new writers, so changed settings reach running
        // recorders.
        w.level = 3;
        w.blockMs = 20000;
        w.keepBeforeMs = std::int64_t(cfg.beforeMin) * 60000;
        w.keepAfterMs = std::int64_t(cfg.afterMin) * 60000;
        w.depth = cfg.depth;
        // Four samples per second give 250 ms; 0 or less is taken as one per second, which avoids
        // dividing by zero.
        w.samplePeriodMs = 1000 / std::max(1, cfg.perSecond);
        // A key picked by hand is recorded throughout, even when the setting asks only for the
        // time around deals.
        w.keepAround = cfg.dealsOnly && !recordedKeys.count(key);
        w.ownState = cfg.ownOrders;
        const double open = dayOpenOf(m, key);
        // An unknown price (NaN) leaves the last known one in the header.
        if (open > 0) w.head.dayOpen = open;
    }

    RtrFileUse& u = rtrFileUse();
    std::lock_guard lock(u.mu);
    // Built anew under its lock, so paths of writers closed above drop out by themselves.
    u.writing.clear();
    for (const auto& [key, e] : table)
        if (e.writer && !e.writer->curPath.empty()) u.writing.insert(e.writer->curPath);
}

// Entries and their writers stay in the table; only their blocks and files are closed.
void retroRecordersExit() {
    for (auto& [key, e] : recorderTable()) {
        if (!e.writer) continue;
        e.writer->closeBlock();
        e.writer->closeFile();
    }
}

RecorderCounts recorderCounts(std::int64_t now) {
    RecorderCounts c;
    for (const auto& [key, e] : recorderTable()) {
        if (!e.writer) continue;
        ++c.recorders;
        if (e.writer->writesNow(now)) ++c.writingNow;
        c.heldBytes += e.writer->heldBytes();
    }
    return c;
}
