// State of the deals window that its helpers touch. UI thread only.
#pragma once
#include <string>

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
