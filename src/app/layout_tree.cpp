#include "app/layout_tree.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "accounts/conns.h"
#include "ladder/chart_view.h"
#include "ladder/panel.h"
#include "settings/settings_values.h"

namespace {

constexpr std::uint64_t fnvPrime = 0x100000001B3ull;

void mixDouble(std::uint64_t& h, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    h = (h ^ bits) * fnvPrime;
}

bool inside(const RectF& r, float x, float y) { return r.left <= x && x < r.right && r.top <= y && y < r.bottom; }

// The shown index of a leaf: active clamped into its ids (-1 for none).
int shownIndex(const LayoutNode& leaf) {
    const int n = static_cast<int>(leaf.ids.size());
    if (n == 0) return -1;
    return std::clamp(leaf.active, 0, n - 1);
}

}  // namespace

float splitGap() { return std::clamp(settings::values.split, 1.0f, 8.0f); }

void LayoutNode::place(const RectF& r) { place(r, splitGap()); }

void LayoutNode::place(const RectF& r, float gap) {
    rect = r;
    if (!isSplit || !a || !b) return;
    RectF ra = r, rb = r;
    if (dir == 0) {
        const float cut = r.left + (r.right - r.left) * ratio;
        ra.right = cut - gap / 2;
        rb.left = cut + gap / 2;
    } else {
        const float cut = r.top + (r.bottom - r.top) * ratio;
        ra.bottom = cut - gap / 2;
        rb.top = cut + gap / 2;
    }
    a->place(ra, gap);
    b->place(rb, gap);
}

LayoutNode* leafAt(LayoutNode* node, float x, float y) {
    if (!node) return nullptr;
    if (node->isSplit) {
        if (LayoutNode* l = leafAt(node->a, x, y)) return l;
        return leafAt(node->b, x, y);
    }
    return inside(node->rect, x, y) ? node : nullptr;
}

LayoutNode* splitterAt(LayoutNode* node, float x, float y) {
    if (!node || !node->isSplit || !node->a || !node->b) return nullptr;
    const RectF& r = node->rect;
    const RectF& ra = node->a->rect;
    const RectF& rb = node->b->rect;
    const bool on = node->dir == 0
                        ? (ra.right - splitterGrab <= x && x <= rb.left + splitterGrab && r.top <= y && y < r.bottom)
                        : (ra.bottom - splitterGrab <= y && y <= rb.top + splitterGrab && r.left <= x && x < r.right);
    if (on) return node;
    if (LayoutNode* s = splitterAt(node->a, x, y)) return s;
    return splitterAt(node->b, x, y);
}

RectF tabRect(const LayoutNode& leaf, int n) {
    const float width = leaf.rect.right - leaf.rect.left;
    const std::size_t count = leaf.ids.size();
    float w;
    if (count >= 2)
        w = std::min(width / static_cast<float>(count), maxTabWidth);
    else if (count == 1)
        w = width;
    else
        w = std::min(width, maxTabWidth);
    const float left = leaf.rect.left + static_cast<float>(n) * w;
    return {left, leaf.rect.top, left + w, leaf.rect.top + tabStripHeight};
}

PaneRects paneRect(const LayoutNode& leaf) {
    float axis = 62;
    if (!leaf.isSplit)
        if (const Panel* p = activePanel(&leaf))
            if (p->chartScaleWidth > 0) axis = p->chartScaleWidth;
    const ChartPane pane = chartPane(leaf.rect, axis, ToolBar::Closed);
    PaneRects out;
    out.r[0] = pane.pane;
    out.r[1] = pane.plot;
    out.r[2] = pane.priceAxis;
    out.r[3] = pane.timeAxis;
    for (int i = 4; i < 10; ++i) out.r[i] = pane.timeframes[i - 4];
    return out;
}

int LayoutNode::dockZone(float x, float y) const {
    const float cx = (rect.left + rect.right) / 2, cy = (rect.top + rect.bottom) / 2;
    const float tx[5] = {cx, cx - dockTargetStep, cx + dockTargetStep, cx, cx};
    const float ty[5] = {cy, cy, cy, cy - dockTargetStep, cy + dockTargetStep};
    for (int i = 0; i < 5; ++i) {
        if (std::fabs(x - tx[i]) <= dockTargetRadius && std::fabs(y - ty[i]) <= dockTargetRadius)
            return ids.empty() ? 1 : i + 1;
    }
    return 0;
}

void collectPanelIds(const LayoutNode* node, std::vector<std::int32_t>& out) {
    if (!node) return;
    if (node->isSplit) {
        collectPanelIds(node->a, out);
        collectPanelIds(node->b, out);
        return;
    }
    for (std::int32_t id : node->ids)
        if (panelOf(id)) out.push_back(id);
}

void countLeaves(const LayoutNode* node, int& count) {
    if (!node) return;
    if (node->isSplit) {
        countLeaves(node->a, count);
        countLeaves(node->b, count);
        return;
    }
    ++count;
}

namespace {
void countLast(const LayoutNode* node, std::pair<int, std::int32_t>& acc) {
    if (!node) return;
    if (node->isSplit) {
        countLast(node->a, acc);
        countLast(node->b, acc);
        return;
    }
    for (std::int32_t id : node->ids) {
        if (!panelOf(id)) continue;
        ++acc.first;
        acc.second = id;
    }
}

int keyCount(const LayoutNode* node, const std::string& key, bool firstOnly) {
    if (!node) return 0;
    if (node->isSplit) {
        const int n = keyCount(node->a, key, firstOnly);
        if (firstOnly && n) return n;
        return n + keyCount(node->b, key, firstOnly);
    }
    int n = 0;
    for (std::int32_t id : node->ids) {
        const Panel* p = panelOf(id);
        if (p && p->key == key) {
            ++n;
            if (firstOnly) return n;
        }
    }
    return n;
}
}  // namespace

std::pair<int, std::int32_t> panelCountLast(const LayoutNode* node) {
    std::pair<int, std::int32_t> acc{0, 0};
    countLast(node, acc);
    return acc;
}

LayoutNode* findPanelLeaf(LayoutNode* node, std::int32_t id) {
    if (!node) return nullptr;
    if (node->isSplit) {
        LayoutNode* inB = findPanelLeaf(node->b, id);   // the last leaf holding it wins
        return inB ? inB : findPanelLeaf(node->a, id);
    }
    return std::find(node->ids.begin(), node->ids.end(), id) != node->ids.end() ? node : nullptr;
}

bool treeHasKey(const LayoutNode* node, const std::string& key) { return keyCount(node, key, true) > 0; }

int keyPanelCount(const LayoutNode* node, const std::string& key) { return keyCount(node, key, false); }

bool layoutHasNoPanels(const LayoutNode* node) {
    if (!node) return true;
    if (node->isSplit) return layoutHasNoPanels(node->a) && layoutHasNoPanels(node->b);
    return node->ids.empty();
}

bool leafShowsPanel(const LayoutNode* node, std::int32_t id) {
    if (!node) return false;
    if (node->isSplit) return leafShowsPanel(node->a, id) || leafShowsPanel(node->b, id);
    const Panel* p = activePanel(node);
    return p && p->id == id;
}

Panel* activePanel(const LayoutNode* leaf) {
    if (!leaf || leaf->isSplit) return nullptr;
    const int i = shownIndex(*leaf);
    return i < 0 ? nullptr : panelOf(leaf->ids[static_cast<std::size_t>(i)]);
}

void layoutHash(const LayoutNode* node, std::uint64_t& h) {
    if (!node) return;
    if (node->isSplit) {
        layoutHash(node->a, h);
        layoutHash(node->b, h);
        return;
    }
    mixDouble(h, node->rect.left);
    mixDouble(h, node->rect.top);
    mixDouble(h, node->rect.right);
    mixDouble(h, node->rect.bottom);
    for (std::int32_t id : node->ids) mixDouble(h, id);
}

LayoutNode* Win::shownTree() {
    if (expandedPanel == 0 || !panelOf(expandedPanel) || !findPanelLeaf(tree, expandedPanel)) {
        expandedPanel = 0;
        return tree;
    }
    if (expandedTree && !expandedTree->isSplit && expandedTree->ids.size() == 1 &&
        expandedTree->ids[0] == expandedPanel)
        return expandedTree;
    freeLayout(expandedTree);
    expandedTree = makeLayoutNode();
    expandedTree->ids = {expandedPanel};
    return expandedTree;
}

void Win::removePanel(std::int32_t id) {
    LayoutNode* leaf = findPanelLeaf(tree, id);
    if (!leaf) return;
    leaf->ids.erase(std::find(leaf->ids.begin(), leaf->ids.end(), id));
    const int n = static_cast<int>(leaf->ids.size());
    leaf->active = std::max(0, std::min(leaf->active, n - 1));
    if (n > 0 || !leaf->parent) return;
    LayoutNode* parent = leaf->parent;
    LayoutNode* sibling = parent->a == leaf ? parent->b : parent->a;
    LayoutNode* grand = parent->parent;
    sibling->parent = grand;
    if (grand) {
        (grand->a == parent ? grand->a : grand->b) = sibling;
    } else {
        tree = sibling;
    }
    parent->a = parent->b = nullptr;   // the sibling lives on
    freeLayout(parent);
    freeLayout(leaf);
}

std::vector<ConnChip> connChips(float left, float top, float right) {
    std::vector<ConnChip> chips;
    float x = left + 110, y = top + 50;
    for (const Conn& c : conns) {
        if (!c.enabled) continue;
        if (right - 202 < x + 50) {
            x = left + 110;
            y += chipRowStep;
        }
        chips.push_back({{x, y, x + chipWidth, y + chipHeight}, c.exch});
        x += chipStep;
    }
    return chips;
}

float listFilterHeight(const LayoutNode& leaf) {
    float bottom = leaf.rect.top + 80;
    for (const ConnChip& c : connChips(leaf.rect.left, leaf.rect.top, leaf.rect.right))
        bottom = std::max(bottom, c.rect.bottom + 4);
    return bottom - (leaf.rect.top + 46);
}
