// Market orders, leverage, the markets in use and the deal break-even of the
// live account. market and setLeverage queue their exchange calls through
// run; useMarkets runs under `mu` on the tick; the leverage and fill reads run
// on `reader`.
#include <algorithm>
#include <cmath>
#include <exception>
#include <set>

#include "accounts/fast_model.h"
#include "accounts/live_acc.h"
#include "core/markets.h"
#include "core/texts.h"
#include "marketdata/exchange_helpers.h"
#include "net/clock.h"

namespace {

// An exchange without the fill read answers 404: ask it again only after this.
constexpr std::int64_t noFillsRetryMs = 1800000;

// A socket fill's fee in quote money: a stablecoin fee as it is, one in the
// base coin at the fill's price; any other coin cannot be priced here.
double feeInQuote(const SymbolInfo& s, double fee, const std::string& coin, double price) {
    if (isStable(coin)) return fee;
    if (!coin.empty() && coin == s.base) return fee * price;
    return 0;
}

// A fill the break-even cannot use: no price, no quantity, no fee number.
bool badFill(const OwnFill& f) {
    return !(std::isfinite(f.price) && f.price > 0) || !(std::isfinite(f.qty) && f.qty > 0) || !std::isfinite(f.fee);
}

// Oldest first, as entryFromFills walks them from the end.
double breakEvenOf(std::vector<OwnFill>& fills, double qty, double tolerance) {
    std::stable_sort(fills.begin(), fills.end(),
                     [](const OwnFill& a, const OwnFill& b) { return a.timeMs < b.timeMs; });
    return entryFromFills(fills.data(), fills.data() + fills.size(), qty, tolerance);
}

}  // namespace

void LiveAcc::market(const SymbolInfo& s, bool buy, double qty, double refPrice, Reduce reduce) {
    const std::string side = buy ? "BUY" : "SELL";
    if (!(qty > 0) || !std::isfinite(qty)) {
        note(s,
             "ОШИБКА " + symbolLabel(s) + ": " + side + " рынок — нет объёма (" + numStr(qty) +
                 "); заявка не отправлена",
             true);
        return;
    }
    if (onSend) onSend(s, buy, NAN, 1);
    const bool reduceOnly = reduce == Reduce::Yes;
    run(s, side + " рынок " + numStr(qty) + " " + symbolLabel(s),
        [s, buy, qty, reduceOnly, refPrice](Venue* v) { v->market(s, buy, qty, reduceOnly, refPrice); }, false);
}

void LiveAcc::setLeverage(const SymbolInfo& s, int leverage) {
    {
        // The panels show the new value before the exchange answers; a
        // refusal leaves it until the next read.
        std::lock_guard<std::recursive_mutex> lock(mu);
        levByKey[s.key()] = leverage;
    }
    run(s, "Плечо " + symbolLabel(s) + ": " + std::to_string(leverage) + "x",
        [s, leverage](Venue* v) { v->setLeverage(s, leverage); }, false);
}

void LiveAcc::useMarkets(const std::vector<SymbolInfo>& list) {
    std::lock_guard<std::recursive_mutex> lock(mu);
    std::set<std::string> listed;
    for (const SymbolInfo& s : list) {
        const std::string key = s.key();
        listed.insert(key);
        auto it = symbols.find(key);
        if (it != symbols.end()) {
            // A copy taken before the catalogue knew the instrument has no
            // base coin: such a copy never replaces a complete one.
            const SymbolInfo& had = it->second;
            if (!s.base.empty() && (s.base != had.base || s.step != had.step || s.tick != had.tick)) it->second = s;
            continue;
        }
        symbols.emplace(key, s);
        if (!isSpotMarket(s.market)) fetchLeverage(s);
    }
    for (auto it = symbols.begin(); it != symbols.end();)
        it = listed.count(it->first) ? std::next(it) : symbols.erase(it);
}

void LiveAcc::fetchLeverage(const SymbolInfo& s) {
    reader.post([this, s] {
        try {
            const int lev = venueShared(s.market)->leverage(s);
            if (lev > 0) {
                std::lock_guard<std::recursive_mutex> lock(mu);
                levByKey[s.key()] = lev;
            }
        } catch (const std::exception& e) {
            note(s, symbolLabel(s) + ": плечо не прочитано — " + e.what(), true);
        } catch (...) {
        }
        changed();
        try {
            const int most = venueShared(s.market)->maxLeverage(s);
            if (most > 0) {
                std::lock_guard<std::recursive_mutex> lock(mu);
                maxLevByKey[s.key()] = most;
                changed();
            }
        } catch (...) {
        }
    });
}

// The socket path runs on the caller (the refresh, `mu` held) and takes the
// socket model's lock inside `mu`; the REST path runs on `reader`.
void LiveAcc::readBreakeven(const SymbolInfo& s, double qty, double tolerance) {
    const std::string key = s.key();
    std::int64_t since = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        if (auto r = dynRetryAt.find(key); r != dynRetryAt.end() && nowMs() < r->second) return;
        auto o = openedAt.find(key);
        if (o == openedAt.end()) return;   // nothing tells when the deal began
        since = o->second;
    }

    // The position is still the one asked about when its size is unchanged.
    auto store = [this, key, qty](double be) {
        std::lock_guard<std::recursive_mutex> lock(mu);
        auto p = posByKey.find(key);
        if (p != posByKey.end() && std::fabs(p->second.qty - qty) < 1e-12) p->second.breakEven = be;
    };

    if (s.market >= 0 && s.market < marketCount) {
        FastModel& fm = fastModel();
        bool fromSocket = false;
        bool garbage = false;
        std::vector<OwnFill> fills;
        {
            std::lock_guard<std::mutex> lock(fm.mu);
            const FastSlot& slot = fm.slots[s.market];
            if (!fm.disabled[s.market] && fm.streamUp[s.market] && slot.dealsFrom > 0 && slot.dealsFrom <= since) {
                fromSocket = true;
                if (auto f = slot.deals.find(s.symbol); f != slot.deals.end())
                    for (const StreamDeal& x : f->second)
                        if (x.ms >= since) {
                            OwnFill r{x.ms, x.buy, x.price, x.qty, feeInQuote(s, x.fee, x.feeAsset, x.price)};
                            garbage = garbage || badFill(r);
                            fills.push_back(r);
                        }
            }
        }
        // A socket fill without numbers cannot be counted: the exchange's own
        // list (below) is asked instead.
        if (fromSocket && !garbage) {
            const double be = breakEvenOf(fills, qty, tolerance);
            if (std::isfinite(be)) store(be);
            return;
        }
    }

    reader.post([this, s, key, since, qty, tolerance, store] {
        try {
            {
                // A read queued before a 404 arrived is not sent again.
                std::lock_guard<std::recursive_mutex> lock(mu);
                if (auto r = dynRetryAt.find(key); r != dynRetryAt.end() && nowMs() < r->second) return;
            }
            std::shared_ptr<Venue> v = venueShared(s.market);
            std::vector<OwnFill> fills = fillsHistory(v.get(), s, since);
            for (const OwnFill& f : fills)
                if (badFill(f)) throw LiveError("в ответе биржи сделка без цены, объёма или комиссии");
            store(breakEvenOf(fills, qty, tolerance));
            changed();
        } catch (const std::exception& e) {
            const std::string what = e.what();
            note(s, symbolLabel(s) + ": сделки для Dyn не прочитаны — " + what, true);
            if (what.find("HTTP 404") != std::string::npos) {
                std::lock_guard<std::recursive_mutex> lock(mu);
                dynRetryAt[key] = nowMs() + noFillsRetryMs;
            }
        } catch (...) {
        }
    });
}
