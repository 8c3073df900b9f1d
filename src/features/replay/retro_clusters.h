// What a replay seek asks of the cluster store: the stored minutes of the
// time before the recording, merged into the panel's minutes, and the trim
// that rebuilds the panel's cluster bars. The store is the clusters' own;
// start-up installs its two calls here. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "ladder/panel.h"

// Minute start (ms since 1970) -> price -> the minute's volumes there.
using RetroMinutes = std::map<std::int64_t, std::map<double, ClusterCell>>;

struct RetroClusterHooks {
    // The symbol's stored minutes numbered [firstMinute, endMinute) (ms / 60000).
    std::function<RetroMinutes(const std::string& key, std::int64_t firstMinute, std::int64_t endMinute)> loadRange;
    // Drops the minutes older than the panel's window and rebuilds its bars.
    std::function<void(Panel&)> trim;
};
RetroClusterHooks& retroClusterHooks();

// The stored minutes numbered firstMinute ... lastMinute (both included) of
// the symbol key; those that end before startMs join the panel's minutes,
// their volumes added to what the panel holds at each price.
void retroStoredClusters(Panel& p, const std::string& key, std::int64_t firstMinute, std::int64_t lastMinute,
                         std::int64_t startMs);
void retroClusterTrim(Panel& p);
