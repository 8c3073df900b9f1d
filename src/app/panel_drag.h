// Moving panels by their tabs and docking one-panel windows: the drag record,
// the drag threshold, the drop target under the cursor and what a drop does
// to the layout trees. The window procedure feeds it presses, moves, releases
// and a window's own move loop. The record is global state of the UI thread;
// it holds windows and leaves only as long as they are checked to be alive.
#pragma once
#include <cstdint>
#include <functional>

#include "app/pointer_os.h"
#include "ui/win.h"

// The armed or running drag; cleared whole at the start and end of each drag.
struct PanelDrag {
    std::int32_t panelId = 0;     // 0: no drag armed
    Win* source = nullptr;        // where the drag started, or the window being moved
    PointL start;                 // screen pixels at the press
};
extern PanelDrag panelDrag;
// The threshold has been passed, or a window is being moved.
extern bool dragging;
// The pressed tab was already its leaf's active tab.
extern bool clickedActiveTab;

// Zones of LayoutNode::dockZone.
enum DockZone : int { dockNone = 0, dockCentre = 1, dockLeft = 2, dockRight = 3, dockTop = 4, dockBottom = 5 };
struct DropTarget {
    Win* win = nullptr;
    LayoutNode* leaf = nullptr;
    int zone = dockNone;
};
extern DropTarget dropTarget;

// A press moved at most this far sideways, and less than the second value
// up or down, is still a click.
constexpr long dragSlackX = 6;
constexpr long dragSlackY = 7;

// The drop target from the window under the point (trading windows only).
void dropTargetUnder(PointL screen);
// The drop target from the top-most visible trading window under the point,
// passing over skip.
void dropTargetAt(PointL screen, const Win* skip);
// Drops the dragged panel on the current drop target (a new window without one).
void dropPanel(PointL screen);

// Opens the instrument search for a panel (installed with the window openers);
// empty: a click on the active tab does nothing more.
extern std::function<void(std::int32_t panelId)> openSearchForPanel;

// Tab drag, in the order the window procedure calls them. tabPress makes tab n
// of the leaf active and arms the drag of its panel.
void tabPress(Win& w, LayoutNode& leaf, int n, PointL screen);
// A move while a drag is armed; true while dragging (the size-all cursor).
bool dragMove(PointL screen);
// The button went up: drops, or opens the search for a click on the active tab.
void dragRelease(PointL screen);

// While a symbol from the instrument search is dragged over a trading window,
// the leaf showing the target panel is outlined in the accent colour.
void drawDropMark(Win& w, LayoutNode* tree, std::int32_t targetPanel);

// Window docking: a move of a secondary trading window with one tab of one
// panel shows the dock targets of the window under the cursor and drops its
// panel there when the move ends.
bool dockCandidate(const Win& w);
void dockMoving(Win& w, PointL cursor);
void dockMoveEnd(Win& w, PointL cursor);
