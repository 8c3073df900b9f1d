// Limit orders of the live account and the answers to them: limit records the
// order in flight on the caller's thread and queues its send job; the job
// (exchange worker) places it, retries once after clearing leftovers that
// hold the funds, carries out a cancel or a move asked while it was on the
// way, and watches a marketable order for a few seconds on a thread of its own.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "accounts/fast_model.h"
#include "accounts/live_acc.h"
#include "core/format.h"
#include "core/markets.h"
#include "core/texts.h"
#include "core/thread_guard.h"

namespace {

constexpr double minQtyTolerance = 0.999999999;
// A new order of our own among the exchange's: its side, an id we did not know
// before sending and a price within this many price steps.
constexpr double ownOrderSteps = 0.6;
// Cancels sent or failed this recently may still hold the funds.
constexpr std::int64_t leftoverMs = 60000;
constexpr std::int64_t firstLookMs = 1200;
constexpr std::int64_t nextLookMs = 1000;
constexpr int fillLooks = 4;

std::string sideText(bool buy) { return buy ? "BUY" : "SELL"; }

std::string priceOf(const SymbolInfo& s, double price) {
    return priceText(s.tick, s.sigDigits, s.maxDecimals, price);
}

bool saysInsufficient(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find("insufficient") != std::string::npos;
}

bool isOwnNewOrder(const UOrder& o, const SymbolInfo& s, bool buy, double price,
                   const std::set<std::string>& snapshot) {
    return !o.stop && o.buy == buy && !snapshot.count(o.id) &&
           std::fabs(o.price - price) <= ownOrderSteps * priceStep(s, price);
}

// The step notice goes once per symbol for the whole run, whichever account
// asks, so the set is the process's and has a lock of its own.
bool firstStepNotice(const std::string& key) {
    static std::mutex m;
    static std::set<std::string> warned;
    std::lock_guard<std::mutex> lock(m);
    return warned.insert(key).second;
}

// One place request by the venue's protocol: lastOrderId cleared before,
// nextClientId set for it only. Returns the order id (may be empty).
std::string placeOnce(LiveAcc& a, Venue& v, const SymbolInfo& s, const std::string& localId, bool buy, double price,
                      double qty, bool reduce) {
    v.lastOrderId.clear();
    v.nextClientId.clear();
    if (v.hasClientIds()) {
        v.nextClientId = v.newClientId();
        std::lock_guard<std::recursive_mutex> lock(a.mu);
        for (LiveAcc::Pend& p : a.pends)
            if (p.order.id == localId) p.clientId = v.nextClientId;
    }
    try {
        v.limit(s, buy, price, qty, reduce);
    } catch (...) {
        v.nextClientId.clear();
        throw;
    }
    v.nextClientId.clear();
    return v.lastOrderId;
}

// Four looks at the cached orders (kept fresh by the refresh) at about 1.2,
// 2.2, 3.2 and 4.2 s after the answer: a marketable order still resting there
// did not fill. Runs on a thread of its own with a copy of the account's life
// and of its sleep; it never touches the account once that reads dead, and
// keeps the life's lock while it does.
struct FillCheck {
    LiveAcc* acc;
    std::shared_ptr<LiveAcc::Life> life;
    std::function<void(std::int64_t)> sleep;
    SymbolInfo s;
    bool buy;
    double price, qty;
    std::string orderId;             // empty: matched by side, price and the snapshot
    std::set<std::string> snapshot;

    bool resting() {
        std::lock_guard<std::recursive_mutex> lock(acc->mu);
        auto o = acc->ordersByKey.find(s.key());
        if (o == acc->ordersByKey.end()) return false;
        return std::any_of(o->second.begin(), o->second.end(), [&](const UOrder& x) {
            if (orderId.empty()) return isOwnNewOrder(x, s, buy, price, snapshot);
            return !x.stop && x.buy == buy && x.id == orderId;
        });
    }
    void run() {
        for (int look = 0; look < fillLooks; ++look) {
            const std::int64_t waitMs = look == 0 ? firstLookMs : nextLookMs;
            if (sleep)
                sleep(waitMs);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
            std::lock_guard<std::mutex> hold(life->m);
            if (!life->alive) return;
            if (!resting()) continue;
            acc->note(s,
                      symbolLabel(s) + ": " + sideText(buy) + " " + numStr(qty) + " @ " + priceOf(s, price) +
                          " — встала на бирже и не исполнилась (цена ушла) — заявка висит",
                      true);
            return;
        }
    }
};

void watchFill(LiveAcc& a, const SymbolInfo& s, bool buy, double price, double qty, std::string orderId,
               std::set<std::string> snapshot) {
    FillCheck check{&a, a.life, a.clock.sleep, s, buy, price, qty, std::move(orderId), std::move(snapshot)};
    // A thread that cannot start costs only the notice, never the order.
    try {
        startDetached([check = std::move(check)]() mutable {
            try {
                check.run();
            } catch (...) {
            }
        });
    } catch (const std::system_error&) {
    }
}

// The send job of one limit order, on the exchange's worker.
void sendLimit(LiveAcc& a, Venue& v, const SymbolInfo& s, const std::string& localId, bool buy, double price,
               double qty, bool reduce, bool marketable) {
    const std::string key = s.key();
    std::set<std::string> snapshot;
    bool cancelled = false;
    {
        std::lock_guard<std::recursive_mutex> lock(a.mu);
        auto p = std::find_if(a.pends.begin(), a.pends.end(), [&](const LiveAcc::Pend& r) {
            return r.order.id == localId;
        });
        if (p != a.pends.end() && p->cancelWanted) {
            a.dropPend(localId);
            cancelled = true;
        }
    }
    if (cancelled) {
        a.noteQuiet(s, symbolLabel(s) + ": снята до отправки", false);
        return;
    }
    {
        // Ids known before the request: an order seen later outside them is
        // the one placed here.
        std::lock_guard<std::recursive_mutex> lock(a.mu);
        if (auto o = a.ordersByKey.find(key); o != a.ordersByKey.end())
            for (const UOrder& x : o->second) snapshot.insert(x.id);
        for (const auto& sent : a.cancelSentAt) snapshot.insert(sent.first);
    }
    std::string orderId;
    try {
        try {
            orderId = placeOnce(a, v, s, localId, buy, price, qty, reduce);
        } catch (const std::exception& e) {
            // Orders cancelled a moment ago may still hold the money: one more
            // try once they are gone, never a second.
            if (!saysInsufficient(e.what()) || !a.resendFunds(s, v)) throw;
            orderId = placeOnce(a, v, s, localId, buy, price, qty, reduce);
        }
    } catch (...) {
        std::lock_guard<std::recursive_mutex> lock(a.mu);
        std::erase_if(a.pends, [&](const LiveAcc::Pend& r) { return r.order.id == localId; });
        throw;
    }
    if (a.cancelAfterPlace(s, v, localId, orderId, buy, price, qty, reduce, snapshot)) return;
    fastModel().expectOrder(s.market, s.symbol, orderId);
    if (marketable) watchFill(a, s, buy, price, qty, orderId, std::move(snapshot));
}

}  // namespace

void LiveAcc::limit(const SymbolInfo& s, bool buy, double price, double qty, Reduce reduce) {
    const bool marketable = nextMarketable;
    nextMarketable = false;
    const std::string side = sideText(buy);
    if (!orderChecked(s, buy, price, qty, true)) return;
    if (onSend) onSend(s, buy, price, 0);

    const std::string key = s.key();
    const bool reduceOnly = reduce == Reduce::Yes;
    if (isSpotMarket(s.market)) {
        if (buy && s.step * price >= 1.0 && firstStepNotice(key))
            note(s,
                 symbolLabel(s) + ": монета торгуется шагом " + numStr(s.step) + " (≈ " + numStr(s.step * price) + " " +
                     s.quote +
                     ") — если комиссию берут монетой, после покупки останется чуть меньше целого шага, и последний "
                     "шаг не продастся. Оплата комиссии токеном биржи (GT, BNB, KCS…) этого не даёт",
                 false);
        // A close of the coins a same-side stop already holds would be refused
        // for lack of coins: the program keeps it as a take instead.
        std::lock_guard<std::recursive_mutex> lock(mu);
        auto pos = posByKey.find(key);
        auto listed = ordersByKey.find(key);
        if (pos != posByKey.end() && std::fabs(pos->second.qty) >= 0.5 * s.step &&
            (buy ? pos->second.qty < 0 : pos->second.qty > 0) && listed != ordersByKey.end() &&
            std::any_of(listed->second.begin(), listed->second.end(),
                        [&](const UOrder& o) { return o.stop && o.buy == buy; })) {
            keptTakes.push_back(keptOrder(key, nextId("take"), buy, price, qty));
            note(s,
                 symbolLabel(s) + ": заявка на закрытие @ " + priceOf(s, price) +
                     " — у программы (стоп на бирже держит монеты); сработает, пока программа открыта",
                 false);
            changed();
            return;
        }
    } else if (reduceOnly) {
        std::lock_guard<std::recursive_mutex> lock(mu);
        reduceSends[key].push_back(ReduceSend{buy, price, nowMs()});
    }

    const std::string localId = newPend(s, buy, price, qty, reduceOnly, marketable);
    changed();

    const std::string jobLabel = side + " лимит " + numStr(qty) + " @ " + priceOf(s, price) +
                                 (reduceOnly ? " (reduce)" : "");
    run(s, jobLabel, [this, localId, s, buy, price, qty, reduceOnly, marketable](Venue* v) {
        sendLimit(*this, *v, s, localId, buy, price, qty, reduceOnly, marketable);
    }, false);
}

std::string LiveAcc::newPend(const SymbolInfo& s, bool buy, double price, double qty, bool reduce, bool marketable) {
    std::lock_guard<std::recursive_mutex> lock(mu);
    Pend p;
    p.key = s.key();
    p.order.id = nextId("pending");
    p.order.buy = buy;
    p.order.price = price;
    p.order.qty = qty;
    p.order.pending = true;
    p.order.reduce = reduce;
    p.marketable = marketable;
    pends.push_back(p);
    return p.order.id;
}

void LiveAcc::sendPend(Venue& v, const SymbolInfo& s, const std::string& localId, bool buy, double price, double qty,
                       bool reduce) {
    sendLimit(*this, v, s, localId, buy, price, qty, reduce, false);
}

bool LiveAcc::orderChecked(const SymbolInfo& s, bool buy, double price, double qty, bool minimum) {
    const std::string side = sideText(buy);
    if (!(price > 0) || !(qty > 0) || !std::isfinite(price) || !std::isfinite(qty)) {
        note(s,
             "ОШИБКА " + symbolLabel(s) + ": " + side + " — нет цены или объёма (цена " + numStr(price) + ", объём " +
                 numStr(qty) + "); заявка не отправлена",
             true);
        return false;
    }
    if (minimum && s.minQty > 0 && qty < minQtyTolerance * s.minQty) {
        note(s,
             "ОШИБКА " + symbolLabel(s) + ": " + side + " " + numStr(qty) + " — меньше минимума биржи: " +
                 numStr(s.minQty) + " монет",
             true);
        return false;
    }
    return true;
}

void LiveAcc::dropPend(const std::string& localId) {
    std::lock_guard<std::recursive_mutex> lock(mu);
    std::erase_if(pends, [&](const Pend& r) { return r.order.id == localId; });
    unlistCancelling(localId);
}

void LiveAcc::unlistCancelling(const std::string& orderId) {
    for (auto& [key, marks] : cancellingByKey)
        std::erase_if(marks, [&](const CancelMark& c) { return c.order.id == orderId; });
}

bool LiveAcc::cancelAfterPlace(const SymbolInfo& s, Venue& v, const std::string& localId, const std::string& orderId,
                               bool buy, double price, double qty, bool reduce,
                               const std::set<std::string>& snapshot) {
    bool cancelWanted = false;
    double movePrice = NAN, moveQty = 0;
    {
        // A cancel asked before this moment is carried out here; one asked
        // after it sees ackMs and exchId and cancels by itself.
        std::lock_guard<std::recursive_mutex> lock(mu);
        auto p = std::find_if(pends.begin(), pends.end(), [&](const Pend& r) { return r.order.id == localId; });
        if (p == pends.end()) return false;
        p->ackMs = nowMs();
        p->exchId = orderId;
        cancelWanted = p->cancelWanted;
        movePrice = p->movePrice;
        moveQty = p->moveQty;
        p->movePrice = NAN;
    }
    const std::string label = symbolLabel(s);
    auto markCancelling = [this, &s](const std::string& id) {
        std::lock_guard<std::recursive_mutex> lock(mu);
        if (cancelSentAt.count(id)) return false;
        cancelledIds.insert(id, s.key());
        cancelSentAt[id] = nowMs();
        return true;
    };

    if (cancelWanted) {
        if (!orderId.empty()) {
            const std::int64_t t0 = nowMs();
            if (markCancelling(orderId)) {
                UOrder o;
                o.id = orderId;
                o.buy = buy;
                o.price = price;
                o.qty = qty;
                try {
                    v.cancel(s, o);
                    dropPend(localId);
                    noteQuiet(s,
                              label + ": снята сразу после постановки (по номеру) — " + std::to_string(nowMs() - t0) +
                                  " мс",
                              false);
                    return true;
                } catch (const std::exception& e) {
                    {
                        std::lock_guard<std::recursive_mutex> lock(mu);
                        cancelledIds.erase(orderId);
                        cancelSentAt.erase(orderId);
                    }
                    noteQuiet(s, label + ": снятие по номеру не прошло (" + e.what() + ") — ищу в заявках", false);
                }
            }
        }
        const std::int64_t t1 = nowMs();
        const std::vector<UOrder> open = v.openOrders(s);
        int cancelled = 0;
        for (const UOrder& o : open) {
            if (!isOwnNewOrder(o, s, buy, price, snapshot) || !markCancelling(o.id)) continue;
            try {
                v.cancel(s, o);
                ++cancelled;
            } catch (const std::exception& e) {
                note(s, "ОШИБКА " + label + ": снятие после постановки — " + e.what(), true);
            }
        }
        dropPend(localId);
        if (cancelled > 0)
            noteQuiet(s, label + ": снята сразу после постановки — " + std::to_string(nowMs() - t1) + " мс", false);
        return true;
    }

    if (std::isfinite(movePrice)) {
        // Without an id there is nothing to move by: the move is lost.
        if (orderId.empty()) return false;
        {
            std::lock_guard<std::recursive_mutex> lock(mu);
            movesInFlight.insert(s.key() + "|" + orderId);
        }
        modifyOne(s, v, localId, orderId, std::string(), buy, movePrice, moveQty, reduce);
    }
    return false;
}

bool LiveAcc::resendFunds(const SymbolInfo& s, Venue& v) {
    const std::string key = s.key();
    std::set<std::string> candidates;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        const std::int64_t now = nowMs();
        std::map<std::string, std::int64_t>& failed = failedCancels[key];
        for (auto it = failed.begin(); it != failed.end();) {
            if (now - it->second > leftoverMs) {
                it = failed.erase(it);
            } else {
                candidates.insert(it->first);
                ++it;
            }
        }
        for (const auto& [id, ms] : cancelSentAt)
            if (now - ms < leftoverMs) candidates.insert(id);
    }
    if (candidates.empty()) return false;

    std::vector<UOrder> left;
    try {
        for (const UOrder& o : v.openOrders(s))
            if (candidates.count(o.id)) left.push_back(o);
    } catch (...) {
        return false;
    }
    if (left.empty()) return false;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        const std::int64_t now = nowMs();
        for (const UOrder& o : left) {
            cancelledIds.insert(o.id, key);
            cancelSentAt[o.id] = now;
            failedCancels[key].erase(o.id);
        }
    }
    const std::string label = symbolLabel(s);
    try {
        v.cancelList(s, left);
    } catch (const std::exception& e) {
        if (!isNotFound(e.what()))
            note(s, "ОШИБКА " + label + ": недостаточно средств — снятие оставшейся заявки не прошло: " + e.what(),
                 true);
        return false;
    }
    note(s,
         label + ": недостаточно средств — на бирже оставалась снятая заявка (" + std::to_string(left.size()) +
             "), снята, заявка отправлена снова",
         false);
    return true;
}
