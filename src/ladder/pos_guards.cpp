/*
 * Follows the position of each coin on a ladder and acts on its changes: it places the automatic
 * stop and take, cancels leftover orders, marks fills, trails a stop, and computes the entry and
 * profit to show. positionGuardsStep passes one ladder per key to positionGuards, which compares
 * the quantity with lastPos and hands a change to placeGuards and markFill; trailingStop runs at
 * its own pace. Marks or account fills go through fillHistory into averagedEntry, shownEntry and
 * pnlAt. The maps below are shared by these paths and have no lock, so the calls belong on one
 * thread.
 */
#include "ladder/pos_guards.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>

#include "accounts/acc.h"
#include "accounts/fast_model.h"
#include "accounts/retro_acc.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/markets.h"
#include "core/mono_clock.h"
#include "ladder/ladder_draw.h"
#include "ladder/ladder_geom.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/panel_lookups.h"
#include "ladder/pos_view.h"
#include "settings/lad_cfg.h"

// By panel key. A missing key means the coin's position has not been taken in yet, which
// positionGuards treats differently from a flat one.
std::map<std::string, LastPos> lastPos;
std::map<std::string, std::vector<FillMark>> fillMarks;
// Wall time of the opening less openedLeadMs; fillHistory asks for account fills from this moment
// on.
std::map<std::string, std::int64_t> posOpenedAt;
std::map<std::string, TrailState> trailStates;
// By panel id, not by key: the price of the tranche that the next reduction would consume, NaN
// when none is open. averagedEntry writes it as a side effect.
std::map<std::int32_t, double> nextTranchePrice;

GuardClocks& guardClocks() {
    static GuardClocks c;
    return c;
}

namespace {

constexpr std::int64_t openedLeadMs = 10000;   // fills read from the socket start this early
// Pace of the whole pass over the ladders.
constexpr std::int64_t trailEveryMs = 250;
// Shortest time between two moves of one coin's stop, so a running price does not send a new order
// on every pass.
constexpr std::int64_t trailMoveEveryMs = 1500;
constexpr double tiny = 1e-9;                  // rounding slack of a price on its step
constexpr double emptyTranche = 1e-12;         // coins

// All: the opening was seen as it happened. Missing: the position was found already open, so only
// the guards it lacks are added.
enum class Guard { All, Missing };

// Tells "never ran" from a run at tick 0, so the first pass is not held back.
bool trailRan = false;
std::int64_t trailRunAt = 0;

std::int64_t wallNow() { return guardClocks().wallMs ? guardClocks().wallMs() : nowMs(); }
std::int64_t tickNow() {
    if (guardClocks().tickMs) return guardClocks().tickMs();
    return ladderTickHook ? static_cast<std::int64_t>(ladderTickHook()) : uptimeMs();
}

bool positive(double v) { return std::isfinite(v) && v > 0; }
// An id outside the table counts as not spot; the range test must come before the lookup.
bool onSpot(Exch m) { return m >= 0 && m < marketCount && marketTable[m].spot; }

std::string keyOf(const Panel& p, const SymbolInfo& s) { return p.key.empty() ? s.key() : p.key; }

// An unknown rate counts as 1, which leaves amounts in the quote currency.
double rateOf(const SymbolInfo& s) {
    const double r = quoteUsdRate(s);
    return positive(r) ? r : 1;
}

double rateOf(const Panel& p) {
    SymbolInfo s;
    return panelSymbol(p, s) ? rateOf(s) : 1;
}

// Best bid and ask of the book, NaN for an empty side.
void bookTop(Market& m, double& bid, double& ask) {
    std::lock_guard<std::mutex> lock(m.mu);
    bid = m.bids.empty() ? NAN : m.bids.begin()->first;
    ask = m.asks.empty() ? NAN : m.asks.begin()->first;
}

// Best bid and ask with a thin side filled in (Market::bidAsk).
void filledTop(Market& m, double& bid, double& ask) {
    std::lock_guard<std::mutex> lock(m.mu);
    m.bidAsk(bid, ask);
}

// The slack keeps a price already on its step where it is: 0.3 / 0.1 gives 2.9999999999999996 in
// doubles, and a plain floor would drop it to 0.2.
double roundDown(double price, double step) { return std::floor(price / step + tiny) * step; }
// The same slack the other way: a ratio of 3.0000000000000004 stays 3 instead of going up to 4.
double roundUp(double price, double step) { return std::ceil(price / step - tiny) * step; }

void noteQuiet(const std::string& key, const std::string& text) { appJournal.add(text, false, true, key); }

// What the closing side of the account already holds for a position of that
// direction: whether a stop rests, and how much the limits cover.
struct Closing {
    bool stop = false;
    double limits = 0;   // coins
};
Closing closingOrders(Acc& acc, const SymbolInfo& s, bool isLong) {
    Closing c;
    for (const UOrder& o : acc.orders(s)) {
        // A long is closed by sells and a short by buys; an order on the position's own side adds
        // to it and is skipped.
        if (o.buy == isLong) continue;
        if (o.stop) c.stop = true;
        else if (positive(o.qty)) c.limits += o.qty;
    }
    return c;
}

// The automatic stop-loss and take of a position just opened at entry. At
// the first sight of a position (Guard::Missing) the trader's own closing
// orders stay: no stop when a closing stop rests, and a take only for the
// part the closing limits leave uncovered.
void placeGuards(Acc& acc, const SymbolInfo& s, Market& m, const std::string& key, double qty, double entry,
                 Guard guard) {
    stopCfgPush(s);
    const bool isLong = qty > 0;
    double size = std::fabs(qty);
    const double rate = rateOf(s);
    Closing closing;
    if (guard == Guard::Missing) closing = closingOrders(acc, s, isLong);
    double stop = NAN;
    // The percentage wins over the money amount when both are set. With entry 100 and slPct 2 the
    // stop is 98 for a long and 102 for a short.
    if (const double pct = ladSetting(s, "slPct", 0); pct > 0) {
        stop = isLong ? entry * (1 - pct / 100) : entry * (1 + pct / 100);
    } else if (const double loss = ladSetting(s, "autoSl", 0); loss > 0) {
        // autoSl is a loss in money, turned into a price distance: a loss of 50 on 10 coins at
        // rate 1 is 5, so a long from 100 stops at 95.
        stop = isLong ? entry - loss / (size * rate) : entry + loss / (size * rate);
    }
    // A loss larger than a long's whole value gives a stop at or below zero; none is placed then.
    if (positive(stop) && !closing.stop) {
        const double g = priceStep(s, stop);
        // Rounded away from the entry, so the step never makes the stop tighter than the setting.
        const double at = isLong ? roundDown(stop, g) : roundUp(stop, g);
        double bid = NAN, ask = NAN;
        bookTop(m, bid, ask);
        acc.positionSl(s, at, (bid + ask) / 2);
    }
    // Stays zero for Guard::All, where the closing orders were not looked at and the take covers
    // the full size.
    if (closing.limits > 0) {
        // The uncovered part in whole quantity steps; none when covered.
        const double left = size - closing.limits;
        // Rounded down so that the take does not exceed the uncovered part: size 1, limits 0.35
        // and step 0.1 leave 0.65, hence 0.6. Limits beyond the size make this negative, and the
        // check below drops the take.
        size = s.step > 0 ? std::floor(left / s.step + tiny) * s.step : left;
    }
    if (const double pct = ladSetting(s, "tpPct", 0); pct > 0 && positive(size) && size >= s.step / 2) {
        const double target = isLong ? entry * (1 + pct / 100) : entry * (1 - pct / 100);
        const double h = priceStep(s, target);
        // Away from the entry again: the take earns at least the percentage asked for.
        const double take = isLong ? roundUp(target, h) : roundDown(target, h);
        if (positive(take)) {
            // A take closes, so its side is opposite to the position. Reduce-only is requested on
            // markets other than spot.
            acc.limit(s, !isLong, take, size, onSpot(s.market) ? Reduce::No : Reduce::Yes);
            char tail[64];
            std::snprintf(tail, sizeof tail, " — сам, %g %%", pct);
            noteQuiet(key, "Тейк " + priceText(s.tick, s.sigDigits, s.maxDecimals, take) + tail);
        }
    }
}

// The fill mark of a change from a to b (b not flat).
void markFill(Market& m, const std::string& key, bool opened, double a, double b, double entry, double oldEntry,
              double rate) {
    // The change is one of three: an opening or reversal, a reduction, or an addition. Each mark
    // holds a price, a value in dollars, the side, and whether it adds to the position.
    std::vector<FillMark>& marks = fillMarks[key];
    const std::int64_t now = wallNow();
    double bid = NAN, ask = NAN;
    filledTop(m, bid, ask);
    const bool isLong = b > 0;
    if (opened) {
        if (a != 0) marks.clear();   // a reversal starts the marks again
        posOpenedAt[key] = now - openedLeadMs;
        // Without an entry the fill is taken at the price a market order would have met: the ask
        // for a buy, the bid for a sell.
        const double f = std::isfinite(entry) ? entry : isLong ? ask : bid;
        marks.push_back({now, f, std::fabs(b) * f * rate, isLong, true});
    } else if (std::fabs(b) <= std::fabs(a)) {
        // A reduction trades against the position, so a long is priced at the bid and the mark's
        // side is flipped.
        const double f = isLong ? bid : ask;
        if (f > 0) marks.push_back({now, f, (std::fabs(a) - std::fabs(b)) * f * rate, !isLong, false});
    } else {
        double f = NAN;
        // Recovers the price of the added part from the two averages: going from 1 coin at 100 to
        // 3 at 110 gives (330 - 100) / 2 = 115.
        if (std::isfinite(entry) && std::isfinite(oldEntry))
            f = (std::fabs(b) * entry - std::fabs(a) * oldEntry) / (std::fabs(b) - std::fabs(a));
        // Written as a negation so that NaN, left when an entry is unknown, also falls back to the
        // book.
        if (!(f > 0)) f = isLong ? ask : bid;
        marks.push_back({now, f, (std::fabs(b) - std::fabs(a)) * f * rate, isLong, true});
    }
    // The oldest marks go first, which keeps the latest fillMarksMax.
    if (marks.size() > fillMarksMax)
        marks.erase(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(marks.size() - fillMarksMax));
}

// One coin's trailing stop; the panel shows it and trades it.
void trailOne(const std::string& key, Market& m, const SymbolInfo& s, std::int64_t now) {
    // Switching the trail off, or going flat below, erases the state, so a later position starts
    // from its own extreme and not from an old one.
    const double off = ladSetting(s, "trailOff", 0);
    if (!(off > 0)) {
        trailStates.erase(key);
        return;
    }
    Acc& acc = servingAccount(s);
    const double qty = acc.position(s).qty;
    if (!(std::fabs(qty) >= s.step / 2)) {
        trailStates.erase(key);
        return;
    }
    double bid = NAN, ask = NAN, last = NAN;
    {
        std::lock_guard<std::mutex> lock(m.mu);
        bid = m.bids.empty() ? NAN : m.bids.begin()->first;
        ask = m.asks.empty() ? NAN : m.asks.begin()->first;
        // With no trade on the tape the middle of the book stands in; it is NaN when a side is
        // empty, and the check below ends the pass with the state kept.
        last = m.tape.empty() ? (bid + ask) / 2 : m.tape.back().price;
    }
    if (!positive(last) || !positive(bid) || !positive(ask)) return;
    const double mid = (bid + ask) / 2;
    const bool isLong = qty > 0;
    TrailState& st = trailStates[key];
    // The extreme only moves in the position's favour. A new state or a change of direction starts
    // it again at the last price, with no stop remembered.
    if (std::isfinite(st.extreme) && st.isLong == isLong) {
        st.extreme = isLong ? std::max(st.extreme, last) : std::min(st.extreme, last);
    } else {
        st = TrailState{isLong, last, NAN, 0};
    }
    const double d = priceStep(s, st.extreme);
    if (!positive(d)) return;
    // The offset is a percentage of the extreme when trailUnit is 1, otherwise a number of price
    // steps: extreme 200 with trailOff 1 gives 2; trailOff 10 on a step of 0.5 gives 5.
    const double o = ladSetting(s, "trailUnit", 0) == 1 ? off * st.extreme / 100 : off * d;
    const double stop = isLong ? roundDown(st.extreme - o, d) : roundUp(st.extreme + o, d);
    // A stop at or past the market would trigger at once, so it must lie below the bid for a long
    // and above the ask for a short.
    if (!positive(stop) || (isLong ? !(stop < bid) : !(stop > ask))) return;
    // The stop in place: the one set last, tightened by the closing stops the
    // account lists.
    double q = st.lastStop;
    for (const UOrder& order : acc.orders(s)) {
        if (!order.stop || order.buy == isLong || !std::isfinite(order.price)) continue;
        q = std::isnan(q) ? order.price : isLong ? std::max(q, order.price) : std::min(q, order.price);
    }
    // The smallest move worth an order: a fifth of the offset, but at least one step. An offset of
    // 5 on a step of 0.5 gives 1.
    const double g = std::max(0.2 * o, d);
    // Half a step of slack absorbs rounding: with a long's stop at 195, g = 1 and d = 0.5, the new
    // stop needs 195.75, in effect 196. With no stop in place, the first one always qualifies.
    const bool further = std::isnan(q) || (isLong ? stop >= q + g - d / 2 : stop <= q - g + d / 2);
    if (!further || (st.movedAtMs != 0 && now - st.movedAtMs < trailMoveEveryMs)) return;
    st.movedAtMs = now;
    st.lastStop = stop;
    acc.positionSl(s, stop, mid);
    noteQuiet(key, "Трейлинг-стоп " + s.base + "/" + s.quote + ": SL → " +
                       priceText(s.tick, s.sigDigits, s.maxDecimals, stop));
}

}  // namespace

void positionGuards(Panel& panel, const AccPos& view) {
    SymbolInfo s;
    if (!panelSymbol(panel, s)) return;
    // A position that is not known is no change: the last one seen stays.
    if (!view.valid) return;
    Acc& acc = servingAccount(s);
    // Nor is one the account hides until «Синхр.»: when it shows again it is
    // the same position, not a new one.
    if (acc.positionHidden(s)) return;
    const std::string key = keyOf(panel, s);
    const double half = s.step / 2;
    double b = view.qty;
    // Less than half a step is dust and counts as flat; the negated test sends NaN there too.
    if (!(std::fabs(b) >= half)) b = 0;
    // The first sight of a key (after start-up, or the first ladder of a
    // coin): a position found open was opened before, not filled now. It
    // waits for the coin's orders to be read: a position read before them
    // would see none of the trader's stops and takes and place its own.
    const bool firstSight = lastPos.find(key) == lastPos.end();
    // Returns before lastPos[key] below creates the entry; otherwise the next call would no longer
    // be a first sight and would place the full set of guards.
    if (firstSight && !acc.ordersRead(s)) return;
    LastPos& last = lastPos[key];
    const double a = last.qty;
    const double oldEntry = last.entry;
    // last is a reference into the map, so the old quantity and entry must be copied before this.
    // The entry is stored even when the quantity stands still, which keeps oldEntry current for
    // the next addition.
    last = {b, view.entry};
    // The equality test matters for a step of 0, where no difference is less than half.
    if (std::fabs(b - a) < half || (b == a)) return;

    if (!firstSight && ladSetting(s, "fillSound", 0) > 0 && ladderDrawHooks().playTone) ladderDrawHooks().playTone(1);
    // A change of sign is an opening too: from 2 to -1 the short is new and gets its own guards.
    const bool opened = b != 0 && (a == 0 || (a > 0) != (b > 0));
    Market& m = *panel.market;
    // The stop and the take are both measured from the entry, so without a positive one neither is
    // placed.
    if (opened && positive(view.entry))
        placeGuards(acc, s, m, key, b, view.entry, firstSight ? Guard::Missing : Guard::All);
    if (b == 0 && ladSetting(s, "cancelOnClose", 0) > 0) {
        acc.cancelAll(s);
        noteQuiet(key, "Позиция закрыта — заявки " + symbolLabel(s) + " сняты");
    }
    if (b == 0) {
        fillMarks[key].clear();
        return;
    }
    markFill(m, key, opened, a, b, view.entry, oldEntry, rateOf(s));
}

void positionGuardsStep() {
    std::set<std::string> seen;
    for (auto& [id, p] : panelRegistry) {
        if (!p || p->kind != ladderPanel || !p->market) continue;
        SymbolInfo s;
        if (!panelSymbol(*p, s)) continue;
        // Several ladders of one coin share a key; only the first is handled, so one change is not
        // acted on twice.
        if (!seen.insert(keyOf(*p, s)).second) continue;
        positionGuards(*p, posViewCached(*p));
    }
}

void trailingStop() {
    const std::int64_t now = tickNow();
    if (trailRan && now - trailRunAt < trailEveryMs) return;
    trailRan = true;
    trailRunAt = now;
    std::set<std::string> seen;
    for (auto& [id, p] : panelRegistry) {
        // Replay ladders get no trailing stop, though positionGuardsStep does include them.
        if (!p || p->kind != ladderPanel || !p->market || p->retro) continue;
        SymbolInfo s;
        {
            // The symbol is copied under the market's lock, which is released before trailOne
            // takes the same mutex for the book.
            std::lock_guard<std::mutex> lock(p->market->mu);
            s = p->market->info;
        }
        const std::string key = keyOf(*p, s);
        if (!seen.insert(key).second) continue;
        trailOne(key, *p->market, s, now);
    }
}

std::vector<FillMark> fillHistory(const Panel& panel, bool wanted) {
    std::vector<FillMark> out;
    SymbolInfo s;
    if (!wanted || !panelSymbol(panel, s)) return out;
    const double rate = rateOf(s);
    const std::string key = keyOf(panel, s);
    // The sources in order: a replay's own fills, then on a live market the fills read from the
    // account since the opening, then the marks made by markFill. In the first two a fill adds
    // when its side matches the position's direction.
    if (s.replay > 0) {
        const auto it = retroAccEntries.find(s.replay);
        if (it == retroAccEntries.end()) return out;
        const bool isLong = it->second.position.qty > 0;
        for (const RetroAccEntry::Fill& f : it->second.fills)
            out.push_back({f.ms, f.price, f.price * f.qty * rate, f.buy, f.buy == isLong});
        return out;
    }
    if (const auto opened = posOpenedAt.find(key); opened != posOpenedAt.end() && liveMarket(s.market)) {
        const auto seen = lastPos.find(key);
        const bool isLong = seen != lastPos.end() && seen->second.qty > 0;
        for (const FastFill& f : fastModel().fillsOf(s.market, s.symbol, opened->second))
            out.push_back({f.ms, f.price, f.qty * f.price * rate, f.buy, f.buy == isLong});
        // No account fills yet is not the final answer: the marks below serve until some arrive.
        if (!out.empty()) return out;
    }
    if (const auto it = fillMarks.find(key); it != fillMarks.end()) out = it->second;
    return out;
}

// Replays the fills as a queue of open tranches. Additions go to the back; reductions consume from
// the front in mode 2 (first in, first out) and from the back otherwise. After buying 1 at 100 and
// 1 at 110, selling 1 leaves an entry of 110 in mode 2 and 100 in mode 3.
double Panel::averagedEntry(const AccPos& view, std::int32_t mode) const {
    SymbolInfo s;
    if (!panelSymbol(*this, s) || !(std::fabs(view.qty) >= s.step / 2)) return NAN;
    const std::vector<FillMark> marks = fillHistory(*this, true);
    if (marks.empty()) return NAN;
    const double rate = rateOf(s);
    const bool fifo = mode == 2;
    struct Tranche {
        double qty, price;
    };
    std::deque<Tranche> open;
    for (const FillMark& f : marks) {
        if (!positive(f.price)) continue;
        // Marks store dollars, so the quantity is recovered by dividing by the price and the rate
        // they were multiplied by.
        const double coins = f.usd / (f.price * rate);
        if (!std::isfinite(coins)) continue;
        if (f.adds) {
            open.push_back({coins, f.price});
            continue;
        }
        double left = coins;
        // A reduction may span several tranches; whatever exceeds the open ones is dropped.
        while (left > 0 && !open.empty()) {
            Tranche& t = fifo ? open.front() : open.back();
            const double take = std::min(left, t.qty);
            t.qty -= take;
            left -= take;
            // A rounding remainder would otherwise stay as an open tranche and pass for the next
            // one to close.
            if (t.qty <= emptyTranche) fifo ? open.pop_front() : open.pop_back();
        }
    }
    if (open.empty()) {
        nextTranchePrice[id] = NAN;
        return NAN;
    }
    double coins = 0, cost = 0;
    for (const Tranche& t : open) {
        coins += t.qty;
        cost += t.qty * t.price;
    }
    nextTranchePrice[id] = fifo ? open.front().price : open.back().price;
    return coins > 0 ? cost / coins : NAN;
}

double Panel::shownEntry(const AccPos& view) const {
    double e = NAN;
    switch (avgMode) {
        case 1: e = view.breakEven; break;
        case 2:
        case 3: e = averagedEntry(view, avgMode); break;
        default: e = view.entry; break;
    }
    // A mode that yields nothing falls back to the account's entry, and an open position without
    // that to otherQuoteEntry.
    if (std::isnan(e)) e = view.entry;
    if (std::isnan(e) && market && view.qty != 0) {
        SymbolInfo s;
        if (panelSymbol(*this, s)) e = otherQuoteEntry(s);
    }
    return e;
}

double Panel::pnlAt(const AccPos& view, double longExit, double shortExit) const {
    const double exit = view.qty > 0 ? longExit : shortExit;
    const double entry = shownEntry(view);
    if (std::isnan(exit) || std::isnan(entry)) return NAN;
    // The signed quantity serves both directions: 2 coins from 100 to 105 give 10, and -2 coins
    // from 100 to 95 give 10 as well.
    return (exit - entry) * view.qty * rateOf(*this);
}

// Afterwards each key is at its first sight again, so a position still open goes through
// Guard::Missing. The clocks in guardClocks stay installed.
void guardsRestart() {
    lastPos.clear();
    fillMarks.clear();
    posOpenedAt.clear();
    trailStates.clear();
    nextTranchePrice.clear();
    trailRan = false;
    trailRunAt = 0;
}
