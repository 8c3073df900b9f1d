/*
 * Holds the shared tables of running algorithms and answers questions about them. Ids in algoOnSet
 * can outlive their panels, so the lookups check each id against the open panels before relying on
 * it.
 */
#include "features/algos/algo_runtime.h"

#include "accounts/acc.h"
#include "core/markets.h"
#include "ladder/panel.h"

std::set<std::int32_t> algoOnSet;
std::map<std::int32_t, std::uint64_t> algoStartedAt;
std::map<std::int32_t, std::uint64_t> algoAux;
std::map<std::int32_t, std::uint64_t> algoHighlight;
std::vector<AlgoFrontOrder> algoFrontOrders;
std::map<std::int32_t, AlgoPosition> algoPositions;
std::map<std::int32_t, AlgoLadder> algoLadders;
std::map<std::int32_t, AlgoExit> algoExits;
std::map<std::int32_t, AlgoWatch> algoWatches;
std::vector<SymbolInfo> algoWatchedSymbols;

// Has to run after a change to algoWatches or to a done flag, since the list is a copy and doesn't
// follow them. An instrument watched by two records appears twice.
void algoWatchedRebuild() {
    algoWatchedSymbols.clear();
    for (const auto& [id, w] : algoWatches)
        for (const AlgoWatched& x : w.watched)
            if (!x.done) algoWatchedSymbols.push_back(x.symbol);
}

std::string algoCoinKey(const SymbolInfo& s) { return s.replay != 0 ? retroKey(s) : s.key(); }

double algoStep(const SymbolInfo& s, double price) { return priceStep(s, price); }

bool algoLadderOf(const Panel& p, std::string_view key) {
    return p.kind == ladderPanel && !p.retro && p.market && p.key == key;
}

int countAlgoPanels() {
    int n = 0;
    for (std::int32_t id : algoOnSet)
        if (panelRegistry.count(id)) ++n;
    return n;
}

std::int32_t algoPanelOf(const Panel& panel) {
    if (algoOnSet.count(panel.id)) return panel.id;
    // Comes after the own-id test, so a running panel without a symbol still finds itself, while
    // two empty keys never match each other.
    if (panel.key.empty()) return 0;
    // The set is ordered, so the lowest matching id wins: with 5 and 9 on, panel 3 of the same
    // coin gets 5.
    for (std::int32_t id : algoOnSet) {
        const Panel* p = panelOf(id);
        if (p && p->key == panel.key) return id;
    }
    return 0;
}

bool algoOnForCoin(std::string_view key) {
    for (std::int32_t id : algoOnSet) {
        const Panel* p = panelOf(id);
        if (p && p->market && p->key == key) return true;
    }
    return false;
}

bool algoInPosition(std::int32_t panelId) {
    // A false flag here doesn't decide; the ladder record is asked next. find() avoids creating
    // empty records.
    if (const auto it = algoPositions.find(panelId); it != algoPositions.end() && it->second.inPosition) return true;
    const auto it = algoLadders.find(panelId);
    return it != algoLadders.end() && it->second.inPosition;
}

void algoRuntimeClear() {
    algoOnSet.clear();
    algoStartedAt.clear();
    algoAux.clear();
    algoHighlight.clear();
    algoFrontOrders.clear();
    algoPositions.clear();
    algoLadders.clear();
    algoExits.clear();
    algoWatches.clear();
    algoWatchedSymbols.clear();
}
