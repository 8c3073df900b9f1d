// Look-ups of panels shared by the painters, the hot keys, the menus and the
// tool windows.
// UI thread only.
#pragma once
#include <cstdint>
#include <string>

#include "ladder/panel.h"
#include "ui/shared_geometry.h"

// The panel of that id when it is a ladder, not a replay panel, and has a market.
Panel* livePanel(std::int32_t id);
// The row mapping of a panel's ladder: its centre, compression and row height
// and the tick of its market (read under the market's lock; 0 without one).
LadderRows ladderRowsOf(const Panel& panel);
// The symbol of a bound panel as its accounts know it (a replay panel's
// replay number, its id, when its market names none); false without a market.
bool panelSymbol(const Panel& p, SymbolInfo& s);
// The replay number of a symbol key ("...#R3" -> 3), 0 for a live symbol.
std::int32_t replayOfKey(const std::string& key);
