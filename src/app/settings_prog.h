// The page "Программа" of the settings window, one card per sub-page: 0 the
// demo account, 1 the cluster store (settings_data.h), 2 the logs and
// records folders, 3 updates with roll-back and the route to the home
// server, 4 security, 5 the settings transfer, 6 drawing speed and video
// cards, 7 the Telegram bot. Every control applies its change at once. UI
// thread only.
#pragma once
#include <vector>

#include "ui/canvas.h"
#include "ui/settings_kit.h"

struct Win;

// Draws the card of the current sub-page in the page rectangle (a column of
// at most 720 px) and registers its controls; any sub-page past 7 shows the
// drawing-speed card.
void drawGeneral(Win* w, const RectF& r);

// The open demo positions: those whose quantity is not exactly 0 (one that
// is not a number counts).
int demoOpenPositions();

struct UpdVersion;
// Marks the kept-versions list for reading again at the next paint.
void progVersionsStale();
// Tests: the kept versions the page shows for the next 5 s.
void progVersionsSet(const std::vector<UpdVersion>& list);
