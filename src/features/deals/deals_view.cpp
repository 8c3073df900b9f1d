#include "features/deals/deals_view.h"

#include "core/markets.h"

DealsView dealsView;
DealsJournal dealsJournal;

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

std::string DealsJournal::coinKey(const std::string& key) const {
    if (isSpot && coinOf && isSpot(key)) return coinOf(key);
    return {};
}

bool dealsSpotKey(std::string_view key) {
    const std::string_view code = key.substr(0, key.find(':'));
    Exch e = -1;
    return parseMarket(code, e) && marketTable[e].spot;
}

void dealsInit() {
    dealsJournal.isSpot = [](const std::string& key) { return dealsSpotKey(key); };
    dealsJournal.coinOf = [](const std::string& key) { return baseCoin(key); };
    dealsJournal.numbers = [] { return std::pair<double, double>{0, 0}; };
}
