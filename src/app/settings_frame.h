// The body of every settings-kind window: the navigation column of the main
// settings window with the search over all settings, and the frame that
// clips, scrolls and draws the current page (the algorithms and
// ladder-settings windows show their own page without navigation). Runs
// inside the window's settings scope (SetScope). UI thread only.
#pragma once
#include "settings/set_nav.h"

struct Win;

// The navigation column and, while a query is typed, the search results;
// rebuilds navClicks. The main settings window only.
void drawSetNav(Win& w);
// The frame: the navigation (main window), then the page of the current page
// id in the content rectangle, its scroll range and scroll bar.
void drawExchanges(Win& w);

// The scroll range of the page just drawn from the lowest of its regions:
// setScrollMax, the page's offset kept within it, and the scroll bar at the
// window's right edge. The themes list has none (it scrolls by rows).
void pageScrollRange(Win& w, const ContentRect& r, float width);
