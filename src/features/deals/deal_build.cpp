/*
 * Replays the journal's fills in time order and turns them into deals. dealsBuild groups the keys,
 * filters and sorts their fills, and feeds them to a GroupBuild, which keeps one running position
 * per key. A spot sell that its own key cannot cover reduces the open longs of other keys in the
 * group. Closed deals go out as they close and open ones when the group ends. dealsFor and
 * openPosition answer from lists cached in the journal, which are rebuilt under its lock once its
 * change number has moved.
 */
#include "features/deals/deal_build.h"

#include <algorithm>
#include <map>
#include <cmath>
#include <string>
#include <utility>

namespace {

// Quantities up to about this size count as nothing, since subtraction leaves traces: 0.3 - 0.1 -
// 0.2 gives about -3e-17, not 0.
constexpr double qtyEps = 1e-12;

// The position is signed, below zero for a short. The averages cover entries only, in quote money
// and in dollars, and exits leave them as they are.
struct Builder {
    Deal deal;
    double position = 0;
    double avgPrice = 0;
    double avgUsd = 0;
    bool open = false;
};

struct Item {
    std::size_t keyNo;      // index into the group's keys
    // Points into the journal's own list, so the fills must not change during a build.
    const DealFill* fill;
};

// Holds references to the journal, the keys and the output list, so all three must outlive it.
class GroupBuild {
public:
    GroupBuild(const DealsJournal& j, const std::vector<const std::string*>& keys, std::vector<Deal>& out)
        : j_(j), keys_(keys), states_(keys.size()), spot_(keys.size()), out_(out) {
        // isSpotKey may be unset, and then no key counts as spot.
        for (std::size_t k = 0; k < keys.size(); ++k) spot_[k] = j.isSpotKey && j.isSpotKey(*keys[k]);
    }

    // A fill larger than the position is split. With a long of 2, a sell of 5 on a non-spot key
    // closes the long with 2 and opens a short with the other 3. On a spot key the 3 go to other
    // keys' longs, as far as there are any.
    void apply(std::size_t k, const DealFill& f) {
        const std::string& key = *keys_[k];
        const bool spot = spot_[k];
        // Fills with this prefix can only add to or reduce a position that is already open on
        // their own key; they neither open a deal nor reduce another key's.
        const bool sync = f.id.rfind("sync:", 0) == 0;
        const double s = f.buy ? 1.0 : -1.0;
        // A quantity that is not finite becomes 0, so the fill does nothing. From here on m is the
        // part still to be applied.
        double m = std::isfinite(f.qty) ? f.qty : 0;
        while (m > qtyEps) {
            Builder& b = states_[k];
            if (b.open) {
                if (f.buy == b.deal.isLong) {
                    addTo(b, f, m, s);
                    m = 0;
                } else {
                    // Takes m by reference and may close the deal, so the next pass looks at
                    // b.open afresh.
                    reduce(b, f, std::min(std::fabs(b.position), m), s, spot, sync, m);
                }
            } else if (!spot || f.buy) {
                if (sync) return;
                openDeal(b, key, f);
                addTo(b, f, m, s);
                m = 0;
            } else {
                if (sync) return;
                Builder* d = earliestOpenLong();
                // With no long left in the group, the rest of the sell is ignored.
                if (!d) return;
                crossReduce(*d, key, f, std::min(d->position, m), m);
            }
        }
    }

    // Leaves closeTime at 0, which is what marks a deal as open.
    void finish() {
        for (Builder& b : states_)
            if (b.open) {
                b.deal.openQty = std::fabs(b.position);
                b.deal.avgEntryUsd = b.avgUsd;
                out_.push_back(b.deal);
            }
    }

private:
    // The share of the fill's fee that falls on a part of it: 2 out of 5 carries 0.4 of the fee.
    static double fraction(const DealFill& f, double part) { return f.qty > 0 ? part / f.qty : 0; }

    // Sets up an empty position only; addTo must follow to give it a quantity and its first leg.
    void openDeal(Builder& b, const std::string& key, const DealFill& f) {
        b.deal = Deal{};
        b.deal.key = key;
        b.deal.demo = f.demo;
        b.deal.isLong = f.buy;
        b.deal.rate = f.rate;
        b.deal.openTime = f.time;
        b.position = b.avgPrice = b.avgUsd = 0;
        b.open = true;
    }

    static void addTo(Builder& b, const DealFill& f, double m, double s) {
        const double fee = f.fee * fraction(f, m);
        DealLeg leg;
        leg.time = f.time;
        leg.buy = f.buy;
        leg.entry = true;
        leg.price = f.price;
        leg.qty = m;
        leg.valueUsd = f.price * m * f.rate;
        leg.fee = fee;
        b.deal.legs.push_back(std::move(leg));
        // The quantity before this fill is the weight of the old averages, so the position may
        // change only after both are worked out. Holding 1 at 100 and adding 3 at 120 gives (100 +
        // 360) / 4 = 115.
        const double q = std::fabs(b.position);
        b.avgPrice = (b.avgPrice * q + f.price * m) / (m + q);
        b.avgUsd = (f.price * f.rate * m + q * b.avgUsd) / (m + q);
        b.position += s * m;
        b.deal.maxQty = std::max(b.deal.maxQty, std::fabs(b.position));
        b.deal.entryQty += m;
        b.deal.entryValue += f.price * m;
        b.deal.entryUsd += m * f.price * f.rate;
        b.deal.fees += fee;
    }

    // Records the leg only; the callers add up quantities, money and fees.
    static void exitLeg(Deal& d, const DealFill& f, double a, bool sync, std::string otherKey) {
        DealLeg leg;
        leg.time = f.time;
        leg.buy = f.buy;
        leg.entry = false;
        leg.price = f.price;
        leg.qty = a;
        leg.valueUsd = f.price * a * f.rate;
        leg.fee = f.fee * fraction(f, a);
        leg.liquidation = f.liquidation;
        leg.otherKey = std::move(otherKey);
        leg.reconciliation = sync;
        d.legs.push_back(std::move(leg));
        if (sync) d.reconciled = true;
    }

    void reduce(Builder& b, const DealFill& f, double a, double s, bool spot, bool sync, double& m) {
        Deal& d = b.deal;
        d.exitQty += a;
        d.exitUsd += f.price * a * f.rate;
        d.ownExitQty += a;
        d.exitValue += f.price * a;
        // The difference is in the key's quote money and is turned into dollars at the exit fill's
        // rate. A long from 100 sold at 110 gains 10 per unit, and a short gains when the price
        // falls.
        const double diff = d.isLong ? f.price - b.avgPrice : b.avgPrice - f.price;
        d.pnl += diff * a * f.rate;
        d.fees += f.fee * fraction(f, a);
        exitLeg(d, f, a, sync, {});
        // The fill's sign is opposite to the position's and a is at most its size, so this moves
        // towards zero without passing it.
        b.position += s * a;
        m -= a;
        closeTest(b, f, f.price, spot);
    }

    void crossReduce(Builder& b, const std::string& key, const DealFill& f, double a, double& m) {
        Deal& d = b.deal;
        d.exitQty += a;
        d.exitUsd += f.price * a * f.rate;
        d.crossExitQty += a;
        d.crossExitValue += f.price * a;
        d.crossKey = key;
        // Two keys may have different quote money, so the result is taken between dollar prices
        // and not from avgPrice.
        d.pnl += (f.price * f.rate - b.avgUsd) * a;
        d.fees += f.fee * fraction(f, a);
        exitLeg(d, f, a, false, key);
        b.position -= a;
        m -= a;
        // The dust test wants a price in the deal's own quote money, so the dollar price is
        // divided by the opening rate. A price of 50 at rate 2 against an opening rate of 1
        // becomes 100.
        closeTest(b, f, d.rate > 0 ? f.price * f.rate / d.rate : f.price, true);
    }

    void closeTest(Builder& b, const DealFill& f, double price, bool spot) {
        const double left = std::fabs(b.position);
        // A spot remainder too small to matter is written off and closes the deal. It is not added
        // to exitQty, which then stays a little below entryQty.
        if (spot && left > qtyEps && j_.isDust && j_.isDust(b.deal.key, left, price)) b.position = 0;
        if (std::fabs(b.position) < qtyEps) {
            b.deal.closeTime = f.time;
            out_.push_back(b.deal);
            b.open = false;
            // Clears the trace below qtyEps, so the next deal on this key starts flat.
            b.position = 0;
        }
    }

    // The pointer stays good because states_ gets its size in the constructor and does not grow.
    Builder* earliestOpenLong() {
        Builder* best = nullptr;
        for (Builder& b : states_)   // key order: the first of equal open times wins
            if (b.open && b.deal.isLong && b.position > qtyEps && (!best || b.deal.openTime < best->deal.openTime))
                best = &b;
        return best;
    }

    const DealsJournal& j_;
    const std::vector<const std::string*>& keys_;
    std::vector<Builder> states_;
    std::vector<char> spot_;
    std::vector<Deal>& out_;
};

}  // namespace

double Deal::pnlPct() const {
    double pct = 0;
    if (crossExitQty > 0) {
        // Written as a negated test so that a value that is not a number also gives 0.
        if (!(entryUsd > 0 && entryQty > 0 && exitQty > 0)) return 0;
        pct = ((exitUsd / exitQty) / (entryUsd / entryQty) - 1) * 100;
    } else {
        const double exitPrice = crossExitQty > ownExitQty ? crossExitValue / crossExitQty
                                 : ownExitQty > 0           ? exitValue / ownExitQty
                                                            : 0;
        const double entryPrice = entryQty > 0 ? entryValue / entryQty : 0;
        if (!(entryQty > 0 && entryPrice > 0 && exitQty > 0)) return 0;
        pct = (exitPrice / entryPrice - 1) * 100;
    }
    // Bought at 100 and closed at 90 is -10 for a long; the same prices give a short +10.
    return isLong ? pct : -pct;
}

std::vector<Deal> dealsBuild(const DealsJournal& j, bool all) {
    // Groups: a spot coin's keys together, every other key alone.
    std::map<std::string, std::vector<const std::string*>> groups;
    for (const auto& [key, list] : j.fills) {
        const std::string coin = j.spotCoin(key);
        // The leading byte keeps a key without a coin from sharing a group with a coin of the same
        // name.
        groups[coin.empty() ? std::string(1, '\x01') + key : coin].push_back(&key);
    }
    std::vector<Deal> out;
    std::vector<Item> items;
    for (const auto& [name, keys] : groups) {
        // Demo and real fills get separate passes, so they cannot close each other's positions.
        for (const bool demo : {false, true}) {
            items.clear();
            for (std::size_t k = 0; k < keys.size(); ++k) {
                const std::string& key = *keys[k];
                const auto a = j.anchors.find(key);
                const bool anchored = a != j.anchors.end();
                for (const DealFill& f : j.fills.at(key)) {
                    if (f.demo != demo) continue;
                    // A fill exactly at the reset time, or at the key's anchor below, is kept. The
                    // anchor applies to real fills only, and also when all is true.
                    if (!all && f.time < j.resetTime) continue;
                    if (!f.demo && anchored && f.time < a->second) continue;
                    items.push_back({k, &f});
                }
            }
            if (items.empty()) continue;
            // Stable, so fills of the same time stay in key order and, within a key, in journal
            // order.
            std::stable_sort(items.begin(), items.end(),
                             [](const Item& x, const Item& y) { return x.fill->time < y.fill->time; });
            GroupBuild g(j, keys, out);
            for (const Item& it : items) g.apply(it.keyNo, *it.fill);
            g.finish();
        }
    }
    // Newest opening first; deals opened at the same moment keep the order they were put out in.
    std::stable_sort(out.begin(), out.end(), [](const Deal& a, const Deal& b) { return a.openTime > b.openTime; });
    return out;
}

namespace {

// The cache brought up to the journal's changes, under the journal lock. It
// keeps a fresh copy of the built list: the build grows each deal's legs
// apart, and a copy lays them out one after another, so the copies handed
// out later read the cache in order instead of hopping across the heap.
void refreshCache(DealsJournal& j, DealCache& c, bool all) {
    if (c.changes == j.changes) return;
    const std::vector<Deal> built = dealsBuild(j, all);
    c.deals = std::vector<Deal>(built);
    // Set last, so if the build throws, the cache still counts as out of date.
    c.changes = j.changes;
}

}  // namespace

std::vector<Deal> dealsFor(DealsJournal& j, bool all) {
    std::lock_guard<std::mutex> lock(j.mu);
    DealCache& c = all ? j.full : j.sinceReset;
    refreshCache(j, c, all);
    // The copy is made while the lock is still held, so the caller can read it without one.
    return c.deals;
}

// Works on the full list, so a reset does not hide an older position. qty is cleared in every
// case, but avgUsd is written only when the result is true.
bool DealsJournal::openPosition(const std::string& key, double& qty, double& avgUsd, double minUsd) {
    std::lock_guard<std::mutex> lock(mu);
    refreshCache(*this, full, true);
    const std::string coin = spotCoin(key);
    qty = 0;
    double sum = 0;
    for (const Deal& d : full.deals) {
        if (!d.open() || d.demo || !d.isLong || !(d.openQty > 1e-12)) continue;
        // Takes the key itself and the other keys of the same spot coin; a key without a coin
        // matches only itself.
        if (d.key != key && (coin.empty() || spotCoin(d.key) != coin)) continue;
        // The minimum applies to each deal by its entry value and not to the sum: with minUsd 10,
        // a deal of 0.05 at 100 is worth 5 and is skipped.
        if (minUsd > 0 && minUsd > d.avgEntryUsd * d.openQty) continue;
        qty += d.openQty;
        sum += d.openQty * d.avgEntryUsd;
    }
    if (qty > 1e-12 && sum > 0) {
        // The average is weighted by quantity: 1 at 10 and 3 at 20 give 70 / 4 = 17.5.
        avgUsd = sum / qty;
        return true;
    }
    return false;
}
