// The statistics view of the deals window: summary cards, the best and the
// worst deal, the result by hour of closing and the tables by coin and by
// exchange of the closed deals shown. Draws only (no click regions); UI
// thread only.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "core/symbols.h"
#include "features/deals/deal.h"
#include "ui/win.h"

// One row of a grouped statistics table.
struct DealGroup {
    int count = 0;
    int wins = 0;
    double sum = 0;
};
// The statistics view of the closed deals among `deals`, from (left, top) to
// (right, bottom) with font size h.
void drawDealStats(Win& w, const std::vector<Deal>& deals, float left, float right, float top, float bottom,
                   float h);
// One grouped table between a and b from y (moved past what was drawn),
// its rows cut off at bottom.
void dealStatsBox(Win& w, float a, float b, float& y, float bottom, float h, const std::wstring& title,
                  const std::map<std::wstring, DealGroup>& groups);

// The net result: pnl less fees; a deal wins only above 0.
inline double dealNet(const Deal& d) { return d.pnl - d.fees; }
// part x 100 / whole rounded, halves away from zero; 0 for no whole.
long dealPercent(int part, int whole);
// "BTC/USDT" for an instrument the catalogue knows, else the deal's key.
std::wstring dealCoinText(const SymbolInfo& s, const Deal& d);
