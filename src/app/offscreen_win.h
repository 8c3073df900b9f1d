// A window record that draws into a bitmap of its own (the bot's ladder
// picture, the replay video's frames) and is never shown. UI thread only.
#pragma once

struct Win;

// Lets the record go of its render target: its cached bitmaps are released,
// its canvas dropped, its target and brush (the caller's) forgotten.
void releaseOffscreenWin(Win& w);
