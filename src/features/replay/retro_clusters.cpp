/*
 * Merges stored cluster minutes into a panel through hooks installed elsewhere; while a hook is
 * empty, its call does nothing.
 */
#include "features/replay/retro_clusters.h"

RetroClusterHooks& retroClusterHooks() {
    static RetroClusterHooks h;
    return h;
}

void retroStoredClusters(Panel& p, const std::string& key, std::int64_t firstMinute, std::int64_t lastMinute,
                         std::int64_t startMs) {
    constexpr std::int64_t minuteMs = 60000;
    const RetroClusterHooks& h = retroClusterHooks();
    if (!h.loadRange || lastMinute < firstMinute) return;
    for (const auto& [minute, prices] : h.loadRange(key, firstMinute, lastMinute + 1)) {
        // With startMs 150000, minute 60000 ends at 120000 and joins; minute 120000 ends at 180000
        // and is left out, so its volumes aren't counted twice.
        if (minute + minuteMs > startMs) continue;   // the recording itself gives this minute
        auto& into = p.clusters[minute];
        for (const auto& [price, cell] : prices) {
            ClusterCell& c = into[price];
            c.buyUsd += cell.buyUsd;
            c.sellUsd += cell.sellUsd;
        }
    }
}

void retroClusterTrim(Panel& p) {
    if (retroClusterHooks().trim) retroClusterHooks().trim(p);
}
