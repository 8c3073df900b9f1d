// Drawing helpers the algorithm history window and its deals view share: the
// result line of a group of deals, a sortable header cell, the coin cell and
// one deal row. They draw with the window's primitives and register their
// clicks in the tool windows' list (tabClicks). UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "features/deals/deal.h"
#include "ui/win.h"

// What the helpers reach of the shell; installed at start-up. Empty members
// do nothing.
struct AlgoWinHooks {
    // Brings the trading window of a ladder of the key to the front.
    std::function<void(const std::string& key)> showPanel;
    // The windows and tabs that show the key ("" when none).
    std::function<std::wstring(const std::string& key)> openWhere;
    // The coin's instruments to open: on one market (index), or on every
    // market (-1) with the key as the search text.
    std::function<void(const std::string& coin, int market, const std::string& key)> marketPicker;
    // Milliseconds since 1970; empty: the system clock.
    std::function<std::int64_t()> nowMs;
};
extern AlgoWinHooks algoWinHooks;

// The figures of a group of deals.
struct AhStats {
    int count = 0;
    int winners = 0;        // net dollar result above 0
    double sumUsd = 0;
    double totalPct = 0;    // sum of Deal::pnlPct
    double avgPct = 0;
    long winnerShare = 0;   // percent, rounded halves away from zero
};
AhStats ahStats(const std::vector<Deal>& deals);
// "сделок 3 · в плюс 2 (67%) · средн. +1.00 % · сумма +3.00 %"
std::wstring ahStatsText(const AhStats& s);
// One result line at (x, y) up to right: the title, the sum in dollars and
// the figures; y moves down 34.
void ahStatsLine(Win& w, const std::vector<Deal>& deals, const std::wstring& title, float x, float& y, float right);

// The click of a sortable header cell: its column becomes the sort column,
// in the first direction given, or the sort column turns round; the list
// goes back to its top.
void ahSortClick(const RectF& r, int& sortCol, bool& descending, int column, bool firstDescending);
// A header cell of the history list from left to right at y, 22 high; a
// column of -1 does not sort, any other sorts the list by it on a click.
void ahHeaderCell(Win& w, float left, float right, float y, const std::wstring& title, int column);

// The coin cell of a 26-px row: for a catalogued coin the two opener
// buttons at x, the market's badge and name from nameLeft, the coin from
// nameRight up to coinRight.
void ahCoin(Win& w, const std::string& key, float x, float top, float nameLeft, float nameRight, float coinRight);

// A row of the deals view: the deal, the text naming its algorithms and
// whether one of them entered it.
struct AhDealRow {
    Deal deal;
    std::string algos;
    bool entered = false;
};
// The x edges of the deals view's columns from its left edge over width W.
struct AhDealCols {
    float x[9] = {};
    float right = 0;
};
AhDealCols ahDealCols(float left, float right);
// One 26-px deal row at y; odd indexes are shaded.
void ahDrawDeals(Win& w, const AhDealRow& row, int index, const AhDealCols& cols, float y);
// The deal ended on its second symbol (it sold more there).
bool ahCrossExit(const Deal& d);
