#include "settings/deals_head.h"

#include <algorithm>
#include <cmath>

#include "settings/settings_file.h"

DealsHead dealsHead;
DealsSort dealsSort;
float dealsScroll = 0;

bool startsDescending(int32_t column) { return column != 1 && column != 2; }

namespace {

void headClick(int32_t c) {
    if (c == dealsSort.column) {
        if (dealsSort.descending == startsDescending(c)) dealsSort.descending = !dealsSort.descending;
        else dealsSort.column = -1;
    } else {
        dealsSort.column = c;
        dealsSort.descending = startsDescending(c);
    }
    dealsScroll = 0;
}

void headMove(int32_t c, float x) {
    auto& order = settings::values.dcolsOrder;
    constexpr int n = settings::dealColumns;
    int d = -1;
    for (int i = 0; i < n; ++i)
        if (order[i] == c) d = i;
    if (d < 0) return;
    int t = n;
    for (int i = 0; i < n; ++i)
        if ((dealsHead.edges[i] + dealsHead.edges[i + 1]) / 2 > x) {
            t = i;
            break;
        }
    std::array<int32_t, n + 1> tmp{};
    std::copy(order.begin(), order.end(), tmp.begin());
    std::rotate(tmp.begin() + d, tmp.begin() + d + 1, tmp.begin() + n);   // c taken out
    if (d < t) --t;
    t = std::min(t, n - 1);
    std::rotate(tmp.begin() + t, tmp.begin() + n - 1, tmp.begin() + n);   // c put in at t
    tmp[t] = c;
    std::copy(tmp.begin(), tmp.begin() + n, order.begin());
}

}  // namespace

bool dealsHeadDrop(float x) {
    if (dealsHead.mode == 0) return false;
    if (dealsHead.mode == 2 && dealsHead.column >= 0 && dealsHead.column < settings::dealColumns) {
        if (std::fabs(x - dealsHead.pressX) <= dealsClickSlopPx) headClick(dealsHead.column);
        else headMove(dealsHead.column, x);
    }
    dealsHead.pressX = 0;
    dealsHead.mode = 0;
    dealsHead.column = -1;
    settingsSave();
    return true;
}
