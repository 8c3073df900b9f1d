/*
 * Picks a handler by the kind of the active panel and hit-tests the point. A chart is tested
 * against the plot area stored in its PanelView, a ladder against geometry computed afresh from
 * the leaf's rectangle. A handler returns true only if it acted; then all windows are repainted,
 * otherwise the caller treats the press as a click.
 */
#include "app/panel_dbl_click.h"

#include <mutex>
#include <string>

#include "app/combo_window.h"
#include "app/layout_file.h"
#include "app/layout_tree.h"
#include "app/redraw.h"
#include "core/market.h"
#include "ladder/chart_view.h"
#include "ladder/ladder_click.h"
#include "ladder/ladder_geom.h"
#include "ladder/panel.h"
#include "ui/input_box.h"

namespace {

// Right and bottom edges are outside, so a point on the border of two touching rectangles belongs
// to one of them only.
bool inRect(const RectF& r, float x, float y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Undoes one step up, given steps in ascending order: 10 goes back to 5. Nothing lies below the
// smallest step, so it wraps to the largest, just as stepping up wraps the other way.
int smallerScale(int compression) {
    for (auto it = std::rbegin(scaleSteps); it != std::rend(scaleSteps); ++it)
        if (*it < compression) return *it;
    return scaleSteps[std::size(scaleSteps) - 1];
}

bool chartDblClick(Panel& p, float x, float y) {
    const PanelView* v = panelViewOf(p.id);
    if (!v || !inRect(v->plot(), x, y)) return false;
    p.chartScroll = 0;
    p.priceZoom = 1;
    p.priceShift = 0;
    p.barWidth = 7;
    layoutDirty = true;
    return true;
}

bool ladderDblClick(Win& w, LayoutNode& leaf, Panel& p, float x, float y) {
    const RectF& r = leaf.rect;
    if (y < r.top + tabStripHeight) {
        const RectF tab = tabRect(leaf, leaf.active);
        if (!p.market || !inRect(tab, x, y) || x >= tab.left + 46) return false;
        std::string base, key;
        {
            // Held only while the strings are copied; comboOpen then runs without the market's
            // mutex.
            std::lock_guard<std::mutex> lock(p.market->mu);
            base = p.market->info.base;
            key = p.market->info.key();
        }
        comboOpen(base, -1, key);
        return true;
    }
    LadderGeom g;
    ladderGeometry(g, r.left, r.top, r.right, r.bottom, p);
    for (int i = 0; i < 5; ++i) {
        if (!inRect(g.volumeBtn[i], x, y)) continue;
        inputBoxOpen(3, &w, p.id, g.volumeBtn[i], L"", i);
        return true;
    }
    const RectF buttons[] = {g.chartBtn,  g.compressionBtn, g.resetBtn,    g.syncBtn,     g.clockBtn,
                             g.algoBtn,   g.settingsBtn,    g.recordBtn,   g.leverageBtn, g.avgModeBtn};
    // Buttons win over the cluster area, so a double click on one never folds the columns.
    bool onButton = false;
    for (const RectF& b : buttons) onButton = onButton || inRect(b, x, y);
    if (!onButton && inRect(g.clusterArea, x, y)) {
        p.mergedColumns = !p.mergedColumns;
        layoutDirty = true;
        return true;
    }
    if (inRect(g.compressionBtn, x, y)) {
        // The first press of the double click stepped it up: the box opens
        // with the compression the ladder had before.
        p.compression = smallerScale(p.compression);
        inputBoxOpen(1, &w, p.id, g.compressionBtn, L"", 0);
        return true;
    }
    return false;
}

}  // namespace

bool panelDblClick(Win& w, LayoutNode& leaf, Panel& p, float x, float y) {
    bool handled = false;
    if (p.kind == chartPanel)
        handled = chartDblClick(p, x, y);
    else if (p.kind == ladderPanel)
        handled = ladderDblClick(w, leaf, p, x, y);
    if (handled) invalidateAll();
    return handled;
}
