// The shell's side of the ladder geometry and paint hash: the procedure's
// routes that read a ladder's rectangles, the pointer and button hint the
// paint hash folds, and the shell clocks they read. UI thread; start-up
// installs them with the other shell routes.
#pragma once

struct Panel;

// Sets the ladder routes and hash hooks that are still empty.
void installLadderRoutes();

// The column widths of a finished or running column drag (px, cluster, tape,
// book) as the panel's stored column fractions, with automatic columns off.
void setColumnWidths(Panel& p, const float (&widths)[3]);

// The ladders drawn in a frame while they wait for their book since a symbol
// switch: the painting of a window forgets what an earlier drawing (an export
// frame) left, and once its frame was presented writes each one's ready line
// (ladderReadyLine of ladder/panel.h) to the day log.
void readyLinesForget();
void readyLinesWrite();
