/*
 * Turns a click in a window's open popup into a change of panels, layout or settings. The open
 * popup is the shared inputBox: popupClick checks its owner, gets its rectangle from popupSize and
 * tests the point against areas placed relative to that rectangle. Row lists are rebuilt at the
 * click, so popupDims, rowsOf and the branches of popupClick have to agree on counts and offsets.
 * Changes to the layout set layoutDirty, while switches and per-symbol timeframes are saved at
 * once.
 */
#include "app/panel_menu.h"

#include <algorithm>

#include "accounts/conns.h"
#include "app/layout_file.h"
#include "app/layout_tools.h"
#include "app/layout_tree.h"
#include "app/shell_files.h"
#include "app/windows.h"
#include "core/symbols.h"
#include "ladder/panel.h"
#include "marketdata/catalogue_lookups.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"
#include "ui/shared_geometry.h"
#include "ui/widgets.h"

PanelMenuHooks panelMenuHooks;

namespace {

// The order is also the row order of popup kind 9, where a click is turned into an index into the
// list.
constexpr std::int32_t standardTimeframes[7] = {1, 5, 15, 30, 60, 240, 1440};

void repaintAll() {
    for (Win* w : winList) w->invalidate();
}

void closeBox() { inputBoxClose(); }

// Hands the box to the panels' commit after closing it, as Enter does.
void commitBox() {
    // Copied before closing, so the commit sees the box as it was while open. As nothing closes
    // the box afterwards, a commit may open another one.
    const InputBox box = inputBox;
    closeBox();
    if (inputBoxCommit) inputBoxCommit(box);
}

// Half-open: with lo 6 and hi 32, 6 is inside and 32 is not.
bool within(float v, float lo, float hi) { return lo <= v && v < hi; }

// The menu row under the point among n rows, -1 for none.
int rowAt(const RectF& r, int n, float x, float y) {
    for (int j = 0; j < n; ++j)
        if (inRect(menuRowRect(r.left, r.top, r.right, j), x, y)) return j;
    return -1;
}

// n goes into each button's geometry as well as the loop, so the leverage branch passes 5 even
// with fewer presets and checks the index afterwards.
int buttonAt(const RectF& r, int n, float x, float y) {
    for (int j = 0; j < n; ++j)
        if (inRect(menuButtonRect(r.left, r.top, r.right, j, n), x, y)) return j;
    return -1;
}

// Row count for the popups whose height depends on data. For kind 5, -1 means no panel or no
// market and 0 means no coin was found; popupDims gives both a height of 40, the same as for one
// row.
int rowsOf(const InputBox& b) {
    const Panel* p = panelOf(b.panelId);
    if (b.kind == 5) return p && p->market ? static_cast<int>(coinOnMarkets(*p).size()) : -1;
    if (b.kind == 9) return static_cast<int>(chartTimeframes(p ? p->clusterMinutes : 0).size());
    return 0;
}

// A new panel without a symbol next to the whole tree (an empty root takes it).
void addLadder(Win& w) {
    Panel* p = panelCreate("");
    if (!w.tree) w.tree = makeLayoutNode();
    LayoutNode* root = w.tree;
    if (!root->isSplit && root->ids.empty()) {
        root->ids = {p->id};
        root->active = 0;
    } else {
        int leaves = 0;
        countLeaves(root, leaves);
        LayoutNode* split = makeLayoutNode();
        LayoutNode* leaf = makeLayoutNode();
        leaf->ids = {p->id};
        leaf->parent = split;
        split->isSplit = 1;
        split->dir = 0;
        // The old tree keeps one share per leaf and the new ladder gets one: with 3 leaves the
        // ratio is 3 / 4, which leaves a quarter of the width for the ladder.
        split->ratio = static_cast<float>(leaves) / static_cast<float>(leaves + 1);
        split->a = root;
        split->b = leaf;
        // The old root must point up to the new split, or a walk through the parents from an old
        // leaf would end one level too low.
        root->parent = split;
        w.tree = split;
    }
    hoverPanelId = p->id;
    layoutDirty = true;
}

// Builds one grid cell and leaves its top node's parent unset: shares links it into a split, and
// in a 1 by 1 grid it is the root itself. With charts the cell is a split with the ladder in the
// upper 80% and the chart below.
LayoutNode* cell(bool charts) {
    LayoutNode* leaf = makeLayoutNode();
    if (!charts) {
        leaf->ids = {panelCreate("")->id};
        return leaf;
    }
    Panel* ladder = panelCreate("");
    // ladder is still used after this second panelCreate, so panels must keep their address when
    // another one is created.
    Panel* chart = panelCreate("");
    chart->kind = chartPanel;
    chart->chartTf = 5;
    // One number for both panels; the counter moves on, so the next pair gets a different one.
    ladder->link = chart->link = linkCounter++;
    LayoutNode* below = makeLayoutNode();
    leaf->ids = {ladder->id};
    below->ids = {chart->id};
    LayoutNode* pair = makeLayoutNode();
    pair->isSplit = 1;
    pair->dir = 1;
    pair->ratio = 0.8f;
    pair->a = leaf;
    pair->b = below;
    leaf->parent = below->parent = pair;
    return pair;
}

// n parts in equal shares along dir: part i takes 1/(n - i) of what is left.
template <class Make>
LayoutNode* shares(int n, std::uint8_t dir, Make make) {
    // Ends the recursion: a single part is returned as it is, without a split around it.
    if (n <= 1) return make();
    LayoutNode* split = makeLayoutNode();
    split->isSplit = 1;
    split->dir = dir;
    // For n = 3 the ratio is 1/3, then the rest is split at 1/2, so each part gets a third of the
    // whole.
    split->ratio = 1.0f / static_cast<float>(n);
    // make runs once per part and first parts come first, so panels are created from left to right
    // and from top to bottom.
    split->a = make();
    split->b = shares(n - 1, dir, make);
    split->a->parent = split->b->parent = split;
    return split;
}

}  // namespace

// The fixed heights follow the offsets popupClick tests: kind 4 is 66 high because its second row
// ends at 60, kind 10 is 236 high because its last switch ends at 228.
PopupDims popupDims(int kind, int sub, int rows) {
    switch (kind) {
        case 3: return {230, sub == 4 ? 76.0f : 46.0f};
        case 4: return {150, 66};
        case 5: return rows < 0 ? PopupDims{260, 40} : PopupDims{260, 28.0f * std::max(rows, 1) + 12};
        case 6:
            // Up to 16 columns keep the minimum width of 280; 17 columns need 288. The 40 added to
            // the height makes room for the chart switch under the cells.
            return {std::max(280.0f, 16.0f * gridPicker.cols + 16), 16.0f * gridPicker.rows + 40};
        case 7: return {210, 96};
        case 9: return {150, 28.0f * rows + 12};
        case 10: return {190, 236};
        case 11: return {230, 46};
        default: return {230, 76};
    }
}

RectF popupPlace(const PopupDims& d, const RectF& a, float winWidth, float winHeight) {
    RectF r;
    // Hangs from the anchor's left edge, but moves left where needed to keep 4 free at the
    // window's right edge.
    r.left = std::min(winWidth - d.width - 4, a.left);
    r.right = r.left + d.width;
    // A popup below may end exactly on the window's bottom edge, while one above needs a top
    // greater than 0. The last resort, 0, may cover the anchor.
    if (winHeight >= a.bottom + 2 + d.height)
        r.top = a.bottom + 2;
    else if (a.top - d.height - 2 > 0)
        r.top = a.top - d.height - 2;
    else
        r.top = 0;
    r.bottom = r.top + d.height;
    return r;
}

// Reads the shared inputBox, so the result only means something for the window that owns it;
// popupClick checks this first.
RectF popupSize(const Win& w) {
    float width = 1000, height = 800;
    if (w.target && w.clientRect.right > 0 && w.clientRect.bottom > 0) {
        width = w.clientRect.right;
        height = w.clientRect.bottom;
    }
    return popupPlace(popupDims(inputBox.kind, inputBox.sub, rowsOf(inputBox)), inputBox.anchorRect, width, height);
}

std::vector<std::int32_t> chartTimeframes(std::int32_t current) {
    std::vector<std::int32_t> out;
    // Callers without a panel pass 0, which adds nothing. A value such as 90 becomes row 0 and
    // moves the standard ones down by one.
    if (current >= 2 && std::find(std::begin(standardTimeframes), std::end(standardTimeframes), current) ==
                            std::end(standardTimeframes))
        out.push_back(current);
    out.insert(out.end(), std::begin(standardTimeframes), std::end(standardTimeframes));
    return out;
}

std::vector<std::string> coinOnMarkets(const Panel& panel) {
    std::vector<std::string> out;
    if (panel.key.empty()) return out;
    const SymbolInfo own = symbolByKey(panel.key);
    for (const Conn& c : conns) {
        // Connections that are off, or have a negative exchange number, are skipped before any
        // symbol lookup.
        if (!c.enabled || c.exch < 0) continue;
        const std::string key = stableQuoteSymbol(c.exch, own);
        if (key.empty()) continue;
        // The quote is read from the key that was found, as it can differ from the quote of the
        // panel's own symbol. Nothing removes duplicates, so equal keys from two connections give
        // two rows.
        const std::string quote = symbolByKey(key).quote;
        if (quote == "USDT" || quote == "USDC" || quote == "USD") out.push_back(key);
    }
    return out;
}

// Counts below 1 are taken as 1. The outer shares stacks the rows (dir 1) and the inner one sets
// the cells side by side (dir 0), so 2 by 3 calls cell six times, row by row.
LayoutNode* gridTree(int rows, int cols, bool charts) {
    rows = std::max(rows, 1);
    cols = std::max(cols, 1);
    return shares(rows, 1, [&] { return shares(cols, 0, [&] { return cell(charts); }); });
}

// Returns false only when no popup is open; a click that hits nothing inside the popup still
// returns true.
bool Win::popupClick(float x, float y) {
    if (inputBox.kind == 0) return false;
    // A box of another window, or of one no longer open, is dropped without acting on the click.
    // All windows are repainted, since the box was not this window's.
    if (inputBox.owner != this || !isOpenWindow(inputBox.owner)) {
        closeBox();
        repaintAll();
        return true;
    }
    // Must be computed before any closeBox, because it depends on the kind and anchor of the open
    // box.
    const RectF r = popupSize(*this);
    if (!inRect(r, x, y)) {
        closeBox();
        invalidate();
        return true;
    }
    // Most branches close the box before they act; the copy keeps kind, sub and panel readable
    // after that.
    const InputBox box = inputBox;
    // Null when the panel has gone since the popup opened; each branch that uses it checks for
    // that.
    Panel* p = panelOf(box.panelId);
    switch (box.kind) {
        case 4:
            if (!(r.left + 6 <= x && x < r.right - 6)) break;
            if (within(y, r.top + 6, r.top + 32)) {
                addLadder(*this);   // the popup stays for more ladders
            } else if (within(y, r.top + 34, r.top + 60)) {
                // Sub 1 makes the picker build a new tab instead of a new window, and the same
                // anchor keeps it in the menu's place.
                inputBoxOpen(6, this, box.panelId, box.anchorRect, L"", 1);
            }
            break;
        case 5: {
            const std::vector<std::string> keys = p && p->market ? coinOnMarkets(*p) : std::vector<std::string>{};
            const int j = rowAt(r, static_cast<int>(keys.size()), x, y);
            // Closes even when the point lies between rows, so a miss ends the menu without a
            // change.
            closeBox();
            if (!p || j < 0) break;
            const std::string& key = keys[static_cast<std::size_t>(j)];
            if (!panelMenuHooks.panelLeaveOk || panelMenuHooks.panelLeaveOk(*p, key)) {
                panelSetSymbol(*p, key);
                layoutDirty = true;
            }
            break;
        }
        case 6: {
            // The chart switch is tested before the cells and leaves the picker open, so a grid
            // can be chosen right after it.
            if (within(x, r.right - 92, r.right - 6) && within(y, r.bottom - 30, r.bottom - 6)) {
                settings::values.gridch = !settings::values.gridch;
                settingsSave();
                break;
            }
            int row = -1, col = -1;
            if (!gridPickAt(r.left, r.top, x, y, row, col)) break;
            closeBox();
            if (box.sub == 1) {
                // row and col count from 0: a click on row 1, column 2 builds 2 rows of 3 cells.
                tabs.push_back(gridTree(row + 1, col + 1, settings::values.gridch));
                switchTab(static_cast<int>(tabs.size()) - 1);
                layoutDirty = true;
                break;
            }
            Win* fresh = panelMenuHooks.newTradingWin ? panelMenuHooks.newTradingWin() : nullptr;
            // Without a hook fresh is null, and that case ends here too, with the picker already
            // closed.
            if (!isOpenWindow(fresh)) break;
            std::vector<std::int32_t> ids;
            // The new window comes with a tree of its own. Its ids live in the nodes, so they are
            // collected and reported as closed before the tree is freed and replaced.
            collectPanelIds(fresh->tree, ids);
            for (std::int32_t id : ids)
                if (panelCloseHook) panelCloseHook(id);
            freeLayout(fresh->tree);
            fresh->tree = gridTree(row + 1, col + 1, settings::values.gridch);
            layoutDirty = true;
            break;
        }
        case 7: {
            const int j = rowAt(r, 3, x, y);
            closeBox();
            if (j < 0 || !tree) break;
            // Copied first, so both passes work from the same placed size, whatever the first one
            // does to the tree.
            const RectF placed = tree->rect;
            // Row 0 evens the widths, row 1 the heights and row 2 both; the column reset follows
            // for all three.
            if (j == 0 || j == 2) equaliseLadders(tree, placed.right - placed.left, Axis::Widths);
            if (j == 1 || j == 2) equaliseLadders(tree, placed.bottom - placed.top, Axis::Heights);
            resetLadderColumns(tree);
            layoutDirty = true;
            break;
        }
        case 9: {
            const std::vector<std::int32_t> tf = chartTimeframes(p ? p->clusterMinutes : 0);
            const int j = rowAt(r, static_cast<int>(tf.size()), x, y);
            closeBox();
            if (!p || j < 0) break;
            const std::int32_t v = tf[static_cast<std::size_t>(j)];
            if (v == p->clusterMinutes) break;
            // Set before clusterTrim runs, since the hook is given only the panel and reads the
            // new size from it.
            p->clusterMinutes = v;
            if (panelMenuHooks.clusterTrim) panelMenuHooks.clusterTrim(*p);
            layoutDirty = true;
            // The choice is remembered per symbol, so a panel without one has no key to store it
            // under.
            if (!p->key.empty()) {
                clusterMinutes[p->key] = v;
                clustersSave();
            }
            break;
        }
        case 10: {
            closeBox();
            if (!p) break;
            // The six rows take up the first 6 + 6 * 28 = 174, which is where the first of the two
            // switches begins.
            const int j = rowAt(r, 6, x, y);
            if (j >= 0) {
                layoutDirty = true;
                p->chartTf = chartMenuTimeframes[j];
                if (!p->key.empty()) {
                    chartMinutes[p->key] = p->chartTf;
                    chartMinutesSave();
                }
            }
            if (r.left + 6 <= x && x < r.right - 6) {
                if (within(y, r.top + 174, r.top + 200)) {
                    settings::values.chfills = !settings::values.chfills;
                    settingsSave();
                } else if (within(y, r.top + 202, r.top + 228)) {
                    settings::values.volprof = !settings::values.volprof;
                    settingsSave();
                }
            }
            break;
        }
        default: {
            if (within(x, r.right - 64, r.right - 8) && within(y, r.top + 8, r.top + 34)) {
                commitBox();
                break;
            }
            if (box.kind == 2) {
                std::vector<std::int32_t> presets =
                    p && panelMenuHooks.leveragePresets ? panelMenuHooks.leveragePresets(*p) : std::vector<std::int32_t>{};
                // There are five button places: further presets are cut off, and a click on a
                // place without a preset does nothing.
                if (presets.size() > 5) presets.resize(5);
                const int j = buttonAt(r, 5, x, y);
                if (j >= 0 && static_cast<std::size_t>(j) < presets.size()) {
                    // Written into the shared box because commitBox reads it from there; the
                    // button thus acts like typing the number and confirming it.
                    inputBox.text = std::to_wstring(presets[static_cast<std::size_t>(j)]);
                    commitBox();
                }
            } else if (box.kind == 3 && box.sub == 4) {
                if (buttonAt(r, 1, x, y) != 0) break;
                closeBox();
                if (!p || !p->market || p->retro) break;
                if (panelMenuHooks.minAutoVolume) panelMenuHooks.minAutoVolume(*p);
                p->volumeIndex = 4;
                layoutDirty = true;
            } else if (box.kind == 1) {
                const int j = buttonAt(r, 4, x, y);
                if (j >= 0) {
                    inputBox.text = std::to_wstring(stepButtons[j]);
                    commitBox();
                }
            }
            break;
        }
    }
    // Reached from every branch, so the window is repainted even after a miss.
    invalidate();
    return true;
}
