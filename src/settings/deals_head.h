// The deals table header: the gesture the window's mouse-down and mouse-move
// handling starts (a column width drag or a header press), its end on mouse
// up (a click sorts, a drag moves the column; the order is saved in dcols),
// and the sort state, which is not saved. UI thread only.
#pragma once
#include <array>
#include <cstdint>

#include "settings/settings_values.h"

struct DealsHead {
    int32_t mode = 0;        // 0 none, 1 column width drag, 2 header press
    int32_t column = -1;     // column id
    float pressX = 0;
    // Left and right edge of each display position, as last drawn.
    std::array<float, settings::dealColumns + 1> edges{};
};
struct DealsSort {
    int32_t column = -1;     // -1 unsorted
    bool descending = true;
};
extern DealsHead dealsHead;
extern DealsSort dealsSort;
// Set to 0 when a header click sorts; the deals window scrolls from it.
extern float dealsScroll;

constexpr float dealsClickSlopPx = 6;

// The direction a column starts with: ascending for "Монета" and "Сторона".
bool startsDescending(int32_t column);
// Mouse up; true when it ended a header gesture.
bool dealsHeadDrop(float x);
