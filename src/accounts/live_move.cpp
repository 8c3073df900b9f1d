// Ladders in one request and moves of live orders. On Hyperliquid and
// Lighter a ladder of two or more orders is one signed batch; elsewhere each
// order goes through limit. A move amends the order in place where the
// exchange can (coalescing: while an amend is on its way newer targets only
// replace the wanted one, and the same job amends once more to the latest),
// else cancels around the old price and places anew.
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "accounts/fast_model.h"
#include "accounts/live_acc.h"
#include "core/format.h"
#include "core/markets.h"
#include "core/texts.h"
#include "net/clock.h"
#include "venues/venue.h"

namespace {

constexpr int maxAmends = 20;
// How far back a move looks for a fill of an order the exchange no longer knew.
constexpr std::int64_t fillLookBackMs = 60000;
const char* const noAnswerText = "биржа не ответила по этой заявке";

std::string sideText(bool buy) { return buy ? "BUY" : "SELL"; }

std::string priceOf(const SymbolInfo& s, double price) {
    return priceText(s.tick, s.sigDigits, s.maxDecimals, price);
}

bool batchPlaces(Exch m) {
    return isMarket(m, "HLF") || isMarket(m, "HLS") || isMarket(m, "LTF") || isMarket(m, "LTS");
}

bool batchAmends(Exch m) { return isMarket(m, "HLF") || isMarket(m, "HLS"); }

bool isHyper(Exch m) { return batchAmends(m); }

std::string moveKey(const SymbolInfo& s, const std::string& orderId) { return s.key() + "|" + orderId; }

// Where a move found its order (with `mu` held).
struct Found {
    enum Kind { None, Waiting, Cached, Acked } kind = None;
    std::string localId;   // of the in-flight record; empty for a cached order
    std::string orderId;
};

Found findForMove(LiveAcc& a, const SymbolInfo& s, bool buy, double from, double to, double qty) {
    const std::string key = s.key();
    const double half = 0.5 * priceStep(s, from);
    auto matches = [&](const UOrder& o) { return !o.stop && o.buy == buy && std::fabs(o.price - from) < half; };
    Found f;
    for (LiveAcc::Pend& p : a.pends) {
        if (p.key != key || p.cancelWanted || !matches(p.order)) continue;
        // An answered record without an id cannot be amended: the base move
        // finds it at its old price.
        if (p.ackMs != 0 && p.exchId.empty()) return f;
        p.order.price = to;
        p.order.qty = qty;
        f.localId = p.order.id;
        if (p.ackMs == 0) {
            p.movePrice = to;
            p.moveQty = qty;
            f.kind = Found::Waiting;
            return f;
        }
        f.kind = Found::Acked;
        f.orderId = p.exchId;
        return f;
    }
    if (auto it = a.ordersByKey.find(key); it != a.ordersByKey.end())
        for (UOrder& o : it->second) {
            if (o.local || !matches(o)) continue;
            o.price = to;
            o.qty = qty;
            f.kind = Found::Cached;
            f.orderId = o.id;
            return f;
        }
    return f;
}

struct BatchItem {
    std::string key;       // move key
    std::string localId;
    std::string orderId;
    bool buy = false;
};

}  // namespace

// ---- ladders -------------------------------------------------------------------

void LiveAcc::limitMany(const SymbolInfo& s, const std::vector<Req>& items) {
    if (onSend)
        for (const Req& r : items) onSend(s, r.buy, r.price, 0);
    if (items.empty()) return;
    if (items.size() < 2 || !batchPlaces(s.market)) {
        for (const Req& r : items) limit(s, r.buy, r.price, r.qty, r.reduce);
        return;
    }

    // The checks of a single limit order, per item: a bad price or quantity
    // never reaches the exchange's transaction builder.
    std::vector<Req> good;
    for (const Req& r : items)
        if (orderChecked(s, r.buy, r.price, r.qty, true)) good.push_back(r);
    if (good.empty()) return;

    std::vector<std::string> localIds;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        for (const Req& r : good) {
            Pend p;
            p.key = s.key();
            p.order.id = nextId("pending");
            p.order.buy = r.buy;
            p.order.price = r.price;
            p.order.qty = r.qty;
            p.order.pending = true;
            p.order.reduce = r.reduce == Reduce::Yes;
            localIds.push_back(p.order.id);
            pends.push_back(std::move(p));
        }
    }
    changed();
    run(s, "Лесенка " + std::to_string(good.size()) + " заявок одним запросом",
        [this, s, good, localIds](Venue* v) {
            const std::string key = s.key();
            std::vector<BatchOrder> batch;
            std::vector<std::size_t> of;   // ladder item of each batch item
            std::set<std::string> snapshot;
            {
                std::lock_guard<std::recursive_mutex> lock(mu);
                for (std::size_t i = 0; i < good.size(); ++i) {
                    auto p = std::find_if(pends.begin(), pends.end(),
                                          [&](const Pend& r) { return r.order.id == localIds[i]; });
                    if (p == pends.end()) continue;
                    if (p->cancelWanted) {
                        dropPend(localIds[i]);
                        continue;
                    }
                    BatchOrder b;
                    b.buy = good[i].buy;
                    b.price = good[i].price;
                    b.qty = good[i].qty;
                    b.reduceOnly = good[i].reduce == Reduce::Yes;
                    batch.push_back(b);
                    of.push_back(i);
                }
                if (batch.empty()) return;
                if (auto o = ordersByKey.find(key); o != ordersByKey.end())
                    for (const UOrder& x : o->second) snapshot.insert(x.id);
                for (const auto& sent : cancelSentAt) snapshot.insert(sent.first);
            }
            std::vector<std::string> ids, errors;
            try {
                v->placeBatch(s, batch, ids, errors);
            } catch (...) {
                for (const std::string& id : localIds) dropPend(id);
                throw;
            }
            // An answer shorter than the request leaves the missing items
            // unknown: they count as refused, the refresh shows what stands.
            for (std::size_t j = 0; j < batch.size(); ++j) {
                const std::size_t i = of[j];
                const Req& r = good[i];
                std::string error = j < errors.size() ? errors[j] : noAnswerText;
                if (error.empty() && j >= ids.size()) error = noAnswerText;
                if (!error.empty()) {
                    {
                        std::lock_guard<std::recursive_mutex> lock(mu);
                        dropPend(localIds[i]);
                        lastErrorByKey[key] = AccError{nowMs(), error};
                    }
                    note(s,
                         "ОШИБКА " + symbolLabel(s) + ": " + sideText(r.buy) + " лимит " + numStr(r.qty) + " @ " +
                             priceOf(s, r.price) + " — " + error,
                         true);
                    continue;
                }
                cancelAfterPlace(s, *v, localIds[i], ids[j], r.buy, r.price, r.qty, r.reduce == Reduce::Yes,
                                 snapshot);
            }
        },
        false);
}

// ---- moves ---------------------------------------------------------------------

void LiveAcc::move(const SymbolInfo& s, bool buy, double from, double to, double qty, Reduce reduce) {
    if (!canAmend(s.market)) return moveByCancel(s, buy, from, to, qty, reduce);
    if (onSend) onSend(s, buy, to, 0);
    const bool reduceOnly = reduce == Reduce::Yes;
    Found f;
    std::string mk;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        f = findForMove(*this, s, buy, from, to, qty);
        if (f.kind == Found::Waiting) {
            changed();
            return;
        }
        if (f.kind != Found::None) {
            mk = moveKey(s, f.orderId);
            moveWanted[mk] = MoveTarget{reduceOnly, qty, to};
            if (movesInFlight.count(mk)) {
                changed();
                return;
            }
            movesInFlight.insert(mk);
        }
    }
    if (f.kind == Found::None) return moveByCancel(s, buy, from, to, qty, reduce);
    changed();
    run(s, "Изменить заявку", [this, s, mk, localId = f.localId, orderId = f.orderId, buy](Venue* v) {
        MoveTarget t;
        {
            std::lock_guard<std::recursive_mutex> lock(mu);
            auto w = moveWanted.find(mk);
            if (w == moveWanted.end()) {
                movesInFlight.erase(mk);
                return;
            }
            t = w->second;
            moveWanted.erase(w);
            if (!v->canAmend()) {
                movesInFlight.erase(mk);
                throw LiveError("биржа не меняет заявку");
            }
        }
        modifyOne(s, *v, localId, orderId, std::string(), buy, t.price, t.qty, t.reduce);
    }, false);
}

void LiveAcc::moveByCancel(const SymbolInfo& s, bool buy, double from, double to, double qty, Reduce reduce) {
    if (!orderChecked(s, buy, to, qty, true)) return;
    const std::string key = s.key();
    const std::string label = symbolLabel(s);
    const bool reduceOnly = reduce == Reduce::Yes;
    const double half = 0.5 * priceStep(s, from);
    UOrder old;            // as the exchange knows it: its id is the exchange's
    std::string oldLocal;  // the in-flight record of the old order, if it was one
    std::string localId;
    double posBefore = NAN;
    enum class Found { None, Kept, NoId, OnExchange } found = Found::None;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        for (const UOrder& o : orders(s))
            if (!o.stop && o.buy == buy && from - half <= o.price && o.price < from + half) {
                old = o;
                found = o.local ? Found::Kept : Found::OnExchange;
                break;
            }
        if (found == Found::OnExchange && old.pending) {
            auto p = std::find_if(pends.begin(), pends.end(), [&](const Pend& r) { return r.order.id == old.id; });
            if (p == pends.end() || p->ackMs == 0 || p->exchId.empty()) {
                found = Found::NoId;
            } else {
                oldLocal = old.id;
                old.id = p->exchId;
                old.pending = false;
                p->cancelWanted = true;
                markPendCancelling(s, *p);
                cancelledIds.insert(old.id, key);
                cancelSentAt[old.id] = nowMs();
            }
        } else if (found == Found::OnExchange) {
            markCancelling(s, {old});
        }
        if (found == Found::OnExchange) {
            if (auto p = posByKey.find(key); p != posByKey.end()) posBefore = p->second.qty;
            localId = newPend(s, buy, to, qty, reduceOnly, false);
            if (reduceOnly && !isSpotMarket(s.market)) reduceSends[key].push_back(ReduceSend{buy, to, nowMs()});
            movesInFlight.insert(moveKey(s, old.id));
        }
    }
    switch (found) {
        case Found::None:
            note(s, noOrderToMove(s, from), false);
            return;
        case Found::Kept:
            // Kept by the program: nothing on the exchange to wait for.
            cancelSteps(s, {old});
            limit(s, buy, to, qty, reduce);
            return;
        case Found::NoId:
            note(s,
                 label + ": перенос — заявка @ " + priceOf(s, old.price) +
                     " ещё без номера биржи, перенесите её после ответа биржи",
                 false);
            return;
        case Found::OnExchange:
            break;
    }
    if (onSend) onSend(s, buy, to, 0);
    changed();
    const std::int64_t callMs = nowMs();
    const std::string jobLabel = "Перенос " + sideText(buy) + " " + numStr(qty) + " " + priceOf(s, old.price) + " → " +
                                 priceOf(s, to);
    run(s, jobLabel, [this, s, old, oldLocal, localId, posBefore, callMs, buy, to, qty, reduceOnly](Venue* v) {
        // The move is under way (busy) until the new order's answer.
        struct InFlight {
            LiveAcc& a;
            std::string key;
            ~InFlight() {
                std::lock_guard<std::recursive_mutex> lock(a.mu);
                a.movesInFlight.erase(key);
            }
        } inFlight{*this, moveKey(s, old.id)};
        // The old order's marks and records end here, whatever the cancel did.
        auto settle = [&](bool gone) {
            std::lock_guard<std::recursive_mutex> lock(mu);
            unlistCancelling(old.id);
            if (!oldLocal.empty()) {
                unlistCancelling(oldLocal);
                if (gone) std::erase_if(pends, [&](const Pend& r) { return r.order.id == oldLocal; });
            }
            if (!gone) {
                cancelledIds.erase(old.id);
                cancelSentAt.erase(old.id);
            }
        };
        const std::string label = symbolLabel(s);
        bool vanished = false;   // gone before the cancel: filled, or cancelled elsewhere
        try {
            v->cancel(s, old);
        } catch (const std::exception& e) {
            if (!isNotFound(e.what())) {
                // It may rest on: it shows again, is looked up once more, and
                // the new order stays unsent.
                settle(false);
                dropPend(localId);
                recheckCancel(s, {old});
                throw LiveError(std::string("снятие не прошло (") + e.what() + ") — новая заявка не ставилась");
            }
            vanished = true;
        }
        settle(true);
        if (vanished) {
            bool filled = true;
            std::string why;
            try {
                filled = filledMeanwhile(s, *v, old, posBefore, callMs);
            } catch (const std::exception& x) {
                why = x.what();
            }
            if (filled) {
                dropPend(localId);
                note(s,
                     label + ": перенос — заявка @ " + priceOf(s, old.price) +
                         (why.empty() ? " исполнилась до снятия" : " исчезла, исполнение не проверить (" + why + ")") +
                         ", новая не ставится",
                     !why.empty());
                return;
            }
        }
        FastModel& fm = fastModel();
        fm.setOrder(s.market, s.symbol, old.id, old.buy, old.price, 0);
        fm.clearSilent(s.market);
        sendPend(*v, s, localId, buy, to, qty, reduceOnly);
    }, false);
}

bool LiveAcc::filledMeanwhile(const SymbolInfo& s, Venue& v, const UOrder& o, double posBefore,
                              std::int64_t sinceMs) {
    std::string unread;
    if (std::isfinite(posBefore)) {
        try {
            const double q = v.position(s).qty;
            if (!std::isfinite(q)) throw LiveError("биржа прислала негодную позицию");
            if (std::fabs(q - posBefore) >= 0.5 * s.step) return true;
        } catch (const std::exception& e) {
            unread = e.what();
        }
    } else {
        unread = "позиция ещё не прочитана";
    }
    // Some exchanges show a fill in the position a moment late: the fills
    // say it where the exchange gives them.
    std::vector<OwnFill> fills;
    try {
        fills = fillsHistory(&v, s, sinceMs - fillLookBackMs);
    } catch (const std::exception& e) {
        if (!unread.empty()) throw LiveError(unread + "; сделки: " + e.what());
        return false;
    }
    const double near = 0.6 * priceStep(s, o.price);
    for (const OwnFill& f : fills)
        if (f.buy == o.buy && std::fabs(f.price - o.price) <= near) return true;
    if (!unread.empty()) throw LiveError(unread);
    return false;
}

void LiveAcc::modifyOne(const SymbolInfo& s, Venue& v, const std::string& localId, const std::string& orderId,
                        const std::string& clientId, bool buy, double price, double qty, bool reduce) {
    const std::string mk = moveKey(s, orderId);
    const std::string label = symbolLabel(s);
    try {
        bool done = false;
        for (int n = 0; n < maxAmends && !done; ++n) {
            const std::int64_t t0 = nowMs();
            v.amend(s, orderId, clientId, buy, price, qty, reduce);
            const std::int64_t ms = nowMs() - t0;
            addLatency(s, ms);
            if (isHyper(s.market) && !orderId.empty()) {
                // The amend may have given the order a new id: the old one's
                // disappearance is no fill.
                std::lock_guard<std::recursive_mutex> lock(mu);
                cancelledIds.insert(orderId, s.key());
            }
            noteQuiet(s, label + ": изменено → " + priceOf(s, price) + " · " + numStr(qty) + " — " +
                             std::to_string(ms) + " мс (биржа)",
                      false);
            std::lock_guard<std::recursive_mutex> lock(mu);
            auto w = moveWanted.find(mk);
            if (w != moveWanted.end() && n + 1 < maxAmends) {
                price = w->second.price;
                qty = w->second.qty;
                reduce = w->second.reduce;
                moveWanted.erase(w);
            } else {
                // After the last amend a target still wanted is dropped: the
                // refresh shows where the order stands, and the next move
                // starts a job of its own.
                if (w != moveWanted.end()) moveWanted.erase(w);
                movesInFlight.erase(mk);
                done = true;
            }
        }
    } catch (const std::exception& e) {
        std::lock_guard<std::recursive_mutex> lock(mu);
        auto p = std::find_if(pends.begin(), pends.end(), [&](const Pend& r) { return r.order.id == localId; });
        if (!localId.empty() && p != pends.end() && p->ackMs == 0) {
            p->movePrice = price;
            p->moveQty = qty;
            noteQuiet(s, label + ": изменить сразу не вышло — изменю после ответа биржи о постановке", false);
        } else {
            note(s, label + ": изменить не вышло (" + e.what() + ") — заявки на старой цене нет", false);
            moveWanted.erase(mk);
        }
        movesInFlight.erase(mk);
    } catch (...) {
        std::lock_guard<std::recursive_mutex> lock(mu);
        moveWanted.erase(mk);
        movesInFlight.erase(mk);
        throw;
    }
    refreshSoon(s);
    changed();
}

void LiveAcc::moveMany(const SymbolInfo& s, const std::vector<Move>& items) {
    if (onSend)
        for (const Move& m : items) onSend(s, m.buy, m.to, 0);
    if (items.empty()) return;
    if (items.size() < 2 || !batchAmends(s.market)) {
        for (const Move& m : items) move(s, m.buy, m.from, m.to, m.qty, m.reduce);
        return;
    }
    std::vector<Move> fallback;
    std::vector<BatchItem> batch;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        for (const Move& m : items) {
            const Found f = findForMove(*this, s, m.buy, m.from, m.to, m.qty);
            if (f.kind == Found::Waiting) continue;
            if (f.kind == Found::None || f.orderId.empty()) {
                fallback.push_back(m);
                continue;
            }
            const std::string mk = moveKey(s, f.orderId);
            moveWanted[mk] = MoveTarget{m.reduce == Reduce::Yes, m.qty, m.to};
            if (movesInFlight.insert(mk).second) batch.push_back(BatchItem{mk, f.localId, f.orderId, m.buy});
        }
    }
    for (const Move& m : fallback) moveByCancel(s, m.buy, m.from, m.to, m.qty, m.reduce);
    changed();
    if (batch.empty()) return;
    run(s, "Лесенка: " + std::to_string(batch.size()) + " изменений одним запросом", [this, s, batch](Venue* v) mutable {
        const std::string key = s.key();
        const std::string label = symbolLabel(s);
        auto release = [&] {
            std::lock_guard<std::recursive_mutex> lock(mu);
            for (const BatchItem& b : batch) {
                movesInFlight.erase(b.key);
                moveWanted.erase(b.key);
            }
        };
        for (int pass = 0; pass < maxAmends; ++pass) {
            std::vector<BatchAmend> amends;
            std::vector<std::size_t> of;
            {
                std::lock_guard<std::recursive_mutex> lock(mu);
                for (std::size_t i = 0; i < batch.size(); ++i) {
                    auto w = moveWanted.find(batch[i].key);
                    if (w == moveWanted.end()) continue;
                    BatchAmend a;
                    a.orderId = batch[i].orderId;
                    a.buy = batch[i].buy;
                    a.price = w->second.price;
                    a.qty = w->second.qty;
                    a.reduceOnly = w->second.reduce;
                    moveWanted.erase(w);
                    amends.push_back(a);
                    of.push_back(i);
                }
                if (amends.empty()) {
                    for (const BatchItem& b : batch) movesInFlight.erase(b.key);
                    break;
                }
            }
            std::vector<std::string> ids, errors;
            const std::int64_t t0 = nowMs();
            try {
                v->amendBatch(s, amends, ids, errors);
            } catch (...) {
                release();
                refreshSoon(s);
                throw;
            }
            const std::int64_t ms = nowMs() - t0;
            addLatency(s, ms);
            int done = 0;
            for (std::size_t j = 0; j < amends.size(); ++j) {
                BatchItem& b = batch[of[j]];
                const std::string error = j < errors.size() ? errors[j] : noAnswerText;
                if (!error.empty()) {
                    note(s, label + ": изменить не вышло (" + error + ") — заявки на старой цене нет", false);
                    std::lock_guard<std::recursive_mutex> lock(mu);
                    moveWanted.erase(b.key);
                    continue;
                }
                ++done;
                std::lock_guard<std::recursive_mutex> lock(mu);
                cancelledIds.insert(b.orderId, key);
                const std::string fresh = j < ids.size() ? ids[j] : std::string();
                if (fresh.empty() || fresh == b.orderId) continue;
                if (auto it = ordersByKey.find(key); it != ordersByKey.end())
                    for (UOrder& o : it->second)
                        if (o.id == b.orderId) o.id = fresh;
                if (!b.localId.empty())
                    for (Pend& p : pends)
                        if (p.order.id == b.localId) p.exchId = fresh;
                b.orderId = fresh;
            }
            noteQuiet(s, label + ": лесенка изменена одним запросом — " + std::to_string(done) + " из " +
                             std::to_string(amends.size()) + ", " + std::to_string(ms) + " мс (биржа)",
                      false);
            if (pass + 1 == maxAmends) release();
        }
        refreshSoon(s);
        changed();
    }, false);
}
