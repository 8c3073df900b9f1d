// The values a trader sets per coin rather than per window: a ladder's
// working volumes, active volume and averaging mode (markets.txt, kept by the
// settings' state files) and the coin's stop percentage (stoprange.txt), with
// the commit of the ladder's six-field stop and volumes box. UI thread only.
#pragma once

struct InputBox;

// Commits the six-field box (field 0 the stop percentage, 1 to 5 the working
// volumes) of its owner ladder; ',' reads as '.'. A cleared or negative stop
// percentage removes the coin, any other is kept at most 50; a volume that is
// not above 0 leaves that volume as it was. The other panels of the coin take
// the same volumes. False when the owner panel is gone or has no coin (nothing
// changed); true: the layout changed.
bool panelInputCommit(const InputBox& box);
