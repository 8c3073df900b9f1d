// What a click inside the open input box of a trading window does: the size
// and place of each popup kind, adding ladders and tabs, the coin on other
// markets, the grid of new panels, lining ladders up, cluster and chart
// timeframes with the chart switches, and committing typed numbers.
// UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/input_box.h"
#include "ui/win.h"

struct Panel;

// Size of a popup kind; n is the row count of kinds 5 and 9.
struct PopupDims {
    float width = 230, height = 76;
};
PopupDims popupDims(int kind, int sub, int rows);
// The popup rectangle for a window of that size hanging from the anchor:
// below it when it fits, else above it, else at the top edge.
RectF popupPlace(const PopupDims& d, const RectF& anchor, float winWidth, float winHeight);
// The rectangle of the open input box in its owner window (1000 x 800 when
// the window has no surface).
RectF popupSize(const Win& w);

// Cluster minutes offered for a current value: the seven standard ones,
// preceded by the current value when it is 2 or more and not among them.
std::vector<std::int32_t> chartTimeframes(std::int32_t current);
// The panel's coin on each switched-on connection's market, in the list's
// order, with a USDT, USDC or USD quote; markets without one are left out.
std::vector<std::string> coinOnMarkets(const Panel& panel);

constexpr std::int32_t chartMenuTimeframes[6] = {1, 5, 15, 60, 240, 1440};
constexpr std::int32_t stepButtons[4] = {10, 100, 500, 1000};

// What the popups ask of other parts of the program; empty hooks do nothing
// (a missing leave check allows the change).
struct PanelMenuHooks {
    // May the panel leave its symbol for another one?
    std::function<bool(Panel&, const std::string& key)> panelLeaveOk;
    // Opens a new trading window holding one new panel (the window openers);
    // null when none opened.
    std::function<Win*()> newTradingWin;
    // Reloads the cluster bars a panel's new bar size needs.
    std::function<void(Panel&)> clusterTrim;
    // "Авто — минимум биржи": raises the working volumes to the exchange's
    // minimum and stores the panel's parameters.
    std::function<void(Panel&)> minAutoVolume;
    // The leverage presets the panel's account offers (below its maximum).
    std::function<std::vector<std::int32_t>(const Panel&)> leveragePresets;
};
extern PanelMenuHooks panelMenuHooks;

// The grid picker's new panels: r rows stacked by c columns side by side, in
// equal shares; with charts each cell is a ladder over a 5-minute chart
// (ratio 0.8) sharing a new link number.
LayoutNode* gridTree(int rows, int cols, bool charts);
