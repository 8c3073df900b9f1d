// The connections tab of the settings window (cards, key panels, the add grid,
// the connections log) and the mouse-down handler of every settings-kind
// window. UI thread only.
#pragma once

struct Win;

// Draws the connections tab into the content rectangle and registers its regions.
void drawConnsTab(Win& w, float left, float top, float right, float bottom);
