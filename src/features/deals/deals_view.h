// State of the deals window: what the user chose (live or demo, today or a
// history period, statistics), the coin search, the unfolded deals and the
// table's geometry of the last paint. Process-wide, kept while the window is
// closed; UI thread only. The column layout, the font size, the sort and the
// header gesture are stored with the settings (settings::values, dealsSort,
// dealsHead) and copied in at every paint.
#pragma once
#include <cstdint>
#include <set>
#include <string>

#include "ui/shared_geometry.h"

struct DealsView {
    int mode = 1;               // 1 live deals, 2 demo deals
    bool history = false;       // false: today's view
    bool stats = false;         // the statistics view replaces the table
    std::int64_t day = 0;       // UTC midnight of the period's last day; 0 not chosen
    int period = 0;             // 0 day, 1 week, 2 month, 3 everything
    int scroll = 0;             // first visible entry of the row list
    float fontSize = 15;
    std::int32_t colOrder[dealColumns] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};   // display order
    float colWidth[dealColumns] = {};   // by column id; 0: not set
    int sortCol = -1;
    bool sortDesc = true;
    int drag = 0;               // 0 none, 1 resizing, 2 pressed on a header
    int dragCol = -1;
    float dragX = 0, dragWidth = 0;
    float headTop = -1;         // y of the header of the last paint; -1 statistics
    float tableLeft = 0;
    std::wstring search;
    bool searchFocus = false;
    std::set<std::string> expanded;   // expansion keys of the unfolded deals
};
extern DealsView dealsView;

// Empties the search text and scrolls the list to the top.
void dealsFilterClear();
// Insertion slot 0 to 10 under x for a dragged column: from tableLeft the
// widths in display order, the first slot whose middle lies right of x, 10
// at or past the middle of the last column.
int dealsDropSlot(float x);
