// The instruments window's painting (window kinds 2 and 3) over its state and
// result rows, and the lists it shows, which its presses read too. UI thread
// only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ladder/instrument_search.h"
#include "ui/canvas.h"

struct Win;

// What the shell lends the painter; start-up installs both.
struct SearchDrawHooks {
    // The windows and tabs where the key is open; empty: none shown.
    std::function<std::wstring(const std::string& key)> openWhere;
    // The market's connection is up; empty: every one is.
    std::function<bool(Exch)> connectionUp;
};
SearchDrawHooks& searchDrawHooks();

// The lists of the state: the connections, the groups, the results and, in
// ST mode, the chips' markets.
SearchLists searchLists(const SearchState& st);
// The chips' widths in ST mode ("Все биржи" first), empty otherwise.
std::vector<float> chipWidths(const SearchState& st, const SearchLists& lists);

// Decimals of a price by its tick: 0 for a tick of 1 or more, else the least
// k < 12 that makes tick x 10^k a whole number at least 0.5; 12 when none.
int searchTickDecimals(double tick);

// Paints the window in its box.
void drawConnections(Win& w, const RectF& box);
