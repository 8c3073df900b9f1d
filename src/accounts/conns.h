// In-memory list of the user's connections, as far as the foundation reads it,
// the market names it gives, and the market filter of the symbol lists.
// Only the interface thread changes the list.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/markets.h"

struct ConnEntry {
    Exch market = -1;
    std::wstring name;              // display name chosen by the user
    bool on = false;                // switched on
    std::int32_t rgb = 0x1A73E8;    // colour of the connection's marks
    bool demo = false;              // trades on the demo account
    bool fresh = true;              // added in this run, not yet seen by the user
};

inline std::vector<ConnEntry> connsList;

// Name of the market's first connection, nullopt when it has none.
std::optional<std::wstring> firstConnName(Exch e);
// Lets marketName (core/markets.h) prefer the connections' names. Start-up.
void installConnHooks();

// Market filter of the symbol lists: the symbol's market must have a switched
// on connection; then a chosen market (>= 0) must be the symbol's, or else a
// non-empty filter text must occur (ASCII case-insensitively) in the market's
// connection name or table name.
bool inMarketFilter(const SymbolInfo& s, Exch chosenMarket, std::wstring_view filter);
