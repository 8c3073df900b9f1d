// Start-up's part for the recordings: the recorder's tick steps, the
// recordings index of the replay window and its record menu, and the
// question of a delete.
#pragma once

void installReplayHooks();
