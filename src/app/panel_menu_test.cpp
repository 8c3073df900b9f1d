/*
 * Checks popup placement, the timeframe list and what clicks do, mostly by sending points to
 * Win::popupClick. The fixture opens a box under a fixed anchor, and the tests add offsets to the
 * rectangle popupSize returns, so they depend on the row heights and margins used there. Panels,
 * settings, hooks and layoutDirty are global: a test that sets a hook clears it again, because the
 * lambdas capture its local variables.
 */
#include "app/panel_menu.h"

#include <gtest/gtest.h>

#include <map>

#include "app/layout_file.h"
#include "app/layout_tools.h"
#include "app/layout_tree.h"
#include "app/pointer_os_fake.h"
#include "ladder/panel.h"
#include "settings/settings_values.h"
#include "ui/shared_geometry.h"

namespace {

struct MenuTest : ::testing::Test {
    PointerShell s;
    Win* w = nullptr;
    void SetUp() override {
        settings::values.split = 2;
        w = s.trading({0, 0, 1000, 800});
        inputBox = InputBox{};
    }
    void TearDown() override {
        inputBox = InputBox{};
        // The commit set by a test captures a local by reference, so it must not outlive that
        // test.
        inputBoxCommit = nullptr;
    }
    // Opens a popup of the kind under an anchor at the window's top left.
    RectF open(int kind, int sub, std::int32_t panel = 0) {
        // The anchor ends at 30, so a popup that fits below it starts at left 10 and top 32.
        inputBoxOpen(kind, w, panel, {10, 10, 60, 30}, L"", sub);
        return popupSize(*w);
    }
    int leaves(const LayoutNode* t) {
        int n = 0;
        countLeaves(t, n);
        return n;
    }
};

TEST(PopupPlace, BelowAboveOrAtTheTop) {
    struct Case {
        const char* name;
        RectF anchor;
        float height;
        float top;
    };
    const PopupDims d{230, 76};
    // Below needs the anchor's bottom + 2 + 76. From 560 that is 638, too much for 600, so the box
    // goes above at 540 - 76 - 2 = 462. From a top of 60 that would be -18, hence 0. From 522 it
    // is exactly 600, which still fits.
    const Case cases[] = {
        {"room below", {100, 100, 200, 120}, 600, 122},
        {"near the bottom: above", {100, 540, 200, 560}, 600, 462},
        {"no room either way: the top edge", {100, 60, 200, 560}, 600, 0},
        {"exactly fits below", {100, 100, 200, 522}, 600, 524},
    };
    for (const auto& c : cases) {
        const RectF r = popupPlace(d, c.anchor, 1000, c.height);
        EXPECT_FLOAT_EQ(r.top, c.top) << c.name;
        EXPECT_FLOAT_EQ(r.bottom - r.top, 76) << c.name;
    }
    // The anchor's left is 900, but 1000 - 230 - 4 = 766 is the furthest right the box may start.
    EXPECT_FLOAT_EQ(popupPlace(d, {900, 0, 990, 20}, 1000, 600).left, 766);   // kept inside on the right
}

// 5 is a standard value and 1 is also below the limit of 2, so neither adds a row; 90 is the case
// that does.
TEST(ChartTimeframes, TheCurrentOddValueComesFirst) {
    const std::vector<std::int32_t> standard{1, 5, 15, 30, 60, 240, 1440};
    EXPECT_EQ(chartTimeframes(5), standard);
    EXPECT_EQ(chartTimeframes(1), standard);
    std::vector<std::int32_t> odd = standard;
    odd.insert(odd.begin(), 90);
    EXPECT_EQ(chartTimeframes(90), odd);
}

// The root has two children but three leaves at different depths, so a ratio of 3 / 4 shows that
// leaves are counted and not the root's children.
TEST_F(MenuTest, NewLadderBesideAThreeLeafTree) {
    const std::int32_t a = panelCreate("")->id, b = panelCreate("")->id, c = panelCreate("")->id;
    LayoutNode* t = w->tree;
    t->ids = {a};
    LayoutNode* l1 = makeLayoutNode();
    LayoutNode* l2 = makeLayoutNode();
    LayoutNode* l3 = makeLayoutNode();
    l1->ids = {a};
    l2->ids = {b};
    l3->ids = {c};
    LayoutNode* inner = makeLayoutNode();
    inner->isSplit = 1;
    inner->a = l2;
    inner->b = l3;
    l2->parent = l3->parent = inner;
    // t began as a leaf holding a; its ids are cleared because l1 now holds that panel and t
    // becomes a split.
    t->ids.clear();
    t->isSplit = 1;
    t->a = l1;
    t->b = inner;
    l1->parent = inner->parent = t;

    const RectF r = open(4, 0);
    // 10 below the top lies in the first row, which runs from 6 to 32.
    EXPECT_TRUE(w->popupClick(r.left + 20, r.top + 10));
    // Must stop the test on failure, as the lines below read the children of the new root.
    ASSERT_NE(w->tree, t);
    EXPECT_FLOAT_EQ(w->tree->ratio, 0.75f);
    EXPECT_EQ(w->tree->a, t);
    EXPECT_EQ(t->parent, w->tree);
    EXPECT_EQ(hoverPanelId, w->tree->b->ids.at(0));
    EXPECT_EQ(inputBox.kind, 4);   // stays open for more
    EXPECT_TRUE(layoutDirty);

    // An empty root simply takes the panel; the second row opens the grid.
    ShellState::reset();
    w = s.trading({0, 0, 1000, 800});
    const RectF r2 = open(4, 0);
    w->popupClick(r2.left + 20, r2.top + 10);
    EXPECT_FALSE(w->tree->isSplit);
    EXPECT_EQ(w->tree->ids.size(), 1u);
    // 40 falls in the second row, 34 to 60. The rectangle is still valid because the first click
    // left the box open.
    w->popupClick(r2.left + 20, r2.top + 40);
    EXPECT_EQ(inputBox.kind, 6);
    EXPECT_EQ(inputBox.sub, 1);
    // Adding a ladder set this global to the new panel's id; it is cleared for the tests that
    // follow.
    hoverPanelId = 0;
}

TEST_F(MenuTest, GridCellBuildsRowsOfPanelsInANewTab) {
    settings::values.gridch = false;
    const RectF r = open(6, 1);
    // Row 1, column 2: the cell's centre.
    EXPECT_TRUE(w->popupClick(r.left + 8 + 2 * 16 + 6, r.top + 8 + 16 + 6));
    EXPECT_EQ(inputBox.kind, 0);
    EXPECT_EQ(w->tabs.size(), 2u);
    EXPECT_EQ(w->activeTab, 1);
    // Indexes 1 and 2 mean 2 rows of 3 columns, so six leaves.
    EXPECT_EQ(leaves(w->tree), 6);
    std::vector<std::int32_t> ids;
    collectPanelIds(w->tree, ids);
    EXPECT_EQ(ids.size(), 6u);
    // Equal shares: each of the 3 columns a third of the width.
    w->tree->place({0, 0, 900, 600}, 0);
    // The root splits the rows, so its first child is the upper row, and that row's first child is
    // the left cell: 900 / 3 = 300 wide and 600 / 2 = 300 high.
    LayoutNode* firstRow = w->tree->a;
    EXPECT_FLOAT_EQ(firstRow->a->rect.right - firstRow->a->rect.left, 300);
    EXPECT_FLOAT_EQ(w->tree->a->rect.bottom, 300);

    settings::values.gridch = true;
    const RectF r2 = open(6, 1);
    w->popupClick(r2.left + 8 + 2 * 16 + 6, r2.top + 8 + 16 + 6);
    std::vector<std::int32_t> pairs;
    collectPanelIds(w->tree, pairs);
    // Six cells with a ladder and a chart each.
    EXPECT_EQ(pairs.size(), 12u);
    int charts = 0;
    for (std::int32_t id : pairs) charts += panelOf(id)->kind == chartPanel ? 1 : 0;
    EXPECT_EQ(charts, 6);
    const LayoutNode* pair = w->tree->a->a;
    ASSERT_TRUE(pair->isSplit);
    EXPECT_FLOAT_EQ(pair->ratio, 0.8f);
    EXPECT_EQ(panelOf(pair->a->ids[0])->link, panelOf(pair->b->ids[0])->link);
    EXPECT_EQ(panelOf(pair->b->ids[0])->chartTf, 5);
    // Each ladder and its chart share a link group of their own.
    std::map<std::int32_t, int> groups;
    for (std::int32_t id : pairs) {
        const Panel* q = panelOf(id);
        EXPECT_NE(q->link, 0);
        ++groups[q->link];
    }
    EXPECT_EQ(groups.size(), 6u);
    // Six groups of exactly two rule out a number shared between neighbouring cells.
    for (const auto& [link, members] : groups) EXPECT_EQ(members, 2) << link;
    settings::values.gridch = false;
}

TEST_F(MenuTest, GridForANewWindowReplacesItsPanel) {
    Win* fresh = nullptr;
    // Plays the opener: the window arrives with one panel, which the grid has to replace.
    panelMenuHooks.newTradingWin = [&] {
        fresh = s.trading({100, 100, 600, 875});
        fresh->tree->ids = {panelCreate("")->id};
        return fresh;
    };
    std::vector<std::int32_t> followed;
    panelCloseHook = [&](std::int32_t id) { followed.push_back(id); };
    // Sub 0 takes the path that asks for a new window; sub 1 would add a tab to this one.
    const RectF r = open(6, 0);
    // The first cell, so the grid is 1 by 1 and the new tree holds a single panel.
    w->popupClick(r.left + 8 + 6, r.top + 8 + 6);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(followed.size(), 1u);
    std::vector<std::int32_t> ids;
    collectPanelIds(fresh->tree, ids);
    EXPECT_EQ(ids.size(), 1u);
    // The count is 1 before and after, so only the different id proves that the panel was
    // replaced.
    EXPECT_NE(ids[0], followed[0]);
    panelMenuHooks.newTradingWin = nullptr;
    panelCloseHook = nullptr;
    // Without an opener nothing is built and nothing breaks.
    const RectF r2 = open(6, 0);
    EXPECT_TRUE(w->popupClick(r2.left + 8 + 6, r2.top + 8 + 6));
}

// Two ladders share a split on the left and a chart stands on the right, so evening the widths has
// to work through a nested split.
TEST_F(MenuTest, LineUpRowLinesTheLaddersAcross) {
    Panel* l1 = panelCreate("");
    Panel* l2 = panelCreate("");
    Panel* ch = panelCreate("");
    ch->kind = chartPanel;
    l1->columnFractions[0] = 0.4f;
    LayoutNode* t = w->tree;
    LayoutNode* ladders = makeLayoutNode();
    LayoutNode* a = makeLayoutNode();
    LayoutNode* b = makeLayoutNode();
    LayoutNode* c = makeLayoutNode();
    a->ids = {l1->id};
    b->ids = {l2->id};
    c->ids = {ch->id};
    ladders->isSplit = 1;
    ladders->a = a;
    ladders->b = b;
    a->parent = b->parent = ladders;
    t->isSplit = 1;
    t->ratio = 0.699f;
    t->a = ladders;
    t->b = c;
    ladders->parent = c->parent = t;
    // The click takes the width to share out from the root's placed rectangle, so the tree has to
    // be placed first.
    t->place({0, 0, 1000, 800}, 2);
    const RectF r = open(7, 0);
    w->popupClick(r.left + 20, r.top + 10);
    // The ratio moves only from 0.699 to 0.698, so the tolerance has to be much smaller than
    // 0.001.
    EXPECT_NEAR(w->tree->ratio, 0.698f, 1e-6);
    // Row 0 evens widths only, yet the column reset runs as well and replaces the 0.4 set above.
    EXPECT_FLOAT_EQ(l1->columnFractions[0], 0.22f);
    EXPECT_EQ(inputBox.kind, 0);
    EXPECT_TRUE(layoutDirty);
}

TEST_F(MenuTest, OutsideClickOnlyCloses) {
    Panel* p = panelCreate("");
    const RectF r = open(10, 0, p->id);
    // Cleared here so that the check below sees only what the click does.
    layoutDirty = false;
    EXPECT_TRUE(w->popupClick(r.right + 50, r.bottom + 50));
    EXPECT_EQ(inputBox.kind, 0);
    EXPECT_EQ(p->chartTf, 1);
    EXPECT_FALSE(layoutDirty);
    EXPECT_FALSE(w->popupClick(5, 5));   // nothing open
    // A box of another window closes on this one's click.
    Win* other = s.trading({1100, 0, 1600, 600});
    inputBoxOpen(7, other, 0, {10, 10, 60, 30}, L"", 0);
    // With the same anchor this point would lie in the first row of a kind 7 box, so the box
    // closes because of its owner and not because the click is outside.
    EXPECT_TRUE(w->popupClick(20, 50));
    EXPECT_EQ(inputBox.kind, 0);
}

// No panel has the id 4242. Kind 9 still lists its seven standard rows, so the click hits row 0
// and has to stop at the missing panel.
TEST_F(MenuTest, PanelGoneStillCloses) {
    for (int kind : {5, 9, 10}) {
        const RectF r = open(kind, 0, 4242);
        EXPECT_TRUE(w->popupClick(r.left + 20, r.top + 10)) << kind;
        EXPECT_EQ(inputBox.kind, 0) << kind;
    }
}

TEST_F(MenuTest, ClusterAndChartRowsAndStepButtons) {
    Panel* p = panelCreate("");
    p->clusterMinutes = 90;
    int trims = 0;
    panelMenuHooks.clusterTrim = [&](Panel&) { ++trims; };
    RectF r = open(9, 0, p->id);
    // 90 is not a standard value, so it adds an eighth row to the seven.
    EXPECT_FLOAT_EQ(r.bottom - r.top, 28 * 8 + 12);
    w->popupClick(r.left + 20, r.top + 6 + 28 * 2 + 10);   // row 2 of 90, 1, 5, ...
    EXPECT_EQ(p->clusterMinutes, 5);
    EXPECT_EQ(trims, 1);
    panelMenuHooks.clusterTrim = nullptr;

    r = open(10, 0, p->id);
    // Row 3 of 1, 5, 15, 60, 240, 1440; this menu has no 30.
    w->popupClick(r.left + 20, r.top + 6 + 28 * 3 + 10);
    EXPECT_EQ(p->chartTf, 60);

    std::wstring committed;
    inputBoxCommit = [&](const InputBox& b) { committed = b.text; };
    r = open(1, 0, p->id);
    // Index 2 of the four step buttons 10, 100, 500 and 1000.
    const RectF b2 = menuButtonRect(r.left, r.top, r.right, 2, 4);
    w->popupClick(b2.left + 2, b2.top + 2);
    EXPECT_EQ(committed, L"500");
    EXPECT_EQ(inputBox.kind, 0);
}

}  // namespace
