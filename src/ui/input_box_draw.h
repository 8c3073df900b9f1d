// Drawing of the open input box over the panels of its owner window: the
// entries with their quick-choice buttons, the menus and the grid picker.
// What the box shows of panels, connections and settings is gathered by the
// caller into an InputBoxScene. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/markets.h"
#include "ui/input_box.h"
#include "ui/win.h"

// A row of the same-coin menu: a symbol on another connection.
struct CoinRow {
    std::string key;
    Exch market = -1;
    std::wstring text;     // market name, three blanks, base/quote
};

struct InputBoxScene {
    RectF box;                          // the box rectangle of its kind (popupSize)
    float winWidth = 0, winHeight = 0;  // of the owner window, DIPs
    bool hovered = false;               // the owner is the window under the mouse
    float hoverX = 0, hoverY = 0;
    bool panelExists = false;
    bool panelHasMarket = false;
    bool panelReplay = false;
    std::string panelKey;
    std::int32_t leverage[5] = {1, 5, 10, 20, 50};   // the panel's leverage presets
    bool minAuto = true;                // ladder setting "minAuto" of the panel's coin
    std::vector<CoinRow> coinRows;      // kind 5
    std::vector<std::int32_t> clusterPeriods;   // kind 9, minutes (chartTimeframes)
    std::int32_t clusterPeriod = 0;
    std::int32_t chartPeriod = 0;
    bool chartsWithLadders = false, dealsOnChart = false, volumeProfile = false;
    // Draws a market's exchange badge at (x, y) down to bottom; null: no badge.
    std::function<void(Win&, Exch, float x, float y, float bottom)> exchBadge;
};

// Draws the box when it is open and owned by w; otherwise nothing. Kind 6 may
// grow the grid picker towards the mouse.
void drawInputBox(Win& w, const InputBoxScene& scene);
