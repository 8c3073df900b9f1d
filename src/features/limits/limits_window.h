// The limit-orders window (window kind 10): every open limit order of every
// account as limitsCollect gives it, one row an order, grouped by
// instrument, with a cancel for each and for all. It keeps no list: every
// paint collects anew and rebuilds the click regions (tabClicks) and the
// rows' right-click list. UI thread only.
#pragma once
#include <functional>
#include <string>

#include "core/symbols.h"
#include "ui/win.h"

// What the window asks of the shell; an empty member shows or does nothing.
struct LimitsWinHooks {
    // The windows and tabs that show the symbol key; empty when none.
    std::function<std::wstring(const std::string& key)> openWhere;
    // Brings a ladder of the key to the front with the cursor on it; false
    // when none is open.
    std::function<bool(const std::string& key)> showPanel;
};
LimitsWinHooks& limitsWinHooks();

// Paints the window into its client rectangle. scroll: the first row shown,
// clamped to the rows and stored back.
void drawLimits(Win& w, int& scroll);
// The instrument of the row drawn under the point at the last paint; false
// elsewhere.
bool limitsRowAt(float x, float y, SymbolInfo& out);
