// The proxies tab of the settings window: the user's proxies, their editing,
// type detection and test. UI thread only.
#pragma once

struct Win;

// Draws the proxies tab into the content rectangle (inside the frame's scroll
// and clip) and registers its regions.
void drawProxies(Win& w, float left, float top, float right, float bottom);
