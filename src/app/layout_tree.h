// Geometry and walkers of the panel layout trees of trading windows: placing
// a tree in a rectangle, hit tests, tab and pane rectangles, dock zones, the
// walkers over leaves and panel ids, and the tree hash of the window frame.
// Ids are looked up in panelRegistry, never added to it. UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/markets.h"
#include "ui/win.h"

struct Panel;

constexpr float tabStripHeight = 22;
constexpr float maxTabWidth = 220;
constexpr float splitterGrab = 3;
constexpr float dockTargetStep = 32;
constexpr float dockTargetRadius = 15;

// The gap between split children: the setting "split", kept within 1..8.
float splitGap();

// Geometry (LayoutNode::place and LayoutNode::dockZone are defined here too).
LayoutNode* leafAt(LayoutNode* node, float x, float y);
LayoutNode* splitterAt(LayoutNode* node, float x, float y);
RectF tabRect(const LayoutNode& leaf, int n);
// Ten rectangles of a chart leaf: pane, plot, price axis, time axis, then the
// six timeframe buttons (chart_view.h).
struct PaneRects {
    RectF r[10];
};
PaneRects paneRect(const LayoutNode& leaf);

// Walkers, depth first, A before B.
void collectPanelIds(const LayoutNode* node, std::vector<std::int32_t>& out);
void countLeaves(const LayoutNode* node, int& count);
std::pair<int, std::int32_t> panelCountLast(const LayoutNode* node);
LayoutNode* findPanelLeaf(LayoutNode* node, std::int32_t id);
bool treeHasKey(const LayoutNode* node, const std::string& key);
bool layoutHasNoPanels(const LayoutNode* node);
int keyPanelCount(const LayoutNode* node, const std::string& key);
bool leafShowsPanel(const LayoutNode* node, std::int32_t id);
Panel* activePanel(const LayoutNode* leaf);
// Folds the leaves' rectangles and ids into an FNV-1a state.
void layoutHash(const LayoutNode* node, std::uint64_t& h);

// The connection chips of a list panel's filter bar: one 48 x 26 chip per
// switched-on connection in list order, from (left + 110, top + 50), 52 apart,
// wrapping to a new row 30 lower when the next would reach right - 202.
struct ConnChip {
    RectF rect;
    Exch market = -1;
};
constexpr float chipWidth = 48, chipHeight = 26, chipStep = 52, chipRowStep = 30;
std::vector<ConnChip> connChips(float left, float top, float right);
// The filter bar's height below the tab strip and the filter row: the lowest
// chip's bottom + 4, at least top + 80, less top + 46 (34 for one row or none).
float listFilterHeight(const LayoutNode& leaf);
