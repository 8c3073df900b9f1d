// Start-up's part for the screener and the cluster store: the tick steps,
// the screener list's signals and their clearing, the history window's
// coin opener, window jump and repaint, the right-click ticker of its rows;
// the cluster store's file reader for the history loads, the ladders' trim,
// the live trades into the store and, on the first tick, the store's folder
// and its clean-up thread. UI thread, once.
#pragma once
#include <string>
#include <vector>

struct Market;
struct Trade;

void installScreener();
void installClusters();
// The trade pass's new trades of one market into the cluster store (not for
// replay symbols, nothing with the store off).
void clsTradesIn(const std::string& key, Market& m, const std::vector<Trade>& fresh);
// The store's switch and the clean-up's limits from the settings.
void clsSettingsMirror();
