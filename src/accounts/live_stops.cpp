// Stops of the live account: the stops and takes the program keeps and fires
// on live trades (onPrice on the UI thread; the take job and the removal of a
// fired limit's rest on workers), plain stops, and the whole-position
// stop-loss with its upkeep after each refresh and its three attempts.
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "accounts/live_acc.h"
#include "core/format.h"
#include "core/journal.h"
#include "core/markets.h"
#include "core/texts.h"
#include "net/clock.h"

namespace {

constexpr std::int64_t restRemovalMs = 1500;
constexpr std::int64_t settleMs = 150;
constexpr std::int64_t takeWaitMs = 1500;
// A take back in the program after its job failed fires again no sooner: a
// refusal that stays (a minimum, the funds) would otherwise cancel and put
// back the stop on every trade at the take's price.
constexpr std::int64_t takeRetryMs = 10000;
constexpr std::int64_t slRetryMs = 30000;
constexpr std::int64_t slRefitGapMs = 10000;
constexpr int slAttempts = 3;
constexpr double matchSteps = 0.6;

std::string sideText(bool buy) { return buy ? "BUY" : "SELL"; }

std::string priceOf(const SymbolInfo& s, double price) {
    return priceText(s.tick, s.sigDigits, s.maxDecimals, price);
}

std::string stopLabel(const SymbolInfo& s, bool buy, double qty, double trigger) {
    return "стоп " + sideText(buy) + " " + numStr(qty) + " @ " + priceOf(s, trigger);
}

// A price on the grid of step t, rounded toward `toward` (down for a buy
// above it, up for a sell below it); huge quotients are used unrounded.
double onGrid(double e, double t, bool buy) {
    if (!(t > 0)) return e;
    const double q = e / t;
    if (std::fabs(q) >= 4503599627370496.0) return e;
    return buy ? std::floor(q + 1e-9) * t : std::ceil(q - 1e-9) * t;
}

bool badNumber(double v) { return !(v > 0) || !std::isfinite(v); }

// How long the exchange gets to list a stop whose answer was unclear.
constexpr std::int64_t readBackMs = 700;

// Whether the stop a request whose answer left its outcome unknown would
// have placed rests on the exchange: one on its side within a price unit of
// the trigger (exchanges round triggers). A failed read, or one whose stop
// list failed and that shows no such stop, raises OutcomeUnknown in the
// first answer's words and its own.
bool stopRests(Venue& v, const SymbolInfo& s, bool buy, double trigger, const std::exception& first) {
    OrdersRead read;
    try {
        read = v.readOpenOrders(s);
    } catch (const std::exception& e) {
        throw OutcomeUnknown(std::string(first.what()) + "; заявки не прочитаны (" + e.what() + ")");
    }
    const double near = 1.01 * priceStep(s, trigger);
    for (const UOrder& o : read.orders)
        if (o.stop && !o.local && o.buy == buy && std::fabs(o.price - trigger) <= near) return true;
    if (read.incomplete)
        throw OutcomeUnknown(std::string(first.what()) + "; стоп-заявки не прочитаны (" + read.missing + ")");
    return false;
}

}  // namespace

StopCfg LiveAcc::stopCfgOf(const SymbolInfo& s) {
    std::lock_guard<std::mutex> lock(stopCfgMu);
    auto it = stopCfgByKey.find(s.key());
    return it == stopCfgByKey.end() ? StopCfg{false, false, -1, -1} : it->second;
}

double LiveAcc::resolvedSlip(const SymbolInfo& s, double setting) {
    if (setting >= 0) return setting;
    {
        std::lock_guard<std::mutex> lock(stopCfgMu);
        if (auto it = stopPctByKey.find(s.key()); it != stopPctByKey.end()) return it->second;
    }
    return stopPct.load();
}

// ---- kept orders fired on trades -------------------------------------------------

void LiveAcc::onPrice(const SymbolInfo& s, double x) {
    if (!std::isfinite(x)) return;   // a trade without a price reaches nothing
    const std::string key = s.key();
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        lastTradePx[key] = x;
    }
    takeTrade(s, x);
    std::vector<UOrder> fired;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        if (keptStops.empty()) return;
        for (auto it = keptStops.begin(); it != keptStops.end();) {
            const UOrder& o = it->order;
            if (it->key == key && (o.buy ? x >= o.price : x <= o.price)) {
                fired.push_back(o);
                it = keptStops.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (fired.empty()) return;
    changed();
    const bool spot = isSpotMarket(s.market);
    for (const UOrder& o : fired) {
        if (o.whole) {
            double qty = o.qty;
            {
                std::lock_guard<std::recursive_mutex> lock(mu);
                if (auto p = posByKey.find(key); p != posByKey.end()) qty = std::fabs(p->second.qty);
                slPriceByKey.erase(key);
            }
            noteQuiet(s,
                      "SL сработал @ " + priceOf(s, o.price) + ": позиция " + symbolLabel(s) +
                          " закрывается, заявки по монете снимаются",
                      false);
            // By their ids: a cancel-all that the exchange handles after the
            // closing order would cancel that too. On spot the resting sells
            // hold the coins the close needs, so their cancels go first, on
            // the queue the closing order takes after them.
            cancelCoinOrders(s, spot ? CancelQueue::Main : CancelQueue::Aux);
            const double slip = resolvedSlip(s, stopCfgOf(s).slSlip);
            const bool reduce = !spot;
            if (slip > 0)
                limitedFire(s, o.buy, qty, o.price, reduce, slip, true);
            else
                market(s, o.buy, qty, x, reduce ? Reduce::Yes : Reduce::No);
        } else {
            noteQuiet(s, "Стоп сработал @ " + priceOf(s, o.price) + " " + symbolLabel(s), false);
            const double slip = resolvedSlip(s, stopCfgOf(s).pendSlip);
            const bool reduce = !spot && o.reduce;
            if (slip > 0)
                limitedFire(s, o.buy, o.qty, o.price, reduce, slip);
            else
                market(s, o.buy, o.qty, x, reduce ? Reduce::Yes : Reduce::No);
        }
    }
}

void LiveAcc::limitedFire(const SymbolInfo& s, bool buy, double qty, double price, bool reduce, double pct,
                          bool whole) {
    const double m = pct / 100;
    const double e = buy ? price * (1 + m) : price * (1 - m);
    const double t = priceStep(s, e);
    const double at = onGrid(e, t, buy);
    limit(s, buy, at, qty, reduce ? Reduce::Yes : Reduce::No);
    if (stopKeep) return;
    timed.add(nowMs() + restRemovalMs, [this, s, buy, at, t, whole, trigger = price] {
        reader.post([this, s, buy, at, t, whole, trigger] {
            const std::string label = symbolLabel(s);
            try {
                const std::shared_ptr<Venue> v = venueShared(s.market);
                for (const UOrder& o : v->openOrders(s))
                    if (!o.stop && o.buy == buy && std::fabs(o.price - at) <= matchSteps * t) cancelMarked(s, *v, o);
                if (whole) {
                    // The stop-loss fired, but a gap past its limit leaves the
                    // position open with no stop at all: the user must know.
                    const double rest = std::fabs(v->position(s).qty);
                    if (std::isfinite(rest) && rest >= 0.5 * s.step)
                        note(s,
                             "⚠ SL " + label + " сработал @ " + priceOf(s, trigger) +
                                 ", но позиция не закрыта: остаток " + numStr(rest) +
                                 " — лимит не исполнился, стопа больше нет",
                             true);
                }
            } catch (const std::exception& ex) {
                note(s, label + ": остаток стопа не снят — " + ex.what(), true);
            }
            refreshSoon(s);
        });
    });
}

void LiveAcc::takeTrade(const SymbolInfo& s, double x) {
    const std::string key = s.key();
    UOrder t;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        const std::int64_t now = nowMs();
        auto it = std::find_if(keptTakes.begin(), keptTakes.end(), [&](const KeptOrder& k) {
            auto held = takeHeldUntil.find(k.order.id);
            return k.key == key && (k.order.buy ? k.order.price >= x : k.order.price <= x) &&
                   (held == takeHeldUntil.end() || now >= held->second);
        });
        if (it == keptTakes.end()) return;
        t = it->order;
        takeHeldUntil.erase(t.id);
        keptTakes.erase(it);
    }
    changed();
    noteQuiet(s, "Тейк @ " + priceOf(s, t.price) + " " + symbolLabel(s) +
                     ": стоп снимается с биржи, ставится заявка на закрытие",
              false);
    workerFor(s.market)->post([this, s, t] { takeJob(s, t); });
}

void LiveAcc::takeJob(const SymbolInfo& s, const UOrder& t) {
    const std::string key = s.key();
    const std::string label = symbolLabel(s);
    auto lastPrice = [&](double fallback) {
        std::lock_guard<std::recursive_mutex> lock(mu);
        auto it = lastTradePx.find(key);
        return it == lastTradePx.end() ? fallback : it->second;
    };
    auto beyond = [&](double f, double m) {
        return std::isfinite(f) && std::isfinite(m) && (t.buy ? f <= m : f >= m);
    };
    // What a failure part-way must mend: the stops cancelled so far, and
    // whether the take's own limit may rest on the exchange.
    std::shared_ptr<Venue> v;
    std::vector<UOrder> stops;
    bool stopsSettled = false;   // put back, or the position went by market
    bool takeMayRest = false;
    double size = NAN, m = NAN;
    try {
        v = venueShared(s.market);
        // 1.
        std::vector<UOrder> found;
        for (const UOrder& o : v->openOrders(s))
            if (o.stop && o.buy == t.buy) found.push_back(o);
        for (const UOrder& o : found) {
            cancelMarked(s, *v, o);
            stops.push_back(o);
        }
        // 2.
        sleepMs(settleMs);
        size = std::fabs(v->position(s).qty);
        const double n = std::min(size, t.qty);
        const double step = priceStep(s, t.price);
        const double f = stops.empty() ? NAN : stops.front().price;
        m = lastPrice(NAN);
        // 3.
        if (beyond(f, m)) {
            note(s, label + ": цена ушла за стоп во время перестановки — вся позиция по рынку", true);
            v->market(s, t.buy, size, false, m);
            refreshSoon(s);
            return;
        }
        // 4.
        if (n >= 0.5 * s.step) {
            takeMayRest = true;
            try {
                v->limit(s, t.buy, t.price, n, false);
            } catch (const std::exception& e) {
                // Only a refusal says the limit is not on the book.
                takeMayRest = !isRefusal(e);
                throw;
            }
        }
        // 5.
        sleepMs(takeWaitMs);
        if (std::fabs(v->position(s).qty) < 0.5 * s.step) {
            noteQuiet(s, label + ": тейк исполнен", false);
            refreshSoon(s);
            return;
        }
        // 6.
        for (const UOrder& o : v->openOrders(s))
            if (!o.stop && o.buy == t.buy && std::fabs(o.price - t.price) <= matchSteps * step)
                cancelMarked(s, *v, o);
        takeMayRest = false;
        // 7.
        sleepMs(settleMs);
        const double rest = std::fabs(v->position(s).qty);
        size = rest;
        m = lastPrice(m);
        if (beyond(f, m)) {
            // 8.
            note(s, label + ": цена за стопом — остаток позиции по рынку", true);
            v->market(s, t.buy, rest, false, m);
            stopsSettled = true;
        } else {
            // 9.
            const std::string back = restoreStops(s, *v, t.buy, stops, rest, m);
            stopsSettled = true;
            {
                std::lock_guard<std::recursive_mutex> lock(mu);
                keptTakes.push_back(KeptOrder{key, t});
            }
            note(s, label + ": тейк не исполнился — " + back + ", тейк снова у программы", false);
        }
    } catch (const std::exception& e) {
        // 10. The position must not stay without its stop and its take.
        std::string text = "ОШИБКА " + label + ": тейк — " + e.what();
        if (v)
            text += takeMend(s, *v, t, stopsSettled ? std::vector<UOrder>{} : stops, takeMayRest, size, lastPrice(m));
        else text += takeBack(s, t);
        note(s, text, true);
    }
    refreshSoon(s);
    changed();
}

std::string LiveAcc::restoreStops(const SymbolInfo& s, Venue& v, bool buy, const std::vector<UOrder>& stops,
                                  double size, double refPrice) {
    int onExchange = 0, kept = 0;
    for (const UOrder& o : stops) {
        const double q = std::isfinite(size) ? std::min(size, o.qty) : o.qty;
        if (!(q >= 0.5 * s.step)) continue;
        bool placed = false;
        try {
            placed = v.stop(s, buy, o.price, q, false, refPrice);
        } catch (const std::exception&) {
            placed = false;   // the stop stays guarded by the program instead
        }
        if (placed) {
            ++onExchange;
            continue;
        }
        std::lock_guard<std::recursive_mutex> lock(mu);
        KeptOrder k = keptOrder(s.key(), nextId("local"), buy, o.price, q);
        k.order.stop = true;
        keptStops.push_back(std::move(k));
        ++kept;
    }
    changed();
    if (kept == 0 && onExchange == 0) return "стоп не нужен — позиции нет";
    if (kept == 0) return "стоп возвращён на биржу";
    if (onExchange == 0) return "стоп у программы — биржа его не приняла, следит программа (пока она открыта)";
    return "стопов возвращено на биржу: " + std::to_string(onExchange) + ", у программы: " + std::to_string(kept) +
           " — следит программа (пока она открыта)";
}

std::string LiveAcc::takeBack(const SymbolInfo& s, const UOrder& t) {
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        keptTakes.push_back(KeptOrder{s.key(), t});
        takeHeldUntil[t.id] = nowMs() + takeRetryMs;
    }
    changed();
    return "тейк снова у программы";
}

std::string LiveAcc::takeMend(const SymbolInfo& s, Venue& v, const UOrder& t, const std::vector<UOrder>& stops,
                              bool takeSent, double size, double refPrice) {
    std::string out;
    // The take's limit: a refused or cancelled one is not on the book; one
    // whose answer was lost is read back, never sent again.
    bool takeRests = false, takeUnknown = false;
    if (takeSent) {
        try {
            const double near = matchSteps * priceStep(s, t.price);
            for (const UOrder& o : v.openOrders(s))
                if (!o.stop && o.buy == t.buy && std::fabs(o.price - t.price) <= near) takeRests = true;
        } catch (const std::exception&) {
            takeUnknown = true;
        }
    }
    try {
        size = std::fabs(v.position(s).qty);
    } catch (const std::exception&) {
        // The size known before stands in; without one each stop keeps its own.
    }
    if (std::isfinite(size) && size < 0.5 * s.step) return "; позиции нет — стоп и тейк не нужны";
    if (!stops.empty()) out += "; " + restoreStops(s, v, t.buy, stops, size, refPrice);
    if (takeUnknown) return out + "; тейк мог встать на бирже — проверьте заявки";
    if (takeRests) return out + "; тейк стоит лимиткой на бирже";
    return out + "; " + takeBack(s, t);
}

// ---- plain stops -------------------------------------------------------------------

void LiveAcc::stop(const SymbolInfo& s, bool buy, double trigger, double qty, double refPrice, Reduce reduce) {
    if (!orderChecked(s, buy, trigger, qty, false)) return;
    if (onSend) onSend(s, buy, trigger, 2);
    const std::int64_t callMs = nowMs();
    const bool reduceOnly = reduce == Reduce::Yes;
    workerFor(s.market)->post([this, s, buy, trigger, qty, refPrice, reduceOnly, callMs] {
        stopJob(s, buy, trigger, qty, refPrice, reduceOnly, callMs);
    });
}

void LiveAcc::stopJob(const SymbolInfo& s, bool buy, double trigger, double qty, double refPrice, bool reduce,
                      std::int64_t callMs) {
    const std::string key = s.key();
    const std::string label = symbolLabel(s);
    const std::string what = stopLabel(s, buy, qty, trigger);
    const StopCfg cfg = stopCfgOf(s);
    const bool toExchange = resolvedSlip(s, cfg.pendSlip) <= 0 && !cfg.stLocal;
    try {
        bool placed = false;
        if (toExchange) {
            const std::shared_ptr<Venue> v = venueShared(s.market);
            if (isSpotMarket(s.market)) {
                // 1. The coins a stop holds cannot serve a closing limit too:
                // the closing orders move into the program as takes.
                std::vector<UOrder> closing;
                for (const UOrder& o : v->openOrders(s))
                    if (!o.stop && !o.whole && !o.local && !o.pending && o.buy == buy) closing.push_back(o);
                for (const UOrder& o : closing) {
                    cancelMarked(s, *v, o);
                    std::lock_guard<std::recursive_mutex> lock(mu);
                    keptTakes.push_back(keptOrder(key, nextId("take"), buy, o.price, o.qty));
                }
                if (!closing.empty()) {
                    changed();
                    sleepMs(settleMs);
                    note(s, label + ": заявки на закрытие — у программы, на бирже стоп (монет не хватит на обе)",
                         false);
                }
            }
            // 2.
            bool unclear = false;
            try {
                placed = v->stop(s, buy, trigger, qty, reduce, refPrice);
            } catch (const std::exception& e) {
                if (isRefusal(e)) throw;
                // Placed or not, the exchange's orders tell: never a second stop on a guess.
                sleepMs(readBackMs);
                if (!stopRests(*v, s, buy, trigger, e))
                    throw OutcomeUnknown(std::string(e.what()) + "; среди заявок биржи его нет — проверьте заявки");
                note(s, label + ": " + what + " — ответ биржи неясен (" + e.what() + "), стоп стоит на бирже", false);
                placed = unclear = true;
            }
            if (placed && !unclear)
                noteQuiet(s, label + ": " + what + " — " + std::to_string(nowMs() - callMs) + " мс", false);
        }
        if (!placed) {
            // 3.
            {
                std::lock_guard<std::recursive_mutex> lock(mu);
                KeptOrder k = keptOrder(key, nextId("local"), buy, trigger, qty);
                k.order.stop = true;
                k.order.reduce = reduce;
                keptStops.push_back(std::move(k));
            }
            note(s, label + ": " + what + " — биржа не принимает стоп через API, следит программа (пока она открыта)",
                 false);
        }
    } catch (const std::exception& e) {
        note(s, "ОШИБКА " + label + ": " + what + " — " + e.what(), true);
    }
    refreshSoon(s);
    changed();
}

// ---- the whole-position stop-loss ----------------------------------------------------

void LiveAcc::positionSl(const SymbolInfo& s, double price, double refPrice) {
    const std::string key = s.key();
    if (badNumber(price)) {
        note(s,
             "ОШИБКА " + symbolLabel(s) + ": SL — нет цены или объёма (цена " + numStr(price) +
                 "); заявка не отправлена",
             true);
        return;
    }
    std::vector<UOrder> old;
    bool buy = false;
    double size = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        auto p = posByKey.find(key);
        if (p == posByKey.end() || !std::isfinite(p->second.qty) || std::fabs(p->second.qty) < 0.5 * s.step) {
            note(s, "SL: нет позиции", false);
            return;
        }
        buy = p->second.qty < 0;
        size = std::fabs(p->second.qty);
        for (const UOrder& o : orders(s))
            if (o.stop && o.buy == buy) old.push_back(o);
        slPriceByKey[key] = price;
        slTriesByKey.erase(key);
        slRetryAt.erase(key);
        slMissByKey.erase(key);
        slSentAt[key] = nowMs();
    }
    cancelSteps(s, old);
    placeSl(s, buy, price, size, refPrice, true);
}

void LiveAcc::placeSl(const SymbolInfo& s, bool buy, double price, double qty, double refPrice, bool announce) {
    const std::int64_t callMs = nowMs();
    workerFor(s.market)->post([this, s, buy, price, qty, refPrice, announce, callMs] {
        placeSlJob(s, buy, price, qty, refPrice, announce, callMs);
    });
}

void LiveAcc::placeSlJob(const SymbolInfo& s, bool buy, double price, double qty, double refPrice, bool announce,
                         std::int64_t callMs) {
    const std::string key = s.key();
    const std::string label = symbolLabel(s);
    const StopCfg cfg = stopCfgOf(s);
    try {
        PositionStop ps;
        if (resolvedSlip(s, cfg.slSlip) <= 0 && !cfg.slLocal) {
            const std::shared_ptr<Venue> v = venueShared(s.market);
            try {
                ps = v->placePositionStop(s, buy, price, qty, refPrice);
            } catch (const std::exception& e) {
                if (isRefusal(e)) throw;
                // Placed or not, the exchange's orders tell: never a second stop on a guess.
                sleepMs(readBackMs);
                if (!stopRests(*v, s, buy, price, e))
                    throw OutcomeUnknown(std::string(e.what()) + "; среди заявок биржи стопа нет");
                note(s, "SL " + label + ": ответ биржи неясен (" + e.what() + "), стоп стоит на бирже", false);
                ps.placed = true;
            }
        }
        {
            std::lock_guard<std::recursive_mutex> lock(mu);
            slTriesByKey.erase(key);
            slRetryAt.erase(key);
            slSentAt[key] = nowMs();
            slWholeByKey[key] = ps.placed && ps.wholePosition;
            if (!ps.placed) {
                KeptOrder k = keptOrder(key, nextId("local"), buy, price, qty);
                k.order.stop = k.order.whole = k.order.reduce = true;
                keptStops.push_back(std::move(k));
            }
        }
        if (announce && journal) {
            const std::string ms = std::to_string(nowMs() - callMs);
            std::string text = "SL @ " + priceOf(s, price) + " — на всю позицию " + label;
            if (!ps.placed)
                text += " (следит программа)";
            else if (ps.wholePosition)
                text += " (на бирже, вся позиция, " + ms + " мс)";
            else
                text += " (на бирже, " + ms + " мс)";
            journal->add(text, false, ps.placed, key);
        }
    } catch (const std::exception& e) {
        int n = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(mu);
            n = ++slTriesByKey[key];
            slRetryAt[key] = nowMs() + slRetryMs;
            // Nothing was placed, so nothing can be missing from the orders:
            // the next upkeep makes the next attempt, not the missing warning.
            slMissByKey.erase(key);
        }
        if (n >= slAttempts)
            note(s, "⚠ SL НЕ СТОИТ на бирже " + label + ": " + e.what() + ". Попытки остановлены — поставьте SL заново",
                 true);
        else
            note(s,
                 "ОШИБКА SL " + label + ": " + e.what() + " — повтор через 30 с (попытка " + std::to_string(n) +
                     " из 3)",
                 true);
    }
    refreshSoon(s);
    changed();
}

void LiveAcc::keepSl(const SymbolInfo& s, bool stopGone) {
    const std::string key = s.key();
    std::unique_lock<std::recursive_mutex> lock(mu);
    auto sl = slPriceByKey.find(key);
    if (sl == slPriceByKey.end()) return;
    auto pos = posByKey.find(key);
    if (pos == posByKey.end()) return;
    const double q = pos->second.qty;
    const double d = std::fabs(q);
    const double p = sl->second;
    std::vector<UOrder> whole;
    for (const UOrder& o : orders(s))
        if (o.whole) whole.push_back(o);
    // 2. Flat: the stop-loss has nothing left to guard, and only its own
    // stops go. The coin's other orders (entries among them) follow the
    // ladder's "cancelOnClose", whether or not the stop fired.
    if (!(d >= 0.5 * s.step)) {
        slPriceByKey.erase(key);
        slWholeByKey.erase(key);
        lock.unlock();
        if (!whole.empty()) cancelSteps(s, whole);
        return;
    }
    // 3.
    auto valueOf = [](const auto& map, const std::string& k) {
        auto it = map.find(k);
        return it == map.end() ? typename std::decay_t<decltype(map)>::mapped_type{} : it->second;
    };
    const std::int64_t now = nowMs();
    if (valueOf(slWholeByKey, key) || slRefitKeys.count(key) || valueOf(slTriesByKey, key) >= slAttempts ||
        now < valueOf(slRetryAt, key) || now - valueOf(slSentAt, key) < slRefitGapMs)
        return;
    const bool buy = q < 0;
    if (!whole.empty()) {
        // 4.
        double sum = 0;
        bool closing = true;
        for (const UOrder& o : whole) {
            sum += o.qty;
            closing = closing && o.buy == buy;
        }
        if (closing && std::fabs(sum - d) < 0.5 * s.step) {
            slMissByKey.erase(key);
            return;
        }
    } else {
        // 5.
        const int n = ++slMissByKey[key];
        if (n == 2) {
            lock.unlock();
            note(s, "⚠ " + symbolLabel(s) + ": SL поставлен, но его нет среди заявок — проверьте стоп на бирже", true);
            return;
        }
        if (n > 2) return;
    }
    // 6. Place again.
    slRefitKeys.insert(key);
    lock.unlock();
    cancelSteps(s, whole);
    placeSl(s, buy, p, d, p, false);
    workerFor(s.market)->post([this, key] {
        std::lock_guard<std::recursive_mutex> hold(mu);
        slRefitKeys.erase(key);
    });
}
