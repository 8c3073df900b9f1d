/*
 * Checks tab switching, caption fallback and the magnet's choice on plain Win and MagnetBest
 * values, without a native window. Trees handed to a Win are freed by its destructor, so the tests
 * don't delete them.
 */
#include "ui/win.h"

#include <gtest/gtest.h>

namespace {

LayoutNode* leaf(int id) {
    auto* n = new LayoutNode;
    n->ids = {id};
    return n;
}

TEST(SwitchTab, IgnoresBadOrSameTabAndRoundTrips) {
    Win w;
    LayoutNode* t0 = leaf(0);
    LayoutNode* t1 = leaf(1);
    LayoutNode* t2 = makeLayoutNode();
    t2->isSplit = 1;
    t2->a = leaf(20);
    t2->b = leaf(21);
    w.tabs = {nullptr, t1, t2};
    w.tree = t0;
    w.activeTab = 0;
    w.tabNotices = {1, 2};
    // Tab 0 is already shown, and -1 and 3 lie just outside the three tabs.
    for (int n : {0, -1, 3}) {
        w.switchTab(n);
        EXPECT_EQ(w.tree, t0) << n;
        EXPECT_EQ(w.activeTab, 0);
    }
    w.switchTab(2);
    EXPECT_EQ(w.tree, t2);
    EXPECT_EQ(w.tabs[0], t0);
    EXPECT_EQ(w.tabs[2], nullptr);
    // Showing tab 2 erased its notice; the one for tab 1 stays.
    EXPECT_EQ(w.tabNotices, (std::set<int>{1}));
    w.switchTab(0);
    EXPECT_EQ(w.tree, t0);
    EXPECT_EQ(w.tabs[2], t2);
    EXPECT_EQ(w.activeTab, 0);
    // A tree left in the active slot is freed, not leaked (ASan checks).
    w.tabs[0] = leaf(99);
    w.switchTab(1);
    EXPECT_EQ(w.tree, t1);
    EXPECT_EQ(w.tabs[0], t0);
    freeLayout(nullptr);   // the window frees its trees itself (ASan checks)
}

TEST(Labels, TabCaption) {
    Win w;
    w.tabNames = {L"Главная", L"", L""};
    EXPECT_EQ(tabCaption(w, 0), L"Главная");
    EXPECT_EQ(tabCaption(w, 1), L"Вкладка 2");
    EXPECT_EQ(tabCaption(w, 2), L"Вкладка 3");
    // Index 7 is past the three names, so the caption falls back to 7 + 1.
    EXPECT_EQ(tabCaption(w, 7), L"Вкладка 8");
}

TEST(Magnet, NearestCandidateWinsByAbsoluteDistance) {
    MagnetBest best;
    EXPECT_TRUE(winRectText(best, -12, 3, 4, {10, 20, 300, 400}));
    EXPECT_EQ(best.text, "окно 10,20–300,400");
    EXPECT_FALSE(winRectText(best, 12, 9, 9, {0, 0, 1, 1}));   // not smaller
    // The sign is dropped before comparing: 5 beats the stored 12.
    EXPECT_TRUE(winRectText(best, -5, -1, 2, {-8, 0, 5, 6}));
    EXPECT_EQ(best.dist, 5);
    EXPECT_EQ(best.dx, -1);
    EXPECT_EQ(best.text, "окно -8,0–5,6");
}

}  // namespace
