/*
 * Drives the openers end to end without a real desktop. The fixture puts a fake desk behind the
 * cursor and monitor calls, while the shell state records the windows that get made, and hooks
 * append their names to a list, so a test can check a window's rectangle, title and owner as well
 * as what its opening started. Most tests open a main window, click a menu item at its centre or
 * call an opener directly, and then look the result up through toolWinOf or the end of winList.
 * The state under test is global (settings, key file, journal, templates, update flags), so the
 * fixture resets it before and after each test.
 */
#include "app/openers.h"

#include <gtest/gtest.h>

#include "ladder/instrument_search.h"
#include "accounts/key_file.h"
#include "accounts/unlock.h"
#include "app/app_tick.h"
#include "app/shell_files.h"
#include "app/title_bar.h"
#include "app/win_os_fake.h"
#include "app/layout_file.h"
#include "app/scr_set.h"
#include "core/symbols.h"
#include "ladder/panel.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/status_texts.h"
#include "core/update_state.h"
#include "features/screener/scr_template.h"
#include "settings/settings_values.h"

namespace {

// A desk with one monitor whose cursor, monitor and work area are plain fields, so a test sets
// them before the call that reads them. The point passed to monitorAt and workAreaAt is ignored.
// Moves and restores are only recorded: moveTo does not change rects, so a test that needs a
// window size must store it there itself, and an unknown handle gives an all-zero rectangle.
class FakeDesk : public DeskOs {
public:
    PointI at{1000, 500};
    RectI monitor{0, 0, 1920, 1080};
    RectI work{0, 0, 1920, 1040};
    std::set<void*> zoomed;
    std::map<void*, RectI> rects;
    std::vector<void*> shownNormal;
    std::vector<std::pair<void*, PointI>> moves;
    PointI cursor() override { return at; }
    RectI monitorAt(PointI) override { return monitor; }
    RectI workAreaAt(PointI) override { return work; }
    bool isZoomed(void* h) override { return zoomed.count(h) != 0; }
    RectI windowRect(void* h) override { return rects[h]; }
    void moveTo(void* h, std::int32_t l, std::int32_t t) override { moves.push_back({h, {l, t}}); }
    void showNormal(void* h) override { shownNormal.push_back(h); }
};

// The desk and the hooks hold pointers into the fixture, so they must not outlive it; TearDown
// takes them out again.
class Openers : public ::testing::Test {
protected:
    ShellState shell;
    FakeDesk desk;
    int asked = 0;
    bool answer = true;
    std::vector<std::string> calls;

    // Starts from default settings, no remembered verification and empty hooks. verifyUser is
    // assigned after installUnlockHooks, so the counting answer of the test is the one that stays
    // in place.
    void SetUp() override {
        setDeskOs(&desk);
        settings::values = settings::Values{};
        unlockReset();
        unlockHooks() = UnlockHooks{};
        installUnlockHooks();
        unlockHooks().verifyUser = [this](void*) {
            ++asked;
            return answer;
        };
        openerHooks() = OpenerHooks{};
        // Builds a hook that appends one fixed name to calls. Only the pointer is captured, which
        // is enough because the names passed in are string literals.
        auto note = [this](const char* what) { return [this, what] { calls.push_back(what); }; };
        openerHooks().finSnapLoad = note("finSnapLoad");
        openerHooks().finReadAll = note("finReadAll");
        openerHooks().dealsSyncRecent = note("dealsSyncRecent");
        openerHooks().retroIndexRefresh = note("retroIndexRefresh");
        openerHooks().reportDialog = note("reportDialog");
        openerHooks().screenersSave = note("screenersSave");
        openerHooks().updCheck = [this](bool manual) { calls.push_back(manual ? "updCheck manual" : "updCheck"); };
        openerHooks().viewReset = [this](std::int32_t kind) { calls.push_back("reset " + std::to_string(kind)); };
        openerHooks().layoutGridPopup = [this](Win&, const RectF&) { calls.push_back("grid"); };
        {
            // The journal and the key file each have their own mutex, and each lock sits in its
            // own block, so the two are not held together.
            std::lock_guard lock(appJournal.mu);
            appJournal.entries.clear();
        }
        {
            std::lock_guard lock(keyFile().mu);
            keyFile().entries.clear();
            keyFile().loaded = true;   // the test folder's keys.dat is not read
        }
        scrTemplates.clear();
        updState = 0;
        updShown = true;
        updShowReq = false;
        chartMinutes.clear();
    }
    // Undoes SetUp, above all the hooks that capture this and the pointer to desk, which would
    // dangle once the fixture is gone. Setting loaded to false lets the next user of the key file
    // start from an unread state.
    void TearDown() override {
        setDeskOs(nullptr);
        settings::values = settings::Values{};
        unlockReset();
        unlockHooks() = UnlockHooks{};
        openerHooks() = OpenerHooks{};
        std::lock_guard lock(keyFile().mu);
        keyFile().entries.clear();
        keyFile().loaded = false;
        scrTemplates.clear();
        updState = 0;
        chartMinutes.clear();
    }
    // Opens the main window at a fixed rectangle, 1420 x 880 with its centre at (790, 500); the
    // expected positions of centred tool windows are worked out from it. The new window is taken
    // from the end of winList.
    Win& mainWindow() {
        openWin(true, {80, 60, 1500, 940}, false, tradingWin, nullptr);
        return *winList.back();
    }
    // Clicks the centre of an item's rectangle. This needs an item that has a width: the rectangle
    // of the algorithms item is empty, and its centre would fall on its neighbour.
    void clickItem(Win& m, int index) {
        const RectF r = menuItemRect(index);
        menuClick(m, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    // Copies the journal texts under the lock, so the comparison runs without it. Errors get the
    // prefix "! ", which lets one string show both the text and its severity.
    std::vector<std::string> journal() {
        std::lock_guard lock(appJournal.mu);
        std::vector<std::string> out;
        for (const auto& e : appJournal.entries) out.push_back((e.error ? "! " : "") + e.text);
        return out;
    }
    // Looks up what the fake system recorded when it made the window. at() throws for a handle it
    // never made, so a wrong window ends the test instead of comparing with an empty record.
    const FakeWinOs::Made& made(const Win& w) { return shell.os.made.at(w.hwnd); }
};

TEST(VersionParse, DottedNumbersOnly) {
    struct Case {
        const char* text;
        std::vector<int> out;
    };
    // Blanks around numbers and a trailing CR are accepted, but a line feed is not. 99999999999 is
    // beyond the largest 32-bit int, 2147483647, and the expected result is the empty list, not a
    // cut or wrapped number.
    const Case cases[] = {
        {"0.99.1", {0, 99, 1}}, {"1.2", {1, 2}},      {" 2 . 10 \r", {2, 10}}, {"5", {}},
        {"5.", {}},             {".5", {}},           {"1..2", {}},           {"1.2a", {}},
        {"", {}},               {"v1.2", {}},         {"1.2\n", {}},          {"99999999999.1", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(versionParse(c.text), c.out) << c.text;
}

// The second click matters as much as the first: it must find the open window and raise it,
// without a new entry in winList and without running the loading hooks again.
TEST_F(Openers, EveryMenuItemOpensItsWindowOnce) {
    Win& m = mainWindow();
    struct Case {
        int item;
        std::int32_t kind;
        const wchar_t* title;
        std::vector<std::string> calls;
    };
    // The number after "reset" is the window kind handed to viewReset, so the limit orders window
    // is expected to pass 10. settingsWin, finWin and dealsWin without a qualifier are the kinds
    // here; the functions of the same name need openers:: in front.
    const Case cases[] = {
        {0, settingsWin, L"Настройки — Vantrel Dovarin", {}},
        {1, finWin, L"Финрез — Vantrel Dovarin", {"finSnapLoad", "finReadAll"}},
        {2, dealsWin, L"Сделки — Vantrel Dovarin", {"dealsSyncRecent"}},
        {3, limitsWin, L"Лимитки — Vantrel Dovarin", {"reset 10"}},
        {6, screenerHistWin, L"История скринера — Vantrel Dovarin", {"reset 8"}},
        {9, noticesWin, L"Уведомления — Vantrel Dovarin", {"reset 7"}},
        {10, replayWin, L"Ретроспектива — Vantrel Dovarin", {"retroIndexRefresh"}},
        {11, newsWin, L"Новости — Vantrel Dovarin", {"reset 13"}},
    };
    for (const auto& c : cases) {
        calls.clear();
        clickItem(m, c.item);
        Win* w = toolWinOf(c.kind);
        ASSERT_TRUE(w) << c.item;
        EXPECT_EQ(made(*w).title, c.title);
        EXPECT_EQ(made(*w).owner, m.hwnd);
        EXPECT_EQ(calls, c.calls) << c.item;
        // A second click raises the open window and loads nothing again.
        const std::size_t count = winList.size();
        calls.clear();
        clickItem(m, c.item);
        EXPECT_EQ(winList.size(), count) << c.item;
        EXPECT_TRUE(calls.empty()) << c.item;
        // Raising takes two steps, a restore through the desk and a move to the front through the
        // window system, and both must name the window found before.
        EXPECT_EQ(desk.shownNormal.back(), w->hwnd);
        EXPECT_EQ(shell.os.fronted.back(), w->hwnd);
    }
    // Sizes centred on the main window (80,60-1500,940: centre 790,500).
    EXPECT_EQ(made(*toolWinOf(settingsWin)).rect.left, 790 - 450);
    // The offsets are half sizes: 450 each way makes the settings 900 wide, 540 makes the deals
    // window 1080 wide, and 450 below the centre makes the replay window 900 high.
    EXPECT_EQ(made(*toolWinOf(dealsWin)).rect.right, 790 + 540);
    EXPECT_EQ(made(*toolWinOf(replayWin)).rect.bottom, 500 + 450);

    // Items 4 and 13 work through a hook alone. The count of two after the click beside the menu
    // shows that a point outside the items starts nothing.
    calls.clear();
    clickItem(m, 4);
    clickItem(m, 13);
    EXPECT_EQ(calls, (std::vector<std::string>{"grid", "reportDialog"}));
    menuClick(m, 100, 15);   // between the logo and the menu
    EXPECT_EQ(calls.size(), 2u);
}

// Without a main window there is nothing to centre on, so the tool windows take fixed places. The
// cursor, at (1000, 500) here, plays no part in them.
TEST_F(Openers, ToolWindowsWithoutAMainWindow) {
    openers::finWin();
    openers::settingsWin();
    EXPECT_EQ(made(*toolWinOf(finWin)).rect.left, 120);
    EXPECT_EQ(made(*toolWinOf(finWin)).rect.bottom, 820);
    EXPECT_EQ(made(*toolWinOf(settingsWin)).rect.top, 100);
    EXPECT_EQ(made(*toolWinOf(settingsWin)).rect.right, 1000);
    EXPECT_EQ(toolWinOf(settingsWin)->page, -1);
}

TEST_F(Openers, ListWindowsAtTheCursor) {
    Win& m = mainWindow();
    // With the cursor at (1000, 300) and a width of 560, the left edge is 1000 - 280 = 720 and the
    // top is 300 - 40 = 260. Nothing has to be moved, because that lies inside the work area.
    desk.at = {1000, 300};
    clickItem(m, 5);
    Win* scr = winList.back();
    ASSERT_NE(scr, &m);
    EXPECT_EQ(scr->kind, tradingWin);
    EXPECT_EQ(made(*scr).title, otherWinTitle);
    EXPECT_EQ(made(*scr).rect.left, 1000 - 280);
    EXPECT_EQ(made(*scr).rect.top, 300 - 40);
    EXPECT_EQ(made(*scr).rect.right - made(*scr).rect.left, 560);
    ASSERT_EQ(scr->tree->ids.size(), 1u);
    Panel* p = panelOf(scr->tree->ids[0]);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, screenerPanel);
    // SetUp emptied the templates, so opening the first screener has to create one, give its name
    // to the panel and save the list. That accounts for the single screenersSave call.
    ASSERT_EQ(scrTemplates.size(), 1u);
    EXPECT_EQ(scrTemplates[0].name, "Шаблон 1");
    EXPECT_EQ(p->scrName, "Шаблон 1");
    EXPECT_EQ(calls, (std::vector<std::string>{"screenersSave"}));
    EXPECT_TRUE(layoutDirty);

    // The settings button of its tab: the window edits that panel's template.
    screenerSettingsWin(p->id);
    ASSERT_TRUE(toolWinOf(screenerSetWin));
    // Compares addresses, not names: the settings window must edit the template in the list
    // itself, so that a change reaches the panel that uses it.
    EXPECT_EQ(scrSetTarget(), &scrTemplates[0]);

    // A second screener window gets the same first template; a watchlist.
    tickState().watchAt = 12345;
    calls.clear();
    desk.at = {1900, 1030};   // near the corner: moved inside the work area
    clickItem(m, 7);
    Win* watch = winList.back();
    EXPECT_EQ(panelOf(watch->tree->ids[0])->kind, watchPanel);
    // Centred on x = 1900, a 780 wide window would run from 1510 to 2290, so it is moved left
    // until its right edge is 1920. Its top at 990 likewise has to go up until the bottom is 1040.
    // The width check shows that the window was moved, not cut.
    EXPECT_EQ(made(*watch).rect.right, 1920);
    EXPECT_EQ(made(*watch).rect.bottom, 1040);
    EXPECT_EQ(made(*watch).rect.right - made(*watch).rect.left, 780);
    EXPECT_EQ(tickState().watchAt, 0u);
    EXPECT_TRUE(calls.empty());
}

// Covers two size rules: a new trading window has a fixed size that is cut to the work area, while
// a symbol window takes its size from the monitor.
TEST_F(Openers, NewTradingAndSymbolWindows) {
    std::int32_t hovered = 0;
    openerHooks().hoverPanelSet = [&](std::int32_t id) { hovered = id; };
    desk.work = {0, 0, 800, 600};   // smaller than 960 x 720: cut to the work area
    Win* w = newTradingWin();
    ASSERT_TRUE(w);
    EXPECT_EQ(made(*w).rect.left, 0);
    EXPECT_EQ(made(*w).rect.right, 800);
    EXPECT_EQ(made(*w).rect.bottom, 600);
    // The panel of the new window must become the target of keyboard actions at once, and it
    // starts without a symbol.
    EXPECT_EQ(hovered, w->tree->ids.at(0));
    EXPECT_TRUE(panelOf(hovered)->key.empty());

    struct Case {
        RectI monitor;
        int width;
    };
    // The width depends on the monitor, 260 at 1920 x 1080 and 320 at 2560 x 1440. The height is
    // two thirds of the whole monitor, not of the work area: 1080 * 2 / 3 = 720, whereas 1040
    // would give 693. The left edge is 870 in the first case and 840 in the second.
    for (const Case& c : {Case{{0, 0, 1920, 1080}, 260}, Case{{0, 0, 2560, 1440}, 320}}) {
        desk.monitor = c.monitor;
        desk.work = {0, 0, c.monitor.right, c.monitor.bottom - 40};
        desk.at = {1000, 30};   // 60 above would leave the work area
        Win* s = openSymbolWin("BNF:BTCUSDT");
        ASSERT_TRUE(s);
        EXPECT_EQ(made(*s).rect.right - made(*s).rect.left, c.width);
        EXPECT_EQ(made(*s).rect.left, 1000 - c.width / 2);
        EXPECT_EQ(made(*s).rect.top, 0);
        EXPECT_EQ(made(*s).rect.bottom, c.monitor.bottom * 2 / 3);
        EXPECT_EQ(panelOf(s->tree->ids.at(0))->key, "BNF:BTCUSDT");
    }
}

// The chart goes through Panel::openChartWin first and through the opener afterwards. It takes
// over the symbol of its source and the minutes remembered for that symbol, and both panels end up
// with one shared non-zero link.
TEST_F(Openers, ChartWindowLinksToItsSource) {
    Panel* src = panelCreate("BNF:ETHUSDT");
    chartMinutes["BNF:ETHUSDT"] = 15;
    desk.at = {500, 400};
    src->openChartWin();
    Win* w = winList.back();
    Panel* chart = panelOf(w->tree->ids.at(0));
    EXPECT_EQ(chart->kind, chartPanel);
    EXPECT_EQ(chart->key, "BNF:ETHUSDT");
    EXPECT_EQ(chart->chartTf, 15);
    EXPECT_NE(src->link, 0);
    EXPECT_EQ(chart->link, src->link);
    EXPECT_TRUE(w->topmost);
    EXPECT_TRUE(made(*w).topmost);
    // The chart stands beside the cursor instead of under it: 20 to the right of x = 500, and 175
    // above y = 400, which is 225.
    EXPECT_EQ(made(*w).rect.left, 520);
    EXPECT_EQ(made(*w).rect.top, 400 - 175);
    // A second chart keeps the link; another symbol's memory is not used.
    const std::int32_t link = src->link;
    Panel* other = panelCreate("BNF:XRPUSDT");
    // Makes sure that this source starts unlinked. Its symbol has no entry in chartMinutes, so its
    // chart must open with 5 minutes and not with the 15 remembered for the other symbol.
    other->link = 0;
    openers::openChartWin(src->id);
    EXPECT_EQ(src->link, link);
    openers::openChartWin(other->id);
    EXPECT_EQ(panelOf(winList.back()->tree->ids.at(0))->chartTf, 5);
    EXPECT_EQ(openers::openChartWin(9999), nullptr);
}

// With the hello setting on, the check is asked for only while an exchange key is stored. The
// counter asked tells a refusal that came from a question from one that came without any. Windows
// are closed between the steps, since an open one would satisfy the next lookup.
TEST_F(Openers, UserCheckBeforeSettingsAndAlgorithms) {
    Win& m = mainWindow();
    settings::values.hello = true;
    clickItem(m, 0);   // no exchange key stored: opens at once
    EXPECT_TRUE(toolWinOf(settingsWin));
    EXPECT_EQ(asked, 0);
    toolWinOf(settingsWin)->close();

    {
        std::lock_guard lock(keyFile().mu);
        keyFile().entries["tgbot.token"] = "t";   // not an exchange key
    }
    clickItem(m, 0);
    EXPECT_TRUE(toolWinOf(settingsWin));
    EXPECT_EQ(asked, 0);
    toolWinOf(settingsWin)->close();
    {
        std::lock_guard lock(keyFile().mu);
        // One stored field of an exchange, here only a passphrase, is enough to make the check
        // necessary.
        keyFile().entries["OKX.pass"] = "p";
    }
    answer = false;
    clickItem(m, 0);
    EXPECT_FALSE(toolWinOf(settingsWin));
    settingsOpen(5, openers::AtCursor::No);
    EXPECT_FALSE(toolWinOf(settingsWin, 5));
    // Two attempts give two questions: a refusal is not remembered, and the next attempt asks
    // again. Each refusal also leaves an error in the journal that names the window that stayed
    // shut.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(journal(), (std::vector<std::string>{
                             "! Настройки не открыты: вход не подтверждён (Windows Hello / пароль Windows)",
                             "! Алгоритмы не открыты: вход не подтверждён (Windows Hello / пароль Windows)"}));

    // The ladder settings ask nothing; once verified, nothing asks again.
    settingsOpen(2, openers::AtCursor::No);
    EXPECT_TRUE(toolWinOf(settingsWin, 2));
    EXPECT_EQ(asked, 2);
    answer = true;
    settingsOpen(5, openers::AtCursor::No);
    EXPECT_TRUE(toolWinOf(settingsWin, 5));
    clickItem(m, 0);
    EXPECT_TRUE(toolWinOf(settingsWin, -1));
    // The algorithms window raised the count from 2 to 3. The main settings then opened on the
    // strength of that success, so one verification covers both windows.
    EXPECT_EQ(asked, 3);

    // Without any way to verify, the check is refused.
    toolWinOf(settingsWin, -1)->close();
    // The earlier success has to be forgotten first, or the settings would open without reaching
    // the missing verifyUser.
    unlockReset();
    unlockHooks().verifyUser = nullptr;
    clickItem(m, 0);
    EXPECT_FALSE(toolWinOf(settingsWin, -1));
}

// Pages 1 and 3 share the ladder settings window, page 5 has the algorithms window and -1 the main
// settings, which makes three windows at the end. Asking for page 3 while page 1 is open finds the
// same window and leaves its page at 1.
TEST_F(Openers, SettingsPagesAreTwoWindowsThatKeepTheirPage) {
    settings::values.secwin[1] = {300, 200, 1100, 900};
    settingsOpen(1, openers::AtCursor::No);
    Win* ladder = toolWinOf(settingsWin, 1);
    ASSERT_TRUE(ladder);
    EXPECT_EQ(ladder->page, 1);
    EXPECT_EQ(made(*ladder).rect.left, 300);
    EXPECT_EQ(made(*ladder).title, L"Настройки стакана — Vantrel Dovarin");

    // The fake desk does not know the size of a made window, so the 800 x 700 rectangle is stored
    // by hand. The move to the cursor is worked out from it.
    desk.rects[ladder->hwnd] = {300, 200, 1100, 900};
    desk.at = {1000, 500};
    settingsOpen(3, openers::AtCursor::Yes);
    EXPECT_EQ(toolWinOf(settingsWin, 3), ladder);
    EXPECT_EQ(ladder->page, 1);
    ASSERT_EQ(desk.moves.size(), 1u);
    EXPECT_EQ(desk.moves[0].second.x, 1000 - 400);
    // The top would be 500 - 40 = 460 and the bottom 1160, past the work area's 1040, so the
    // window goes up to 1040 - 700 = 340.
    EXPECT_EQ(desk.moves[0].second.y, 1040 - 700);   // 40 px above the cursor would pass the bottom
    desk.zoomed.insert(ladder->hwnd);   // a maximised window stays where it is
    settingsOpen(3, openers::AtCursor::Yes);
    EXPECT_EQ(desk.moves.size(), 1u);

    settingsOpen(5, openers::AtCursor::Yes);   // no stored size: 1100 x 680 at the cursor
    Win* algos = toolWinOf(settingsWin, 5);
    ASSERT_TRUE(algos);
    EXPECT_NE(algos, ladder);
    EXPECT_EQ(made(*algos).title, L"Алгоритмы — Vantrel Dovarin");
    EXPECT_EQ(made(*algos).rect.right - made(*algos).rect.left, 1100);
    EXPECT_EQ(made(*algos).rect.bottom - made(*algos).rect.top, 680);
    // The main settings are a third window.
    openers::settingsWin();
    EXPECT_EQ(toolWinOf(settingsWin, -1)->page, -1);
    EXPECT_EQ(winList.size(), 3u);
}

// Stale search state is planted first, to show that both opening the window and retargeting an
// open one clear the text and set the new panel. The stored pane sizes are read on opening.
TEST_F(Openers, SearchAndScreenerSettingsReset) {
    desk.at = {1000, 400};
    searchState.searchText = L"btc";
    searchState.searchTarget = 4;
    searchState.resultSel = 7;
    settings::values.pkw = {300, 0.95f};
    instrumentSearchWin(12);
    EXPECT_FLOAT_EQ(searchState.paneWidth, 300);
    EXPECT_FLOAT_EQ(searchState.connFrac, 0.8f);   // a share past its range is held to it
    settings::values.pkw = {0, 0};
    Win* search = toolWinOf(searchWin);
    ASSERT_TRUE(search);
    EXPECT_EQ(made(*search).rect.left, 1000 - 470);
    EXPECT_EQ(made(*search).rect.top, 400 - 200);
    EXPECT_EQ(made(*search).title, L"Инструменты — Vantrel Dovarin");
    EXPECT_EQ(searchState.searchTarget, 12);
    EXPECT_TRUE(searchState.searchText.empty());
    EXPECT_EQ(searchState.resultSel, 0);
    searchState.searchText = L"eth";
    shell.os.invalidated.clear();
    instrumentSearchWin(13);
    EXPECT_EQ(toolWinOf(searchWin), search);
    EXPECT_EQ(searchState.searchTarget, 13);
    EXPECT_TRUE(searchState.searchText.empty());
    // The window is reused, so no new window causes a paint; exactly one invalidation must bring
    // the new target and the emptied text to the screen.
    EXPECT_EQ(shell.os.invalidated, (std::vector<void*>{search->hwnd}));

    screenerSettingsWin(3);
    Win* set = toolWinOf(screenerSetWin);
    ASSERT_TRUE(set);
    EXPECT_EQ(made(*set).title, L"Скринер — настройки");
    EXPECT_EQ(made(*set).rect.top, 400 - 40);
    EXPECT_EQ(scrSetPanel, 3);
    screenerSettingsWin(4);
    EXPECT_EQ(scrSetPanel, 4);
    EXPECT_EQ(toolWinOf(screenerSetWin), set);
    // This differs from the settings opened with AtCursor::Yes, where an open window is moved to
    // the cursor.
    EXPECT_TRUE(desk.moves.empty());   // an open one keeps its place
}

TEST_F(Openers, UpdateItemByState) {
    Win& m = mainWindow();
    struct Case {
        int state;
        bool showNow;
        std::vector<std::string> calls;
        std::size_t journalLines;
    };
    // In states 0 and 5 the click starts a manual check, writes a journal line and asks for the
    // offer to be shown. With a newer version already known only the request is made, and during a
    // download the click changes nothing.
    const Case cases[] = {
        {0, true, {"updCheck manual"}, 1},
        {5, true, {"updCheck manual"}, 1},
        {updNewer, true, {}, 0},
        {updDownloading, false, {}, 0},
    };
    for (const auto& c : cases) {
        updState = c.state;
        updShown = true;
        updShowReq = false;
        calls.clear();
        {
            std::lock_guard lock(appJournal.mu);
            appJournal.entries.clear();
        }
        clickItem(m, menuUpdate);
        EXPECT_EQ(updShowReq.load(), c.showNow) << c.state;
        // updShown starts as true in each round. A request to show the offer must clear it, so the
        // two flags are expected to be opposite.
        EXPECT_EQ(updShown, !c.showNow) << c.state;
        EXPECT_EQ(calls, c.calls) << c.state;
        const auto lines = journal();
        ASSERT_EQ(lines.size(), c.journalLines) << c.state;
        if (!lines.empty()) {
            EXPECT_EQ(lines[0], "Обновление: проверка…");
        }
    }
}

// The item keeps its index but has a rectangle of zero width, so no point can hit it. Its two
// actions stay reachable as functions and are tested directly.
TEST_F(Openers, AlgorithmsItemIsNeverShownButHasItsActions) {
    Win& m = mainWindow();
    const RectF hidden = menuItemRect(menuAlgos);
    EXPECT_EQ(hidden.left, hidden.right);
    // No point of the title bar reaches the item.
    for (float y = 0; y < 60; y += 1)
        for (float x = 0; x < 1420; x += 1) ASSERT_NE(menuItemAt(x, y), menuAlgos) << x << "," << y;
    // A click on its empty rectangle lands on the next item, never on it.
    menuClick(m, hidden.left, (hidden.top + hidden.bottom) / 2);
    EXPECT_FALSE(toolWinOf(settingsWin, 5));

    // Left action: the algorithms page's callbacks cleared, then the algorithms window.
    openerHooks().algoPageReset = [this] { calls.push_back("algoPageReset"); };
    algosMenuOpen();
    EXPECT_EQ(calls, (std::vector<std::string>{"algoPageReset"}));
    Win* algos = toolWinOf(settingsWin, 5);
    ASSERT_TRUE(algos);
    EXPECT_EQ(made(*algos).title, L"Алгоритмы — Vantrel Dovarin");

    // Right action without a running algorithm: the journal says so and nothing opens.
    const std::size_t count = winList.size();
    // algoOnPanels is an empty hook here, which counts as no running algorithm. The result is null
    // and the reason goes to the journal as an error.
    EXPECT_EQ(algoLaddersWin(), nullptr);
    EXPECT_EQ(journal(), (std::vector<std::string>{"! Алгоритмы не работают"}));
    EXPECT_EQ(winList.size(), count);
}

// Checks the filter from panels to symbols: duplicates, symbols missing from the catalogue, panels
// without a symbol and ids without a panel all drop out.
TEST_F(Openers, AlgorithmLaddersTakeEachKnownSymbolOnceInPanelOrder) {
    mainWindow();
    auto row = [](const char* symbol) {
        SymbolInfo s;
        s.market = 0;
        s.symbol = symbol;
        s.base = std::string(symbol).substr(0, 3);
        s.quote = "USDT";
        return s;
    };
    // Only these two symbols are known for the market, so ZZZUSDT has a panel but no catalogue
    // row.
    replaceMarketRows(0, {row("AAAUSDT"), row("BBBUSDT")});
    Panel* b = panelCreate("BNF:BBBUSDT");
    Panel* a = panelCreate("BNF:AAAUSDT");
    Panel* unknown = panelCreate("BNF:ZZZUSDT");   // the catalogue does not know it
    Panel* again = panelCreate("BNF:BBBUSDT");
    Panel* none = panelCreate("");
    // Six ids are given and two symbols remain: again and b share BBBUSDT, ZZZUSDT is unknown,
    // none has an empty key and 9999 has no panel. BBBUSDT comes first because b was created
    // before a.
    openerHooks().algoOnPanels = [&] { return std::vector<std::int32_t>{again->id, unknown->id, a->id, none->id, b->id, 9999}; };
    std::vector<std::string> asked;
    // Stands in for the real combo window and sets combo to 1 on purpose, so the later check for 0
    // shows that algoLaddersWin turns the window into an ordinary one. It then names the first tab
    // and marks the layout as changed.
    openerHooks().openComboWin = [&](const std::vector<SymbolInfo>& symbols) -> Win* {
        for (const SymbolInfo& s : symbols) asked.push_back(s.key());
        openWin(false, {100, 100, 600, 600}, false, tradingWin, nullptr);
        winList.back()->combo = 1;
        return winList.back();
    };
    layoutDirty = false;
    Win* w = algoLaddersWin();
    ASSERT_TRUE(w);
    EXPECT_EQ(asked, (std::vector<std::string>{"BNF:BBBUSDT", "BNF:AAAUSDT"}));
    EXPECT_EQ(w->combo, 0);
    ASSERT_FALSE(w->tabNames.empty());
    EXPECT_EQ(w->tabNames[0], L"Алгоритмы");
    EXPECT_TRUE(layoutDirty);
    EXPECT_TRUE(journal().empty());
    // The catalogue rows are global and TearDown does not touch them, so the test removes its own.
    replaceMarketRows(0, {});
}

}  // namespace
