#include "accounts/acc.h"

#include <algorithm>
#include <cmath>

#include "core/dates.h"
#include "core/format.h"
#include "core/journal.h"
#include "core/markets.h"

std::function<double(const SymbolInfo&)> dustQuoteOf;

double priceStep(const SymbolInfo& s, double price) {
    return s.sigDigits ? sigTick(price, s.maxDecimals) : s.tick;
}

double orderHalfWindow(const SymbolInfo& s, double price) {
    return std::max(std::fabs(price) * 1e-9, 0.5 * priceStep(s, price));
}

void Acc::limitMany(const SymbolInfo& s, const std::vector<Req>& items) {
    for (const Req& r : items) limit(s, r.buy, r.price, r.qty, r.reduce);
}

bool Acc::canAmend(Exch) { return false; }

std::string noOrderToMove(const SymbolInfo& s, double from) {
    return symbolLabel(s) + ": перенос — на " + priceText(s.tick, s.sigDigits, s.maxDecimals, from) +
           " заявки уже нет (исполнилась или снята), новая не ставится";
}

void Acc::move(const SymbolInfo& s, bool buy, double from, double to, double qty, Reduce reduce) {
    const double half = 0.5 * priceStep(s, from);
    const double lo = from - half, hi = from + half;
    const std::vector<UOrder> listed = orders(s);
    if (std::none_of(listed.begin(), listed.end(), [&](const UOrder& o) { return lo <= o.price && o.price < hi; })) {
        note(s, noOrderToMove(s, from), false);
        return;
    }
    cancelRange(s, lo, hi, false);
    limit(s, buy, to, qty, reduce);
}

void Acc::moveMany(const SymbolInfo& s, const std::vector<Move>& items) {
    for (const Move& m : items) move(s, m.buy, m.from, m.to, m.qty, m.reduce);
}

bool Acc::busy(const SymbolInfo&) { return false; }

void Acc::cancelList(const SymbolInfo& s, const std::vector<UOrder>& list) {
    for (const UOrder& o : list) {
        const double w = orderHalfWindow(s, o.price);
        cancelRange(s, o.price - w, o.price + w, o.stop);
    }
}

std::vector<UOrder> Acc::cancelling(const SymbolInfo&) { return {}; }
AccError Acc::lastError(const SymbolInfo&) { return {}; }
int Acc::maxLeverage(const SymbolInfo&) { return 0; }
std::vector<int> Acc::latencies(const SymbolInfo&) { return {}; }

void Acc::cancelLimits(const SymbolInfo& s) {
    for (const UOrder& o : orders(s))
        if (!o.stop) {
            const double w = orderHalfWindow(s, o.price);
            cancelRange(s, o.price - w, o.price + w, false);
        }
}

void Acc::cancelStops(const SymbolInfo& s) {
    for (const UOrder& o : orders(s))
        if (o.stop) {
            const double w = orderHalfWindow(s, o.price);
            cancelRange(s, o.price - w, o.price + w, true);
        }
}

void Acc::sync(const SymbolInfo&) {}

void Acc::readOrders(const SymbolInfo& s, std::function<void(int, std::int64_t)> done) {
    const int count = static_cast<int>(orders(s).size());
    if (done) done(count, nowMs());
}

void Acc::verifyPos(const SymbolInfo&) {}
bool Acc::posChecked(const SymbolInfo&) { return false; }
bool Acc::streamFresh(Exch) { return false; }
void Acc::recheckOrders(const SymbolInfo&) {}
void Acc::hidePosition(const SymbolInfo&) {}
bool Acc::positionHidden(const SymbolInfo&) { return false; }
bool Acc::ordersRead(const SymbolInfo&) { return true; }
std::int64_t Acc::readAt(const SymbolInfo&) { return nowMs(); }
int Acc::orderCount(const SymbolInfo& s) { return static_cast<int>(orders(s).size()); }
void Acc::useMarkets(const std::vector<SymbolInfo>&) {}

void Acc::noteQuiet(const SymbolInfo& s, const std::string& text, bool error) {
    if (journal) journal->add(text, error, true, s.key());
}

void Acc::note(const SymbolInfo& s, const std::string& text, bool error) {
    if (journal) journal->add(text, error, false, s.key());
}

void Acc::breakEven(const SymbolInfo& s, double refPrice) {
    const AccPos p = position(s);
    // A position or entry that is not a number (or is infinite) counts as none:
    // no stop may be set at such a price.
    if (!(std::fabs(p.qty) >= 0.5 * s.step) || !std::isfinite(p.qty) || !std::isfinite(p.entry) || p.entry <= 0) {
        note(s, "БУ: нет позиции", false);
        return;
    }
    positionSl(s, p.entry, refPrice);
}
