/*
 * Keeps an in-memory picture of orders, positions, balances, fills and deals per market, fed by
 * socket reports, so callers can do without a REST request while the picture holds. A REST read
 * given to reconcile makes a symbol's order list servable; setOrder then updates it and hasRecent
 * hands it out, until a reset, dropOrders or an unusable report withdraws it. Positions and
 * balances become servable with their first report after a reset. One mutex guards the per-market
 * slots, another the listener, and atomic flags decide whether a market may be served at all.
 */
#include "accounts/fast_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {

// Guards every array index taken from a market; enableMarketFlags itself starts from -1.
bool validMarket(Exch m) { return m >= 0 && m < marketCount; }

// A number an exchange sent that can be used: "1e999" reads as infinity.
bool usableNumber(double v) { return std::isfinite(v) && v > 0; }

// Quantities this close to zero count as zero, since float arithmetic leaves residue: 0.3 - 0.1 -
// 0.2 gives about -2.8e-17.
constexpr double qtyEpsilon = 1e-12;

std::string modelPrefix(Exch m) { return std::string("Быстрая модель ") + marketTable[m].code; }

// Stores an order as the model keeps it (id, side, price, quantity; no
// flags), reusing the record's memory.
void plainOrder(UOrder& o, const std::string& id, bool buy, double price, double qty) {
    o.id = id;
    o.buy = buy;
    o.price = price;
    o.qty = qty;
    o.stop = o.whole = o.local = o.pending = o.reduce = false;
}

}  // namespace

// All flags start false, so no market is usable until enableMarketFlags and setStreamUp have both
// run.
FastModel::FastModel() {
    for (FastFlags* f : {&disabled, &streamUp, &ordersOk, &positionsOk, &silent, &silentNotice})
        for (auto& b : *f) b.store(false);
}

FastModel& fastModel() {
    static FastModel* model = new FastModel();   // read by detached threads until the process ends
    return *model;
}

// Also called with mu held, so a custom clock must not call back into the model.
std::int64_t FastModel::now() const {
    if (clock) return clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool FastModel::usable(Exch m) const {
    return validMarket(m) && !disabled[m].load() && streamUp[m].load() && ordersOk[m].load() && !silent[m].load();
}

bool FastModel::positionsUsable(Exch m) const { return usable(m) && positionsOk[m].load(); }

void FastModel::clearSilent(Exch m) {
    if (validMarket(m)) silent[m].store(false);
}

// Call it without mu held: the listener may read the model, which locks mu again. The silent flag
// is cleared first, so the listener already sees the market as usable. The callback runs under
// listenerMu, so it must not set or clear the listener or cause another change notice.
void FastModel::changed(Exch m, const std::string& symbol) {
    clearSilent(m);
    std::lock_guard<std::mutex> lock(listenerMu);
    if (onChange) onChange(m, symbol);
}

void FastModel::setOrder(Exch m, const std::string& symbol, const std::string& id, bool buy, double price,
                         double qty) {
    if (!validMarket(m)) return;
    std::lock_guard<std::mutex> lock(mu);
    FastSlot& s = slots[m];
    // Any report about an id answers the wait started by expectOrder, even if the symbol has no
    // valid list.
    for (auto it = s.sent.begin(); it != s.sent.end();) it = it->first == id ? s.sent.erase(it) : std::next(it);
    // Without a REST baseline a single report would look like a complete list, so it is ignored.
    if (!s.listedAt.count(symbol)) return;
    // A report whose numbers cannot be used leaves the list to the next REST read.
    if (std::isnan(qty) || std::isinf(qty) || std::isinf(price) || std::isnan(price)) {
        s.listedAt.erase(symbol);
        return;
    }
    // Stop orders live in their own vector as REST gave them. A report for one changes nothing
    // unless its quantity is zero; then the stop goes and the list must be read again.
    if (auto st = s.stops.find(symbol); st != s.stops.end()) {
        auto hit = std::find_if(st->second.begin(), st->second.end(), [&](const UOrder& o) { return o.id == id; });
        if (hit != st->second.end()) {
            if (qty <= qtyEpsilon) {
                st->second.erase(hit);
                s.listedAt.erase(symbol);
            }
            return;
        }
    }
    std::map<std::string, UOrder>& list = s.orders[symbol];
    if (qty <= qtyEpsilon) {
        list.erase(id);
        s.firstSeen.erase(id);
        return;
    }
    auto known = list.find(id);
    // Set on the first sighting only, so a later change of the order does not make it young again
    // in reconcile.
    if (known == list.end()) s.firstSeen[id] = now();
    // A report without a price keeps the price already known; a new order without one cannot be
    // stored, so the list is withdrawn instead.
    if (price <= 0 && known != list.end()) price = known->second.price;
    if (price <= 0) {
        s.listedAt.erase(symbol);
        return;
    }
    UOrder& o = known != list.end() ? known->second : list[id];
    plainOrder(o, id, buy, price, qty);
}

// An empty symbol withdraws the lists of the whole market. The orders themselves stay, but
// hasRecent refuses them until the next reconcile.
void FastModel::dropOrders(Exch m, const std::string& symbol) {
    if (!validMarket(m)) return;
    std::lock_guard<std::mutex> lock(mu);
    if (symbol.empty())
        slots[m].listedAt.clear();
    else
        slots[m].listedAt.erase(symbol);
}

// A NaN entry is accepted and means unknown; an infinite one rejects the whole report. A flat
// position has no entry.
void FastModel::setPosition(Exch m, const std::string& symbol, double qty, double entry) {
    if (!validMarket(m) || !std::isfinite(qty) || std::isinf(entry)) return;
    {
        std::lock_guard<std::mutex> lock(mu);
        FastSlot& s = slots[m];
        s.positions[symbol] = {qty, qty == 0 ? NAN : entry};
        s.posKnown.emplace(symbol, 0);
    }
    changed(m, symbol);
}

void FastModel::setBalance(Exch m, const std::string& asset, double value) {
    if (!validMarket(m) || !std::isfinite(value)) return;
    std::lock_guard<std::mutex> lock(mu);
    slots[m].balances[asset] = value;
    // Marks the asset as reported since the last reset; position refuses spot balances without
    // this mark.
    slots[m].balKnown.emplace(asset, 0);
}

void FastModel::addFill(Exch m, const std::string& symbol, bool buy, double price, double qty, std::int64_t timeMs,
                        double fee) {
    if (!validMarket(m) || !usableNumber(price) || !usableNumber(qty)) return;
    {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<FastFill>& list = slots[m].fills[symbol];
        // A fill may be reported more than once; the same time, price, quantity and side count as
        // one fill.
        for (const FastFill& f : list)
            if (f.ms == timeMs && f.price == price && f.qty == qty && f.buy == buy) return;
        const std::int64_t t = now();
        FastFill f;
        f.ms = timeMs == 0 ? t : timeMs;
        f.buy = buy;
        f.price = price;
        f.qty = qty;
        f.receivedMs = t;
        f.fee = usableNumber(fee) ? fee : 0;
        list.push_back(f);
        // Drops the 100 fills that arrived first, so the limit must not be set below 99.
        if (list.size() > fastFillsMax) list.erase(list.begin(), list.begin() + 100);
    }
    changed(m, symbol);
}

void FastModel::addTrade(Exch m, const std::string& symbol, StreamDeal deal) {
    if (!validMarket(m) || !usableNumber(deal.price) || !usableNumber(deal.qty)) return;
    // Unlike in addFill, a negative fee is kept; only a non-finite one becomes 0.
    if (!std::isfinite(deal.fee)) deal.fee = 0;
    if (deal.ms == 0) deal.ms = now();
    {
        std::lock_guard<std::mutex> lock(mu);
        FastSlot& s = slots[m];
        std::vector<StreamDeal>& list = s.deals[symbol];
        for (const StreamDeal& d : list) {
            // A deal with an id is compared by id alone, one without by time, price, quantity and
            // side.
            if (!deal.id.empty() ? d.id == deal.id
                                 : d.ms == deal.ms && d.price == deal.price && d.qty == deal.qty && d.buy == deal.buy)
                return;
        }
        // Keeps the list sorted by time even when deals arrive late; equal times stay in arrival
        // order.
        const auto at = std::upper_bound(list.begin(), list.end(), deal.ms,
                                         [](std::int64_t t, const StreamDeal& d) { return t < d.ms; });
        list.insert(at, deal);
        // Dropping in blocks of 1000 avoids shifting the vector on each insert. The limit must be
        // at least 1000, so that a deal is left for front(). dealsFrom belongs to the whole
        // market, so trimming one symbol moves it for the others too.
        if (list.size() > fastDealsMax) {
            list.erase(list.begin(), list.begin() + 1000);
            // Complete from the oldest kept deal on only when it was complete
            // before: after a reset the kept deals may have gaps.
            if (s.dealsFrom > 0) s.dealsFrom = std::max(s.dealsFrom, list.front().ms);
        }
    }
    // Reached only for new deals, and after mu is released, so the handler may call the model.
    if (onDeal) onDeal(m, symbol, deal);
}

void FastModel::dealsComplete(Exch m) {
    if (!validMarket(m)) return;
    const std::int64_t t = now();
    std::lock_guard<std::mutex> lock(mu);
    // Only the first call after a reset sets the start; later calls must not shorten the complete
    // range.
    if (slots[m].dealsFrom == 0) slots[m].dealsFrom = t;
}

// Derives the position from the quantity before a fill and the fill itself, so the starting size
// comes from the report and only the entry price from the model.
void FastModel::hlUpdate(Exch m, const std::string& symbol, double startQty, bool buy, double price, double qty) {
    if (!validMarket(m) || !usableNumber(price) || !usableNumber(qty) || !std::isfinite(startQty)) return;
    {
        std::lock_guard<std::mutex> lock(mu);
        FastSlot& s = slots[m];
        const bool known = s.posKnown.count(symbol) > 0;
        // With no position known since the reset, a nonzero start has an unknown entry, so only a
        // start from flat is taken.
        if (!known && std::fabs(startQty) > qtyEpsilon) return;
        double stored = NAN;
        if (known)
            if (auto p = s.positions.find(symbol); p != s.positions.end()) stored = p->second.entry;
        double newQty = buy ? startQty + qty : startQty - qty;
        double entry = price;
        if (std::fabs(newQty) < qtyEpsilon) {
            newQty = 0;
            entry = NAN;
        } else if (std::fabs(startQty) >= qtyEpsilon && (startQty > 0) == (newQty > 0)) {
            // Reducing keeps the entry; growing averages it by size: 2 held at 100 plus 1 bought
            // at 130 gives (100 * 2 + 130 * 1) / 3 = 110. Opening from flat or crossing zero skips
            // this branch and takes the fill price: selling 5 out of 2 leaves -3 at that price.
            if (std::fabs(startQty) >= std::fabs(newQty))
                entry = std::isfinite(stored) ? stored : NAN;
            else
                entry = std::isfinite(stored) ? (stored * std::fabs(startQty) + price * qty) / std::fabs(newQty) : price;
        }
        s.positions[symbol] = {newQty, entry};
        s.posKnown.emplace(symbol, 0);
    }
    changed(m, symbol);
}

void FastModel::expectOrder(Exch m, const std::string& symbol, const std::string& id) {
    if (!validMarket(m) || id.empty()) return;
    std::lock_guard<std::mutex> lock(mu);
    FastSlot& s = slots[m];
    if (!s.listedAt.count(symbol)) return;
    // The socket report can overtake the caller; an order already listed needs no waiting.
    if (auto o = s.orders.find(symbol); o != s.orders.end() && o->second.count(id)) return;
    const std::int64_t t = now();
    // Sends never reported nor reconciled would pile up, so those older than a minute are dropped
    // here.
    for (auto it = s.sent.begin(); it != s.sent.end();)
        it = t - it->second.sentMs > 60000 ? s.sent.erase(it) : std::next(it);
    s.sent[id] = {symbol, t};
}

// Needs mu held. Only the marks of validity are cleared: old orders, positions and balances stay
// stored but are not served, and the next reconcile takes its REST list without counting a
// mismatch.
void FastModel::resetLocked(Exch m) {
    FastSlot& s = slots[m];
    mismatches[m] = 0;
    // BingX spot reports no order changes that can be trusted: read over REST
    // until a parser applies a report there.
    silent[m].store(std::strcmp(marketTable[m].code, "BXS") == 0);
    s.listedAt.clear();
    s.sent.clear();
    s.posKnown.clear();
    s.balKnown.clear();
    s.dealsFrom = 0;
}

void FastModel::reset(Exch m) {
    if (!validMarket(m)) return;
    std::lock_guard<std::mutex> lock(mu);
    resetLocked(m);
}

bool FastModel::setStreamUp(Exch m, bool up) {
    if (!validMarket(m)) return false;
    std::lock_guard<std::mutex> lock(mu);
    // A repeated state must not reset, or it would throw away valid lists. A real change resets in
    // both directions, because reports may have been lost in between.
    if (streamUp[m].load() == up) return false;
    resetLocked(m);
    streamUp[m].store(up);
    return true;
}

// Returns false, with out untouched, when the caller has to ask the exchange. Spot quantity comes
// from the balance of the base asset, with negative balances read as 0.
bool FastModel::position(Exch m, bool spot, const std::string& symbol, const std::string& base, VenuePos& out) {
    if (!positionsUsable(m)) return false;
    std::lock_guard<std::mutex> lock(mu);
    const FastSlot& s = slots[m];
    if (spot) {
        if (base.empty() || !s.balKnown.count(base)) return false;
        auto b = s.balances.find(base);
        out.qty = b == s.balances.end() ? 0 : std::max(0.0, b->second);
        out.entry = out.liquidation = out.mark = NAN;
        return true;
    }
    if (!s.posKnown.count(symbol)) return false;
    auto p = s.positions.find(symbol);
    const FastPos pos = p == s.positions.end() ? FastPos{} : p->second;
    out.qty = pos.qty;
    out.entry = pos.entry;
    out.liquidation = out.mark = NAN;
    return true;
}

bool FastModel::hasRecent(Exch m, const std::string& symbol, std::vector<UOrder>& out) {
    if (!usable(m)) return false;
    const std::int64_t t = now();
    std::lock_guard<std::mutex> lock(mu);
    const FastSlot& s = slots[m];
    if (!s.listedAt.count(symbol)) return false;
    for (const auto& [id, sent] : s.sent) {
        if (sent.symbol != symbol) continue;
        const std::int64_t age = t - sent.sentMs;
        // An own order still unreported after fastSentUnseenMs suggests a lost report, so the
        // caller must read over REST. From fastSentGiveUpMs on it no longer blocks the list.
        if (age >= fastSentUnseenMs && age < fastSentGiveUpMs) return false;
    }
    // Copied over the caller's records, so a steady list costs no allocation.
    const auto o = s.orders.find(symbol);
    const auto st = s.stops.find(symbol);
    // Sized exactly before filling: plain orders first, in id order, then stops.
    out.resize((o == s.orders.end() ? 0 : o->second.size()) + (st == s.stops.end() ? 0 : st->second.size()));
    std::size_t i = 0;
    if (o != s.orders.end())
        for (const auto& [id, order] : o->second) out[i++] = order;
    if (st != s.stops.end())
        for (const UOrder& stop : st->second) out[i++] = stop;
    return true;
}

void FastModel::reconcile(Exch m, const std::string& symbol, const std::vector<UOrder>& rest, std::int64_t nowMs) {
    if (!validMarket(m)) return;
    std::string message;
    {
        std::lock_guard<std::mutex> lock(mu);
        FastSlot& s = slots[m];
        std::map<std::string, UOrder>& mine = s.orders[symbol];
        // The views point into rest, so the ids are not copied; rest must stay unchanged during
        // the call.
        std::vector<std::string_view> restIds, plainIds;
        restIds.reserve(rest.size());
        plainIds.reserve(rest.size());
        for (const UOrder& o : rest) {
            restIds.push_back(o.id);
            if (!o.stop) plainIds.push_back(o.id);
        }
        std::sort(restIds.begin(), restIds.end());
        std::sort(plainIds.begin(), plainIds.end());
        auto inRest = [&](const std::string& id) {
            return std::binary_search(restIds.begin(), restIds.end(), std::string_view(id));
        };
        auto inPlainRest = [&](const std::string& id) {
            return std::binary_search(plainIds.begin(), plainIds.end(), std::string_view(id));
        };
        // 1. Socket orders reported less than 3 s before the read may not be in it yet.
        auto young = [&](const std::string& id) {
            const auto f = s.firstSeen.find(id);
            return f != s.firstSeen.end() && f->second >= nowMs - fastYoungOrderMs;
        };
        std::size_t youngCount = 0;
        for (const auto& [id, o] : mine)
            if (!inRest(id) && young(id)) ++youngCount;
        // 2. Own sends old enough to have been reported.
        bool missed = false;
        for (auto it = s.sent.begin(); it != s.sent.end();) {
            // For whole milliseconds this is the same limit as age >= fastSentUnseenMs in
            // hasRecent. A send found in rest but still waiting here proves that the socket missed
            // it.
            if (it->second.symbol == symbol && nowMs - it->second.sentMs > fastSentUnseenMs - 1) {
                if (inRest(it->first)) missed = true;
                it = s.sent.erase(it);
            } else {
                ++it;
            }
        }
        // 3, 4. Comparison and counting.
        const auto listed = s.listedAt.find(symbol);
        // Compares only if the list was valid before this read; otherwise the stored orders are
        // leftovers.
        if (listed != s.listedAt.end() && listed->second > 0) {
            const std::size_t restCount =
                std::count_if(rest.begin(), rest.end(), [](const UOrder& o) { return !o.stop; });
            // Only counts are compared. With 3 orders here, one of them young and absent from
            // rest, and 2 plain orders in rest, 1 + 2 = 3 matches.
            if (youngCount + restCount != mine.size()) {
                message = symbol + ": заявок по сокету " + std::to_string(mine.size()) + ", на бирже " +
                          std::to_string(restCount);
                int grow = 1;
                if (missed) {
                    ++grow;
                    message += " — своя заявка не пришла по сокету";
                }
                // The second mismatch in a row silences the market. A missed own order counts
                // twice, so a single read takes the counter from 0 to 2 and is enough. The counter
                // is per market, so a match on any compared symbol clears it.
                for (int i = 0; i < grow; ++i) {
                    ++mismatches[m];
                    if (mismatches[m] > 1 && streamUp[m].load() && !silent[m].load()) {
                        silent[m].store(true);
                        silentNotice[m].store(true);
                    }
                }
            } else {
                mismatches[m] = 0;
            }
        }
        // 5. Rebuild from the REST list, the young orders kept; records are
        // updated in place, so an unchanged list costs no allocation.
        for (auto it = mine.begin(); it != mine.end();) {
            // An id that REST now lists as a stop fails both tests and leaves the plain orders, so
            // it is not held twice.
            if (inPlainRest(it->first) || (!inRest(it->first) && young(it->first))) {
                ++it;
                continue;
            }
            s.firstSeen.erase(it->first);
            it = mine.erase(it);
        }
        std::vector<UOrder>& stops = s.stops[symbol];
        std::size_t stopCount = 0;
        for (const UOrder& o : rest) {
            if (o.stop) {
                if (stopCount < stops.size())
                    stops[stopCount] = o;
                else
                    stops.push_back(o);
                ++stopCount;
                continue;
            }
            // Adds or updates the record without setting firstSeen, so an order known only from
            // REST is never young and goes once REST stops listing it.
            plainOrder(mine[o.id], o.id, o.buy, o.price, o.qty);
        }
        stops.resize(stopCount);
        // 6.
        s.listedAt[symbol] = nowMs;
    }
    // Logging waits until mu is released, so the log handler may call the model.
    if (!message.empty() && onLog && streamUp[m].load())
        onLog(modelPrefix(m) + ": расхождение — " + message + " (взято с биржи)");
    // The exchange lets one caller take the notice, so it is logged once per silencing; it is
    // cleared even when no logger is set.
    if (silentNotice[m].exchange(false) && onLog)
        onLog(modelPrefix(m) +
              ": сокет не сообщает изменения — заявки и позиции берутся запросами к бирже до его первого "
              "сообщения или переподключения");
}

// Returns copies in order of arrival, which need not be order of time.
std::vector<FastFill> FastModel::fillsOf(Exch m, const std::string& symbol, std::int64_t sinceMs) {
    std::vector<FastFill> out;
    if (!validMarket(m)) return out;
    std::lock_guard<std::mutex> lock(mu);
    auto f = slots[m].fills.find(symbol);
    if (f == slots[m].fills.end()) return out;
    for (const FastFill& x : f->second)
        if (x.ms >= sinceMs) out.push_back(x);
    return out;
}

void FastModel::setListener(const void* owner, std::function<void(Exch, const std::string&)> fn) {
    std::lock_guard<std::mutex> lock(listenerMu);
    listenerOwner = owner;
    onChange = std::move(fn);
}

void FastModel::clearListener(const void* owner) {
    std::lock_guard<std::mutex> lock(listenerMu);
    // A former owner that clears late must not remove the listener of its successor. Since
    // callbacks run under this lock, none is still running once the owner's call returns.
    if (listenerOwner != owner) return;
    listenerOwner = nullptr;
    onChange = nullptr;
}

void enableMarketFlags() {
    FastModel& f = fastModel();
    auto set = [](FastFlags& flags, std::initializer_list<const char*> codes) {
        for (const char* code : codes) {
            Exch e = -1;
            // Codes that parseMarket does not accept are skipped, so e is used as an index only
            // after a successful parse.
            if (parseMarket(code, e)) flags[e].exchange(true);
        }
    };
    set(f.ordersOk, {"BNF", "ASF", "BNS", "ASS", "BXF", "BXS", "KCS", "KCF", "GTS", "GTF", "BGS", "BGF",
                     "BYS", "BYF", "OKS", "OKF", "MXF", "MXS", "HLF", "HLS", "LTF", "LTS", "KRS", "PLS"});
    set(f.positionsOk, {"BNF", "ASF", "BNS", "ASS", "KCS", "KCF", "GTS", "GTF", "BGS", "BGF", "BYS",
                        "BYF", "OKS", "OKF", "LTF", "LTS", "KRS", "MXS", "MXF", "PLS", "HLF"});
}
