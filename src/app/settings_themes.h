// The themes sub-page of "Внешний вид": the built-in themes and the theme
// files of the themes folder, saving the colours as a new theme, importing
// one, the colour-pick switch and the list of theme colours (those under the
// mouse at the last pick, those changed in this theme, the rare ones), each
// opening the colour editor. The settings window is painted in the default
// palette; the list shows the colours of the active theme from the copy the
// painter set aside. UI thread only.
#pragma once
#include "ui/canvas.h"

struct Win;

// Draws the sub-page in the page rectangle (not scrolled as a whole: the
// colour list scrolls by rows of its own) and registers its controls: the
// buttons in widgetClicks, the list's rows in a list of its own.
void drawThemes(Win* w, const RectF& r);

// A press on the colour list as last drawn; true when a row took it.
bool themeListPress(float x, float y);
// How many rows the colour list may scroll (the wheel keeps the first row
// shown within 0 and this).
int themeListScrollMax();
