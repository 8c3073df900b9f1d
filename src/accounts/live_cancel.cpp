// Cancels of the live account and its cancel commands. Every cancel is
// optimistic: on the caller's thread the orders leave the account's order
// list at once (kept orders are forgotten, in-flight ones flagged), then the
// exchange work is queued: one request for the symbol's whole batch on
// Kraken, Hyperliquid and Lighter, up to four cancels at a time elsewhere,
// and two follow-ups for in-flight orders. A cancel that fails is unmarked
// (its order may fill later and must then read as a fill) and looked up on
// the exchange again 3000 ms later.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "accounts/fast_model.h"
#include "accounts/live_acc.h"
#include "core/format.h"
#include "core/journal.h"
#include "core/markets.h"
#include "net/clock.h"
#include "venues/exchange_keys.h"

namespace {

constexpr std::int64_t takeReleaseMs = 400;
constexpr std::int64_t recheckMs = 3000;
// Cancels of one exchange in flight at once when it cancels order by order.
constexpr std::size_t cancelPool = 4;
// An open order is the one wanted when its price is this many price steps
// from the wanted order's price or nearer.
constexpr double matchSteps = 0.6;

// Kraken, Hyperliquid and Lighter cancel a symbol's batch in one request.
bool cancelsInOne(Exch m) {
    const KeySpec* row = m >= 0 && m < marketCount ? keySpecFor(m) : nullptr;
    return row && (row->prefix == "KRAKEN" || row->prefix == "HL" || row->prefix == "LIGHTER");
}

std::string countText(std::size_t n) { return std::to_string(n); }

// Cancels the first open order that is a plain exchange order on the wanted
// order's side, unknown before, at its price and not already being
// cancelled. False: there is none. A refusal takes the mark off and throws.
bool cancelOnBook(LiveAcc& a, const SymbolInfo& s, Venue& v, const std::vector<UOrder>& open, const UOrder& want,
                  const std::set<std::string>& known) {
    const double near = matchSteps * priceStep(s, want.price);
    for (const UOrder& o : open) {
        if (o.stop || o.whole || o.local || o.pending || o.buy != want.buy || known.count(o.id)) continue;
        if (!(std::fabs(o.price - want.price) <= near) || !a.markCancelled(s, o.id)) continue;
        try {
            v.cancel(s, o);
        } catch (...) {
            a.unmarkCancelled(o.id);
            throw;
        }
        return true;
    }
    return false;
}

// The exchange no longer holds the orders: the socket state forgets them.
void forgetOnSocket(const SymbolInfo& s, const std::vector<UOrder>& list) {
    FastModel& fm = fastModel();
    for (const UOrder& o : list) fm.setOrder(s.market, s.symbol, o.id, o.buy, o.price, 0);
    if (s.market >= 0 && s.market < marketCount) fm.clearSilent(s.market);
}

}  // namespace

bool LiveAcc::markCancelled(const SymbolInfo& s, const std::string& id) {
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (cancelSentAt.count(id)) return false;
    cancelledIds.insert(id, s.key());
    cancelSentAt[id] = nowMs();
    return true;
}

void LiveAcc::unmarkCancelled(const std::string& id) {
    std::lock_guard<std::recursive_mutex> lock(mu);
    cancelledIds.erase(id);
    cancelSentAt.erase(id);
}

void LiveAcc::cancelMarked(const SymbolInfo& s, Venue& v, const UOrder& o) {
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        cancelledIds.insert(o.id, s.key());
        cancelSentAt[o.id] = nowMs();
    }
    try {
        v.cancel(s, o);
    } catch (...) {
        unmarkCancelled(o.id);
        throw;
    }
}

void LiveAcc::cancelList(const SymbolInfo& s, const std::vector<UOrder>& list) {
    if (list.empty()) return;
    cancelSteps(s, list);
}

void LiveAcc::cancelSteps(const SymbolInfo& s, const std::vector<UOrder>& list, CancelQueue queue) {
    const std::string key = s.key();
    const bool onMain = queue == CancelQueue::Main;
    const std::int64_t callMs = nowMs();
    // 1. On spot a stop holds the coins the kept takes need: once no stop is
    // left, the takes go to the exchange.
    if (isSpotMarket(s.market) && std::any_of(list.begin(), list.end(), [](const UOrder& o) { return o.stop; }))
        timed.add(callMs + takeReleaseMs, [this, s] { reader.post([this, s] { releaseTakes(s); }); });

    std::vector<Answered> answered;
    std::vector<UOrder> unanswered, onExchange;
    std::set<std::string> known;
    std::size_t forgotten = 0;
    {
        // 2.–3.
        std::lock_guard<std::recursive_mutex> lock(mu);
        for (const UOrder& o : list) {
            if (o.pending) {
                for (Pend& p : pends) {
                    if (p.order.id != o.id) continue;
                    p.cancelWanted = true;
                    markPendCancelling(s, p);
                    if (p.ackMs > 0) {
                        if (!p.exchId.empty())
                            answered.push_back(Answered{p.order, p.exchId});
                        else
                            unanswered.push_back(p.order);
                    }
                }
            } else if (o.local) {
                auto same = [&](const KeptOrder& k) { return k.order.id == o.id; };
                std::erase_if(keptStops, same);
                std::erase_if(keptTakes, same);
                ++forgotten;
            } else {
                onExchange.push_back(o);
            }
        }
        markCancelling(s, onExchange);
        if (!unanswered.empty())
            if (auto it = ordersByKey.find(key); it != ordersByKey.end())
                for (const UOrder& o : it->second) known.insert(o.id);
    }
    // 4.
    changed();
    // 5.–6.
    Worker* inFlight = onMain ? workerFor(s.market) : auxWorkerFor(s.market);
    if (!answered.empty())
        inFlight->post([this, s, answered, callMs] { cancelByAnswerId(s, answered, callMs); });
    if (!unanswered.empty())
        inFlight->post([this, s, unanswered, known, callMs] { cancelUnanswered(s, unanswered, known, callMs); });
    // 7.
    if (onExchange.empty()) {
        if (forgotten > 0) noteQuiet(s, "Отменено заявок: " + countText(forgotten), false);
        return;
    }
    // 8.
    if (!cancelsInOne(s.market)) {
        run(s, "Отменено заявок: " + countText(onExchange.size()),
            [this, s, onExchange](Venue* v) { cancelEach(s, *v, onExchange); }, !onMain);
        return;
    }
    bool first = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        std::vector<UOrder>& queue = cancelQueue[key];
        first = queue.empty();
        queue.insert(queue.end(), onExchange.begin(), onExchange.end());
    }
    if (first) run(s, "Отменено заявок", [this, s](Venue* v) { cancelQueued(s, *v); }, true);
}

void LiveAcc::markCancelling(const SymbolInfo& s, const std::vector<UOrder>& list) {
    if (list.empty()) return;
    const std::string key = s.key();
    const std::int64_t now = nowMs();
    std::set<std::string> ids;
    std::vector<CancelMark>& marks = cancellingByKey[key];
    for (const UOrder& o : list) {
        cancelledIds.insert(o.id, key);
        cancelSentAt[o.id] = now;
        marks.push_back(CancelMark{o, now});
        ids.insert(o.id);
    }
    if (auto it = ordersByKey.find(key); it != ordersByKey.end())
        std::erase_if(it->second, [&](const UOrder& o) { return ids.count(o.id) > 0; });
}

void LiveAcc::markPendCancelling(const SymbolInfo& s, const Pend& p) {
    cancellingByKey[s.key()].push_back(CancelMark{p.order, nowMs()});
}

void LiveAcc::cancelEach(const SymbolInfo& s, Venue& v, const std::vector<UOrder>& list) {
    // Ids whose cancel the exchange refused; an "order not found" is a cancel
    // that went.
    std::vector<std::string> refused;
    std::string error;
    if (list.size() == 1) {
        try {
            v.cancel(s, list.front());
        } catch (const std::exception& e) {
            if (!isNotFound(e.what())) {
                error = e.what();
                refused.push_back(list.front().id);
            }
        }
    } else {
        std::mutex errorMu;
        auto cancelOne = [&v, &s, &errorMu, &error, &refused](UOrder o) {
            try {
                v.cancel(s, o);
            } catch (const std::exception& e) {
                if (isNotFound(e.what())) return;
                std::lock_guard<std::mutex> lock(errorMu);
                error = e.what();
                refused.push_back(o.id);
            } catch (...) {
                std::lock_guard<std::mutex> lock(errorMu);
                error = "сбой снятия";
                refused.push_back(o.id);
            }
        };
        // A few cancels side by side, never one thread and one request per
        // order: a range of fifty would hit the exchange's limit at once.
        // The jobs of one of the exchange's queues run one after another.
        std::atomic<std::size_t> next{0};
        auto drain = [&] {
            for (std::size_t i = next++; i < list.size(); i = next++) cancelOne(list[i]);
        };
        std::vector<std::thread> threads;
        const std::size_t helpers = std::min(list.size(), cancelPool) - 1;
        threads.reserve(helpers);
        for (std::size_t k = 0; k < helpers; ++k) {
            try {
                threads.emplace_back(drain);
            } catch (const std::system_error&) {
                break;   // no thread to be had: the others take its share
            }
        }
        drain();
        for (std::thread& t : threads) t.join();
    }
    if (error.empty()) {
        forgetOnSocket(s, list);
        std::lock_guard<std::recursive_mutex> lock(mu);
        for (const UOrder& o : list) unlistCancelling(o.id);
        return;
    }
    {
        // The orders may rest on: the refresh lists them again, and a refused
        // one that fills later reads as a fill.
        std::lock_guard<std::recursive_mutex> lock(mu);
        for (const UOrder& o : list) {
            cancelSentAt.erase(o.id);
            unlistCancelling(o.id);
        }
        for (const std::string& id : refused) cancelledIds.erase(id);
    }
    recheckCancel(s, list);
    throw LiveError(error);
}

void LiveAcc::cancelQueued(const SymbolInfo& s, Venue& v) {
    std::vector<UOrder> list;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        list.swap(cancelQueue[s.key()]);
    }
    if (list.empty()) return;
    const std::string label = symbolLabel(s);
    try {
        v.cancelList(s, list);
    } catch (const std::exception& e) {
        if (isNotFound(e.what())) {
            forgetOnSocket(s, list);
            noteQuiet(s, label + ": заявки уже нет на бирже (снята)", false);
            return;
        }
        {
            std::lock_guard<std::recursive_mutex> lock(mu);
            for (const UOrder& o : list) {
                cancelSentAt.erase(o.id);
                cancelledIds.erase(o.id);
                unlistCancelling(o.id);
            }
        }
        recheckCancel(s, list);
        throw;
    }
    forgetOnSocket(s, list);
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        for (const UOrder& o : list) unlistCancelling(o.id);
    }
    noteQuiet(s, label + ": снято одним запросом: " + countText(list.size()), false);
}

void LiveAcc::cancelByAnswerId(const SymbolInfo& s, const std::vector<Answered>& list, std::int64_t callMs) {
    const std::string key = s.key();
    const std::string label = symbolLabel(s);
    std::shared_ptr<Venue> v;
    try {
        v = venueShared(s.market);
    } catch (...) {
    }
    const std::int64_t t0 = nowMs();
    int count = 0;
    std::vector<UOrder> failed;
    for (const Answered& a : list) {
        if (!markCancelled(s, a.exchId)) continue;
        try {
            if (!v) throw LiveError("нет связи");
            UOrder o;
            o.id = a.exchId;
            o.buy = a.order.buy;
            o.price = a.order.price;
            o.qty = a.order.qty;
            v->cancel(s, o);
            ++count;
        } catch (const std::exception&) {
            failed.push_back(a.order);
            unmarkCancelled(a.exchId);
        }
    }
    if (!failed.empty() && v) {
        // A second chance: the order may rest on the exchange under another id.
        try {
            std::set<std::string> known;
            {
                std::lock_guard<std::recursive_mutex> lock(mu);
                if (auto it = ordersByKey.find(key); it != ordersByKey.end())
                    for (const UOrder& o : it->second) known.insert(o.id);
            }
            const std::vector<UOrder> open = v->openOrders(s);
            for (const UOrder& want : failed) {
                if (cancelOnBook(*this, s, *v, open, want, known)) {
                    ++count;
                    continue;
                }
                note(s,
                     label + ": снимаемой заявки на " + priceText(s.tick, s.sigDigits, s.maxDecimals, want.price) +
                         " на бирже нет (не встала или уже снята)",
                     false);
            }
        } catch (const std::exception& e) {
            note(s, "ОШИБКА " + label + ": снятие — " + e.what(), true);
        }
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        for (const Answered& a : list) {
            unlistCancelling(a.order.id);
            std::erase_if(pends, [&](const Pend& p) { return p.order.id == a.order.id; });
        }
    }
    if (count > 0) {
        const std::int64_t now = nowMs();
        addLatency(s, now - t0);
        if (journal)
            journal->add(label + ": Отменено заявок: " + std::to_string(count) + " (по номеру из ответа) — " +
                             std::to_string(now - callMs) + " мс (биржа " + std::to_string(now - t0) + " мс)",
                         false, true, key);
    }
    refreshSoon(s);
    changed();
}

void LiveAcc::cancelUnanswered(const SymbolInfo& s, const std::vector<UOrder>& list,
                               const std::set<std::string>& known, std::int64_t callMs) {
    const std::string key = s.key();
    const std::string label = symbolLabel(s);
    try {
        const std::shared_ptr<Venue> v = venueShared(s.market);
        const std::int64_t t0 = nowMs();
        const std::vector<UOrder> open = v->openOrders(s);
        int count = 0;
        for (const UOrder& want : list)
            if (cancelOnBook(*this, s, *v, open, want, known)) ++count;
        {
            std::lock_guard<std::recursive_mutex> lock(mu);
            for (const UOrder& o : list) unlistCancelling(o.id);
            for (const UOrder& o : list)
                std::erase_if(pends, [&](const Pend& p) { return p.order.id == o.id; });
        }
        const std::int64_t now = nowMs();
        addLatency(s, now - t0);
        if (journal)
            journal->add(label + ": Отменено заявок: " + std::to_string(count) + " (до чтения заявок) — " +
                             std::to_string(now - callMs) + " мс (биржа " + std::to_string(now - t0) + " мс)",
                         false, true, key);
    } catch (const std::exception& e) {
        note(s, "ОШИБКА " + label + ": снятие — " + e.what(), true);
    }
    refreshSoon(s);
    changed();
}

void LiveAcc::releaseTakes(const SymbolInfo& s) {
    try {
        const std::shared_ptr<Venue> v = venueShared(s.market);
        // A read whose stop list failed may hide the stop that still holds
        // the coins.
        const OrdersRead read = v->readOpenOrders(s);
        if (read.incomplete ||
            std::any_of(read.orders.begin(), read.orders.end(), [](const UOrder& o) { return o.stop; }))
            return;
        const std::string key = s.key();
        std::vector<UOrder> takes;
        {
            std::lock_guard<std::recursive_mutex> lock(mu);
            for (const KeptOrder& k : keptTakes)
                if (k.key == key) takes.push_back(k.order);
            std::erase_if(keptTakes, [&](const KeptOrder& k) { return k.key == key; });
        }
        if (takes.empty()) return;
        changed();
        for (const UOrder& t : takes) {
            if (journal)
                journal->add(symbolLabel(s) + ": стопа нет — заявка на закрытие @ " +
                                 fmtFixed(t.price, priceStep(s, t.price)) + " на биржу",
                             false, true, key);
            limit(s, t.buy, t.price, t.qty, Reduce::No);
        }
    } catch (...) {
        // The takes stay with the program or on the way; the next cancel of a
        // stop looks again.
    }
}

void LiveAcc::recheckCancel(const SymbolInfo& s, const std::vector<UOrder>& list) {
    const std::int64_t now = nowMs();
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        std::map<std::string, std::int64_t>& failed = failedCancels[s.key()];
        for (const UOrder& o : list) failed[o.id] = now;
    }
    timed.add(now + recheckMs, [this, s, list] { reader.post([this, s, list] { recheckCancelJob(s, list); }); });
}

void LiveAcc::recheckCancelJob(const SymbolInfo& s, const std::vector<UOrder>& list) {
    const std::string label = symbolLabel(s);
    std::vector<UOrder> still;
    try {
        const std::shared_ptr<Venue> v = venueShared(s.market);
        std::set<std::string> ids;
        for (const UOrder& o : list) ids.insert(o.id);
        const OrdersRead read = v->readOpenOrders(s);
        for (const UOrder& o : read.orders)
            if (ids.count(o.id)) still.push_back(o);
        if (still.empty() && read.incomplete)
            throw LiveError("стоп-заявки не прочитаны (" + read.missing + ")");
        if (still.empty()) {
            noteQuiet(s, label + ": проверка после неудачного снятия — заявки на бирже нет", false);
            return;
        }
        {
            std::lock_guard<std::recursive_mutex> lock(mu);
            const std::int64_t now = nowMs();
            for (const UOrder& o : still) {
                cancelledIds.insert(o.id, s.key());
                cancelSentAt[o.id] = now;
            }
        }
        try {
            v->cancelList(s, still);
        } catch (...) {
            for (const UOrder& o : still) unmarkCancelled(o.id);
            throw;
        }
        note(s,
             label + ": заявка осталась на бирже после неудачного снятия — снята повторно (" +
                 countText(still.size()) + ")",
             false);
    } catch (const std::exception& e) {
        note(s, "ОШИБКА " + label + ": повторное снятие — " + e.what() + " (заявка может стоять на бирже)", true);
    }
    refreshSoon(s);
    changed();
}

// ---- cancel commands ---------------------------------------------------------

void LiveAcc::cancelRange(const SymbolInfo& s, double lo, double hi, bool stopsOnly) {
    std::vector<UOrder> picked;
    for (UOrder& o : orders(s))
        if (lo <= o.price && o.price < hi && (!stopsOnly || o.stop)) picked.push_back(std::move(o));
    cancelSteps(s, picked);
}

void LiveAcc::cancelLimits(const SymbolInfo& s) {
    std::vector<UOrder> picked;
    for (UOrder& o : orders(s))
        if (!o.stop) picked.push_back(std::move(o));
    if (!picked.empty()) cancelSteps(s, picked);
}

void LiveAcc::cancelStops(const SymbolInfo& s) {
    std::vector<UOrder> picked;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        for (UOrder& o : orders(s))
            if (o.stop) picked.push_back(std::move(o));
        // The upkeep must not put the stop-loss back.
        slPriceByKey.erase(s.key());
        slWholeByKey.erase(s.key());
    }
    cancelSteps(s, picked);
}

void LiveAcc::cancelCoinOrders(const SymbolInfo& s, CancelQueue queue) {
    const std::string key = s.key();
    cancelSteps(s, orders(s), queue);
    // In-flight orders the list leaves out (marketable ones) go as well, as
    // with a cancel-all; an order asked after this call is not touched.
    std::lock_guard<std::recursive_mutex> lock(mu);
    for (Pend& p : pends)
        if (p.key == key) p.cancelWanted = true;
}

void LiveAcc::cancelAll(const SymbolInfo& s) {
    const std::string key = s.key();
    std::vector<UOrder> listed;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        auto same = [&](const KeptOrder& k) { return k.key == key; };
        std::erase_if(keptStops, same);
        std::erase_if(keptTakes, same);
        for (Pend& p : pends)
            if (p.key == key) p.cancelWanted = true;
        if (auto it = ordersByKey.find(key); it != ordersByKey.end()) listed = it->second;
        markCancelling(s, listed);
    }
    changed();
    const std::string label = symbolLabel(s);
    run(s, "Заявки " + label + " сняты", [this, s, listed](Venue* v) {
        try {
            v->cancelAll(s);
        } catch (...) {
            // What is still open must read as open (and a later fill as a
            // fill): the marks of this call go.
            std::lock_guard<std::recursive_mutex> lock(mu);
            for (const UOrder& o : listed) {
                cancelledIds.erase(o.id);
                cancelSentAt.erase(o.id);
                unlistCancelling(o.id);
            }
            throw;
        }
    }, true);
}
