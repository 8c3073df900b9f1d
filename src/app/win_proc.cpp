#include "app/win_proc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "app/hot_keys.h"
#include "app/layout_file.h"
#include "app/layout_tree.h"
#include "app/main_loop.h"
#include "app/redraw.h"
#include "app/windows.h"
#include "core/chords.h"
#include "core/globals.h"
#include "core/hang_watch.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/step_timer.h"
#include "core/symbols.h"
#include "core/ui_wake.h"
#include "ladder/panel.h"
#include "settings/lad_cfg.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"
#include "ui/input_box.h"
#include "ui/primitives.h"
#include "ui/text_field.h"
#include "ui/text_table.h"

Win* hoverWin = nullptr;
std::int32_t hoverPanelId = 0;
float hoverX = 0, hoverY = 0;
bool compressWheelUsed = false;
MouseDrag mouseDrag;

ProcRoutes& procRoutes() {
    static ProcRoutes routes;
    return routes;
}

namespace {

constexpr int actionFill = 22, actionCompress = 41, actionZoom = 58, actionRuler = 59;
constexpr float resizeBandPx = 6;
constexpr int tabNameLimit = 24;
constexpr std::intptr_t keyUpData = static_cast<std::intptr_t>(0xC0000000u);

std::map<const void*, int> wheelRest;
bool othersMinimised = false;   // the main window's minimise took the others along
int hoveredMenu = -1;

ProcRoutes& routes() { return procRoutes(); }

std::int32_t loSigned(std::uintptr_t v) { return static_cast<std::int16_t>(v & 0xFFFF); }
std::int32_t hiSigned(std::uintptr_t v) { return static_cast<std::int16_t>((v >> 16) & 0xFFFF); }
PointI pointOf(std::intptr_t lp) {
    const auto v = static_cast<std::uintptr_t>(lp);
    return {loSigned(v), hiSigned(v)};
}
float dip(const Win& w, std::int32_t px) { return static_cast<float>(px) * 96.0f / (w.dpi > 0 ? w.dpi : 96.0f); }
bool inside(const RectF& r, float x, float y) { return r.left <= x && x < r.right && r.top <= y && y < r.bottom; }

float titleHeight(const Win& w) { return routes().titleBarHeight ? routes().titleBarHeight(w) : 0; }

bool held(ProcOs& os, int action) {
    if (routes().actionHeld) return routes().actionHeld(action);
    const HotKey& k = hotKeys[action];
    return k.key != 0 && os.keyDown(k.key);
}

bool allowClose(const std::vector<std::int32_t>& ids) {
    if (routes().closeLadderAsk && !routes().closeLadderAsk(ids)) return false;
    return !routes().algoCloseLadderAsk || routes().algoCloseLadderAsk(ids);
}

void runTickNow() {
    if (routes().runTick)
        routes().runTick();
    else
        runTick();
}

// The kind of the window being created: its Win is listed before the
// native window exists.
std::int32_t creatingKind() {
    for (auto it = winList.rbegin(); it != winList.rend(); ++it)
        if (!(*it)->hwnd) return (*it)->kind;
    return 0;
}

bool isKeyMsg(std::uint32_t m) {
    return m == wm::keyDown || m == wm::sysKeyDown || m == wm::keyUp || m == wm::sysKeyUp;
}

// Colour-pick mode: Esc leaves it, presses pick, other keys and releases are swallowed.
bool colourPick(Win* w, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) {
    switch (msg) {
        case wm::keyDown:
        case wm::sysKeyDown:
            if (wp == vk::escape) {
                colorPickMode = false;
                for (Win* o : winList) o->hits.clear();
                invalidateAll();
            }
            return true;
        case wm::keyUp:
        case wm::sysKeyUp:
        case wm::charMsg:
        case wm::sysChar:
            return true;
        case wm::lButtonDown:
        case wm::lButtonDblClk:
        case wm::rButtonDown:
        case wm::rButtonDblClk:
        case wm::mButtonDown:
            if (w && routes().pickSlotAt) {
                const PointI p = pointOf(lp);
                routes().pickSlotAt(*w, dip(*w, p.x), dip(*w, p.y));
            }
            return true;
        case wm::lButtonUp:
        case wm::rButtonUp:
        case wm::mButtonUp:
            return true;
        default:
            return false;
    }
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
            if (r.cancelAllLimits) r.cancelAllLimits();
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
        collectPanelIds(tabTree(w, tab), ids);
        if (allowClose(ids)) w.closeTab(tab);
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
            } else if (allowClose({id})) {
                w.removePanel(id);
                if (algoFollowCoin) algoFollowCoin(id);
                layoutDirty = true;
                if (!w.main && noPanelLeft(w)) {
                    winOs().destroy(w.hwnd);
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
                p->scrRunning = !p->scrRunning;
                // A stopped screener shows no results left over from its run.
                if (!p->scrRunning && r.screenerResultsClear) r.screenerResultsClear(*p);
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

float volumeEdgeY(const RectF& plot, const Panel& p) { return plot.bottom - (plot.bottom - plot.top) * p.volFrac; }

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
        p.chartShift = 0;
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
    mouseDrag.startH = static_cast<float>(p.chartShift);
    mouseDrag.startV = p.chartLift;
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
    if (p.colWeightsPending) {
        p.colWeights[0] = cols.edges.x[0] - cols.left;
        p.colWeights[1] = cols.edges.x[1] - cols.edges.x[0];
        p.colWeights[2] = cols.right - cols.edges.x[1];
        p.colWeightsPending = false;
    }
    startDrag(os, w, MouseDrag::LadderColumn, &leaf, p.id, x, y);
    mouseDrag.edge = edge;
    os.setCursor(Cursor::SizeWE);
    return true;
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
            if (r.clickLadder) r.clickLadder(w, leaf, *p, x, y, b);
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
    if (!leaf || y < leaf->rect.top + tabStripHeight) return;
    Panel* p = activePanel(leaf);
    if (!p || p->kind == screenerPanel) return;
    if (r.marketPickerDblClick && r.marketPickerDblClick(w, *leaf, *p, x, y)) return;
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
                p->volFrac = std::clamp((plot.bottom - y) / std::max(plot.bottom - plot.top, 1.0f), 0.0f, 0.6f);
                os.setCursor(Cursor::SizeNS);
                w.invalidate();
            }
            break;
        case MouseDrag::ChartPan:
            if (p && d.node) {
                const RectF plot = paneRect(*d.node).r[1];
                p->chartShift = static_cast<std::int32_t>(d.startH) +
                                static_cast<std::int32_t>((x - d.startX) / std::max(p->candlePx, 1.0f));
                p->chartLift = d.startV + (y - d.startY) / std::max(plot.bottom - plot.top, 1.0f);
                w.invalidate();
            }
            break;
        case MouseDrag::Ruler:
            if (p && d.node) {
                double t = NAN, v = NAN;
                if (routes().chartPointAt && routes().chartPointAt(w, *d.node, *p, x, y, t, v)) {
                    d.rulerT1 = t;
                    d.rulerP1 = v;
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
                    ladderColumnDrag(cols, d.edge, x, p->colWeights);
                    p->colWeightsPending = false;
                }
                os.setCursor(Cursor::SizeWE);
                invalidateAll();
            }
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
    const Panel* p = leaf ? activePanel(leaf) : nullptr;
    const std::int32_t id = p ? p->id : 0;
    if (id == hoverPanelId) return;
    const std::int32_t was = hoverPanelId;
    hoverPanelId = id;
    w.invalidate();
    if (was == 0) return;
    for (Win* o : winList)
        if (o != &w && leafShowsPanel(o->shownTree(), was)) o->invalidate();
}

void leftRelease(ProcOs& os, Win& w, std::intptr_t lp) {
    ProcRoutes& r = routes();
    if (r.fieldSelectEnd && r.fieldSelectEnd()) return;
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
            default:
                break;   // the ruler and the chart pan leave the layout as it is
        }
        os.releaseCapture();
        invalidateAll();
        return;
    }
    if (r.panelDragActive && r.panelDragActive()) {
        const PointI pt = pointOf(lp);
        if (r.panelDragEnd) r.panelDragEnd(w, dip(w, pt.x), dip(w, pt.y));
        os.releaseCapture();
        invalidateAll();
    }
}

// One wheel step of the fill key on a ladder with a symbol: the row values of
// fill mode 2, the coefficient of mode 1, else the panel's fill factor; each
// stored, saved and told in a quiet journal entry.
void fillWheel(Panel& p, bool up) {
    SymbolInfo info;
    bool known = false;
    if (p.market) {
        std::lock_guard lock(p.market->mu);
        info = p.market->info;
        known = !info.symbol.empty();
    }
    const int mode = known ? static_cast<int>(ladSetting(info, "fillMode", 0)) : 0;
    const double k = up ? 1.25 : 0.8;
    std::string notice;
    if (mode == 2) {
        auto step = [&](const char* key, double def) {
            const double v = std::max(1.0, std::round(ladSetting(info, key, def) * k));
            ladApplied[info.key()][key] = v;
            return v;
        };
        const double full = step("fullUsd", 1000), big = step("bigUsd", 1000), big2 = step("big2Usd", 2000);
        ladcfgSave();
        char buf[160];
        std::snprintf(buf, sizeof buf, "Полная строка %.0f $, крупный %.0f / %.0f $", full, big, big2);
        notice = buf;
    } else if (mode == 1) {
        const double v = std::max(0.01, std::round(ladSetting(info, "bigK", 1) * k * 100) / 100);
        ladApplied[info.key()]["bigK"] = v;
        ladcfgSave();
        char buf[64];
        std::snprintf(buf, sizeof buf, "Коэффициент: %g", v);
        notice = buf;
    } else {
        notice = fillWheelStep(p.key, up);
    }
    appJournal.add(notice, false, true, p.key);
}

// The ladder wheel in its order of precedence; true when it was the ladder's.
bool ladderWheel(ProcOs& os, Win& w, LayoutNode& leaf, Panel& p, float x, float y, int n) {
    ProcRoutes& r = routes();
    const bool up = n > 0;
    if (r.ladderFirstColumn && !os.keyDown(vk::control)) {
        const RectF col = r.ladderFirstColumn(w, leaf, p);
        if (inside(col, x, y)) {
            float cell = p.firstCellWidth > 0 ? p.firstCellWidth : std::max((col.right - col.left) / 5, 18.0f);
            cell *= static_cast<float>(std::pow(1.15, n));
            p.firstCellWidth = std::clamp(cell, 10.0f, 120.0f);
            layoutDirty = true;
            w.invalidate();
            return true;
        }
    }
    if (held(os, actionZoom)) return false;   // the window zoom
    if (held(os, actionFill)) {
        if (p.key.empty()) return true;
        for (int i = 0; i < std::abs(n); ++i) fillWheel(p, up);
    } else if (held(os, actionCompress)) {
        p.compression = static_cast<std::int32_t>(std::clamp<std::int64_t>(
            static_cast<std::int64_t>(p.compression) + n, 1, 100000));
        compressWheelUsed = true;
    } else if (os.keyDown(vk::menu)) {
        p.compression = compressionStep(p.compression, n);
    } else {
        double tick = 0;
        if (p.market) {
            std::lock_guard lock(p.market->mu);
            tick = p.market->info.tick;
        }
        if (tick > 0) p.centre += p.compression * tick * n * 3;
        w.invalidate();
        os.updateWindow(w.hwnd);
        return true;
    }
    layoutDirty = true;
    invalidateAll();
    os.updateWindow(w.hwnd);
    return true;
}

std::intptr_t wheel(ProcOs& os, Win& w, void* hwnd, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) {
    const PointI screen = pointOf(lp);
    void* root = os.rootAt(screen);
    if (root && root != hwnd && winOf(root)) return os.sendMessage(root, msg, wp, lp);
    const int n = wheelNotches(hwnd, hiSigned(wp));
    if (n == 0) return 0;
    const PointI c = os.screenToClient(hwnd, screen);
    const float x = dip(w, c.x), y = dip(w, c.y);
    LayoutNode* leaf = w.kind == tradingWin ? leafAt(w.shownTree(), x, y) : nullptr;
    Panel* p = leaf ? activePanel(leaf) : nullptr;
    if (p && p->kind == ladderPanel && std::isfinite(p->centre) && ladderWheel(os, w, *leaf, *p, x, y, n)) return 0;
    if (held(os, actionZoom)) {
        if (routes().zoomRows) routes().zoomRows(w, std::pow(1.1, n));
        w.invalidate();
        return 0;
    }
    if (!p) return 0;
    if (p->kind == watchPanel) {
        p->listTop = std::max(0, p->listTop - n * 3);
        w.invalidate();
    } else if (p->kind == chartPanel) {
        const RectF plot = paneRect(*leaf).r[1];
        if (x >= plot.right)
            p->priceZoom = std::clamp(static_cast<float>(p->priceZoom * std::pow(1.15, -n)), 0.05f, 20.0f);
        else
            p->candlePx = std::clamp(static_cast<float>(p->candlePx * std::pow(1.2, n)), 2.0f, 30.0f);
        w.invalidate();
    }
    return 0;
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

// Keys: the takers in their order; see the header of the file.
std::intptr_t keyMessage(ProcOs& os, Win* w, void* hwnd, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) {
    ProcRoutes& r = routes();
    const auto key = static_cast<std::uint32_t>(wp);
    if (msg == wm::keyUp || msg == wm::sysKeyUp) {
        if (r.hotKeyUp) r.hotKeyUp(key);
        return msg == wm::sysKeyUp ? 0 : os.defProc(hwnd, msg, wp, lp);
    }
    if (msg == wm::sysChar) return 0;
    if (msg == wm::deadChar) return os.defProc(hwnd, msg, wp, lp);
    if (msg == wm::charMsg) {
        const auto c = static_cast<wchar_t>(wp);
        if (tabRename.win) {
            if (c > 31 && editRoom(tabRename.text, tabNameLimit)) editChar(tabRename.text, c);
            tabRename.win->invalidate();
            return 0;
        }
        if (r.inputBoxChar && r.inputBoxChar(c)) return 0;
        if (r.panelTypeChar && r.panelTypeChar(c, static_cast<std::uint32_t>(lp))) return 0;
        if (r.hoveredPanel && r.drawingTakesChar)
            if (Panel* p = r.hoveredPanel(); p && p->kind == chartPanel) r.drawingTakesChar(*p, c);
        return 0;
    }
    if (msg == wm::sysKeyDown && key == vk::f4) return os.defProc(hwnd, msg, wp, lp);
    if (msg == wm::keyDown) {
        if (w && r.editKey && r.editKey(w, key)) return 0;
        if (tabRename.win) {
            Win* renamed = tabRename.win;
            if (key == vk::enter)
                tabRenameCommit();
            else if (key == vk::escape)
                tabRename = {};
            else if (key == vk::back)
                editBackspace(tabRename.text);
            renamed->invalidate();
            return 0;
        }
        if (r.inputBoxKey && r.inputBoxKey(key)) return 0;
    }
    Panel* p = r.hoveredPanel ? r.hoveredPanel() : nullptr;
    if (!w) {
        // A window without its Win: only the hot keys are left.
        if (r.hotKeyDown && !(static_cast<std::uintptr_t>(lp) & (1u << 30)))
            r.hotKeyDown(nullptr, key, keyChord(key, static_cast<std::uint32_t>(lp)), p);
        return 0;
    }
    if (r.watchEditKey && r.watchEditKey(key)) return 0;
    const bool ctrl = os.keyDown(vk::control), shift = os.keyDown(vk::shift), alt = os.keyDown(vk::menu);
    if (p && p->kind == chartPanel) {
        if (r.drawingType && r.drawingType(*p, key)) return 0;
        if (key == vk::space && !ctrl && !shift && !alt) {
            if (r.drawingsClear) r.drawingsClear(*p);
            if (mouseDrag.kind == MouseDrag::Ruler && mouseDrag.panelId == p->id) {
                mouseDrag = {};
                os.releaseCapture();
                w->invalidate();
            }
            return 0;
        }
        if (hotKeys[actionRuler].key != 0 && key == hotKeys[actionRuler].key) return 0;
        if (key == vk::z && ctrl) {
            if (r.drawingsUndo) r.drawingsUndo(*p);
            return 0;
        }
    }
    if (p && p->kind == ladderPanel && p->key.empty() && key == vk::z && ctrl && r.restoreSymbol &&
        r.restoreSymbol(*p)) {
        layoutDirty = true;
        return 0;
    }
    if (static_cast<std::uintptr_t>(lp) & (1u << 30)) return 0;   // auto-repeat
    if (key == vk::escape && p && r.escAlgoOff && r.escAlgoOff(*p)) return 0;
    if (r.hotKeyDown) r.hotKeyDown(w, key, keyChord(key, static_cast<std::uint32_t>(lp)), p);
    return 0;
}

bool isKeyOrChar(std::uint32_t m) {
    return isKeyMsg(m) || m == wm::charMsg || m == wm::sysChar || m == wm::deadChar;
}

void destroyed(ProcOs& os, Win& w) {
    if (routes().toolDestroyed) routes().toolDestroyed(w);
    if (inputBox.owner == &w) inputBox = {};
    if (hoverWin == &w) {
        hoverWin = nullptr;
        hoverPanelId = 0;
    }
    if (mouseDrag.win == &w) mouseDrag = {};
    wheelForget(w.hwnd);
    const bool trading = w.kind == tradingWin, wasMain = w.main != 0;
    w.close();
    if (trading) layoutDirty = true;
    if (wasMain && !mainWin()) os.postQuit();
}

void paint(ProcOs& os, Win& w) {
    os.beginPaint(w.hwnd);
    if (sizeMoveActive && settings::values.dragfreeze && !(w.moving && w.sizedWhileMoving)) {
        w.fullRedraw = 1;
        os.endPaint(w.hwnd);
        return;
    }
    const double t0 = os.perfMs();
    {
        StepTimer st(w.moving ? "кадр перетаскиваемого окна" : "кадр окна");
        w.createTarget();
        if (routes().paintWin) routes().paintWin(w);
    }
    dragFrame(w, os.perfMs() - t0);
    os.endPaint(w.hwnd);
}

std::intptr_t table(ProcOs& os, Win& w, void* hwnd, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) {
    const bool trading = w.kind == tradingWin;
    switch (msg) {
        case wm::paint:
            paint(os, w);
            return 0;
        case wm::eraseBkgnd:
            return 1;
        case wm::size:
            if (w.main && (wp == 0 || wp == 2) && othersMinimised) {
                othersMinimised = false;
                for (Win* o : winList)
                    if (o != &w && os.isIconic(o->hwnd)) os.show(o->hwnd, Show::NoActivate);
            }
            w.resize(static_cast<std::uint32_t>(lp & 0xFFFF), static_cast<std::uint32_t>((lp >> 16) & 0xFFFF));
            w.invalidate();
            return 0;
        case wm::getMinMaxInfo: {
            const PointI vs = os.virtualScreenSize();
            os.minMaxInfo(lp, {vs.x + 16, vs.y + 16}, w.kind == settingsWin ? PointI{560, 420} : PointI{0, 0});
            return 0;
        }
        case wm::ncCalcSize:
            if (wp && os.userData(hwnd) == 1) {
                if (os.isZoomed(hwnd)) os.insetCalcSize(lp, os.frameInset());
                return 0;
            }
            break;
        case wm::ncHitTest:
            if (trading) {
                const PointI c = os.screenToClient(hwnd, pointOf(lp));
                return frameHit(w, c, os.clientSize(hwnd), os.isZoomed(hwnd), titleHeight(w));
            }
            break;
        case wm::dpiChanged:
            w.dpi = static_cast<float>((wp >> 16) & 0xFFFF);
            if (w.moving)
                w.dpiChangedWhileMoving = 1;
            else
                w.releaseDevice();
            os.placeWindow(hwnd, os.suggestedRect(lp));
            return 0;
        case wm::displayChange:
            os.displayChanged();
            break;
        case wm::setFocus:
        case wm::killFocus:
            if (routes().heldModeEnd) routes().heldModeEnd();
            compressWheelUsed = true;
            break;
        case wm::mouseLeave:
            if (w.hoverButton != -1) {
                w.hoverButton = -1;
                w.invalidate();
            }
            return 0;
        case wm::setCursor:
            if (trading && (lp & 0xFFFF) == hit::client) {
                bool handled = false;
                setCursorFor(os, w, handled);
                if (handled) return 1;
            }
            break;
        case wm::enterSizeMove:
        case wm::sizing:
        case wm::moving:
        case wm::move:
        case wm::exitSizeMove:
        case wm::magnetSnap:
            return dragMessage(os, &w, hwnd, msg, wp, lp);
        case wm::lButtonDown:
        case wm::rButtonDown:
        case wm::mButtonDown:
            if (trading) press(os, w, lp, msg == wm::lButtonDown   ? Button::Left
                                          : msg == wm::rButtonDown ? Button::Right
                                                                   : Button::Middle);
            return 0;
        case wm::lButtonDblClk:
            if (trading) doubleClick(os, w, lp);
            return 0;
        case wm::rButtonUp:
        case wm::ncRButtonUp:
            if (trading) rightRelease(os, w, msg, lp);
            break;
        case wm::mouseMove: {
            const PointI pt = pointOf(lp);
            const float x = dip(w, pt.x), y = dip(w, pt.y);
            if (routes().fieldCaretAt && routes().fieldCaretAt(w, x, y)) return 0;
            if (dragMove(os, w, x, y)) return 0;
            if (routes().panelDragActive && routes().panelDragActive()) {
                if (routes().panelDragMove) routes().panelDragMove(w, x, y);
                return 0;
            }
            hoverMove(os, w, x, y);
            return 0;
        }
        case wm::lButtonUp:
            leftRelease(os, w, lp);
            return 0;
        case wm::mouseWheel:
            return wheel(os, w, hwnd, msg, wp, lp);
        case wm::close:
            if (w.main && routes().closeMain) {
                routes().closeMain(w);
                return 0;
            }
            if (routes().closeAsk && routes().closeAsk(w)) return 0;
            break;
        case wm::destroy:
            destroyed(os, w);
            return 0;
        default:
            if (isKeyOrChar(msg)) return keyMessage(os, &w, hwnd, msg, wp, lp);
            break;
    }
    return os.defProc(hwnd, msg, wp, lp);
}

}  // namespace

std::intptr_t frameHit(const Win& w, PointI c, PointI size, bool maximised, float titleHeightDip) {
    if (!maximised) {
        const std::int32_t band = static_cast<std::int32_t>(resizeBandPx);
        const bool l = c.x <= band - 1, r = c.x >= size.x - band, t = c.y <= band - 1, b = c.y >= size.y - band;
        if (l && t) return hit::topLeft;
        if (r && t) return hit::topRight;
        if (l && b) return hit::bottomLeft;
        if (r && b) return hit::bottomRight;
        if (l) return hit::left;
        if (r) return hit::right;
        if (t) return hit::top;
        if (b) return hit::bottom;
    }
    const float x = dip(w, c.x), y = dip(w, c.y);
    if (y < titleHeightDip) {
        if (routes().titleHitsControl && routes().titleHitsControl(w, x, y)) return hit::client;
        return hit::caption;
    }
    return hit::client;
}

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

int wheelNotches(const void* hwnd, int delta) {
    int& rest = wheelRest[hwnd];
    if ((rest > 0 && delta < 0) || (rest < 0 && delta > 0)) rest = 0;
    rest += delta;
    const int n = rest / wheelNotch;
    rest -= n * wheelNotch;
    return n;
}

void wheelForget(const void* hwnd) { wheelRest.erase(hwnd); }

std::int32_t compressionStep(std::int32_t compression, int notches) {
    static constexpr std::int32_t steps[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
    int i = 9;
    for (int k = 0; k < 9; ++k)
        if (steps[k] >= compression) {
            i = k;
            break;
        }
    i = std::clamp(i + notches, 0, 9);
    return steps[i];
}

std::intptr_t procMessage(ProcOs& os, void* hwnd, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) {
    hangWatch().beat();
    if (msg == wm::timer && wp == tickTimerId) {
        if (shellTickMs() - lastTickStart > 99 && !inTick) runTickNow();
        return 0;
    }
    if (msg == wm::timer && wp == dragTimerId) return dragMessage(os, nullptr, hwnd, msg, wp, lp);
    Win* w = winOf(hwnd);
    if (msg == wm::ncCreate) os.setUserData(hwnd, creatingKind() + 1);
    if (isKeyMsg(msg) && wp == vk::packet) return os.defProc(hwnd, msg, wp, lp);
    if (msg == wm::setCursor && routes().screenPickerActive && routes().screenPickerActive()) {
        os.setCursor(Cursor::Cross);
        return 1;
    }
    if (msg == wm::xButtonDown || msg == wm::xButtonUp) {
        const std::uintptr_t side = ((wp >> 16) & 0xFFFF) == 1 ? 5 : 6;
        if (msg == wm::xButtonDown)
            procMessage(os, hwnd, wm::keyDown, side, 0);
        else
            procMessage(os, hwnd, wm::keyUp, side, keyUpData);
        return 1;
    }
    if (colorPickMode && !(w && (w->kind == settingsWin || w->kind == screenerSetWin)) && colourPick(w, msg, wp, lp))
        return 0;
    if (w && w->kind != tradingWin && routes().inputWin) {
        std::intptr_t result = 0;
        if (routes().inputWin(*w, msg, wp, lp, result)) return result;
    }
    if (!w) {
        // No window state (creation, destruction): keys only.
        if (isKeyOrChar(msg)) return keyMessage(os, nullptr, hwnd, msg, wp, lp);
        return os.defProc(hwnd, msg, wp, lp);
    }
    return table(os, *w, hwnd, msg, wp, lp);
}
