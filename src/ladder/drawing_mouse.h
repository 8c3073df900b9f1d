// The left button on chart drawings: the tool bar and the selection bar,
// creating a drawing with the chosen tool and placing its points, and
// selecting, moving and reshaping drawings; the same rectangles, handles and
// distances the painter (chart_tools.h) draws. UI thread only.
#pragma once

struct LayoutNode;
struct Panel;
struct Win;

// A left press at (x, y) DIP on a chart panel of the leaf; true when taken,
// false lets the window procedure pan. After a true result the procedure
// captures the mouse while drawEdit.dragging or drawEdit.placing is set.
bool drawingsMouse(Win& w, LayoutNode& leaf, Panel& p, float x, float y);

// The chart is alone in its window (or expanded): it shows the tool bar.
bool chartAlone(Win& w, const LayoutNode& leaf);
