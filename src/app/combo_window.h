// Combo windows: one coin's ladders side by side, a column per market (or
// the coin's pairs on one market). comboFind picks the instruments from the
// catalogue, comboWindow builds the window with empty panels and queues them
// for the combo warm-up step, which binds them a few at a time. UI thread.
#pragma once
#include <string>
#include <vector>

#include "core/markets.h"
#include "core/symbols.h"

struct LayoutNode;
struct Win;
struct ComboWatch;

// The instruments of a combo in column order: for market -1 the coin on
// every switched-on market not left out of combos (same shown name, the
// pairs file's names, listings under similar names within 3 % of the
// reference price; far-priced listings dropped), at most comboSize of them
// by 24-hour volume; for a market, every pair of that base there. Ordered by
// the connections list, volume first within a market. Empty when none.
std::vector<SymbolInfo> comboFind(const std::string& base, Exch market, const std::string& originKey);

// Finds the instruments and opens their window, or journals that the coin
// has no market on the switched-on connections.
void comboOpen(const std::string& base, Exch market, const std::string& originKey);

// A combo window for a ready list at the cursor, its panels queued for the
// warm-up; null for an empty list or when no window could be made.
Win* comboWindow(const std::vector<SymbolInfo>& symbols);

// One column: an empty ladder (and with a combo chart its linked chart
// above or below it), queued with the symbol's key and added to `watch`.
void comboLeaf(LayoutNode& leaf, const SymbolInfo& s, ComboWatch& watch);
