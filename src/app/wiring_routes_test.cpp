// The program's own routes and hooks behind the window procedure: what the
// user does in a window reaches the part that does it, with nothing but the
// system calls faked.
#include "app/shell_routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "ladder/instrument_search.h"
#include "ladder/ladder_geom.h"
#include "temp_data_dir.h"
#include "accounts/conns.h"
#include "recording_acc.h"   // before the rig, which uses it
#include "app/app_tick.h"
#include "app/hot_key_rig.h"
#include "app/lad_panels.h"
#include "app/layout_tree.h"
#include "app/openers.h"
#include "app/paint.h"
#include "app/panel_drag.h"
#include "app/panel_draw.h"
#include "app/panel_menu.h"
#include "app/pointer_os_fake.h"
#include "app/startup_hooks.h"
#include "app/title_bar.h"
#include "app/tool_input.h"
#include "app/watch_panel.h"
#include "app/win_proc.h"
#include "app/windows.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "ui/input_box.h"
#include "ui/notes_window.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "marketdata/watch_list.h"
#include "settings/lad_cfg.h"
#include "settings/lad_dlg.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"

namespace {

std::intptr_t packXY(int x, int y) {
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) |
                                      static_cast<std::uint16_t>(x));
}

// The system as the procedure sees it: windows at rectangles, the keys
// listed as held, and nothing else happening.
class StillProcOs : public ProcOs {
public:
    std::map<void*, RectI> rects;
    std::set<std::uint32_t> down;

    std::intptr_t defProc(void*, std::uint32_t, std::uintptr_t, std::intptr_t) override { return 0; }
    std::intptr_t sendMessage(void* h, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) override {
        return procMessage(*this, h, msg, wp, lp);
    }
    void postMessage(void*, std::uint32_t, std::uintptr_t, std::intptr_t) override {}
    double perfMs() override { return 0; }
    RectI windowRect(void* h) override { return rects[h]; }
    PointI clientSize(void* h) override { return {rects[h].right - rects[h].left, rects[h].bottom - rects[h].top}; }
    PointI screenToClient(void* h, PointI p) override { return {p.x - rects[h].left, p.y - rects[h].top}; }
    PointI cursorPos() override { return {}; }
    void* rootAt(PointI) override { return nullptr; }
    bool isVisible(void*) override { return true; }
    bool isIconic(void*) override { return false; }
    bool isZoomed(void*) override { return false; }
    bool keyDown(std::uint32_t k) override { return down.count(k) != 0; }
    void setTimer(void*, std::uintptr_t, std::uint32_t) override {}
    void killTimer(void*, std::uintptr_t) override {}
    void setCapture(void*) override {}
    void releaseCapture() override {}
    void setFocus(void*) override {}
    void trackLeave(void*) override {}
    void updateWindow(void*) override {}
    void show(void*, Show) override {}
    void setCursor(Cursor) override {}
    bool moveBatch(const std::vector<WinRect>&) override { return true; }
    void placeWindow(void*, const RectI&) override {}
    std::wstring windowText(void*, int) override { return {}; }
    bool workArea(void*, RectI&, PointI&) override { return false; }
    PointI virtualScreenSize() override { return {1920, 1080}; }
    void postQuit() override {}
    int popupMenu(void*, const std::wstring&) override { return 0; }
    std::intptr_t userData(void*) override { return 1; }
    void setUserData(void*, std::intptr_t) override {}
    void beginPaint(void*) override {}
    void endPaint(void*) override {}
    void minMaxInfo(std::intptr_t, PointI, PointI, PointI, PointI) override {}
    RectI suggestedRect(std::intptr_t) override { return {}; }
    void displayChanged() override {}
};

// The shell with the routes and hooks start-up installs.
struct Routed {
    HotKeyRig keys;   // data folder, window fake, default bindings, recording accounts
    FakePointerOs pointer;
    StillProcOs sys;

    Routed() {
        setPointerOs(&pointer);
        clear();
        installPlainRoutes();
        installShellHooks();
    }
    ~Routed() {
        clear();
        setPointerOs(nullptr);
        settings::values = settings::Values{};
    }
    static void clear() {
        procRoutes() = {};
        paintHooks = {};
        hotKeyHooks = {};
        toolHooks = {};
        openerHooks() = {};
        openSearchForPanel = nullptr;
        hoverWin = nullptr;
        hoverPanelId = 0;
        mouseDrag = {};
        panelDrag = {};
        dragging = false;
        dropTarget = {};
        inputBox = {};   // no box may name a window of another test
        tabRename = {};
        panelDrawHooks() = {};
        titleHooks() = {};
    }
    // A trading window at a screen rectangle, its tree below the title bar.
    Win& window(const RectI& r, std::vector<std::int32_t> ids) {
        Win& w = *winOf(openWin(false, r, false, tradingWin, nullptr));
        w.dpi = 96;
        w.clientRect = {0, static_cast<float>(titleBarHeight(w)), static_cast<float>(r.right - r.left),
                        static_cast<float>(r.bottom - r.top)};
        w.tree->ids = std::move(ids);
        w.tree->place(w.clientRect);
        pointer.put(w.hwnd, r);
        sys.rects[w.hwnd] = r;
        return w;
    }
    // A mouse message at a screen point, in the client pixels of w; moves
    // carry the left button while it is held, as Windows gives them.
    std::intptr_t mouse(Win& w, std::uint32_t msg, PointL screen) {
        pointer.cursor = screen;
        if (msg == wm::lButtonDown) leftHeld = true;
        if (msg == wm::lButtonUp) leftHeld = false;
        const RectI& r = sys.rects[w.hwnd];
        const std::uintptr_t buttons = msg == wm::mouseMove && leftHeld ? mkLButton : 0;
        return procMessage(sys, w.hwnd, msg, buttons, packXY(screen.x - r.left, screen.y - r.top));
    }
    bool leftHeld = false;
    std::intptr_t key(Win& w, std::uint32_t vk) { return procMessage(sys, w.hwnd, wm::keyDown, vk, 0); }

    // A window of one BTCUSDT ladder (bid 100, ask 100.01) drawn twice on the
    // canvas, which keeps the second paint (the first one centres the ladder).
    struct Shown {
        Panel* panel = nullptr;
        Win* win = nullptr;
        const LayoutNode* leaf = nullptr;
    };
    Shown paintedLadder(RecordingCanvas& rec) {
        if (!uiText) {
            startRender();
            makeFixedFormats();
        }
        Shown v;
        v.panel = &keys.ladder("BTCUSDT", 100, 100.01);
        v.win = &window({0, 0, 800, 600}, {v.panel->id});
        rec.size = {800, 600};
        v.win->cv = &rec;
        drawAllPanels(v.win->tree, *v.win);
        rec.calls.clear();
        drawAllPanels(v.win->tree, *v.win);
        v.leaf = findPanelLeaf(v.win->tree, v.panel->id);
        return v;
    }
};

std::vector<std::string> journalTexts() {
    std::lock_guard lock(appJournal.mu);
    std::vector<std::string> v;
    for (const JournalEntry& e : appJournal.entries) v.push_back(e.text);
    return v;
}

}  // namespace

// Delete over a ladder empties it with its notice; Ctrl+Z over it brings the
// coin back and drops the record, so a second Ctrl+Z changes nothing.
TEST(WiredRoutes, DeleteEmptiesTheLadderAndCtrlZBringsTheCoinBack) {
    Routed r;
    Panel& p = r.keys.ladder("BTCUSDT", 100, 101);
    const std::string key = p.key;
    Win& w = r.window({0, 0, 800, 600}, {p.id});
    r.mouse(w, wm::mouseMove, {300, 300});
    ASSERT_EQ(hoverPanelId, p.id);

    r.key(w, 0x2E);   // Delete
    EXPECT_EQ(p.key, "");
    EXPECT_EQ(journalTexts(), std::vector<std::string>{"Стакан очищен — Ctrl+Z вернёт монету"});

    layoutDirty = false;
    r.sys.down = {vk::control};
    fakeKeysDown = {vk::control};
    r.key(w, vk::z);
    EXPECT_EQ(p.key, key);
    EXPECT_TRUE(layoutDirty);
    EXPECT_TRUE(hotKeyState().keptSymbol.empty());
}

// A press on a tab, a move past the slack and the release over another
// window's leaf: the panel leaves its window for that leaf.
TEST(WiredRoutes, TabDragDocksThePanelInAnotherWindow) {
    Routed r;
    settings::values.split = 2;
    const std::int32_t a = panelCreate("")->id, b = panelCreate("")->id, c = panelCreate("")->id;
    Win& from = r.window({0, 0, 800, 600}, {a, b});
    Win& to = r.window({1000, 0, 1800, 600}, {c});
    const RectF tab = tabRect(*from.tree, 1);
    const PointL press{static_cast<long>((tab.left + tab.right) / 2), static_cast<long>((tab.top + tab.bottom) / 2)};
    r.mouse(from, wm::lButtonDown, press);
    EXPECT_EQ(panelDrag.panelId, b);
    r.mouse(from, wm::mouseMove, {1400, 300});   // the centre of the other window's leaf
    EXPECT_TRUE(dragging);
    EXPECT_EQ(dropTarget.win, &to);
    r.mouse(from, wm::lButtonUp, {1400, 300});
    EXPECT_EQ(from.tree->ids, std::vector<std::int32_t>{a});
    std::vector<std::int32_t> dropped;
    collectPanelIds(to.tree, dropped);
    EXPECT_EQ(dropped.size(), 2u);
    EXPECT_NE(std::find(dropped.begin(), dropped.end(), b), dropped.end());
    EXPECT_EQ(panelDrag.panelId, 0);
}

// The algorithms and the ladder settings windows keep their rectangle when
// they are destroyed, so the next opening puts them back there; a maximised
// one keeps the rectangle it had before.
TEST(WiredRoutes, ClosedSettingsWindowsKeepTheirRectangle) {
    Routed r;
    const RectI algos{100, 120, 1000, 800}, lad{300, 200, 1160, 880};
    Win& a = *winOf(openWin(false, algos, false, WinKind::settingsWin, nullptr));
    a.page = 5;
    Win& l = *winOf(openWin(false, lad, false, WinKind::settingsWin, nullptr));
    l.page = 3;
    procMessage(r.sys, a.hwnd, wm::destroy, 0, 0);
    procMessage(r.sys, l.hwnd, wm::destroy, 0, 0);
    const settings::ScreenRect& s0 = settings::values.secwin[0];
    const settings::ScreenRect& s1 = settings::values.secwin[1];
    EXPECT_EQ((std::vector<int>{s0.left, s0.top, s0.right, s0.bottom}), (std::vector<int>{100, 120, 1000, 800}));
    EXPECT_EQ((std::vector<int>{s1.left, s1.top, s1.right, s1.bottom}), (std::vector<int>{300, 200, 1160, 880}));

    Win& m = *winOf(openWin(false, {0, 0, 500, 400}, true, WinKind::settingsWin, nullptr));
    m.page = 5;
    procMessage(r.sys, m.hwnd, wm::destroy, 0, 0);
    EXPECT_EQ(settings::values.secwin[0].right, 1000);
}

// Closing the ladder settings with unapplied changes asks first: Cancel keeps
// the window and the changes, No drops them and lets it close. A secondary
// trading window asks about the panels of every tab.
TEST(WiredRoutes, CloseAsksForUnappliedLadderSettingsAndEveryTabsPanels) {
    Routed r;
    Win& lad = *winOf(openWin(false, {0, 0, 800, 600}, false, WinKind::settingsWin, nullptr));
    lad.page = 3;
    ladDlg.dirty = true;
    std::vector<std::wstring> asked;
    Reply answer = Reply::Cancel;
    auto ask = [&](void*, const std::wstring& text, const std::wstring&) {
        asked.push_back(text);
        return answer;
    };
    EXPECT_TRUE(closeAsk(lad, ask));
    EXPECT_TRUE(ladDlg.dirty);
    answer = Reply::No;
    EXPECT_FALSE(closeAsk(lad, ask));
    EXPECT_FALSE(ladDlg.dirty);
    EXPECT_EQ(asked, (std::vector<std::wstring>{L"Применить изменения настроек стакана?",
                                                L"Применить изменения настроек стакана?"}));

    const std::int32_t a = panelCreate("")->id, b = panelCreate("")->id;
    Win& w = r.window({0, 0, 800, 600}, {a});
    LayoutNode* second = makeLayoutNode();
    second->ids = {b};
    w.tabs = {nullptr, second};
    std::vector<std::int32_t> seen;
    procRoutes().closeLadderAsk = [&](const std::vector<std::int32_t>& ids) {
        seen = ids;
        return false;
    };
    EXPECT_TRUE(procRoutes().closeAsk(w));   // the installed route: the ladders refused
    EXPECT_EQ(seen, (std::vector<std::int32_t>{a, b}));
    procRoutes().closeLadderAsk = [](const std::vector<std::int32_t>&) { return true; };
    EXPECT_FALSE(procRoutes().closeAsk(w));
    ladDlg = LadDlgState{};
}

// The Numpad pickers over a ladder: NumPad4 opens the instruments window for
// that panel; NumPad0 asks the market picker, which names a coin no
// switched-on connection trades.
TEST(WiredRoutes, NumpadPickersActOnThePanelUnderTheMouse) {
    Routed r;
    const std::vector<Conn> savedConns = conns;
    conns.clear();
    Panel& p = r.keys.ladder("BTCUSDT", 100, 101);
    Win& w = r.window({0, 0, 800, 600}, {p.id});
    r.mouse(w, wm::mouseMove, {300, 300});

    r.key(w, 100);   // NumPad4
    Win* search = toolWinOf(WinKind::searchWin);
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(searchState.searchTarget, p.id);

    r.key(w, 96);    // NumPad0
    EXPECT_EQ(journalTexts(), std::vector<std::string>{"Нет рынков BTC на включённых подключениях"});
    conns = savedConns;
}

// The wheel over the notifications window scrolls the list its painter draws:
// three notches down, and the nine newest entries leave the top.
TEST(WiredRoutes, NotificationsWindowDrawsTheScrollTheWheelSets) {
    Routed r;
    if (!uiText) {
        startRender();
        makeFixedFormats();
    }
    {
        std::lock_guard lock(appJournal.mu);
        appJournal.entries.clear();
    }
    for (int i = 0; i < 60; ++i) appJournal.add("запись " + std::to_string(i), false, false, "");
    Win& w = *winOf(openWin(false, {0, 0, 820, 640}, false, WinKind::noticesWin, nullptr));
    w.dpi = 96;
    w.clientRect = {0, 0, 820, 640};
    RecordingCanvas rec;
    rec.size = {820, 640};
    w.cv = &rec;
    auto drawn = [&](const std::wstring& text) {
        rec.calls.clear();
        paintHooks.drawKind(w, WinKind::noticesWin);
        const std::vector<std::wstring> t = rec.texts();
        return std::any_of(t.begin(), t.end(), [&](const std::wstring& s) { return s.find(text) != std::wstring::npos; });
    };
    EXPECT_TRUE(drawn(L"запись 59"));
    procMessage(r.sys, w.hwnd, wm::mouseWheel, static_cast<std::uintptr_t>((-360 & 0xFFFF) << 16), 0);
    EXPECT_EQ(notesScroll, 9);
    EXPECT_FALSE(drawn(L"запись 59"));
    EXPECT_TRUE(drawn(L"запись 50"));
    w.cv = nullptr;
    toolState = ToolState{};
    notesScroll = 0;
}

// A character typed over a watch list whose coin cell is edited in place goes
// into the watch list's own editor; over another panel it does not.
TEST(WiredRoutes, TypingReachesTheWatchListCellEditor) {
    Routed r;
    Panel* list = panelCreate("");
    list->kind = watchPanel;
    Panel* other = panelCreate("");
    Win& w = r.window({0, 0, 800, 600}, {list->id, other->id});
    WatchEdit& e = watchEdit();
    e = WatchEdit{};
    e.panel = list->id;
    e.column = 1;
    hoverPanelId = list->id;
    procMessage(r.sys, w.hwnd, wm::charMsg, 'b', 0);
    procMessage(r.sys, w.hwnd, wm::charMsg, 't', 0);
    EXPECT_EQ(e.text0, L"bt");
    hoverPanelId = other->id;
    procMessage(r.sys, w.hwnd, wm::charMsg, 'c', 0);
    EXPECT_EQ(e.text0, L"bt");
    e = WatchEdit{};
}

// A press on a watch list's header reaches the list: the "Монета" label sorts
// by name, the day column's filter mark opens the editor there.
TEST(WiredRoutes, APressOnAWatchListHeaderReachesTheList) {
    Routed r;
    Panel* list = panelCreate("");
    list->kind = watchPanel;
    list->watchSort = 2;
    Win& w = r.window({0, 0, 800, 600}, {list->id});
    const LayoutNode* leaf = findPanelLeaf(w.tree, list->id);
    ASSERT_NE(leaf, nullptr);
    const WatchGeom g = watchGeom(*leaf, *list);
    const auto press = [&](float x, float y) {
        r.mouse(w, wm::lButtonDown, {std::lround(x), std::lround(y)});
        r.mouse(w, wm::lButtonUp, {std::lround(x), std::lround(y)});
    };
    press(g.x[1] + 10, g.headTop + 12);
    EXPECT_EQ(list->watchSort, 1);
    EXPECT_TRUE(list->watchAsc);
    press(g.x[3] - 9, g.headTop + 12);
    EXPECT_EQ(watchEdit().panel, list->id);
    EXPECT_EQ(watchEdit().column, 2);
    watchEdit().close();
    watchFilter() = WatchFilter{};
}

// "Авто — минимум биржи" of the fifth working volume: the setting goes on for
// the coin, the volume takes the exchange minimum (5 $ plus 2 %), becomes the
// active one and is stored; a price hot key raises it the same way.
TEST(WiredRoutes, AutoMinimumVolumeFromThePopupAndTheHotKeys) {
    Routed r;
    const LadCfg savedLad = ladApplied;
    Panel& p = r.keys.ladder("BTCUSDT", 100, 102);
    ladApplied[p.key]["minAuto"] = 0;
    ASSERT_TRUE(panelMenuHooks.minAutoVolume);
    panelMenuHooks.minAutoVolume(p);
    EXPECT_EQ(ladApplied[p.key]["minAuto"], 1);
    EXPECT_NEAR(p.volumes[4], 5.1, 1e-9);
    EXPECT_EQ(p.volumeIndex, 4);
    EXPECT_NEAR(panelMemos[p.key].vols[4], 5.1, 1e-9);
    EXPECT_EQ(panelMemos[p.key].volIdx, 4);
    // The rig's accounts know no maximum leverage: the usual five.
    EXPECT_EQ(panelMenuHooks.leveragePresets(p), (std::vector<std::int32_t>{1, 5, 10, 20, 50}));

    p.volumes[4] = 1000;
    doAct(nullptr, &p, 25);   // a buy at the bid with the fifth volume: 5.1 $ at 100
    EXPECT_NEAR(p.volumes[4], 5.1, 1e-9);
    EXPECT_EQ(r.keys.demo.calls, std::vector<std::string>{"limit BNF:BTCUSDT buy 100 x 0.051"});
    ladApplied = savedLad;
    panelMemos.erase(p.key);
    flushFileWrites();   // ladcfg.txt goes to this test's data folder
}

// A resting limit order of a ladder's symbol shows the dot on the ladder's tab
// and marks the window tab that holds the ladder, through what start-up
// installs; a stop or a pending order alone does neither.
TEST(WiredRoutes, WorkingOrderMarksTheLadderTabAndItsWindowTab) {
    Routed r;
    if (!uiText) {
        startRender();
        makeFixedFormats();
    }
    Panel& p = r.keys.ladder("BTCUSDT", 100, 101);
    Panel& other = r.keys.ladder("ETHUSDT", 100, 101);
    Win& w = r.window({0, 0, 800, 600}, {p.id});
    LayoutNode* otherTab = makeLayoutNode();
    otherTab->ids = {other.id};
    RecordingCanvas rec;
    rec.size = {800, 600};
    w.cv = &rec;
    auto tabDots = [&] {
        rec.calls.clear();
        drawAllPanels(w.tree, w);
        int n = 0;
        for (const DrawCall& c : rec.calls)
            if (c.kind == DrawCall::FillEllipse && c.colour == colorF(th::hdr_limit_dot.rgb, 1)) ++n;
        return n;
    };
    auto marked = [](const LayoutNode* tree) {
        return titleHooks().treeHasWorkingOrders && titleHooks().treeHasWorkingOrders(tree);
    };
    UOrder o;
    o.id = "5";
    o.buy = true;
    o.price = 99;
    o.qty = 1;
    UOrder stop = o, pending = o;
    stop.stop = true;
    pending.pending = true;
    r.keys.demo.resting = {stop, pending};   // the demo account serves both symbols
    EXPECT_EQ(tabDots(), 0);
    EXPECT_FALSE(marked(w.tree));
    r.keys.demo.resting.push_back(o);
    EXPECT_EQ(tabDots(), 1);
    EXPECT_TRUE(marked(w.tree));
    EXPECT_TRUE(marked(otherTab));
    {
        std::lock_guard lock(other.market->mu);
        other.market->info.replay = 4;   // now served by the replay account, which lists nothing
    }
    EXPECT_FALSE(marked(otherTab));
    w.cv = nullptr;
    freeLayout(otherTab);
}

// The main tick's cluster step start-up installs takes a ladder's new trades
// into its minutes and its current bar.
TEST(WiredRoutes, TickClusterStepFillsTheLadderBars) {
    Routed r;
    tickHooks() = {};
    installShellTickHooks();
    Panel& p = r.keys.ladder("BTCUSDT", 100, 101);
    Trade t;
    t.price = 100;
    t.qty = 2;
    t.buy = true;
    t.timeMs = 600000;
    p.market->addTrades({t});
    ASSERT_TRUE(tickHooks().panelClusters);
    tickHooks().panelClusters();
    ASSERT_EQ(p.clusterBars.size(), 1u);
    EXPECT_DOUBLE_EQ(p.clusterBars[0].cells.at(100).buyUsd, 200);
    EXPECT_EQ(p.clusters.count(600000), 1u);
    tickHooks() = {};
}

// The hot keys' mouse price is the price of the ladder row drawn under the
// mouse, and NaN outside the rows.
TEST(WiredRoutes, TheHotKeysMousePriceIsTheRowDrawnUnderTheMouse) {
    Routed r;
    RecordingCanvas rec;
    const Routed::Shown shown = r.paintedLadder(rec);
    Panel& p = *shown.panel;
    Win& w = *shown.win;
    ASSERT_TRUE(hotKeyHooks.priceUnderMouse);

    const LayoutNode* leaf = shown.leaf;
    ASSERT_NE(leaf, nullptr);
    const long x = static_cast<long>(leaf->rect.right - 10);
    int checked = 0;
    for (const DrawCall& c : rec.calls) {
        if (c.kind != DrawCall::Text || c.rect.left < leaf->rect.right - 80 || c.text.find(L'.') == std::wstring::npos)
            continue;
        const long y = static_cast<long>((c.rect.top + c.rect.bottom) / 2);
        if (y < leaf->rect.top + 30 || y > leaf->rect.top + 200) continue;
        r.mouse(w, wm::mouseMove, {x, y});
        const double price = hotKeyHooks.priceUnderMouse(&w, p);
        EXPECT_EQ(numText(price, 2), c.text) << y;
        ++checked;
    }
    EXPECT_GT(checked, 5);
    r.mouse(w, wm::mouseMove, {x, static_cast<long>(leaf->rect.top + 5)});   // over the tabs
    EXPECT_TRUE(std::isnan(hotKeyHooks.priceUnderMouse(&w, p)));
    w.cv = nullptr;
}

// A click on a drawn price row reaches the serving account: at the ask a
// market buy on the demo account (50 $ active), above the bid a resting sell,
// and the middle button cancels the row.
TEST(WiredRoutes, AClickOnADrawnPriceRowOrdersThatPrice) {
    Routed r;
    RecordingCanvas rec;
    const Routed::Shown shown = r.paintedLadder(rec);
    Win& w = *shown.win;
    const LayoutNode* leaf = shown.leaf;
    ASSERT_NE(leaf, nullptr);
    const auto rowOf = [&](const std::wstring& text) {
        for (const DrawCall& c : rec.calls)
            if (c.kind == DrawCall::Text && c.text == text && c.rect.left >= leaf->rect.right - 80)
                return (c.rect.top + c.rect.bottom) / 2;
        return NAN;
    };
    const float askRow = rowOf(L"100.01"), aboveRow = rowOf(L"100.03");
    ASSERT_FALSE(std::isnan(askRow));
    ASSERT_FALSE(std::isnan(aboveRow));
    const long ask = static_cast<long>(askRow), above = static_cast<long>(aboveRow);
    const long x = static_cast<long>(leaf->rect.right - 10);
    r.mouse(w, wm::lButtonDown, {x, ask});
    r.mouse(w, wm::lButtonUp, {x, ask});
    r.mouse(w, wm::rButtonDown, {x, above});
    r.mouse(w, wm::rButtonUp, {x, above});
    r.mouse(w, wm::mButtonDown, {x, above});
    r.mouse(w, wm::mButtonUp, {x, above});
    EXPECT_EQ(r.keys.demo.calls, (std::vector<std::string>{"market BNF:BTCUSDT buy 100.01 x 0.499",
                                                           "limit BNF:BTCUSDT sell 100.03 x 0.499",
                                                           "cancelRange BNF:BTCUSDT 100.025 100.035"}));
    w.cv = nullptr;
}

// The boxes a ladder opens take the keys typed through the window procedure,
// are drawn over the window, and commit with Enter: a working volume (right
// click on its button), with a Backspace on the way, and the leverage (left
// click on its button) on the account that serves the ladder.
TEST(WiredRoutes, BoxesOpenedFromALadderTakeKeysAndCommit) {
    Routed r;
    installLadPanels();
    RecordingCanvas rec;
    const Routed::Shown shown = r.paintedLadder(rec);
    Panel& p = *shown.panel;
    Win& w = *shown.win;
    const LayoutNode* leaf = shown.leaf;
    ASSERT_NE(leaf, nullptr);
    LadderGeom g;
    ladderGeometry(g, leaf->rect.left, leaf->rect.top, leaf->rect.right, leaf->rect.bottom, p);
    const auto middle = [](const RectF& b) {
        return PointL{std::lround((b.left + b.right) / 2), std::lround((b.top + b.bottom) / 2)};
    };
    const auto type = [&](const std::wstring& text) {
        for (wchar_t c : text) procMessage(r.sys, w.hwnd, wm::charMsg, static_cast<std::uintptr_t>(c), 0);
    };

    layoutDirty = false;
    r.mouse(w, wm::rButtonDown, middle(g.volumeBtn[2]));
    r.mouse(w, wm::rButtonUp, middle(g.volumeBtn[2]));
    ASSERT_EQ(inputBox.kind, 3);
    EXPECT_EQ(inputBox.owner, &w);
    type(L"750");
    r.key(w, vk::back);
    EXPECT_EQ(inputBox.text, L"75");
    rec.calls.clear();
    ASSERT_TRUE(paintHooks.drawInputBox);
    paintHooks.drawInputBox(w);
    const std::vector<std::wstring> drawn = rec.texts();
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), L"75"), drawn.end());
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), L"OK"), drawn.end());
    r.key(w, vk::enter);
    EXPECT_EQ(inputBox.kind, 0);
    EXPECT_DOUBLE_EQ(p.volumes[2], 75);
    EXPECT_EQ(p.volumeIndex, 2);
    EXPECT_TRUE(layoutDirty);

    r.mouse(w, wm::lButtonDown, middle(g.leverageBtn));
    r.mouse(w, wm::lButtonUp, middle(g.leverageBtn));
    ASSERT_EQ(inputBox.kind, 2);
    type(L"x7");   // only digits go in
    EXPECT_EQ(inputBox.text, L"7");
    r.key(w, vk::enter);
    EXPECT_EQ(inputBox.kind, 0);
    EXPECT_EQ(r.keys.demo.calls, std::vector<std::string>{"setLeverage BNF:BTCUSDT 7"});
    w.cv = nullptr;
    inputBoxCommit = nullptr;
    setLadPanels(nullptr);
}
