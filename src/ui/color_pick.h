// The colour-pick mode of the themes page: its switch and the overlay a
// window draws last while it is on (a banner, and the theme colour under the
// mouse with its slot's group, label and value). UI thread only.
#pragma once
#include "ui/widgets.h"

// The switch: flips the mode; switching it off forgets the picked slots.
// Every window is redrawn.
void colorPickToggle();

// The overlay of a window of width x height DIPs; `mouse` is the window under
// the mouse and the mouse there. Nothing while the mode is off, and nothing in
// the settings and screener settings windows. Records no hit regions itself.
void drawColorPick(Win& w, float width, float height, const Hover& mouse);
