#include "app/layout_tree.h"

#include <gtest/gtest.h>

#include "accounts/conns.h"
#include "app/win_os_fake.h"
#include "ladder/panel.h"

namespace {

LayoutNode* leaf(std::vector<std::int32_t> ids, LayoutNode* parent = nullptr) {
    LayoutNode* n = makeLayoutNode();
    n->ids = std::move(ids);
    n->parent = parent;
    return n;
}

LayoutNode* split(std::uint8_t dir, float ratio, LayoutNode* a, LayoutNode* b) {
    LayoutNode* n = makeLayoutNode();
    n->isSplit = 1;
    n->dir = dir;
    n->ratio = ratio;
    n->a = a;
    n->b = b;
    a->parent = b->parent = n;
    return n;
}

bool same(const RectF& r, float l, float t, float rr, float b) {
    return r.left == l && r.top == t && r.right == rr && r.bottom == b;
}

TEST(LayoutTree, PlaceHitTestsAndSplitters) {
    LayoutNode* root = split(0, 0.5f, leaf({1}), split(1, 0.5f, leaf({2}), leaf({3})));
    root->place({0, 0, 100, 200}, 2);
    EXPECT_TRUE(same(root->a->rect, 0, 0, 49, 200));
    EXPECT_TRUE(same(root->b->rect, 51, 0, 100, 200));
    EXPECT_TRUE(same(root->b->a->rect, 51, 0, 100, 99));
    EXPECT_TRUE(same(root->b->b->rect, 51, 101, 100, 200));
    EXPECT_EQ(leafAt(root, 48.9f, 10), root->a);
    EXPECT_EQ(leafAt(root, 49, 10), nullptr);        // in the gap
    EXPECT_EQ(leafAt(root, 51, 10), root->b->a);
    EXPECT_EQ(leafAt(root, 60, 99), nullptr);
    EXPECT_EQ(leafAt(root, 60, 101), root->b->b);
    EXPECT_EQ(leafAt(root, 100, 10), nullptr);       // the right edge is outside
    EXPECT_EQ(splitterAt(root, 46, 150), root);
    EXPECT_EQ(splitterAt(root, 54, 150), root);
    EXPECT_EQ(splitterAt(root, 55, 150), nullptr);
    EXPECT_EQ(splitterAt(root, 70, 100), root->b);
    freeLayout(root);
}

TEST(LayoutTree, TabRectsAndDockZones) {
    struct Case {
        float width;
        std::vector<std::int32_t> ids;
        float tabWidth;
    };
    const Case cases[] = {{600, {1}, 600}, {600, {1, 2, 3, 4}, 150}, {1200, {1, 2, 3, 4}, 220}, {600, {}, 220},
                          {100, {}, 100}};
    for (const auto& c : cases) {
        LayoutNode* l = leaf(c.ids);
        l->place({10, 20, 10 + c.width, 300}, 2);
        const RectF r = tabRect(*l, 1);
        EXPECT_TRUE(same(r, 10 + c.tabWidth, 20, 10 + 2 * c.tabWidth, 42)) << c.width << " " << c.ids.size();
        freeLayout(l);
    }
    LayoutNode* l = leaf({5});
    l->place({0, 0, 200, 200}, 2);
    EXPECT_EQ(l->dockZone(100, 100), 1);
    EXPECT_EQ(l->dockZone(68, 100), 2);
    EXPECT_EQ(l->dockZone(132 + 15, 100), 3);
    EXPECT_EQ(l->dockZone(100, 68), 4);
    EXPECT_EQ(l->dockZone(100, 132), 5);
    EXPECT_EQ(l->dockZone(100, 116.5f), 0);
    l->ids.clear();
    for (float x : {100.0f, 68.0f, 132.0f}) EXPECT_EQ(l->dockZone(x, 100), 1);
    freeLayout(l);
}

TEST(LayoutTree, WalkersSkipIdsWithoutPanels) {
    ShellState shell;
    Panel* a = panelCreate("BNF:BTCUSDT");
    Panel* b = panelCreate("");
    Panel* c = panelCreate("BNF:BTCUSDT");
    LayoutNode* root = split(0, 0.5f, leaf({a->id, 77}), leaf({b->id, c->id}));
    root->b->active = 9;   // readers clamp it
    std::vector<std::int32_t> ids;
    collectPanelIds(root, ids);
    EXPECT_EQ(ids, (std::vector<std::int32_t>{a->id, b->id, c->id}));
    int leaves = 0;
    countLeaves(root, leaves);
    EXPECT_EQ(leaves, 2);
    EXPECT_EQ(panelCountLast(root), std::make_pair(3, c->id));
    EXPECT_EQ(keyPanelCount(root, "BNF:BTCUSDT"), 2);
    EXPECT_TRUE(treeHasKey(root, "BNF:BTCUSDT"));
    EXPECT_FALSE(treeHasKey(root, "BNF:ETHUSDT"));
    EXPECT_EQ(activePanel(root->b), c);
    EXPECT_EQ(activePanel(root), nullptr);
    EXPECT_TRUE(leafShowsPanel(root, c->id));
    EXPECT_FALSE(leafShowsPanel(root, b->id));
    EXPECT_EQ(findPanelLeaf(root, 77), root->a);
    EXPECT_FALSE(layoutHasNoPanels(root));
    root->a->active = 1;
    EXPECT_EQ(activePanel(root->a), nullptr);   // id 77 has no panel: an empty slot
    EXPECT_EQ(panelRegistry.size(), 3u);              // and the look-up made none
    freeLayout(root);
}

TEST(LayoutTree, LayoutHashFollowsGeometryAndIdsNotActive) {
    LayoutNode* t = split(0, 0.5f, leaf({1, 2}), leaf({3}));
    t->place({0, 0, 100, 100}, 2);
    std::uint64_t h1 = 1, h2 = 1, h3 = 1, h4 = 1;
    layoutHash(t, h1);
    t->a->active = 1;
    layoutHash(t, h2);
    EXPECT_EQ(h1, h2);
    t->ratio = 0.6f;
    t->place({0, 0, 100, 100}, 2);
    layoutHash(t, h3);
    EXPECT_NE(h1, h3);
    t->b->ids = {4};
    layoutHash(t, h4);
    EXPECT_NE(h3, h4);
    freeLayout(t);
}

TEST(LayoutTree, RemovePanelCollapsesTheEmptiedLeaf) {
    ShellState shell;
    Win w;
    w.tree = split(0, 0.5f, leaf({1, 2}), leaf({3}));
    w.tree->a->active = 1;
    w.removePanel(2);
    EXPECT_EQ(w.tree->a->ids, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(w.tree->a->active, 0);
    LayoutNode* survivor = w.tree->a;
    w.removePanel(3);   // the sibling becomes the root
    EXPECT_EQ(w.tree, survivor);
    EXPECT_EQ(w.tree->parent, nullptr);
    w.removePanel(1);   // an empty root leaf stays
    EXPECT_EQ(w.tree, survivor);
    EXPECT_TRUE(w.tree->ids.empty());
    w.removePanel(42);  // not there: nothing

    // In a deeper tree the sibling takes the parent's place under the grandparent.
    freeLayout(w.tree);
    w.tree = split(1, 0.5f, leaf({1}), split(0, 0.5f, leaf({2}), leaf({3})));
    LayoutNode* three = w.tree->b->b;
    w.removePanel(2);
    EXPECT_EQ(w.tree->b, three);
    EXPECT_EQ(three->parent, w.tree);
}

TEST(LayoutTree, ExpandedPanelStopsWhenItLeavesTheTree) {
    ShellState shell;
    Panel* p = panelCreate("");
    Panel* q = panelCreate("");
    Win w;
    w.tree = split(0, 0.5f, leaf({p->id}), leaf({q->id}));
    w.tabs = {nullptr, leaf({})};
    w.expandedPanel = p->id;
    LayoutNode* shown = w.shownTree();
    ASSERT_NE(shown, w.tree);
    EXPECT_EQ(shown->ids, (std::vector<std::int32_t>{p->id}));
    EXPECT_EQ(w.shownTree(), shown);   // kept while it fits
    // Moved to another tab: the window shows its tree again.
    w.removePanel(p->id);
    w.tabs[1]->ids.push_back(p->id);
    EXPECT_EQ(w.shownTree(), w.tree);
    EXPECT_EQ(w.expandedPanel, 0);
}

TEST(LayoutTree, PaneRectsOfAChart) {
    ShellState shell;
    Panel* p = panelCreate("");
    LayoutNode* l = leaf({p->id});
    l->place({0, 0, 500, 300}, 2);
    PaneRects r = paneRect(*l);
    EXPECT_TRUE(same(r.r[1], 0, 26, 438, 286));
    p->chartScaleWidth = 80;
    r = paneRect(*l);
    EXPECT_TRUE(same(r.r[2], 420, 22, 500, 286));
    EXPECT_TRUE(same(r.r[9], 354, 25, 384, 41));   // the last timeframe button, at the plot's top right
    freeLayout(l);
}

}  // namespace

// The filter bar's chips: switched-on connections only, in list order; a chip
// that would reach right - 202 starts a new row; the bar grows by the rows.
TEST(LayoutTree, ConnectionChipsWrapAndSetTheFilterHeight) {
    const std::vector<Conn> saved = conns;
    struct Case {
        int conns;          // switched on; each followed by one switched off
        float right;        // leaf right, the leaf starting at 0
        int rows;
        float height;
    };
    const Case cases[] = {
        {0, 600, 0, 34},
        {1, 600, 1, 34},
        {4, 518, 1, 34},    // the fourth chip at 266: 518 - 202 = 316 is not below 316
        {4, 517, 2, 64},    // 315 < 316: the fourth starts a new row
        {7, 414, 4, 124},   // two chips a row
    };
    for (const Case& c : cases) {
        conns.clear();
        for (int i = 0; i < c.conns; ++i) {
            Conn on, off;
            on.exch = static_cast<Exch>(i);
            on.enabled = true;
            off.exch = 25;
            conns.push_back(on);
            conns.push_back(off);
        }
        const std::vector<ConnChip> chips = connChips(0, 100, c.right);
        ASSERT_EQ(chips.size(), static_cast<std::size_t>(c.conns)) << c.right;
        float lastTop = 0;
        int rows = 0;
        for (int i = 0; i < c.conns; ++i) {
            const ConnChip& k = chips[static_cast<std::size_t>(i)];
            EXPECT_EQ(k.market, i);
            EXPECT_EQ(k.rect.right - k.rect.left, 48);
            EXPECT_EQ(k.rect.bottom - k.rect.top, 26);
            if (i == 0 || k.rect.top != lastTop) {
                ++rows;
                EXPECT_EQ(k.rect.left, 110) << c.right << " chip " << i;
                EXPECT_EQ(k.rect.top, 150 + 30 * (rows - 1));
            } else {
                EXPECT_EQ(k.rect.left, chips[static_cast<std::size_t>(i) - 1].rect.left + 52);
            }
            lastTop = k.rect.top;
        }
        EXPECT_EQ(rows, c.rows) << c.right;
        LayoutNode* l = leaf({});
        l->rect = {0, 100, c.right, 400};
        EXPECT_EQ(listFilterHeight(*l), c.height) << c.right;
        freeLayout(l);
    }
    conns = saved;
}
