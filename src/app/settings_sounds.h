// The page "Сигналы и звуки" of the settings window: switches of the sounds
// and notices of the ladders (the ladder settings of all connections), of
// deals in other tabs and of the algorithms' levels (settings.txt), the
// range of the large-volume notice, and the sound and notice of each
// screener template (screeners.txt). The page keeps no state: each paint
// shows the stored values and each click changes one and saves it. UI
// thread only.
#pragma once
#include "settings/set_nav.h"

struct Win;

// Draws the page in the content rectangle (inside the frame's scroll and
// clip) and registers its controls.
void drawSounds(Win& w, const ContentRect& r);

// The sound and notice switches of screener template n: flips the flag and
// writes screeners.txt; an index no longer in the list changes nothing.
void templateSoundFlip(int n);
void templateNoticeFlip(int n);
