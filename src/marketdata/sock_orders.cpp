/*
 * A REST list fills a symbol's orders whole, and socket reports then amend the plain ones id by
 * id. The entry in listedAt is the gate: replace sets it, drop erases it, and without it put does
 * nothing and recent returns false. drop leaves orders, stops and multipliers in place, so
 * multiplier still answers afterwards, and the next replace overwrites them.
 */
#include "marketdata/sock_orders.h"

#include <cmath>

void SockOrders::put(const std::string& symbol, const std::string& id, bool buy, double price, double qty) {
    std::lock_guard<std::mutex> lock(mu);
    if (!listedAt.count(symbol)) return;
    // The negated test also catches NaN, for which every comparison is false.
    if (!(qty > 0) || std::isinf(qty)) {
        auto it = orders.find(symbol);
        if (it != orders.end()) it->second.erase(id);
        return;
    }
    UOrder& o = orders[symbol][id];
    // Clears what an earlier order under this id left in the fields that put is not given.
    o = UOrder{};
    o.id = id;
    o.buy = buy;
    o.price = price;
    o.qty = qty;
}

void SockOrders::replace(const std::string& symbol, const std::vector<UOrder>& list, std::int64_t readMs,
                         double multiplier) {
    std::lock_guard<std::mutex> lock(mu);
    std::map<std::string, UOrder>& plain = orders[symbol];
    std::vector<UOrder>& held = stops[symbol];
    plain.clear();
    held.clear();
    for (const UOrder& o : list) {
        if (o.stop) {
            held.push_back(o);
            continue;
        }
        // A plain id that occurs twice in the list keeps its last entry.
        UOrder& kept = plain[o.id];
        kept = UOrder{};
        kept.id = o.id;
        kept.buy = o.buy;
        kept.price = o.price;
        kept.qty = o.qty;
    }
    listedAt[symbol] = readMs;
    multipliers[symbol] = multiplier;
}

bool SockOrders::recent(const std::string& symbol, std::int64_t nowMs, std::vector<UOrder>& out) {
    std::lock_guard<std::mutex> lock(mu);
    const auto at = listedAt.find(symbol);
    if (at == listedAt.end() || nowMs - at->second > sockOrdersFreshMs) return false;
    // Cleared only after the age check, so a refused call leaves the caller's list alone.
    out.clear();
    if (auto o = orders.find(symbol); o != orders.end())
        for (const auto& [id, order] : o->second) out.push_back(order);
    if (auto s = stops.find(symbol); s != stops.end()) out.insert(out.end(), s->second.begin(), s->second.end());
    return true;
}

void SockOrders::drop(const std::string& symbol) {
    std::lock_guard<std::mutex> lock(mu);
    if (symbol.empty())
        listedAt.clear();
    else
        listedAt.erase(symbol);
}

std::optional<double> SockOrders::multiplier(const std::string& symbol) {
    std::lock_guard<std::mutex> lock(mu);
    const auto m = multipliers.find(symbol);
    if (m == multipliers.end()) return std::nullopt;
    return m->second;
}
