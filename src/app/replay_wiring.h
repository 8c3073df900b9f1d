// Start-up's part for the recordings and the replay: the recorder's and the
// replay's tick steps, the recordings index of the replay window and its
// record menu, the question of a delete, the replay ladders' bar, seeks and
// clock, and the ways to a recording from the record button and the deals
// window.
#pragma once
#include <cstdint>
#include <string>

#include "features/replay/retro_clusters.h"
#include "ui/win.h"

void installReplayHooks();

// The replay window's paint: the shell's scrolls in, and out the rows the
// record menu finds and the table the wheel scrolls.
void paintReplayWin(Win& w);
// Its keys: Esc and Backspace of the video box first, then the time fields
// and the coin search; true when taken (an Esc not taken closes the window).
bool replayWinKey(int key);

// A finished server download asked for its segment: opens it (each tick,
// until the replay window takes the request over).
void retroTakeOpenReq();

// The cluster store's minutes numbered [firstMinute, endMinute) of the
// symbol key, keyed by the minute's start in ms: what a replay seek merges
// into its panel's minutes before the recording.
RetroMinutes retroClusterMinutes(const std::string& key, std::int64_t firstMinute, std::int64_t endMinute);
