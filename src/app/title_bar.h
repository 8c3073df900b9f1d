// The title bar of trading windows: its height, its drawing into an open
// frame and the hash of what it shows (equal values: an identical bar).
// UI thread only.
#pragma once
#include <cstdint>

#include "ui/win.h"

// Height in DIPs: 30 per row of the bar.
int titleBarHeight(const Win& w);
// Draws the bar across the width; the caller clips it in partial repaints.
void drawTitleBar(Win& w, int width);
std::uint64_t titleHash(const Win& w);
