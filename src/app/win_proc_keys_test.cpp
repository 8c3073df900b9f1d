#include "app/win_proc.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/hot_keys.h"
#include "app/layout_tree.h"
#include "app/main_loop.h"
#include "app/redraw.h"
#include "app/win_os_fake.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "ladder/panel.h"
#include "settings/lad_cfg.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"
#include "temp_data_dir.h"
#include "ui/primitives.h"
#include "app/win_proc_rig.h"

TEST(WinProcKeys, SideButtonsAreKeysFiveAndSix) {
    Proc t;
    std::vector<std::uint32_t> downs, ups;
    procRoutes().hotKeyDown = [&](Win*, std::uint32_t k, std::uint64_t, Panel*) {
        downs.push_back(k);
        return true;
    };
    procRoutes().hotKeyUp = [&](std::uint32_t k) { ups.push_back(k); };
    Win& w = t.open({0, 0, 400, 300});
    EXPECT_EQ(t.send(w, wm::xButtonDown, 1u << 16), 1);
    EXPECT_EQ(t.send(w, wm::xButtonUp, 1u << 16), 1);
    EXPECT_EQ(t.send(w, wm::xButtonDown, 2u << 16), 1);
    EXPECT_EQ(downs, (std::vector<std::uint32_t>{5, 6}));
    EXPECT_EQ(ups, (std::vector<std::uint32_t>{5}));
}

TEST(WinProcKeys, ColourPickEscLeavesTheModeAndNothingElse) {
    Proc t;
    int hot = 0;
    procRoutes().hotKeyDown = [&](Win*, std::uint32_t, std::uint64_t, Panel*) { return ++hot, true; };
    std::vector<std::pair<float, float>> picks;
    procRoutes().pickSlotAt = [&](Win&, float x, float y) { picks.emplace_back(x, y); };
    Win& w = t.open({0, 0, 400, 300});
    w.dpi = 192;
    w.hits.push_back({{0, 0, 1, 1}, 3});
    colorPickMode = true;
    EXPECT_EQ(t.send(w, wm::keyDown, 'A'), 0);
    EXPECT_EQ(t.send(w, wm::charMsg, 'a'), 0);
    EXPECT_TRUE(colorPickMode);
    t.send(w, wm::rButtonDown, 0, packXY(100, 40));
    EXPECT_EQ(picks, (std::vector<std::pair<float, float>>{{50.f, 20.f}}));
    EXPECT_EQ(t.send(w, wm::keyDown, vk::escape), 0);
    EXPECT_FALSE(colorPickMode);
    EXPECT_TRUE(w.hits.empty());
    EXPECT_EQ(hot, 0);
}

TEST(WinProcKeys, TabRenameTakesTypingEnterStoresEscDrops) {
    Proc t;
    int hot = 0;
    procRoutes().hotKeyDown = [&](Win*, std::uint32_t, std::uint64_t, Panel*) { return ++hot, true; };
    Win& w = t.open({0, 0, 400, 300});
    tabRename = {&w, 0, L"Вкладка 1"};
    t.send(w, wm::keyDown, vk::back);
    t.send(w, wm::keyDown, 'Q');   // swallowed
    t.send(w, wm::charMsg, L'9');
    t.send(w, wm::charMsg, 7);     // control characters are not typed
    EXPECT_EQ(tabRename.text, L"Вкладка 9");
    for (int i = 0; i < 30; ++i) t.send(w, wm::charMsg, L'x');
    EXPECT_EQ(tabRename.text.size(), 24u);
    t.send(w, wm::keyDown, vk::enter);
    EXPECT_EQ(tabRename.win, nullptr);
    ASSERT_EQ(w.tabNames.size(), 1u);
    EXPECT_EQ(w.tabNames[0].substr(0, 9), L"Вкладка 9");
    tabRename = {&w, 0, L"другое"};
    t.send(w, wm::keyDown, vk::escape);
    EXPECT_EQ(w.tabNames[0].substr(0, 9), L"Вкладка 9");
    EXPECT_EQ(hot, 0);
}

TEST(WinProcKeys, TakersInOrderRepeatsStopBeforeHotKeys) {
    Proc t;
    std::vector<std::string> seen;
    procRoutes().editKey = [&](const Win*, std::uint32_t k) { return seen.push_back("edit"), k == 'E'; };
    procRoutes().inputBoxKey = [&](std::uint32_t k) { return seen.push_back("box"), k == 'B'; };
    procRoutes().watchEditKey = [&](std::uint32_t) { return seen.push_back("watch"), false; };
    procRoutes().hotKeyDown = [&](Win*, std::uint32_t, std::uint64_t, Panel*) { return seen.push_back("hot"), true; };
    Win& w = t.open({0, 0, 400, 300});
    t.send(w, wm::keyDown, 'E');
    EXPECT_EQ(seen, (std::vector<std::string>{"edit"}));
    seen.clear();
    t.send(w, wm::keyDown, 'B');
    EXPECT_EQ(seen, (std::vector<std::string>{"edit", "box"}));
    seen.clear();
    t.send(w, wm::keyDown, 'K', 1 << 30);   // auto-repeat
    EXPECT_EQ(seen, (std::vector<std::string>{"edit", "box", "watch"}));
    seen.clear();
    t.send(w, wm::sysKeyDown, 'K');         // Alt chords skip the field and the box
    EXPECT_EQ(seen, (std::vector<std::string>{"watch", "hot"}));
    seen.clear();
    EXPECT_EQ(t.send(w, wm::sysKeyDown, vk::f4), 7);   // Alt+F4: default handling
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(t.send(w, wm::keyDown, vk::packet), 7);
    EXPECT_TRUE(seen.empty());
}

// A character or key the input box takes repaints the window that got it, so
// the box shows what was typed; one it leaves does not.
TEST(WinProcKeys, WhatTheInputBoxTakesRepaintsItsWindow) {
    Proc t;
    procRoutes().inputBoxChar = [](wchar_t c) { return c == L'7'; };
    procRoutes().inputBoxKey = [](std::uint32_t k) { return k == vk::back; };
    Win& w = t.open({0, 0, 400, 300});
    const auto repaints = [&] { return std::count(t.os.invalidated.begin(), t.os.invalidated.end(), w.hwnd); };
    const auto before = repaints();
    t.send(w, wm::charMsg, L'7');
    EXPECT_EQ(repaints(), before + 1);
    t.send(w, wm::keyDown, vk::back);
    EXPECT_EQ(repaints(), before + 2);
    t.send(w, wm::charMsg, L'x');
    EXPECT_EQ(repaints(), before + 2);
}

TEST(WinProcKeys, ToolWindowsAskTheirInputFirst) {
    Proc t;
    int painted = 0;
    procRoutes().inputWin = [](Win&, std::uint32_t msg, std::uintptr_t, std::intptr_t, std::intptr_t& r) {
        r = 42;
        return msg == wm::lButtonDown;
    };
    procRoutes().paintWin = [&](Win&) { ++painted; };
    void* h = openWin(false, {0, 0, 300, 300}, false, finWin, nullptr);
    EXPECT_EQ(procMessage(t.sys, h, wm::lButtonDown, 0, 0), 42);
    EXPECT_EQ(procMessage(t.sys, h, wm::paint, 0, 0), 0);
    EXPECT_EQ(painted, 1);
}
