// The double click of trading windows: a chart's view back to its defaults,
// the coin's combo window from a ladder's ticker, the typed-value boxes of a
// ladder's working volumes and compression, and the ladder's first two
// columns folded into one. UI thread only.
#pragma once

struct LayoutNode;
struct Panel;
struct Win;

// A left double click at (x, y) (DIP) over the leaf whose active panel is p;
// false when it is not handled here and acts as a click.
bool panelDblClick(Win& w, LayoutNode& leaf, Panel& p, float x, float y);
