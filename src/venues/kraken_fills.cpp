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
    std::vector<OwnFill>& list = byPair[pair];
    for (const OwnFill& f : list)
        if (f.timeMs == fill.timeMs && f.price == fill.price && f.qty == fill.qty && f.buy == fill.buy) return false;
    list.push_back(fill);
    while (list.size() > maxPerPair)
        list.erase(std::min_element(list.begin(), list.end(),
                                    [](const OwnFill& a, const OwnFill& b) { return a.timeMs < b.timeMs; }));
    return true;
}

std::vector<OwnFill> krakenStoredFills(const std::string& pair, std::int64_t sinceMs) {
    std::vector<OwnFill> out;
    const std::size_t slash = pair.find('/');
    const std::string key =
        slash == std::string::npos ? pair : krakenFillPair(std::string_view(pair).substr(0, slash),
                                                           std::string_view(pair).substr(slash + 1));
    {
        KrakenFillStore& store = krakenFills();
        std::lock_guard<std::mutex> lock(store.mu);
        const auto it = store.byPair.find(key);
        if (it == store.byPair.end()) return out;
        for (const OwnFill& f : it->second)
            if (f.timeMs >= sinceMs) out.push_back(f);
    }
    std::stable_sort(out.begin(), out.end(), [](const OwnFill& a, const OwnFill& b) { return a.timeMs < b.timeMs; });
    return out;
}
