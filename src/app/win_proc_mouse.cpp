// Mouse presses, moves and releases of trading windows: the title bar and
// its tabs, the panels' tab strips, the splitters and the drags inside the
// views (chart pan, volume area, ruler, drawings, ladder columns, order
// labels). UI thread only.
#include <algorithm>
#include <cmath>

#include "app/win_proc_parts.h"
#include "app/ladder_routes.h"
#include "app/layout_file.h"
#include "app/layout_tree.h"
#include "app/redraw.h"
#include "app/windows.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/ui_wake.h"
#include "ladder/chart_view.h"
#include "ladder/order_drag.h"
#include "ladder/panel.h"
#include "ui/text_field.h"
#include "ui/text_table.h"

using namespace winproc;

namespace {

int hoveredMenu = -1;

bool allowClose(const std::vector<std::int32_t>& ids) {
    if (routes().closeLadderAsk && !routes().closeLadderAsk(ids)) return false;
    return !routes().algoCloseLadderAsk || routes().algoCloseLadderAsk(ids);
}

LayoutNode* tabTree(Win& w, int i) {
    if (i == w.activeTab) return w.tree;
    return i >= 0 && static_cast<std::size_t>(i) < w.tabs.size() ? w.tabs[static_cast<std::size_t>(i)] : nullptr;
}

bool tabsInTitle(const Win& w) { return w.main || w.tabs.size() > 1; }

RectF tabCloseMark(const RectF& r) { return {r.right - 20, r.top + 4, r.right - 4, r.bottom - 3}; }

// The title-bar tab under a point, -1 none.
int titleTabAt(const Win& w, float x, float y) {
    if (!routes().titleTabRect || !tabsInTitle(w)) return -1;
    for (int i = 0; i < static_cast<int>(w.tabs.size()); ++i)
        if (inside(routes().titleTabRect(w, i), x, y)) return i;
    return -1;
}

void toggleMagnet(Win& w) {
    w.magnet = w.magnet ? 0 : 1;
    appJournal.add(w.magnet ? "🧲 Магнит: окно двигается вместе с соседними (у которых магнит тоже включён)"
                            : "🧲 Магнит выключен: окно отдельно",
                   false, true);
    layoutDirty = true;
    invalidateAll();
}

void captionButton(ProcOs& os, Win& w, int button) {
    switch (button) {
        case 0:
            os.postMessage(w.hwnd, wm::close, 0, 0);
            break;
        case 1:
            os.show(w.hwnd, os.isZoomed(w.hwnd) ? Show::Restore : Show::Maximise);
            break;
        case 2:
            if (w.main) {
                for (Win* o : winList)
                    if (o != &w && os.isVisible(o->hwnd) && !os.isIconic(o->hwnd)) os.show(o->hwnd, Show::Minimise);
                othersMinimised = true;
            }
            os.show(w.hwnd, Show::Minimise);
            break;
        case 3:
            w.setTopmost(!w.topmost);
            layoutDirty = true;
            invalidateAll();
            break;
        case 4:
            toggleMagnet(w);
            break;
        default:
            break;
    }
}

void titlePress(ProcOs& os, Win& w, float x, float y, Button b) {
    ProcRoutes& r = routes();
    if (b == Button::Right) {
        if (w.main && r.menuItemAt && r.menuItemAt(w, x, y) == 3) {
            if (r.cancelAllLimits) r.cancelAllLimits(w);
            invalidateAll();
        }
        return;
    }
    if (b != Button::Left) return;
    const int button = r.captionButtonAt ? r.captionButtonAt(w, x, y) : -1;
    if (button >= 0) {
        captionButton(os, w, button);
        return;
    }
    if (w.main && r.menuItemAt) {
        const int item = r.menuItemAt(w, x, y);
        if (item >= 0) {
            if (r.menuClick) r.menuClick(w, item);
            return;
        }
    }
    if (r.newTabButtonRect) {
        const RectF nb = r.newTabButtonRect(w);
        if (inside(nb, x, y)) {
            if (r.inputBoxAt) r.inputBoxAt(w, 4, 0, nb);
            return;
        }
    }
    const int tab = titleTabAt(w, x, y);
    if (tab < 0) return;
    if (w.tabs.size() > 1 && inside(tabCloseMark(r.titleTabRect(w, tab)), x, y)) {
        std::vector<std::int32_t> ids;
        const LayoutNode* closing = tabTree(w, tab);
        collectPanelIds(closing, ids);
        void* const hwnd = w.hwnd;
        if (allowClose(ids)) {
            // The question runs its own message loop: meanwhile the window may
            // have closed and its tabs moved. Find both again.
            if (Win* now = winOf(hwnd)) {
                for (int t = 0; t < static_cast<int>(now->tabs.size()); ++t) {
                    std::vector<std::int32_t> nowIds;
                    collectPanelIds(tabTree(*now, t), nowIds);
                    if (tabTree(*now, t) == closing && nowIds == ids) {
                        now->closeTab(t);
                        break;
                    }
                }
            }
        }
        invalidateAll();
        return;
    }
    w.switchTab(tab);
    layoutDirty = true;
    invalidateAll();
}

bool noPanelLeft(Win& w) {
    if (!layoutHasNoPanels(w.tree)) return false;
    return std::all_of(w.tabs.begin(), w.tabs.end(), [](const LayoutNode* t) { return layoutHasNoPanels(t); });
}

void stripPress(ProcOs& os, Win& w, LayoutNode& leaf, float x, float y, Button b) {
    ProcRoutes& r = routes();
    for (int i = 0; i < static_cast<int>(leaf.ids.size()); ++i) {
        const RectF t = tabRect(leaf, i);
        if (!inside(t, x, y)) continue;
        const std::int32_t id = leaf.ids[static_cast<std::size_t>(i)];
        Panel* p = panelOf(id);
        if (p && p->market && t.right - t.left > 92 && x >= t.left + 4 && x < t.left + 44 && b != Button::Middle) {
            leaf.active = i;
            if (b == Button::Left) {
                if (r.moveToMarket) r.moveToMarket(*p);
            } else if (r.inputBoxAt) {
                r.inputBoxAt(w, 5, id, {t.left + 4, t.top, t.left + 44, t.bottom});
            }
            invalidateAll();
            return;
        }
        if (b == Button::Right) {
            if (p && !p->key.empty() && r.showPanel) r.showPanel(p->key, id);
            return;
        }
        if (b != Button::Left) return;
        if (inside({t.right - 17, t.top + 3, t.right - 2, t.bottom - 3}, x, y)) {
            if (w.expandedPanel == id) {
                w.expandedPanel = 0;
                w.fullRedraw = 1;
            } else {
                void* const hwnd = w.hwnd;
                if (!allowClose({id})) {
                    invalidateAll();
                    return;
                }
                // The question runs its own message loop: the window may be
                // gone and the leaf freed by now, so both are looked up again.
                Win* now = winOf(hwnd);
                if (!now || !findPanelLeaf(now->tree, id)) {
                    invalidateAll();
                    return;
                }
                now->removePanel(id);
                if (panelCloseHook) panelCloseHook(id);
                layoutDirty = true;
                if (!now->main && noPanelLeft(*now)) {
                    winOs().destroy(now->hwnd);
                    return;   // the window may be gone
                }
            }
            invalidateAll();
            return;
        }
        if (p && p->kind == screenerPanel) {
            if (inside({t.right - 66, t.top + 2, t.right - 44, t.bottom - 2}, x, y)) {
                if (r.screenerSettingsWin) r.screenerSettingsWin(*p);
                return;
            }
            if (inside({t.right - 42, t.top + 2, t.right - 20, t.bottom - 2}, x, y)) {
                p->scrOn = !p->scrOn;
                // A stopped screener shows no results left over from its run.
                if (!p->scrOn && r.screenerResultsClear) r.screenerResultsClear(*p);
                layoutDirty = true;
                invalidateAll();
                return;
            }
        }
        const bool wasActive = leaf.active == i;
        leaf.active = i;
        if (r.panelDragStart) {
            r.panelDragStart(w, leaf, id, x, y, wasActive);
            os.setCapture(w.hwnd);
        }
        invalidateAll();
        return;
    }
}

float volumeEdgeY(const RectF& plot, const Panel& p) { return plot.bottom - (plot.bottom - plot.top) * p.volPane; }

bool onVolumeEdge(const RectF& plot, const Panel& p, float x, float y) {
    if (routes().drawingToolActive && routes().drawingToolActive(const_cast<Panel&>(p))) return false;
    if (routes().drawingDragActive && routes().drawingDragActive()) return false;
    return std::fabs(y - volumeEdgeY(plot, p)) <= 4 && plot.left < x && x < plot.right;
}

void startDrag(ProcOs& os, Win& w, MouseDrag::Kind kind, LayoutNode* node, std::int32_t id, float x, float y) {
    mouseDrag = {};
    mouseDrag.kind = kind;
    mouseDrag.win = &w;
    mouseDrag.node = node;
    mouseDrag.panelId = id;
    mouseDrag.startX = x;
    mouseDrag.startY = y;
    os.setCapture(w.hwnd);
}

void chartPress(ProcOs& os, Win& w, LayoutNode& leaf, Panel& p, float x, float y, Button b) {
    ProcRoutes& r = routes();
    if (b == Button::Right) {
        if (r.inputBoxAt) r.inputBoxAt(w, 10, p.id, {x, y, x, y});
        return;
    }
    if (b != Button::Left) return;
    const PaneRects pane = paneRect(leaf);
    RectF buttons[6];
    std::copy(pane.r + 4, pane.r + 10, buttons);
    const LayoutNode* shown = w.shownTree();
    const bool alone = shown == &leaf && leaf.ids.size() == 1;
    if (const std::int32_t tf = chartHeaderHit(buttons, alone, x, y)) {
        p.chartTf = tf;
        p.chartScroll = 0;
        layoutDirty = true;
        invalidateAll();
        return;
    }
    const RectF plot = pane.r[1];
    if (held(os, actionRuler) && inside(plot, x, y)) {
        startDrag(os, w, MouseDrag::Ruler, &leaf, p.id, x, y);
        double t = NAN, v = NAN;
        if (r.chartPointAt && !r.chartPointAt(w, leaf, p, x, y, t, v)) t = v = NAN;
        mouseDrag.rulerT0 = mouseDrag.rulerT1 = t;
        mouseDrag.rulerP0 = mouseDrag.rulerP1 = v;
        // The chart draws the ruler from its record, which outlives the drag.
        chartRuler = {p.id, true, t, v, t, v};
        w.invalidate();
        return;
    }
    if (onVolumeEdge(plot, p, x, y)) {
        startDrag(os, w, MouseDrag::VolumeArea, &leaf, p.id, x, y);
        return;
    }
    if (r.drawingsMouse && r.drawingsMouse(w, leaf, p, x, y)) {
        if (r.drawingDragActive && r.drawingDragActive()) startDrag(os, w, MouseDrag::DrawingMove, &leaf, p.id, x, y);
        w.invalidate();
        return;
    }
    startDrag(os, w, MouseDrag::ChartPan, &leaf, p.id, x, y);
    mouseDrag.startH = static_cast<float>(p.chartScroll);
    mouseDrag.startV = p.priceShift;
}

// The ladder column boundary under a point, -1 none.
int columnEdgeAt(const Win& w, const LayoutNode& leaf, const Panel& p, float x, float y, LadderColumns& cols) {
    if (!routes().ladderGeometry || !routes().ladderGeometry(w, leaf, p, cols)) return -1;
    return rangeEdgeAt(cols.edges, x, y);
}

// A left press on a ladder's column boundary starts the column drag.
bool columnPress(ProcOs& os, Win& w, LayoutNode& leaf, Panel& p, float x, float y) {
    LadderColumns cols;
    const int edge = columnEdgeAt(w, leaf, p, x, y, cols);
    if (edge < 0) return false;
    startDrag(os, w, MouseDrag::LadderColumn, &leaf, p.id, x, y);
    mouseDrag.edge = edge;
    os.setCursor(Cursor::SizeWE);
    return true;
}
// The end of a drag of an order label: a release seen here over the ladder
// that still shows the panel cancels or moves its orders (order_drag.h);
// any other end moves nothing.
void orderLabelRelease(Win& w, const MouseDrag& d, float x, float y, Capture capture) {
    Panel* p = panelOf(d.panelId);
    LayoutNode* leaf = p ? findPanelLeaf(w.shownTree(), d.panelId) : nullptr;
    if (capture != Capture::Held || !leaf || activePanel(leaf) != p || p->kind != ladderPanel) {
        orderDragDrop();
        return;
    }
    orderDragRelease(leaf->rect.left, leaf->rect.top, leaf->rect.right, leaf->rect.bottom, *p, x, y);
}

void bodyPress(ProcOs& os, Win& w, LayoutNode& leaf, float x, float y, Button b) {
    ProcRoutes& r = routes();
    Panel* p = activePanel(&leaf);
    if (!p) return;
    switch (p->kind) {
        case watchPanel:
            if (r.clickList) r.clickList(w, leaf, *p, x, y, b);
            invalidateAll();
            break;
        case screenerPanel:
            if (r.clickScreener) r.clickScreener(w, leaf, *p, x, y, b);
            invalidateAll();
            break;
        case ladderPanel:
            if (b == Button::Left && columnPress(os, w, leaf, *p, x, y)) return;
            orderDragDrop();   // a hold whose end never came
            if (r.clickLadder) r.clickLadder(w, leaf, *p, x, y, b);
            // The press held an order label: moves and the release go to it.
            if (orderDragHeld()) startDrag(os, w, MouseDrag::OrderLabel, &leaf, p->id, x, y);
            layoutDirty = true;
            invalidateAll();
            break;
        case chartPanel:
            chartPress(os, w, leaf, *p, x, y, b);
            break;
        default:
            break;
    }
}

}  // namespace

namespace winproc {

void press(ProcOs& os, Win& w, std::intptr_t lp, Button b) {
    wakeUi();
    os.setFocus(w.hwnd);
    const PointI pt = pointOf(lp);
    const float x = dip(w, pt.x), y = dip(w, pt.y);
    ProcRoutes& r = routes();
    if (r.inputBoxOpen && r.inputBoxOpen() && r.popupClick && r.popupClick(w, x, y, b)) return;
    if (tabRename.win == &w) tabRenameCommit();   // a click elsewhere keeps the typed name
    if (y < titleHeight(w)) {
        titlePress(os, w, x, y, b);
        return;
    }
    LayoutNode* tree = w.shownTree();
    if (b == Button::Left)
        if (LayoutNode* split = splitterAt(tree, x, y)) {
            startDrag(os, w, MouseDrag::Splitter, split, 0, x, y);
            return;
        }
    LayoutNode* leaf = leafAt(tree, x, y);
    if (!leaf) return;
    if (y < leaf->rect.top + tabStripHeight) {
        stripPress(os, w, *leaf, x, y, b);
        return;
    }
    bodyPress(os, w, *leaf, x, y, b);
}

void doubleClick(ProcOs& os, Win& w, std::intptr_t lp) {
    const PointI pt = pointOf(lp);
    const float x = dip(w, pt.x), y = dip(w, pt.y);
    ProcRoutes& r = routes();
    if (y < titleHeight(w)) {
        const int tab = titleTabAt(w, x, y);
        if (tab >= 0 && !inside(tabCloseMark(r.titleTabRect(w, tab)), x, y)) {
            tabRename = {&w, tab, tabCaption(w, tab)};
            w.invalidate();
        }
        return;
    }
    LayoutNode* leaf = leafAt(w.shownTree(), x, y);
    if (!leaf) return;
    Panel* p = activePanel(leaf);
    if (!p || p->kind == screenerPanel) return;
    // The ladder's ticker in the tab strip takes a double click too.
    if (r.panelDblClick && r.panelDblClick(w, *leaf, *p, x, y)) return;
    if (y < leaf->rect.top + tabStripHeight) return;
    if (p->kind != ladderPanel || !p->market) return;
    const RectF rows = r.ladderRowsArea ? r.ladderRowsArea(w, *leaf, *p)
                                        : RectF{leaf->rect.left, leaf->rect.top + tabStripHeight, leaf->rect.right,
                                                leaf->rect.bottom};
    if (inside(rows, x, y)) press(os, w, lp, Button::Left);   // fast clicking
}

void rightRelease(ProcOs& os, Win& w, std::uint32_t msg, std::intptr_t lp) {
    if (w.kind != tradingWin || w.main || w.tabs.size() != 1 || !routes().titleTextRect) return;
    PointI pt = pointOf(lp);
    if (msg == wm::ncRButtonUp) pt = os.screenToClient(w.hwnd, pt);
    if (!inside(routes().titleTextRect(w), dip(w, pt.x), dip(w, pt.y))) return;
    if (os.popupMenu(w.hwnd, tr(L"Редактировать")) == 1) {
        tabRename = {&w, w.activeTab, tabCaption(w, w.activeTab)};
        w.invalidate();
    }
}

bool dragMove(ProcOs& os, Win& w, float x, float y) {
    MouseDrag& d = mouseDrag;
    if (d.kind == MouseDrag::None || d.win != &w) return false;
    Panel* p = panelOf(d.panelId);
    // The leaf is looked up again each move: a panel closed or moved meanwhile
    // (a hot key) leaves no stale leaf behind.
    if (d.kind != MouseDrag::Splitter) d.node = p ? findPanelLeaf(w.shownTree(), d.panelId) : nullptr;
    switch (d.kind) {
        case MouseDrag::VolumeArea:
            if (p && d.node) {
                const RectF plot = paneRect(*d.node).r[1];
                p->volPane = std::clamp((plot.bottom - y) / std::max(plot.bottom - plot.top, 1.0f), 0.0f, 0.6f);
                os.setCursor(Cursor::SizeNS);
                w.invalidate();
            }
            break;
        case MouseDrag::ChartPan:
            if (p && d.node) {
                const RectF plot = paneRect(*d.node).r[1];
                p->chartScroll = static_cast<std::int32_t>(d.startH) +
                                static_cast<std::int32_t>((x - d.startX) / std::max(p->barWidth, 1.0f));
                // The shift is a share of the price area the chart last drew.
                const PanelView* v = panelViewOf(p->id);
                const float area = v ? v->priceBottomY - v->priceTopY : plot.bottom - plot.top;
                p->priceShift = d.startV + (y - d.startY) / std::max(area, 1.0f);
                w.invalidate();
            }
            break;
        case MouseDrag::Ruler:
            if (p && d.node) {
                double t = NAN, v = NAN;
                if (routes().chartPointAt && routes().chartPointAt(w, *d.node, *p, x, y, t, v)) {
                    d.rulerT1 = t;
                    d.rulerP1 = v;
                    if (chartRuler.panel == d.panelId) {
                        chartRuler.t1 = t;
                        chartRuler.p1 = v;
                    }
                }
                w.invalidate();
            }
            break;
        case MouseDrag::DrawingMove:
            if (p && d.node && routes().drawingDragMove) routes().drawingDragMove(w, *d.node, *p, x, y);
            w.invalidate();
            break;
        case MouseDrag::LadderColumn:
            if (p && d.node) {
                LadderColumns cols;
                if (routes().ladderGeometry && routes().ladderGeometry(w, *d.node, *p, cols)) {
                    float widths[3];
                    ladderColumnDrag(cols, d.edge, x, widths);
                    setColumnWidths(*p, widths);
                }
                os.setCursor(Cursor::SizeWE);
                invalidateAll();
            }
            break;
        case MouseDrag::OrderLabel:
            orderDragMove(x, y);
            w.invalidate();
            break;
        case MouseDrag::Splitter:
            if (d.node) {
                const RectF& r = d.node->rect;
                const float ratio = d.node->dir == 0 ? (x - r.left) / std::max(r.right - r.left, 1.0f)
                                                     : (y - r.top) / std::max(r.bottom - r.top, 1.0f);
                d.node->ratio = std::clamp(ratio, 0.1f, 0.9f);
                os.setCursor(d.node->dir == 0 ? Cursor::SizeWE : Cursor::SizeNS);
                invalidateAll();
            }
            break;
        default:
            break;
    }
    return true;
}

void hoverMove(ProcOs& os, Win& w, float x, float y) {
    ProcRoutes& r = routes();
    winOs().invalidate(w.hwnd);
    hoverWin = &w;
    hoverX = x;
    hoverY = y;
    const bool inTitle = w.kind == tradingWin && y < titleHeight(w);
    const int button = inTitle && r.captionButtonAt ? r.captionButtonAt(w, x, y) : -1;
    if (button != w.hoverButton) {
        w.hoverButton = button;
        os.trackLeave(w.hwnd);
        w.invalidate();
    }
    if (w.main && r.menuItemAt) {
        const int item = inTitle ? r.menuItemAt(w, x, y) : -1;
        if (item != hoveredMenu) {
            hoveredMenu = item;
            invalidateMain();
        }
    }
    LayoutNode* leaf = w.kind == tradingWin ? leafAt(w.shownTree(), x, y) : nullptr;
    Panel* p = leaf ? activePanel(leaf) : nullptr;
    // Between the presses of a placement the next point follows the mouse.
    if (p && p->kind == chartPanel && r.drawingDragActive && r.drawingDragActive() && r.drawingDragMove)
        r.drawingDragMove(w, *leaf, *p, x, y);
    const std::int32_t id = p ? p->id : 0;
    if (id == hoverPanelId) return;
    const std::int32_t was = hoverPanelId;
    hoverPanelId = id;
    w.invalidate();
    if (was == 0) return;
    for (Win* o : winList)
        if (o != &w && leafShowsPanel(o->shownTree(), was)) o->invalidate();
}

bool dragging(const Win& w) {
    if (editState.dragSelect) return true;
    if (mouseDrag.kind != MouseDrag::None && mouseDrag.win == &w) return true;
    return routes().panelDragActive && routes().panelDragActive();
}

void leftRelease(ProcOs& os, Win& w, float x, float y, Capture capture) {
    ProcRoutes& r = routes();
    if (r.fieldSelectEnd && r.fieldSelectEnd()) return;
    if (editState.dragSelect) {
        // No route ends it: the flag alone would keep the caret following.
        editState.dragSelect = false;
        if (capture != Capture::Lost) os.releaseCapture();
        return;
    }
    if (mouseDrag.kind != MouseDrag::None) {
        const MouseDrag d = mouseDrag;
        mouseDrag = {};
        switch (d.kind) {
            case MouseDrag::VolumeArea:
            case MouseDrag::LadderColumn:
            case MouseDrag::Splitter:
                layoutDirty = true;
                break;
            case MouseDrag::DrawingMove:
                if (Panel* p = panelOf(d.panelId); p && r.drawingDragEnd) r.drawingDragEnd(*p);
                break;
            case MouseDrag::Ruler:
                chartRuler.dragging = false;   // shown until Space
                break;
            case MouseDrag::OrderLabel:
                orderLabelRelease(w, d, x, y, capture);
                break;
            default:
                break;   // the ruler and the chart pan leave the layout as it is
        }
        // Lost: another window holds the mouse now, and releasing would take it.
        if (capture != Capture::Lost) os.releaseCapture();
        invalidateAll();
        return;
    }
    if (r.panelDragActive && r.panelDragActive()) {
        if (r.panelDragEnd) r.panelDragEnd(w, x, y);
        if (capture != Capture::Lost) os.releaseCapture();
        invalidateAll();
    }
}

bool orderDragEsc(ProcOs& os, Win& w) {
    if (mouseDrag.kind != MouseDrag::OrderLabel) return false;
    orderDragDrop();
    const bool mine = mouseDrag.win == &w;
    mouseDrag = {};
    if (mine) os.releaseCapture();
    invalidateAll();
    return true;
}

void setCursorFor(ProcOs& os, Win& w, bool& handled) {
    const PointI c = os.screenToClient(w.hwnd, os.cursorPos());
    const float x = dip(w, c.x), y = dip(w, c.y);
    LayoutNode* tree = w.shownTree();
    if (LayoutNode* s = splitterAt(tree, x, y)) {
        os.setCursor(s->dir == 0 ? Cursor::SizeWE : Cursor::SizeNS);
        handled = true;
        return;
    }
    LayoutNode* leaf = leafAt(tree, x, y);
    Panel* p = leaf ? activePanel(leaf) : nullptr;
    if (p && p->kind == chartPanel && onVolumeEdge(paneRect(*leaf).r[1], *p, x, y)) {
        os.setCursor(Cursor::SizeNS);
        handled = true;
    }
    LadderColumns cols;
    if (p && p->kind == ladderPanel && columnEdgeAt(w, *leaf, *p, x, y, cols) >= 0) {
        os.setCursor(Cursor::SizeWE);
        handled = true;
    }
}

}  // namespace winproc

std::int32_t chartHeaderHit(const RectF (&buttons)[6], bool alone, float x, float y) {
    const float shift = alone ? 30.0f : 0.0f;
    for (int i = 0; i < 6; ++i) {
        const RectF& b = buttons[i];
        if (inside({b.left + shift, b.top, b.right + shift, b.bottom}, x, y)) return chartHeaderMinutes[i];
    }
    return 0;
}

void ladderColumnDrag(const LadderColumns& cols, int edge, float x, float (&widths)[3]) {
    constexpr float minWidth = 12;
    float x0 = cols.edges.x[0], x1 = cols.edges.x[1];
    // A column narrower than two minimums keeps the boundary where it is.
    if (edge == 0)
        x0 = std::max(cols.left + minWidth, std::min(x, x1 - minWidth));
    else if (edge == 1)
        x1 = std::max(x0 + minWidth, std::min(x, cols.right - minWidth));
    if (x0 < cols.left + minWidth || x1 - x0 < minWidth || cols.right - x1 < minWidth) {
        x0 = cols.edges.x[0];
        x1 = cols.edges.x[1];
    }
    widths[0] = x0 - cols.left;
    widths[1] = x1 - x0;
    widths[2] = cols.right - x1;
}

