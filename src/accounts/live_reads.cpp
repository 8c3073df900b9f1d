// Read-only slots of the live account, «Синхр.» and the position check.
// The slots answer from the caches under `mu` (the panels call them while
// they paint); the commands queue their exchange reads on `reader`.
#include <algorithm>
#include <cmath>
#include <exception>

#include "accounts/fast_model.h"
#include "accounts/live_acc.h"
#include "core/markets.h"
#include "core/texts.h"

namespace {

// The order list keeps a reduce-only send for this long when no order matched
// it: long enough for the order to show up on a slow exchange.
constexpr std::int64_t reduceKeepMs = 30001;
constexpr std::int64_t streamFreshMs = 10000;
constexpr std::size_t latencyCount = 3;

// A quantity for a journal line; "—" when the exchange gave no number.
std::string qtyText(double q) { return std::isfinite(q) ? numStr(q) : "—"; }

bool beginsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::vector<UOrder> LiveAcc::orders(const SymbolInfo& s) {
    const std::string key = s.key();
    std::lock_guard<std::recursive_mutex> lock(mu);
    std::vector<UOrder> out;
    if (auto it = ordersByKey.find(key); it != ordersByKey.end()) out = it->second;

    // The exchange's lists do not say which orders are reduce-only: the sends
    // remembered by limit mark them.
    if (auto it = reduceSends.find(key); it != reduceSends.end()) {
        const std::int64_t now = nowMs();
        std::vector<ReduceSend>& sends = it->second;
        sends.erase(std::remove_if(sends.begin(), sends.end(),
                                   [&](const ReduceSend& e) {
                                       const double w = 0.5 * priceStep(s, e.price);
                                       bool marked = false;
                                       for (UOrder& o : out)
                                           if (!o.stop && o.buy == e.buy && std::fabs(o.price - e.price) <= w) {
                                               o.reduce = true;
                                               marked = true;
                                           }
                                       return !marked && now - e.ms >= reduceKeepMs;
                                   }),
                    sends.end());
        if (sends.empty()) reduceSends.erase(it);
    }

    for (const KeptOrder& k : keptStops)
        if (k.key == key) out.push_back(k.order);
    for (const KeptOrder& k : keptTakes)
        if (k.key == key) out.push_back(k.order);
    // A pend that is being cancelled or fills at once would only flicker.
    for (const Pend& p : pends)
        if (p.key == key && !p.cancelWanted && !p.marketable) out.push_back(p.order);

    // The exchange stop that carries the whole-position stop-loss: the same
    // side as closing the position, within a price unit of the stored price
    // (exchanges round triggers).
    if (auto sl = slPriceByKey.find(key); sl != slPriceByKey.end()) {
        const double at = sl->second;
        auto p = posByKey.find(key);
        const bool isShort = p != posByKey.end() && p->second.qty < 0;
        const double w = 1.01 * priceStep(s, at);
        for (UOrder& o : out)
            if (o.stop && !o.whole && o.buy == isShort && std::fabs(o.price - at) <= w) o.whole = true;
    }
    return out;
}

std::vector<UOrder> LiveAcc::cancelling(const SymbolInfo& s) {
    std::lock_guard<std::recursive_mutex> lock(mu);
    std::vector<UOrder> out;
    if (auto it = cancellingByKey.find(s.key()); it != cancellingByKey.end()) {
        out.reserve(it->second.size());
        for (const CancelMark& c : it->second) out.push_back(c.order);
    }
    return out;
}

AccError LiveAcc::lastError(const SymbolInfo& s) {
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto it = lastErrorByKey.find(s.key());
    return it == lastErrorByKey.end() ? AccError{} : it->second;
}

int LiveAcc::maxLeverage(const SymbolInfo& s) {
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto it = maxLevByKey.find(s.key());
    return it == maxLevByKey.end() ? 0 : it->second;
}

std::vector<int> LiveAcc::latencies(const SymbolInfo& s) {
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto it = latencyLog.find(s.key());
    if (it == latencyLog.end()) return {};
    const std::deque<int>& log = it->second;
    const std::size_t skip = log.size() > latencyCount ? log.size() - latencyCount : 0;
    return std::vector<int>(log.begin() + static_cast<std::ptrdiff_t>(skip), log.end());
}

AccPos LiveAcc::position(const SymbolInfo& s) {
    const std::string key = s.key();
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (hiddenKeys.count(key)) {
        AccPos flat;
        flat.valid = true;
        return flat;
    }
    auto it = posByKey.find(key);
    return it == posByKey.end() ? AccPos{} : it->second;
}

bool LiveAcc::canAmend(Exch m) {
    return isMarket(m, "HLF") || isMarket(m, "HLS") || isMarket(m, "LTF") || isMarket(m, "LTS") ||
           isMarket(m, "KRS");
}

bool LiveAcc::busy(const SymbolInfo& s) {
    const std::string key = s.key();
    std::lock_guard<std::recursive_mutex> lock(mu);
    // The bar keeps apart symbols whose keys begin alike ("BNF:BTCUSDT" and
    // "BNF:BTCUSDT_PERP"); the first entry at or after the prefix decides.
    const std::string prefix = key + "|";
    if (auto f = movesInFlight.lower_bound(prefix); f != movesInFlight.end() && beginsWith(*f, prefix)) return true;
    if (auto w = moveWanted.lower_bound(prefix); w != moveWanted.end() && beginsWith(w->first, prefix)) return true;
    for (const Pend& p : pends)
        if (p.key == key && std::isfinite(p.movePrice)) return true;
    return false;
}

void LiveAcc::sync(const SymbolInfo& s) {
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        hiddenKeys.erase(s.key());
    }
    reader.post([this, s] {
        try {
            const std::string label = symbolLabel(s);
            if (refreshNow(s, true, true)) {
                const double qty = position(s).qty;
                std::string extra;
                try {
                    extra = venueShared(s.market)->balanceNote(s);
                } catch (const std::exception&) {
                }
                note(s, "Синхронизировано: " + label + " " + qtyText(qty) + extra, false);
                changed();
                // The deals check needs a number to compare with.
                if (onSynced && std::isfinite(qty)) onSynced(s, qty);
            } else {
                std::string why;
                {
                    std::lock_guard<std::recursive_mutex> lock(mu);
                    why = readNoteByKey[s.key()];
                }
                note(s, "Синхронизация " + label + ": позиция не прочитана — " + why, true);
                changed();
            }
        } catch (...) {
        }
    });
}

void LiveAcc::verifyPos(const SymbolInfo& s) {
    reader.post([this, s] {
        try {
            const std::string label = symbolLabel(s);
            // The socket's view first: the REST read below may make the
            // socket model adopt the exchange's picture.
            VenuePos rec;
            const bool fromSocket = fastModel().position(s.market, isSpotMarket(s.market), s.symbol, s.base, rec);
            if (refreshNow(s, true, true)) {
                double qty = 0;
                {
                    std::lock_guard<std::recursive_mutex> lock(mu);
                    posUnverified.erase(s.key());
                    qty = position(s).qty;
                }
                std::string extra;
                try {
                    extra = venueShared(s.market)->balanceNote(s);
                } catch (const std::exception&) {
                }
                const std::string sock = fromSocket ? qtyText(rec.qty) : "—";
                note(s, "Сверка позиции " + label + ": по сокету " + sock + ", на бирже " + qtyText(qty) + extra,
                     false);
                changed();
            } else {
                std::string why;
                {
                    std::lock_guard<std::recursive_mutex> lock(mu);
                    why = readNoteByKey[s.key()];
                    posUnverified[s.key()] = true;
                }
                note(s, "Сверка позиции " + label + ": не прочитано — " + why, true);
            }
        } catch (...) {
        }
    });
}

bool LiveAcc::posChecked(const SymbolInfo& s) {
    std::lock_guard<std::recursive_mutex> lock(mu);
    return posUnverified.count(s.key()) > 0;
}

bool LiveAcc::streamFresh(Exch m) {
    if (m < 0 || m >= marketCount) return false;
    return streamSeen[m].load() && nowMs() - streamSince[m].load() < streamFreshMs;
}

void LiveAcc::recheckOrders(const SymbolInfo& s) {
    reader.post([this, s] {
        try {
            refreshNow(s, false, true);
        } catch (...) {
        }
    });
}

void LiveAcc::readOrders(const SymbolInfo& s, std::function<void(int, std::int64_t)> done) {
    reader.post([this, s, done = std::move(done)] {
        int count = -1;
        std::int64_t at = 0;
        try {
            std::shared_ptr<Venue> v = venueShared(s.market);
            const std::int64_t t = nowMs();
            const std::size_t n = v->openOrders(s).size();
            const std::int64_t r = v->ordersReadAt(s);
            count = static_cast<int>(n);
            at = r > 0 && r < t ? r : t;
        } catch (...) {
            count = -1;
            at = 0;
        }
        if (!done) return;
        try {
            done(count, at);
        } catch (...) {
        }
    });
}

void LiveAcc::hidePosition(const SymbolInfo& s) {
    std::lock_guard<std::recursive_mutex> lock(mu);
    hiddenKeys.insert(s.key());
    noteQuiet(s, "Позиция " + symbolLabel(s) + " скрыта до «Синхр.»", false);
}

bool LiveAcc::positionHidden(const SymbolInfo& s) {
    std::lock_guard<std::recursive_mutex> lock(mu);
    return hiddenKeys.count(s.key()) != 0;
}

bool LiveAcc::ordersRead(const SymbolInfo& s) {
    std::lock_guard<std::recursive_mutex> lock(mu);
    return ordersByKey.count(s.key()) != 0;
}

std::int64_t LiveAcc::readAt(const SymbolInfo& s) {
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto it = readAtByKey.find(s.key());
    return it == readAtByKey.end() ? 0 : it->second;
}

int LiveAcc::orderCount(const SymbolInfo& s) {
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto it = orderCountByKey.find(s.key());
    return it == orderCountByKey.end() ? -1 : it->second;
}

AccEquity LiveAcc::equity(Exch m) {
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto it = equityByExch.find(m);
    return it == equityByExch.end() ? AccEquity{NAN, NAN} : it->second;
}

int LiveAcc::leverage(const SymbolInfo& s) {
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto it = levByKey.find(s.key());
    return it == levByKey.end() ? 0 : it->second;
}
