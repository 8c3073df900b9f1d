/*
 * Resets both stores of the list offset, because a paint copies dealsScroll over the view's, and
 * finds a dragged column's slot by adding widths in display order.
 */
#include "features/deals/deals_view.h"

#include "settings/deals_head.h"

DealsView dealsView;

void dealsFilterClear() {
    dealsView.search.clear();
    dealsView.scroll = 0;
    dealsScroll = 0;
}

int dealsDropSlot(float x) {
    const DealsView& d = dealsView;
    float left = d.tableLeft;
    for (int i = 0; i < dealColumns; ++i) {
        const int col = d.colOrder[i];
        const float w = (col >= 0 && col < dealColumns) ? d.colWidth[col] : 0;
        if (left + w / 2 > x) return i;
        left += w;
    }
    return dealColumns;
}
