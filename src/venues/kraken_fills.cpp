/*
 * Keeps the account's own fills per pair in time order in one process-wide store, dropping
 * repeated reports and capping the length. A writer calls addLocked while it already holds the
 * store's mutex; krakenStoredFills takes that mutex itself and hands back a copy, so it must not
 * be called with the mutex held.
 */
#include "venues/kraken_fills.h"

#include <algorithm>

#include "core/symbols.h"

KrakenFillStore& krakenFills() {
    static KrakenFillStore store;
    return store;
}

std::string krakenFillPair(std::string_view base, std::string_view quote) {
    return krakenAsset(base) + "/" + krakenAsset(quote);
}

bool KrakenFillStore::addLocked(const std::string& pair, const OwnFill& fill) {
    std::deque<OwnFill>& list = byPair[pair];
    const auto later = [](std::int64_t t, const OwnFill& f) { return t < f.timeMs; };
    // Lands after the fills of equal time, which keeps arrival order within one time.
    const auto at = std::upper_bound(list.begin(), list.end(), fill.timeMs, later);
    // Duplicates share the time, so the walk back ends at the first earlier fill.
    for (auto it = at; it != list.begin() && std::prev(it)->timeMs == fill.timeMs;) {
        const OwnFill& f = *--it;
        if (f.price == fill.price && f.qty == fill.qty && f.buy == fill.buy) return false;
    }
    // Full, and older than every kept fill: it would be the first to go.
    if (list.size() >= maxPerPair && at == list.begin()) return true;
    list.insert(at, fill);
    while (list.size() > maxPerPair) list.pop_front();
    return true;
}

std::vector<OwnFill> krakenStoredFills(const std::string& pair, std::int64_t sinceMs) {
    std::vector<OwnFill> out;
    // A text without a slash is looked up as it stands.
    const std::size_t slash = pair.find('/');
    const std::string key =
        slash == std::string::npos ? pair : krakenFillPair(std::string_view(pair).substr(0, slash),
                                                           std::string_view(pair).substr(slash + 1));
    {
        KrakenFillStore& store = krakenFills();
        std::lock_guard<std::mutex> lock(store.mu);
        const auto it = store.byPair.find(key);
        if (it == store.byPair.end()) return out;
        const auto from = std::lower_bound(it->second.begin(), it->second.end(), sinceMs,
                                           [](const OwnFill& f, std::int64_t t) { return f.timeMs < t; });
        out.assign(from, it->second.end());
    }
    return out;
}
