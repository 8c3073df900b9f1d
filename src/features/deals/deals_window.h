// The deals window (window kind 6): the user's deals of the live or demo
// account, today or over a history period, with a coin search, a table whose
// columns the user orders, sizes and sorts, the legs of unfolded deals, and
// the statistics view in place of the table. Painted on the UI thread; the
// click regions are registered while painting.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "features/deals/deal.h"
#include "features/deals/deals_view.h"
#include "ui/win.h"

struct DealsHooks {
    // Opens the replay of a closed live deal; empty: the "▶" is not drawn.
    std::function<void(const Deal&)> retroOpenDeal;
    // The "Обновить" button: an immediate synchronisation of the deals.
    std::function<void()> refresh;
    // The day reset's question; true on OK. Empty: the reset does not happen.
    std::function<bool(Win&, const std::wstring& text)> confirmReset;
    // Milliseconds since the epoch; empty: the system clock.
    std::function<std::int64_t()> nowMs;
};
extern DealsHooks dealsHooks;

// Paints the window into its client rectangle and rebuilds its click regions.
void drawDeals(Win& w);
// The symbol key of the deal row drawn under the point at the last paint;
// empty elsewhere.
std::string dealsRowKeyAt(float x, float y);

// The expansion key of a deal: key "|" openTime "|" d or l.
std::string dealExpandKey(const Deal& d);
// Price decimals of a tick: 0 from 1 up, 6 for a tick that is not positive.
int dealTickDecimals(double tick);
