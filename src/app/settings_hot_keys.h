// Page 1 of the settings window, "Горячие клавиши": the actions in three
// groups that open one at a time, the search over names and keys, a key
// chip that starts a capture, the hold / latch chip of the click-on-price
// actions and "По умолчанию". The page registers no click regions: it lays
// itself out from the window's content rectangle, and the window's click
// handler gives its clicks to hotKeysClick. UI thread only.
#pragma once
#include "ui/canvas.h"

struct Win;

// The page's rectangles for a content rectangle: the column (L, T, R, B
// below), the search field, "По умолчанию" and the list area.
struct HotKeysRects {
    RectF column, search, defaults, list;
};
HotKeysRects hotKeysRects(float left, float top, float right, float bottom);
constexpr float hotKeyRowStep = 24;

// Draws the page in the window's content rectangle.
void drawHotKeys(Win& w);
// A left press at a point of the window (DIPs) while the page is shown.
void hotKeysClick(Win& w, float x, float y);
