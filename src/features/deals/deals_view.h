// State of the deals window that its helpers touch, and the deals journal's
// coin grouping. UI thread only.
#pragma once
#include <functional>
#include <string_view>
#include <string>
#include <utility>

struct DealsView {
    std::wstring filter;        // filter text field
    float scroll = 0;           // list scroll offset
    float left = 0;             // the table's left edge
    int order[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};  // display order of the columns
    float widths[10] = {};
};
extern DealsView dealsView;

// Clears the filter text and scrolls the list to the top.
void dealsFilterClear();
// Drop slot of a dragged column at x: the number of shown columns whose
// middle lies left of x.
int dealsDropSlot(float x);

struct DealsJournal {
    std::function<bool(const std::string&)> isSpot;          // spot test of a symbol key
    std::function<std::string(const std::string&)> coinOf;  // coin key of a symbol key
    std::string coinKey(const std::string& key) const;
    // A pair of numbers the journal asks for; start-up installs two zeros.
    std::function<std::pair<double, double>()> numbers;
};
extern DealsJournal dealsJournal;

// The spot flag of a symbol key's market: the text before the first ':' (the
// whole key without one) is the market code; false when no code matches.
bool dealsSpotKey(std::string_view key);
// Installs the spot test, the coin key (baseCoin) and the pair of numbers
// (two zeros) into the deals journal. UI thread, at start-up.
void dealsInit();
