// Start-up's part for the recordings and the replay: the recorder's and the
// replay's tick steps, the recordings index of the replay window and its
// record menu, the question of a delete, the replay ladders' bar, seeks and
// clock, and the ways to a recording from the record button and the deals
// window.
#pragma once

void installReplayHooks();
