// The page "Внешний вид" of the settings window in its sub-pages: 0 the
// ladder's rows, grid, pointer ruler, mark price and buttons, 1 windows, the
// combo window, theme and language, 2 the highlight frames, 3 the themes
// (settings_themes.h), 4 the fonts. The page keeps no state: each paint shows
// the stored values, and each control changes one, applies it and saves it
// at once. UI thread only.
#pragma once
#include <optional>

#include "settings/set_nav.h"
#include "ui/settings_kit.h"

struct Win;

// Draws the current sub-page in the content rectangle and registers its
// controls (inside the frame's scroll and clip, except the themes).
void drawInterface(Win& w, const ContentRect& r);

// The card "Комбо-окно" in the column, its edges left and right: the combo
// window's options, the connections it shows, its exceptions and the coin
// pairs typed one per row.
void drawComboCard(Win* w, SCol& col, float left, float right);

// A row of the highlight card at y: the switch of highlight row `row` (0..3)
// with its label, its colour swatch (none: the connection's own colour), its
// thickness stepper, and its gradient switch when it has one.
void gradRow(SCol& col, float y, int row, std::optional<int> colour, int thickness, std::optional<bool> gradient);
