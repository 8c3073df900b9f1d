// CLOSE of a live position: everything the account holds for the coin is
// withdrawn on the caller's thread, then the exchange's main worker cancels
// the coin's orders and sweeps the book with aggressive limit orders just
// inside the exchange's price band (market orders where those are capped
// limits anyway), up to five sweeps, reading the position after each.
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "accounts/live_acc.h"
#include "core/format.h"
#include "core/markets.h"
#include "core/texts.h"
#include "net/clock.h"

namespace {

constexpr int maxSweeps = 5;
constexpr std::int64_t sweepWaitMs = 700;
constexpr double unknownBand = 0.04;
constexpr double matchSteps = 0.6;

std::string priceOf(const SymbolInfo& s, double price) {
    return priceText(s.tick, s.sigDigits, s.maxDecimals, price);
}

double floorTo(double q, double step) { return step > 0 ? std::floor(q / step + 1e-9) * step : q; }

// Results that leave no position open; every other one is an error entry.
bool closedResult(const std::string& r) { return r.rfind("закрыто", 0) == 0 || r == "позиции уже нет"; }

}  // namespace

void LiveAcc::close(const SymbolInfo& s, std::function<double(bool buy)> bookPrice) {
    const std::string key = s.key();
    bool known = false, buy = false;
    double size = 0;
    std::vector<UOrder> marked;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        auto p = posByKey.find(key);
        if (p != posByKey.end() && p->second.qty == 0) {
            note(s, "Нет позиции", false);
            return;
        }
        // No position read yet (start-up, a connector dropped): the exchange
        // may hold one all the same, and the job reads it before anything.
        known = p != posByKey.end();
        if (known) {
            const double q = p->second.qty;
            buy = q < 0;
            size = std::fabs(q);
        }
        auto same = [&](const KeptOrder& k) { return k.key == key; };
        std::erase_if(keptStops, same);
        std::erase_if(keptTakes, same);
        for (Pend& r : pends)
            if (r.key == key) r.cancelWanted = true;
        slPriceByKey.erase(key);
        slWholeByKey.erase(key);
        if (auto listed = ordersByKey.find(key); listed != ordersByKey.end() && !listed->second.empty()) {
            marked = listed->second;
            markCancelling(s, marked);
        }
    }
    changed();
    const std::int64_t callMs = nowMs();
    workerFor(s.market)->post([this, s, marked, known, buy, bookPrice = std::move(bookPrice), callMs, size] {
        closeJob(s, marked, known, buy, bookPrice, callMs, size);
    });
}

void LiveAcc::closeJob(const SymbolInfo& s, const std::vector<UOrder>& marked, bool known, bool buy,
                       const std::function<double(bool)>& bookPrice, std::int64_t callMs, double qty) {
    const std::string label = symbolLabel(s);
    try {
        const std::shared_ptr<Venue> v = venueShared(s.market);
        bool cancel = !marked.empty();
        if (!known) {
            // The side comes from the exchange: a guessed one would add to the
            // position. Nor are the coin's orders known, so with a position to
            // close the cancel-all takes whatever rests.
            const double q = v->position(s).qty;
            if (!std::isfinite(q)) throw LiveError("биржа прислала негодную позицию");
            buy = q < 0;
            qty = std::fabs(q);
            cancel = qty >= 0.5 * s.step;
        }
        std::string left;   // what the last line adds about orders that stayed
        if (cancel) {
            try {
                v->cancelAll(s);
            } catch (const std::exception& e) {
                note(s, label + ": CLOSE — заявки не сняты: " + e.what(), true);
                left = closeCancelFailed(s, *v, marked);
            }
        }
        const std::string result = closeSweeps(*v, s, buy, bookPrice, qty);
        const std::string text =
            "CLOSE " + label + ": " + result + left + " (" + std::to_string(nowMs() - callMs) + " мс)";
        // A position left open after the panic button is no quiet success,
        // nor are orders left on the exchange.
        if (closedResult(result) && left.empty())
            noteQuiet(s, text, false);
        else
            note(s, text, true);
    } catch (const std::exception& e) {
        note(s, "ОШИБКА " + label + ": CLOSE — " + e.what(), true);
    } catch (...) {
        note(s, "ОШИБКА " + label + ": CLOSE — сбой", true);
    }
    refreshSoon(s);
}

std::string LiveAcc::closeCancelFailed(const SymbolInfo& s, Venue& v, const std::vector<UOrder>& marked) {
    {
        // They may rest on: the refresh lists them again, and a later fill of
        // one of them reads as a fill.
        std::lock_guard<std::recursive_mutex> lock(mu);
        for (const UOrder& o : marked) {
            cancelledIds.erase(o.id);
            cancelSentAt.erase(o.id);
            unlistCancelling(o.id);
        }
    }
    changed();
    std::vector<UOrder> open;
    try {
        open = v.openOrders(s);
    } catch (const std::exception& e) {
        return std::string(" — заявки могли остаться на бирже (") + e.what() + ")";
    }
    if (open.empty()) return {};
    // One more cancel of them later, as after any failed cancel.
    recheckCancel(s, open);
    return " — на бирже остались заявки: " + std::to_string(open.size());
}

std::string LiveAcc::closeSweeps(Venue& v, const SymbolInfo& s, bool buy, const std::function<double(bool)>& bookPrice,
                                 double qty) {
    const std::string label = symbolLabel(s);
    const bool spot = isSpotMarket(s.market);
    const bool reduce = !spot;
    const double minValue = spot && minNotional ? minNotional(s.market) : 0;
    const double half = 0.5 * s.step;
    auto sizeNow = [&] {
        const double q = std::fabs(v.position(s).qty);
        if (!std::isfinite(q)) throw LiveError("биржа прислала негодную позицию");
        return q;
    };
    try {
        qty = sizeNow();
    } catch (const std::exception& e) {
        note(s, label + ": CLOSE — " + e.what() + "; беру известную позицию " + numStr(qty), true);
    }
    for (int i = 1; i <= maxSweeps; ++i) {
        double w = floorTo(qty, s.step);
        if (!(w >= half)) return i == 1 ? "позиции уже нет" : "закрыто (свипов: " + std::to_string(i - 1) + ")";
        const double h0 = bookPrice ? bookPrice(buy) : NAN;
        if (!(h0 > 0) || !std::isfinite(h0)) throw LiveError("нет цены стакана");
        if (spot && !buy && minValue > w * h0) return "остаток " + numStr(w) + " меньше минимума биржи — продать нельзя";
        if (v.marketIsCapped()) {
            v.market(s, buy, w, reduce, h0);
            sleepMs(sweepWaitMs);
        } else {
            double g = NAN;
            try {
                g = v.priceLimit(s, buy, h0);
            } catch (...) {
                g = NAN;
            }
            if (g > 0 && std::isfinite(g)) g -= std::min(g / 4, 0.01);
            if (!(g > 0) || !std::isfinite(g)) g = unknownBand;
            double h = buy ? h0 * (1 + g) : h0 * (1 - g);
            if (!buy && minValue > 0) h = std::max(h, 1.05 * minValue / w);
            const double st = priceStep(s, h);
            const double o = st > 0 ? (buy ? std::floor(h / st + 1e-9) * st : std::ceil(h / st - 1e-9) * st) : h;
            // The sweep's own limit among the exchange's orders.
            auto own = [&](const UOrder& x) {
                return !x.stop && x.buy == buy && std::fabs(x.price - o) < matchSteps * st;
            };
            bool placed = true, waited = false;
            try {
                v.limit(s, buy, o, w, reduce);
            } catch (const std::exception& e) {
                const std::string sweep = label + ": CLOSE свип " + std::to_string(i) + " — ";
                if (isRefusal(e)) {
                    placed = false;
                    note(s, sweep + "лимит @ " + priceOf(s, o) + " не принят (" + e.what() + "), по рынку", true);
                } else {
                    // The limit may rest or have filled: what the exchange
                    // shows decides, never a second order on a guess.
                    const std::string unclear =
                        sweep + "ответ на лимит @ " + priceOf(s, o) + " неясен (" + e.what() + ")";
                    sleepMs(sweepWaitMs);
                    waited = true;
                    const double m = sizeNow();
                    const std::vector<UOrder> open = m >= half ? v.openOrders(s) : std::vector<UOrder>{};
                    if (m >= half && std::none_of(open.begin(), open.end(), own)) {
                        placed = false;
                        w = floorTo(m, s.step);
                        note(s, unclear + "; лимита на бирже нет, позиция открыта — по рынку", true);
                    } else {
                        note(s, unclear + (m < half ? "; позиция закрыта" : "; лимит стоит на бирже"), false);
                    }
                }
                if (!placed && w >= half) {
                    v.market(s, buy, w, reduce, h0);
                    sleepMs(sweepWaitMs);
                }
            }
            if (placed) {
                if (!waited) sleepMs(sweepWaitMs);
                const double m = sizeNow();
                if (m < half) return "закрыто (свипов: " + std::to_string(i) + ")";
                if (spot && minValue > h0 * m)
                    return "остаток " + numStr(m) + " меньше минимума биржи — оставлен лимиткой @ " + priceOf(s, o);
                for (const UOrder& x : v.openOrders(s)) {
                    if (!own(x)) continue;
                    try {
                        cancelMarked(s, v, x);
                    } catch (...) {
                        // The next sweep reads the position whatever stays.
                    }
                }
            }
        }
        if (i < maxSweeps) qty = sizeNow();
    }
    const double m = sizeNow();
    if (m < half) return "закрыто";
    return "после 5 свипов остаток " + numStr(m) + " — стакан пуст в пределах биржи";
}
