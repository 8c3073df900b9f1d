#include "features/deals/deals_view.h"

DealsView dealsView;

void dealsFilterClear() {
    dealsView.filter.clear();
    dealsView.scroll = 0;
}

int dealsDropSlot(float x) {
    const DealsView& d = dealsView;
    float left = d.left;
    int slot = 0;
    for (int i = 0; i < 10; ++i) {
        const int col = d.order[i];
        const float w = (col >= 0 && col < 10) ? d.widths[col] : 0;
        if (left + w / 2 < x) ++slot;
        left += w;
    }
    return slot;
}
