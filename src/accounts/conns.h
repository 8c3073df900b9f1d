// In-memory list of the user's connections, as far as the foundation reads it.
// Only the interface thread changes the list.
#pragma once
#include <string>
#include <vector>

#include "core/markets.h"

struct ConnEntry {
    Exch market = -1;
    std::wstring name;              // display name chosen by the user
    bool on = false;                // switched on
};

inline std::vector<ConnEntry> connsList;
