// The symbol chosen in the instruments window goes into the panel the window
// was opened for, or into a new panel beside it. UI thread only.
#pragma once
#include <string>

#include "ui/canvas.h"

// Resets the window's target and closes the window, then (when the target
// panel is still shown by a window) binds it to the key after the leave
// question, or appends a new ladder of the key to its leaf (newPanel).
void openSymbolFromSearch(const std::string& key, bool newPanel);

struct Win;
// A key of the instruments window w: its fields, the selection, Enter's pick
// and Esc's close; true when taken.
bool searchWinKey(Win& w, int virtualKey);

// A press in the instruments window w at (x, y) (DIPs).
void searchWinClick(Win& w, float x, float y, bool right);
// The window's box: the whole client area of the instruments window, at most
// 940 x 680 centred in any other.
RectF searchBox(const Win& w);

// Installs the ladders' symbol switch: the leave questions of the window
// procedure, the hot keys and the panel menu, the market badge, the search
// window's pick and the question's message box.
void installSwitchRoutes();
