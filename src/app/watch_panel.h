// The list panels: the watchlist's rows, painting, filter editor and clicks,
// and the clicks on a screener list (its rows are drawn by the panel painter).
// UI thread only.
#pragma once
#include <cmath>
#include <functional>
#include <vector>

#include "core/symbols.h"
#include "marketdata/watch_list.h"
#include "ui/win.h"

struct LadderHashFold;
struct LayoutNode;
struct Panel;

// One watchlist row: the instrument and its change over the day.
struct WatchRow {
    SymbolInfo info;
    double change = NAN;       // percent; NaN: no value
    bool fromTicker = false;   // the exchange's 24-hour change, not the day open's
};

// Geometry of a watchlist from its leaf: the column edges x[0..3], the
// header strip under the tab strip and the top of the rows (below the
// filter editor when it is open on this panel).
struct WatchGeom {
    float x[4] = {};
    float headTop = 0, headBottom = 0;
    float editorBottom = 0;   // equals headBottom when no editor is open here
    float rowsTop = 0;
};
constexpr float watchRowHeight = 22;
WatchGeom watchGeom(const LayoutNode& leaf, const Panel& p);

// The rows of a watchlist, filtered by watchFilter() and sorted by the
// panel's column and direction (stable: ties keep catalogue order).
std::vector<WatchRow> listSorted(const Panel& p);
// The same from given instruments (already limited to enabled connections),
// with a change source per instrument.
std::vector<WatchRow> listSortedOf(const std::vector<SymbolInfo>& symbols, const WatchFilter& f, const Panel& p,
                                   const std::function<WatchChange(const SymbolInfo&)>& changeOf);

// Folds what a list shows besides its panel's own fields: the filter, and the
// editor while it is open on this panel (the leaf hash's listState).
void watchListFold(const Panel& p, LadderHashFold& f);

void drawWatchList(Win& w, LayoutNode& leaf, Panel& p);
// Mouse presses; button 0 left, 1 right, 2 middle.
void clickList(Win& w, LayoutNode& leaf, Panel& p, float x, float y, int button);
void clickScreenerList(Win& w, LayoutNode& leaf, Panel& p, float x, float y, int button);
