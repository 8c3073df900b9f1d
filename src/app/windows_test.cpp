#include "app/windows.h"

#include <gtest/gtest.h>

#include "app/layout_tree.h"
#include "app/win_os_fake.h"
#include "ladder/panel.h"

namespace {

TEST(OpenWin, FitsIntoTheWorkArea) {
    struct Case {
        const char* name;
        RectI in, work, out;
    };
    const Case cases[] = {
        {"inside stays", {80, 60, 1500, 940}, {0, 0, 1920, 1040}, {80, 60, 1500, 940}},
        {"wider than the area: narrowed, at its left", {-300, 10, 2500, 500}, {0, 0, 1920, 1040}, {0, 10, 1920, 500}},
        {"off screen: moved back in", {5000, 3000, 5400, 3300}, {1920, 0, 3840, 1040}, {3440, 740, 3840, 1040}},
        {"left of a second monitor", {1000, 100, 1400, 400}, {1920, 0, 3840, 1040}, {1920, 100, 2320, 400}},
    };
    for (const auto& c : cases) {
        const RectI r = fitToWorkArea(c.in, c.work);
        EXPECT_EQ(r.left, c.out.left) << c.name;
        EXPECT_EQ(r.top, c.out.top) << c.name;
        EXPECT_EQ(r.right, c.out.right) << c.name;
        EXPECT_EQ(r.bottom, c.out.bottom) << c.name;
    }
}

TEST(OpenWin, MakesTheWinOwnersAndTitles) {
    ShellState shell;
    void* tool = openWin(false, {0, 0, 300, 200}, false, dealsWin, nullptr);
    EXPECT_EQ(shell.os.made.at(tool).owner, nullptr);   // no main window yet
    EXPECT_EQ(shell.os.fronted, (std::vector<void*>{tool}));
    void* m = openWin(true, {80, 60, 1500, 940}, true, tradingWin, nullptr);
    void* tool2 = openWin(false, {0, 0, 300, 200}, false, finWin, L"Финрез");
    EXPECT_EQ(shell.os.made.at(tool2).owner, m);
    EXPECT_EQ(shell.os.made.at(m).title, mainWinTitle);
    EXPECT_EQ(shell.os.made.at(tool).title, otherWinTitle);
    EXPECT_EQ(shell.os.made.at(tool2).title, L"Финрез");
    EXPECT_TRUE(shell.os.made.at(m).maximised);
    ASSERT_EQ(winList.size(), 3u);
    Win* w = winOf(m);
    ASSERT_EQ(w, winList[1]);
    EXPECT_EQ(w->page, -1);
    EXPECT_EQ(w->hoverButton, -1);
    EXPECT_EQ(w->shownRedrawCount, -1);
    EXPECT_TRUE(w->fullRedraw);
    EXPECT_EQ(w->dpi, 120);
    EXPECT_EQ(w->tabs.size(), 1u);
    EXPECT_TRUE(w->tree && !w->tree->isSplit);
    EXPECT_EQ(mainWin(), w);

    shell.os.failCreate = true;
    EXPECT_EQ(openWin(false, {0, 0, 300, 200}, false, newsWin, nullptr), nullptr);
    EXPECT_EQ(winList.size(), 3u);
}

TEST(OpenWin, MainWindowIsTheLastMarkedAndNewRectsCentreOnIt) {
    ShellState shell;
    EXPECT_EQ(newWinRect(300, 200).left, 120);
    EXPECT_EQ(newWinRect(300, 200).bottom, 280);
    openWin(true, {0, 0, 1000, 800}, false, tradingWin, nullptr);
    openWin(true, {1001, 0, 2001, 801}, false, tradingWin, nullptr);
    EXPECT_EQ(mainWin(), winList[1]);
    const RectI r = newWinRect(301, 201);
    EXPECT_EQ(r.left, 1501 - 150);
    EXPECT_EQ(r.top, 400 - 100);
    EXPECT_EQ(r.right, 1501 + 150);
    EXPECT_EQ(r.bottom, 400 + 100);
}

struct ThreeTabs : ::testing::Test {
    ShellState shell;
    Win* w = nullptr;
    std::vector<std::int32_t> followed;
    void SetUp() override {
        openWin(true, {0, 0, 800, 600}, false, tradingWin, nullptr);
        w = winList.back();
        for (int i = 0; i < 3; ++i) panelCreate("");
        w->tree->ids = {1};
        w->tabs = {nullptr, makeLayoutNode(), makeLayoutNode()};
        w->tabs[1]->ids = {2};
        w->tabs[2]->ids = {3};
        w->tabNames = {L"a", L"b", L"c"};
        w->tabNotices = {2};
        panelCloseHook = [this](std::int32_t id) { followed.push_back(id); };
    }
    void TearDown() override { panelCloseHook = nullptr; }
};

TEST_F(ThreeTabs, ClosingTheActiveFirstTabSelectsTheNext) {
    w->closeTab(0);
    EXPECT_EQ(w->activeTab, 0);
    EXPECT_EQ(w->tree->ids, (std::vector<std::int32_t>{2}));
    EXPECT_EQ(w->tabs.size(), 2u);
    EXPECT_EQ(w->tabNames, (std::vector<std::wstring>{L"b", L"c"}));
    EXPECT_EQ(w->tabNotices, (std::set<std::int32_t>{1}));   // the mark moves with its tab
    EXPECT_EQ(followed, (std::vector<std::int32_t>{1}));
    EXPECT_TRUE(layoutDirty);
    EXPECT_NE(panelOf(1), nullptr);   // panels stay in the map
}

TEST_F(ThreeTabs, ClosingATabLeftOfTheActiveKeepsItActive) {
    w->switchTab(2);
    w->closeTab(1);
    EXPECT_EQ(w->activeTab, 1);
    EXPECT_EQ(w->tree->ids, (std::vector<std::int32_t>{3}));
    EXPECT_EQ(w->tabs[1], nullptr);
    EXPECT_EQ(w->tabs[0]->ids, (std::vector<std::int32_t>{1}));
    w->closeTab(1);
    w->closeTab(0);   // the last tab stays
    EXPECT_EQ(w->tabs.size(), 1u);
    w->closeTab(5);
}

TEST_F(ThreeTabs, ClosingTheWindowKeepsItsPanelsForTheFile) {
    tabRename = {w, 1, L"new"};
    w->close();
    EXPECT_TRUE(winList.empty());
    EXPECT_EQ(followed, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(tabRename.win, nullptr);
    tabRenameCommit();   // a window that is gone takes no name
    EXPECT_FALSE(layoutDirty);
    EXPECT_EQ(panelRegistry.size(), 3u);
}

TEST_F(ThreeTabs, TabRenameGrowsTheNames) {
    w->tabNames.clear();
    tabRename = {w, 2, L"Мои"};
    tabRenameCommit();
    EXPECT_EQ(w->tabNames, (std::vector<std::wstring>{L"", L"", L"Мои"}));
    EXPECT_TRUE(layoutDirty);
    EXPECT_EQ(tabRename.index, -1);
}

}  // namespace
