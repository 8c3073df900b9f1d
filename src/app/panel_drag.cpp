/*
 * Moves panels between leaves and windows by mouse, in two ways that share panelDrag, dragging and
 * dropTarget. A tab drag starts in tabPress, becomes a drag in dragMove once the pointer leaves
 * the slack, and ends in dragRelease. A secondary window holding a single panel docks while the
 * window itself is moved, through dockMoving and dockMoveEnd. Both end in dropPanel, which takes
 * the panel out of its old tree and adds it to the target leaf, splits that leaf, or fills a new
 * window. The shared state is cleared only after the drop.
 */
#include "app/panel_drag.h"

#include <algorithm>
#include <cstdlib>

#include "app/layout_file.h"
#include "app/layout_tree.h"
#include "app/windows.h"
#include "core/day_log.h"
#include "core/step_timer.h"
#include "ladder/panel.h"
#include "ui/theme_slots.h"

PanelDrag panelDrag;
bool dragging = false;
bool clickedActiveTab = false;
DropTarget dropTarget;
std::function<void(std::int32_t)> openSearchForPanel;

namespace {

void repaintAll() {
    for (Win* w : winList) w->invalidate();
}

void clearDrag() {
    panelDrag = {};
    dragging = false;
    clickedActiveTab = false;
    dropTarget = {};
}

// The point in a window's DIPs.
void toDips(const Win& w, PointL client, float& x, float& y) {
    // At 120 dpi the scale is 0.8, so client x = 1000 becomes 800 DIPs. A window without a dpi
    // counts as 96.
    const float scale = w.dpi > 0 ? 96.0f / w.dpi : 1.0f;
    x = static_cast<float>(client.x) * scale;
    y = static_cast<float>(client.y) * scale;
}

// Whether node is one of the nodes of the tree; compares addresses only, so a
// node freed since the target was taken is never read.
bool treeHolds(const LayoutNode* tree, const LayoutNode* node) {
    if (!tree || !node) return false;
    if (tree == node) return true;
    return tree->isSplit && (treeHolds(tree->a, node) || treeHolds(tree->b, node));
}

// Sets the target from a leaf of w's shown tree under a screen point.
void targetIn(Win& w, PointL screen) {
    float x, y;
    toDips(w, pointerOs().screenToClient(w.hwnd, screen), x, y);
    if (LayoutNode* leaf = leafAt(w.shownTree(), x, y)) dropTarget = {&w, leaf, leaf->dockZone(x, y)};
}

bool allTabsEmpty(const Win& w) {
    if (!layoutHasNoPanels(w.tree)) return false;
    return std::all_of(w.tabs.begin(), w.tabs.end(), [](const LayoutNode* t) { return layoutHasNoPanels(t); });
}

bool contains(const RectI& r, PointL p) { return r.left <= p.x && p.x < r.right && r.top <= p.y && p.y < r.bottom; }

}  // namespace

void Win::capture(std::int32_t panelId, long screenX, long screenY) {
    clearDrag();
    panelDrag = {panelId, this, {screenX, screenY}};
    if (hwnd) pointerOs().captureMouse(hwnd);
}

// Asks for the root window under the pointer, so a window of another kind lying on top leaves no
// target. That suits a tab drag, where no window moves along with the pointer.
void dropTargetUnder(PointL screen) {
    dropTarget = {};
    Win* w = winOf(pointerOs().rootWindowAt(screen));
    if (!w || w->kind != tradingWin) return;
    targetIn(*w, screen);
}

// Walks the windows from the top and passes over skip, because the window being moved lies under
// the cursor itself. The first visible trading window containing the point ends the search, even
// if no leaf is there.
void dropTargetAt(PointL screen, const Win* skip) {
    dropTarget = {};
    PointerOs& os = pointerOs();
    for (void* hwnd : os.windowsTopDown()) {
        Win* w = winOf(hwnd);
        if (!w || w == skip || w->kind != tradingWin || !os.isVisible(hwnd) || !contains(os.windowRect(hwnd), screen))
            continue;
        targetIn(*w, screen);
        return;
    }
}

void dropPanel(PointL screen) {
    const std::int32_t p = panelDrag.panelId;
    // An id whose panel is gone would only leave a dead tab behind.
    if (p == 0 || !panelOf(p)) return;
    // A copy, checked again from here on: windows and leaves may have gone since the last mouse
    // move.
    DropTarget t = dropTarget;
    if (!isOpenWindow(t.win) || t.win->kind != tradingWin) t = {};   // destroyed since the last move
    if (t.win && !treeHolds(t.win->shownTree(), t.leaf)) t.leaf = nullptr;
    if (!t.win) t.zone = dockNone;
    if (t.win && t.leaf && !t.leaf->isSplit) {
        const LayoutNode& l = *t.leaf;
        const bool holds = std::find(l.ids.begin(), l.ids.end(), p) != l.ids.end();
        // The panel is already a tab of this leaf, so a drop in its centre changes nothing.
        if (t.zone == dockCentre && holds) return;
        // Splitting a leaf around its only panel would leave an empty half, so this drop is
        // ignored too.
        if (l.ids.size() == 1 && holds && findPanelLeaf(t.win->tree, p) == t.leaf) return;
    }

    Win* fresh = nullptr;
    if (!t.win) {
        // Opened before the panel leaves its window: a window that cannot be
        // made must not cost the user the panel.
        const auto x = static_cast<std::int32_t>(screen.x), y = static_cast<std::int32_t>(screen.y);
        // A 500 by 775 window with the pointer near its top left corner: a drop at (1000, 500)
        // gives left 940, top 485, right 1440 and bottom 1260.
        const RectI r{x - 60, y - 15, x + 440, y + 760};
        if (!openWin(false, r, false, tradingWin, nullptr)) {
            DayLog::write("Окно: панель осталась на месте — новое окно не открылось", true);
            return;
        }
        fresh = winList.back();
    }

    Win* s = nullptr;
    for (Win* w : winList)
        if (findPanelLeaf(w->tree, p)) {
            s = w;
            break;
        }
    if (s) s->removePanel(p);

    if (fresh) {
        fresh->tree->ids.push_back(p);
        fresh->tree->active = 0;
    } else {
        Win& T = *t.win;
        // Removing the panel can reshape this very tree, so t.leaf is not used any more. The tree
        // is placed again and the leaf looked up from the drop point.
        T.tree->place(T.clientRect);
        float x, y;
        toDips(T, pointerOs().screenToClient(T.hwnd, screen), x, y);
        LayoutNode* d = leafAt(T.tree, x, y);
        if (!d) {
            d = T.tree;
            while (d->isSplit && d->a) d = d->a;
        }
        if (t.zone == dockCentre || d->ids.empty()) {
            d->ids.push_back(p);
            d->active = static_cast<std::int32_t>(d->ids.size()) - 1;
        } else {
            // d becomes the split and keeps its address, so the link from its own parent stays
            // valid; its old tabs move into a new child.
            LayoutNode* old = makeLayoutNode();
            old->ids = std::move(d->ids);
            old->active = d->active;
            old->parent = d;
            LayoutNode* mine = makeLayoutNode();
            mine->ids = {p};
            mine->parent = d;
            d->ids.clear();
            d->active = 0;
            d->isSplit = 1;
            d->ratio = 0.5f;
            d->dir = (t.zone == dockTop || t.zone == dockBottom) ? 1 : 0;
            // Left and top put the new panel in a, right and bottom in b. A drop at the bottom
            // gives dir 1 with the old tabs in a and the panel in b.
            const bool first = t.zone == dockLeft || t.zone == dockTop;
            d->a = first ? mine : old;
            d->b = first ? old : mine;
        }
    }
    // The emptied secondary window closes; nothing touches it afterwards. Its
    // other tabs must be empty too, or closing it would drop their panels.
    if (s && !s->main && allTabsEmpty(*s)) {
        // The window is about to be destroyed, so the drag must not keep pointing at it.
        if (panelDrag.source == s) panelDrag.source = nullptr;
        winOs().destroy(s->hwnd);
    }
    layoutDirty = true;
}

void tabPress(Win& w, LayoutNode& leaf, int n, PointL screen) {
    if (leaf.isSplit || n < 0 || static_cast<std::size_t>(n) >= leaf.ids.size()) return;
    const bool wasActive = leaf.active == n;
    leaf.active = n;
    w.capture(leaf.ids[static_cast<std::size_t>(n)], screen.x, screen.y);
    // Set after capture, which clears it, and from a value read before the press made this tab
    // active.
    clickedActiveTab = wasActive;
}

bool dragMove(PointL screen) {
    if (panelDrag.panelId == 0) return false;
    if (!dragging) {
        // Until the pointer leaves the slack, the press still counts as a click. Sideways the
        // limit itself is still inside; up or down, reaching it already starts the drag.
        if (std::labs(screen.x - panelDrag.start.x) <= dragSlackX && std::labs(screen.y - panelDrag.start.y) < dragSlackY)
            return false;
        dragging = true;
    }
    dropTargetUnder(screen);
    pointerOs().setCursor(CursorShape::SizeAll);
    repaintAll();
    return true;
}

void dragRelease(PointL screen) {
    if (panelDrag.panelId == 0) return;
    pointerOs().releaseMouse();
    // A release without a drag opens the search only if the tab was active before the press, so a
    // click that merely switches tabs does not.
    if (dragging) {
        dropPanel(screen);
    } else if (clickedActiveTab && panelOf(panelDrag.panelId) && openSearchForPanel) {
        openSearchForPanel(panelDrag.panelId);
    }
    // Comes after the drop, since dropPanel reads both the panel and the target from this state.
    clearDrag();
    repaintAll();
}

bool dockCandidate(const Win& w) {
    // Only a secondary window with one tab and a single panel docks as a whole; otherwise moving
    // it would leave open which panel is meant.
    return w.kind == tradingWin && !w.main && w.tabs.size() == 1 && panelCountLast(w.tree).first == 1;
}

void dockMoving(Win& w, PointL cursor) {
    if (!dockCandidate(w)) return;
    StepTimer step("перетаскивание: место для стыковки");
    // Kept because dropTargetAt resets the target. If the new one is the same, nothing is
    // repainted, which matters as this runs again during the move.
    const DropTarget before = dropTarget;
    panelDrag = {panelCountLast(w.tree).second, &w, cursor};
    dragging = true;
    dropTargetAt(cursor, &w);
    if (before.win == dropTarget.win && before.leaf == dropTarget.leaf && before.zone == dropTarget.zone) return;
    w.invalidate();
    if (isOpenWindow(before.win) && before.win != &w) before.win->invalidate();
    if (dropTarget.win && dropTarget.win != &w) dropTarget.win->invalidate();
}

void dockMoveEnd(Win& w, PointL cursor) {
    if (panelDrag.source != &w || !dragging) return;
    // With no zone under the cursor the window simply stays where it was moved. Calling dropPanel
    // then would open a new window for the panel.
    if (isOpenWindow(dropTarget.win) && dropTarget.win != &w && dropTarget.zone != dockNone) dropPanel(cursor);
    clearDrag();
    repaintAll();
}

// Walks down to the leaf whose active panel is targetPanel and frames it. A panel hidden behind
// another tab gets no mark.
void drawDropMark(Win& w, LayoutNode* tree, std::int32_t targetPanel) {
    if (!tree || targetPanel == 0) return;
    if (tree->isSplit) {
        drawDropMark(w, tree->a, targetPanel);
        drawDropMark(w, tree->b, targetPanel);
        return;
    }
    const Panel* p = activePanel(tree);
    if (!p || p->id != targetPanel) return;
    const RectF& r = tree->rect;
    w.strokeRound({r.left + 2, r.top + 2, r.right - 2, r.bottom - 2}, 6, th::accent, 3, nullptr);
}
