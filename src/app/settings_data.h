// What the terminal keeps on disk, as settings: the recording of order books,
// trades and the user's own orders for replay (what to record, how long to
// keep it, the recorder's state now and the list of recordings), and the
// cluster store. Every control changes one setting within its range and
// saves at once; the recorder and the cluster store read the settings when
// they work. UI thread only.
#pragma once
#include <functional>

#include "features/replay/retro_store.h"

struct Win;

enum class RetroPage {
    Records,        // the replay window's settings tab: recording, storage, state, recordings
    ClustersOnly,   // the program page's "Кластеры": the cluster store's card alone
};

// Draws the page from left to right at top and registers its controls.
void drawRetroSettings(Win& w, float left, float top, float right, RetroPage mode = RetroPage::Records);

// The recordings list's page (0 the first; brought into range by each paint).
extern int retroListPage;

// "▶" of a recording: opens it in a replay panel from its start. Empty: the
// button does nothing.
extern std::function<void(const RetroRec&)> retroOpenHook;

