/*
 * Drives tab drags, drops and window docking through the public calls of the drag code and checks
 * the resulting layout trees, the window list and the windows the fake OS layer has destroyed. A
 * case builds trading windows, fills their trees with fresh panels and places the trees, since a
 * drop target is looked up in placed leaves. It then arms a drag, moves and releases, or runs a
 * window's move loop. The drag record, the drop target, the hook for the search and layoutDirty
 * are globals, so cases set or clear them around the step they measure.
 */
#include "app/panel_drag.h"

#include <gtest/gtest.h>

#include "app/layout_file.h"
#include "app/layout_tree.h"
#include "app/pointer_os_fake.h"
#include "ladder/panel.h"
#include "settings/settings_values.h"
#include "ui/recording_canvas.h"

namespace {

// The node comes back as a raw pointer, so the caller has to hang it into a window's tabs or tree.
LayoutNode* leafOf(std::vector<std::int32_t> ids) {
    LayoutNode* n = makeLayoutNode();
    n->ids = std::move(ids);
    return n;
}

std::int32_t newPanel() { return panelCreate("")->id; }

// A dock target of a placed leaf, in client pixels at 96 dpi.
PointL dockPoint(const LayoutNode& leaf, int zone) {
    // Both offset tables are indexed by DockZone. For a leaf from 0,0 to 800,600 the centre is
    // 400,300, so dockLeft gives 368,300 and dockBottom 400,332.
    const float cx = (leaf.rect.left + leaf.rect.right) / 2, cy = (leaf.rect.top + leaf.rect.bottom) / 2;
    const float dx[6] = {0, 0, -32, 32, 0, 0}, dy[6] = {0, 0, 0, 0, -32, 32};
    return {static_cast<long>(cx + dx[zone]), static_cast<long>(cy + dy[zone])};
}

struct DragTest : ::testing::Test {
    PointerShell s;
    // The settings are global; fixing the split here keeps the leaf geometry the same for each
    // case.
    void SetUp() override { settings::values.split = 2; }
    // Leaf rectangles are in client pixels while the drag calls take screen points, hence the
    // conversion. The leaf must have been placed before.
    PointL target(const Win& w, const LayoutNode& leaf, int zone) {
        return s.pointer.clientToScreen(w.hwnd, dockPoint(leaf, zone));
    }
    // Arms a drag of panel id from window w and drops it at a screen point.
    void dragTo(Win& w, std::int32_t id, PointL screen) {
        // The press lies 50 pixels left of the drop point, well past dragSlackX, so one move is
        // enough to start the drag.
        w.capture(id, screen.x - 50, screen.y);
        ASSERT_TRUE(dragMove(screen));
        dragRelease(screen);
    }
};

TEST_F(DragTest, ThresholdIsSixSidewaysAndSevenDown) {
    Win* w = s.trading({0, 0, 800, 600}, true);
    const std::int32_t id = newPanel();
    w->tree->ids = {id};
    w->tree->place(w->clientRect);   // a drop on its own leaf changes nothing
    struct Case {
        long dx, dy;
        bool starts;
    };
    // Sideways the move must exceed 6, so 6 is a click and 7 a drag; up or down 7 already starts
    // it. The pair -6,6 stays within both limits.
    const Case cases[] = {{6, 0, false}, {7, 0, true}, {-6, 6, false}, {0, 7, true}, {0, -7, true}};
    for (const auto& c : cases) {
        // Each round arms the drag anew, because the release below clears the record whether or
        // not the drag had started.
        w->capture(id, 100, 100);
        EXPECT_EQ(dragMove({100 + c.dx, 100 + c.dy}), c.starts) << c.dx << "," << c.dy;
        EXPECT_EQ(dragging, c.starts);
        dragRelease({100, 100});
        EXPECT_EQ(panelDrag.panelId, 0);
        EXPECT_FALSE(dragging);
    }
}

TEST_F(DragTest, ClickOnTheActiveTabOpensTheSearchAnotherTabOnlySelects) {
    Win* w = s.trading({0, 0, 800, 600});
    const std::int32_t a = newPanel(), b = newPanel();
    w->tree->ids = {a, b};
    w->tree->place(w->clientRect);
    std::vector<std::int32_t> opened;
    openSearchForPanel = [&](std::int32_t id) { opened.push_back(id); };
    // Tab 0 is active at first, so this press only selects tab 1 and its release must not open the
    // search. The same press again finds the tab already active.
    tabPress(*w, *w->tree, 1, {10, 10});
    EXPECT_EQ(w->tree->active, 1);
    EXPECT_EQ(s.pointer.captured, w->hwnd);
    dragRelease({10, 10});
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(s.pointer.captured, nullptr);
    tabPress(*w, *w->tree, 1, {10, 10});
    // A release 2 pixels from the press is still a click, as no move has started a drag.
    dragRelease({12, 10});
    EXPECT_EQ(opened, (std::vector<std::int32_t>{b}));
    // The hook holds a reference to the local vector, so it must be emptied before the test
    // returns.
    openSearchForPanel = nullptr;
}

TEST_F(DragTest, DroppingOnItsOwnLeafChangesNothing) {
    Win* w = s.trading({0, 0, 800, 600});
    const std::int32_t a = newPanel(), b = newPanel();
    w->tree->ids = {a, b};
    w->tree->place(w->clientRect);
    dragTo(*w, a, target(*w, *w->tree, dockCentre));
    EXPECT_EQ(w->tree->ids, (std::vector<std::int32_t>{a, b}));
    EXPECT_FALSE(w->tree->isSplit);

    // The second half drops a leaf's only panel on that leaf's own left zone. Splitting there
    // would leave one side empty, so the same node must stay the root and the layout must not be
    // marked as changed.
    LayoutNode* lone = w->tree;
    lone->ids = {a};
    // Cleared so that the check below sees only what the second drag does.
    layoutDirty = false;
    dragTo(*w, a, target(*w, *lone, dockLeft));
    EXPECT_EQ(w->tree, lone);
    EXPECT_FALSE(lone->isSplit);
    EXPECT_FALSE(layoutDirty);
}

TEST_F(DragTest, LeftTargetSplitsSideBySideKeepingTheActiveIndex) {
    Win* src = s.trading({900, 0, 1400, 600});
    Win* w = s.trading({0, 0, 800, 600}, true);
    const std::int32_t p = newPanel(), three = newPanel(), four = newPanel(), other = newPanel();
    src->tree->ids = {p, other};
    w->tree->ids = {three, four};
    // The second tab is active before the split; the index has to move along with the ids into the
    // new child.
    w->tree->active = 1;
    w->tree->place(w->clientRect);
    dragTo(*src, p, target(*w, *w->tree, dockLeft));
    // The root is read again after the drop, because the split puts a parent above the two leaves.
    LayoutNode* root = w->tree;
    ASSERT_TRUE(root->isSplit);
    EXPECT_EQ(root->dir, 0);
    EXPECT_FLOAT_EQ(root->ratio, 0.5f);
    EXPECT_EQ(root->a->ids, (std::vector<std::int32_t>{p}));
    EXPECT_EQ(root->b->ids, (std::vector<std::int32_t>{three, four}));
    EXPECT_EQ(root->b->active, 1);
    EXPECT_EQ(root->a->parent, root);
    EXPECT_EQ(root->b->parent, root);
    EXPECT_EQ(src->tree->ids, (std::vector<std::int32_t>{other}));
    EXPECT_TRUE(layoutDirty);
}

TEST_F(DragTest, ZonesPlaceThePanel) {
    struct Case {
        int zone;
        bool split;
        std::uint8_t dir;
        bool panelFirst;
    };
    // Centre appends the panel as the last tab and activates it. Left and top put it in child a,
    // right and bottom in child b; dir is 0 for side by side and 1 for stacked.
    const Case cases[] = {{dockCentre, false, 0, false}, {dockRight, true, 0, false},
                          {dockTop, true, 1, true},      {dockBottom, true, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        // Each zone starts from a reset shell, since every round opens its windows at the same
        // rectangles.
        ShellState::reset();
        Win* src = s.trading({900, 0, 1400, 600}, true);
        Win* w = s.trading({0, 0, 800, 600});
        const std::int32_t p = newPanel(), q = newPanel(), keep = newPanel();
        src->tree->ids = {p, keep};
        w->tree->ids = {q};
        w->tree->place(w->clientRect);
        dragTo(*src, p, target(*w, *w->tree, c.zone));
        LayoutNode* root = w->tree;
        ASSERT_EQ(root->isSplit != 0, c.split);
        if (!c.split) {
            EXPECT_EQ(root->ids, (std::vector<std::int32_t>{q, p}));
            EXPECT_EQ(root->active, 1);
            // Without a split there are no children to look at, so the checks below are skipped.
            continue;
        }
        EXPECT_EQ(root->dir, c.dir);
        EXPECT_EQ((c.panelFirst ? root->a : root->b)->ids, (std::vector<std::int32_t>{p}));
    }
}

TEST_F(DragTest, TheEmptiedSecondaryWindowClosesTheMainStays) {
    Win* m = s.trading({0, 0, 800, 600}, true);
    Win* side = s.trading({900, 0, 1400, 600});
    const std::int32_t p = newPanel(), q = newPanel();
    side->tree->ids = {p};
    m->tree->ids = {q};
    m->tree->place(m->clientRect);
    // The handle is copied first: the drop closes this window, and its record must not be read
    // afterwards.
    void* sideHwnd = side->hwnd;
    dragTo(*side, p, target(*m, *m->tree, dockCentre));
    EXPECT_EQ(s.os.destroyed, (std::vector<void*>{sideHwnd}));
    EXPECT_EQ(winList.size(), 1u);
    EXPECT_EQ(m->tree->ids, (std::vector<std::int32_t>{q, p}));

    // Dragged out of the main window onto nothing: a new window holds it and
    // the main window stays though empty.
    m->tree->ids = {p};
    // The point lies outside the main window and the side window is already closed, so the drop
    // has no target and opens a window.
    dragTo(*m, p, {2000, 1000});
    EXPECT_EQ(winList.size(), 2u);
    EXPECT_TRUE(isOpenWindow(m));
    EXPECT_TRUE(layoutHasNoPanels(m->tree));
    Win* fresh = winList.back();
    EXPECT_EQ(fresh->tree->ids, (std::vector<std::int32_t>{p}));
    const RectI r = s.os.made.at(fresh->hwnd).rect;
    // The new window starts 60 pixels left of and 15 above the drop point: 2000 - 60 and 1000 -
    // 15.
    EXPECT_EQ(r.left, 1940);
    EXPECT_EQ(r.top, 985);
    EXPECT_EQ(r.right - r.left, 500);
    EXPECT_EQ(r.bottom - r.top, 775);
}

TEST_F(DragTest, AWindowWithAnotherTabHoldingPanelsIsNotClosed) {
    Win* m = s.trading({0, 0, 800, 600}, true);
    Win* side = s.trading({900, 0, 1400, 600});
    const std::int32_t p = newPanel(), hidden = newPanel();
    side->tree->ids = {p};
    // The shown tree is emptied by the drop, but this second tab still holds a panel. Closing has
    // to depend on all tabs of the window, or the hidden panel would go with it.
    side->tabs.push_back(leafOf({hidden}));
    m->tree->place(m->clientRect);
    dragTo(*side, p, target(*m, *m->tree, dockCentre));
    EXPECT_TRUE(isOpenWindow(side));
    EXPECT_TRUE(s.os.destroyed.empty());
}

TEST_F(DragTest, BadInputDoesNotCrash) {
    Win* m = s.trading({0, 0, 800, 600}, true);
    const std::int32_t p = newPanel();
    m->tree->ids = {p};
    m->tree->place(m->clientRect);

    // A panel that is gone: nothing changes.
    m->capture(999, 0, 0);
    // The flag is set by hand in place of a move past the threshold, so that dropPanel is reached
    // with an id that has no panel.
    dragging = true;
    dropPanel({2000, 1000});
    EXPECT_EQ(winList.size(), 1u);

    // A target window destroyed after the last move: the drop opens a window.
    Win* doomed = s.trading({900, 0, 1400, 600});
    doomed->tree->place(doomed->clientRect);
    m->capture(p, 0, 0);
    dragging = true;
    dropTargetUnder({1100, 300});
    ASSERT_EQ(dropTarget.win, doomed);
    // The drop target still points at this window after it closes, so dropPanel has to check the
    // window against the open ones before using it.
    doomed->close();
    dropPanel({1100, 300});
    ASSERT_EQ(winList.size(), 2u);
    EXPECT_EQ(winList.back()->tree->ids, (std::vector<std::int32_t>{p}));

    // Release without a drag armed, moves without one, an empty tree.
    panelDrag = {};
    dragging = false;
    dragRelease({0, 0});
    EXPECT_FALSE(dragMove({50, 50}));
    freeLayout(m->tree);
    m->tree = nullptr;
    dropTargetUnder({10, 10});
    EXPECT_EQ(dropTarget.win, nullptr);
    // Gives the window a tree again before the fixture is torn down.
    m->tree = makeLayoutNode();
}

TEST_F(DragTest, AWindowThatCannotOpenKeepsThePanel) {
    Win* m = s.trading({0, 0, 800, 600}, true);
    const std::int32_t p = newPanel();
    m->tree->ids = {p};
    // With no target the drop needs a new window. When that cannot be made, the panel must still
    // be in its old leaf, or no layout would hold it.
    s.os.failCreate = true;
    dragTo(*m, p, {2000, 1000});
    EXPECT_EQ(m->tree->ids, (std::vector<std::int32_t>{p}));
    EXPECT_EQ(winList.size(), 1u);
}

TEST_F(DragTest, DockingOnlyForOneTabOfOnePanel) {
    Win* m = s.trading({0, 0, 800, 600}, true);
    Win* side = s.trading({100, 100, 400, 400});
    const std::int32_t p = newPanel(), q = newPanel();
    side->tree->ids = {p};
    m->tree->ids = {q};
    m->tree->place(m->clientRect);
    EXPECT_TRUE(dockCandidate(*side));
    EXPECT_FALSE(dockCandidate(*m));   // the main window never docks

    // The moving window is on top of the z-order and is passed over.
    const PointL cursor = target(*m, *m->tree, dockRight);
    dockMoving(*side, cursor);
    EXPECT_TRUE(dragging);
    EXPECT_EQ(dropTarget.win, m);
    EXPECT_EQ(dropTarget.zone, dockRight);
    dockMoveEnd(*side, cursor);
    // Docking takes the window's only panel, so the window closes as after any drop that empties a
    // secondary one.
    EXPECT_FALSE(isOpenWindow(side));
    ASSERT_TRUE(m->tree->isSplit);
    EXPECT_EQ(m->tree->b->ids, (std::vector<std::int32_t>{p}));
    EXPECT_EQ(panelDrag.panelId, 0);

    struct Case {
        const char* name;
        int tabs, panels;
    };
    for (const Case c : {Case{"two tabs", 2, 1}, Case{"two panels", 1, 2}}) {
        Win* two = s.trading({100, 100, 400, 400});
        two->tree->ids = {newPanel()};
        if (c.panels == 2) two->tree->ids.push_back(newPanel());
        // The extra tab is empty, yet it alone rules out docking: tabs are counted, not just their
        // panels.
        if (c.tabs == 2) two->tabs.push_back(makeLayoutNode());
        EXPECT_FALSE(dockCandidate(*two)) << c.name;
        dockMoving(*two, cursor);
        EXPECT_FALSE(dragging) << c.name;
        EXPECT_EQ(dropTarget.win, nullptr) << c.name;
    }
}

TEST_F(DragTest, TheDropTargetLeafOfASymbolIsOutlined) {
    Win* w = s.trading({0, 0, 800, 600});
    const std::int32_t a = newPanel(), b = newPanel();
    LayoutNode* left = leafOf({a});
    LayoutNode* right = leafOf({b});
    // The window's first tree is freed before a split built by hand takes its place.
    freeLayout(w->tree);
    w->tree = makeLayoutNode();
    w->tree->isSplit = 1;
    w->tree->a = left;
    w->tree->b = right;
    left->parent = right->parent = w->tree;
    w->tree->place({0, 0, 800, 600}, 2);
    RecordingCanvas rec;
    w->cv = &rec;
    drawDropMark(*w, w->tree, b);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].kind, DrawCall::StrokeRound);
    // With a gap of 2 the right leaf starts at 401, and the outline lies 2 inside it: 403 at the
    // left, 600 - 2 = 598 at the bottom.
    EXPECT_FLOAT_EQ(rec.calls[0].rect.left, 403);
    EXPECT_FLOAT_EQ(rec.calls[0].rect.bottom, 598);
    EXPECT_FLOAT_EQ(rec.calls[0].radius, 6);
    EXPECT_FLOAT_EQ(rec.calls[0].width, 3);
    // An unknown panel and a null tree both draw nothing, so the count stays at one.
    drawDropMark(*w, w->tree, 999);
    drawDropMark(*w, nullptr, b);
    EXPECT_EQ(rec.calls.size(), 1u);
    // The canvas is a local of this test, so the window must not keep a pointer to it.
    w->cv = nullptr;
}

}  // namespace
