/*
 * Exercises the title bar against fakes: layouts are computed for a given width and compared as
 * exact rectangles, while painting goes to a recording canvas whose calls are then searched for
 * texts, colours and clips. The fixture steers time, the limit-order count, the live account and
 * the maximised state through hooks and a fake desktop, so nothing depends on the real clock or
 * screen. Much of the state is global (the window list, the hovered item, the count cache, the
 * settings values), so it is set before each test and mostly reset after it. Windows here have no
 * surface, so calls that take no width lay the bar out at 1000.
 */
#include "app/title_bar.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/app_tick.h"
#include "app/desk_os.h"
#include "app/win_os_fake.h"
#include "core/status_texts.h"
#include "core/update_state.h"
#include "settings/settings_values.h"
#include "ui/recording_canvas.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

namespace {

// The update state and the stored offer's code, as a check leaves them.
void offerState(int32_t state, int32_t code) {
    updState = state;
    UpdOffer o;
    o.code = code;
    setUpdOffer(o);
}

// Only the maximised state can be steered; the other queries answer with empty values and the
// window commands do nothing.
class FakeDesk : public DeskOs {
public:
    bool zoomed = false;
    PointI cursor() override { return {}; }
    RectI monitorAt(PointI) override { return {}; }
    RectI workAreaAt(PointI) override { return {}; }
    bool isZoomed(void*) override { return zoomed; }
    RectI windowRect(void*) override { return {}; }
    void moveTo(void*, std::int32_t, std::int32_t) override {}
    void showNormal(void*) override {}
};

class TitleBar : public ::testing::Test {
protected:
    ShellState shell;
    FakeDesk desk;
    RecordingCanvas canvas;
    // Starts 100 s in, so that against the zero stamps of a fresh limitCountCache both the 300 ms
    // and the 60 s waits have already passed and the first call is due.
    std::uint64_t tickMs = 100000;
    std::int64_t sec = 1000;
    std::size_t limits = 0;
    int collects = 0, refreshes = 0;
    bool live = false;

    void SetUp() override {
        // The formats are shared by all tests and made once. They may stay null, which is why the
        // drawing tests check uiText again and skip.
        if (!uiText) makeFixedFormats();
        setDeskOs(&desk);
        titleHooks() = TitleHooks{};
        titleHooks().tickMs = [this] { return tickMs; };
        titleHooks().nowSec = [this] { return sec; };
        titleHooks().limitsCollectCount = [this] {
            ++collects;
            return limits;
        };
        titleHooks().limitsReadAcct = [this] { ++refreshes; };
        tickHooks().liveAccExists = [this] { return live; };
        // The cache is a global: a count or stamp left by an earlier test would suppress the first
        // collection of this one.
        limitCountCache = {};
        hoverMenu = -1;
        settings::values = settings::Values{};
        offerState(0, 0);
        updPct = 0;
        // -1 means no upload is running; from 0 up the value would be drawn as a percentage in
        // place of the support item's text.
        repProgress = -1;
    }
    // The hooks capture this fixture and the desk pointer refers to its member, so both must be
    // dropped before the fixture is destroyed.
    void TearDown() override {
        setDeskOs(nullptr);
        titleHooks() = TitleHooks{};
        tickHooks().liveAccExists = nullptr;
        limitCountCache = {};
        hoverMenu = -1;
        settings::values = settings::Values{};
        offerState(0, 0);
        repProgress = -1;
        tabRename = {};
    }
    // openWin appends the window with one tab already in it, so the loop starts at 1. The
    // reference stays good when more windows are opened, as winList holds pointers. All windows
    // share one canvas, so a test that draws twice clears the calls in between.
    Win& open(bool main, int tabs = 1) {
        openWin(main, {0, 0, 800, 600}, false, tradingWin, nullptr);
        Win& w = *winList.back();
        for (int n = 1; n < tabs; ++n) w.tabs.push_back(makeLayoutNode());
        w.cv = &canvas;
        return w;
    }
    int count(const std::wstring& text) const {
        const auto t = canvas.texts();
        return static_cast<int>(std::count(t.begin(), t.end(), text));
    }
    bool drew(const std::wstring& text) const { return count(text) > 0; }
};

// The expected width of a menu item, worked out apart from the layout code: "Настройки" has 9
// characters, 9 x 7.4 + 18 = 84.6, so at 1800 item 0 spans 196 to 280.6.
float itemWidth(const wchar_t* text) { return static_cast<float>(std::wstring_view(text).size()) * 7.4f + 18; }

TEST_F(TitleBar, MainWindowMenuRowAndButtons) {
    Win& w = open(true);
    const TitleLayout t = titleLayout(w, 1800);
    EXPECT_EQ(t.rows, 1);
    EXPECT_EQ(t.menu[0], (RectF{196, 3, 196 + itemWidth(L"Настройки"), 27}));
    for (int i = 1; i < menuItemCount; ++i) {
        if (i == menuAlgos) continue;
        // The hidden item has no width and adds no gap, so item 9 is measured from item 7 instead
        // of from item 8.
        const RectF& before = t.menu[static_cast<std::size_t>(i == menuAlgos + 1 ? menuAlgos - 1 : i - 1)];
        EXPECT_FLOAT_EQ(t.menu[static_cast<std::size_t>(i)].left, before.right + 4) << i;
    }
    // "Алгоритмы" takes no room: "Уведомления" follows "Вочлист".
    EXPECT_EQ(t.menu[menuAlgos].left, t.menu[7].right);
    EXPECT_EQ(t.menu[menuAlgos].right, t.menu[7].right);
    ASSERT_EQ(t.tabs.size(), 1u);
    EXPECT_FLOAT_EQ(t.tabs[0].left, t.menu[13].right + 14);
    EXPECT_FLOAT_EQ(t.newTab.left, t.tabs[0].right + 4);
    EXPECT_EQ(t.newTab.top, 4);
    EXPECT_EQ(t.newTab.bottom, 25);
    // The buttons count from the right edge: button 0 spans 1756 to 1800, button 4 spans 1580 to
    // 1624.
    for (int n = 0; n < captionButtonCount; ++n)
        EXPECT_EQ(t.buttons[static_cast<std::size_t>(n)], (RectF{1800 - 44.0f * (n + 1), 0, 1800 - 44.0f * n, 30}));
    EXPECT_EQ(t.text, RectF{});
}

TEST_F(TitleBar, NarrowMainWindowHasASecondRow) {
    Win& w = open(true);
    const TitleLayout t = titleLayout(w, 420);
    EXPECT_GE(t.rows * 30, 60);
    // In a narrow window the pin and the magnet drop to row 1 at the right edge, while close,
    // maximise and minimise stay in row 0.
    EXPECT_EQ(t.buttons[3], (RectF{420 - 44, 30, 420, 60}));
    EXPECT_EQ(t.buttons[4], (RectF{420 - 88, 30, 420 - 44, 60}));
    EXPECT_EQ(t.buttons[2], (RectF{420 - 132, 0, 420 - 88, 30}));
    // Row 0 ends left of button 2; the next item starts row 1 at x = 8.
    EXPECT_EQ(t.menu[0].top, 3);
    // Item 0 ends at 280.6, so item 1 would span 284.6 to 347 and run into button 2, which starts
    // at 288; it wraps instead.
    EXPECT_EQ(t.menu[1], (RectF{8, 33, 8 + itemWidth(L"Финрез"), 57}));
    // Every later row ends 6 px from the edge; nothing is placed past it
    // except where an item alone does not fit.
    for (int i = 0; i < menuItemCount; ++i) EXPECT_LE(t.menu[static_cast<std::size_t>(i)].right, 420) << i;
    EXPECT_GE(t.rows, 4);
}

TEST_F(TitleBar, RowLimitsAndTheClock) {
    // At 1000 px the menu no longer fits row 0 (limit 1000 - 226 - 96).
    Win& w = open(true);
    const TitleLayout t = titleLayout(w, 1000);
    int lastInRow0 = -1;
    // The hidden item is left out, since its empty rectangle may also have top 3 and would pass
    // for the last item of the row.
    for (int i = 0; i < menuItemCount; ++i)
        if (i != menuAlgos && t.menu[static_cast<std::size_t>(i)].top == 3) lastInRow0 = i;
    ASSERT_GT(lastInRow0, 0);
    EXPECT_LE(t.menu[static_cast<std::size_t>(lastInRow0)].right, 1000 - 226 - 96);
    // If item 7 is the last in row 0, the next visible one is 9, not the hidden 8.
    const RectF& next = t.menu[static_cast<std::size_t>(lastInRow0 + 1 == menuAlgos ? lastInRow0 + 2 : lastInRow0 + 1)];
    EXPECT_EQ(next.left, 8);
    EXPECT_EQ(next.top, 33);
    EXPECT_EQ(t.rows, 2);
}

TEST_F(TitleBar, SecondaryWindowTabsAndCaptionText) {
    Win& one = open(false);
    TitleLayout t = titleLayout(one, 800);
    ASSERT_EQ(t.tabs.size(), 1u);
    // The single tab keeps an entry of zero width, so the list still has one rectangle per tab
    // while nothing of it can be seen or hit.
    EXPECT_EQ(t.tabs[0].right - t.tabs[0].left, 0);   // no tab button
    EXPECT_EQ(t.newTab.left, 44);
    EXPECT_EQ(t.text, (RectF{74, 3, 74 + 260, 27}));
    EXPECT_EQ(t.rows, 1);

    Win& two = open(false, 2);
    t = titleLayout(two, 800);
    ASSERT_EQ(t.tabs.size(), 2u);
    // Tabs are 116 wide with a gap of 4: 44 to 160, 164 to 280, then the "+" button at 284.
    EXPECT_EQ(t.tabs[0], (RectF{44, 3, 160, 27}));
    EXPECT_EQ(t.tabs[1], (RectF{164, 3, 280, 27}));
    EXPECT_EQ(t.newTab.left, 284);
    EXPECT_EQ(t.text, RectF{});
}

// The caption text is 260 wide at most. It shrinks to what row 0 leaves, and once too little is
// left it takes a row of its own, where the window's width can still cut it: at 150 it spans 14 to
// 150, which is 136.
TEST_F(TitleBar, CaptionTextMovesDownWhenNoRoomIsLeft) {
    struct Case {
        float width;
        int rows;
        RectF text;
    };
    const Case cases[] = {
        // room 226 - 74 - 6 = ... at 400: row 0 ends 174: 174 - 74 - 6 = 94.
        {400, 1, {74, 3, 74 + 94, 27}},
        // at 340 the room is 34: the text starts row 1 at 14.
        {340, 2, {14, 33, 14 + 260, 57}},
        // narrow (below 294): the "+" button itself moves to row 1, the text to row 2.
        {150, 3, {14, 63, 14 + 136, 87}},
    };
    Win& w = open(false);
    for (const auto& c : cases) {
        const TitleLayout t = titleLayout(w, c.width);
        EXPECT_EQ(t.rows, c.rows) << c.width;
        EXPECT_EQ(t.text, c.text) << c.width;
    }
}

TEST_F(TitleBar, MenuHitsWithSlackAndNeverTheHiddenItem) {
    EXPECT_EQ(menuItemAt(200, 10), -1);   // no main window
    EXPECT_EQ(menuItemRect(0), RectF{});
    // A secondary window comes first in the list, so a lookup that took the first window of any
    // kind would fail here.
    open(false);
    Win& m = open(true);
    open(true);   // a second one: the first main window in the list counts
    const RectF r = menuItemRect(2);
    EXPECT_EQ(r, titleLayout(m).menu[2]);
    EXPECT_EQ(menuItemAt(r.left, r.top - 2), 2);
    EXPECT_EQ(menuItemAt(r.left, r.bottom + 2), 2);
    EXPECT_EQ(menuItemAt(r.left, r.top - 4), -1);
    // The right edge does not belong to the item, while the left edge does, as the hit at
    // hidden.left + 4 below shows for item 9.
    EXPECT_EQ(menuItemAt(r.right, r.top + 5), -1);   // the gap between items
    EXPECT_EQ(menuItemRect(-1), RectF{});
    EXPECT_EQ(menuItemRect(14), RectF{});
    const RectF hidden = menuItemRect(menuAlgos);
    EXPECT_EQ(hidden.left, hidden.right);
    EXPECT_EQ(menuItemAt(hidden.left, hidden.top + 5), -1);   // the usual gap
    EXPECT_EQ(menuItemAt(hidden.left + 4, hidden.top + 5), menuAlgos + 1);
    // At width 1000 the menu takes two rows, and these heights run through the middle of each; the
    // half-pixel steps would find even a sliver of the hidden item.
    for (float y : {15.0f, 45.0f})
        for (float x = 0; x < 1000; x += 0.5f) ASSERT_NE(menuItemAt(x, y), menuAlgos) << x;
}

TEST_F(TitleBar, HitTestsOfTheCaption) {
    Win& m = open(true);
    const TitleLayout t = titleLayout(m);
    EXPECT_EQ(m.captionButtonAt(1000 - 10, 10), 0);
    // Button 4 spans 780 to 824, so 823 is just inside its right edge and 29 is inside the last
    // pixel of row 0.
    EXPECT_EQ(m.captionButtonAt(1000 - 44 * 4 - 1, 29), 4);
    EXPECT_EQ(m.captionButtonAt(1000 - 10, 30.0f * t.rows), -1);
    EXPECT_EQ(m.captionButtonAt(500, 10), -1);
    EXPECT_EQ(captionButtonRect(m, 9), t.buttons[4]);
    EXPECT_EQ(captionButtonRect(m, -3), t.buttons[0]);
    EXPECT_TRUE(m.titleHitsControl(10, 10));          // the corner of the main window
    EXPECT_TRUE(m.titleHitsControl(500, 30.0f * t.rows));   // below the bar
    // The 3 DIPs of slack count here too: a press just above a menu item must not start a window
    // drag.
    EXPECT_TRUE(m.titleHitsControl(t.menu[0].left + 1, t.menu[0].top - 2));
    EXPECT_TRUE(m.titleHitsControl(t.tabs[0].left + 1, t.tabs[0].top + 1));
    EXPECT_TRUE(m.titleHitsControl(t.newTab.left + 1, t.newTab.top + 1));
    EXPECT_FALSE(m.titleHitsControl(100, 15));        // between the logo and the menu
    EXPECT_EQ(titleTabRect(m, 0), t.tabs[0]);
    EXPECT_EQ(titleTabRect(m, 5), t.newTab);
    EXPECT_EQ(newTabButtonRect(m), t.newTab);

    Win& one = open(false);
    const RectF text = titleTextRect(one);
    EXPECT_FALSE(one.titleHitsControl(text.left + 10, 15));   // the caption text drags
    EXPECT_FALSE(one.titleHitsControl(10, 10));                // the corner only counts in the main window
    // The same point, x = 50, is on the "+" button in a one-tab window and on tab 0 (44 to 160)
    // once there are two.
    EXPECT_TRUE(one.titleHitsControl(50, 10));                 // the "+" button
    Win& two = open(false, 2);
    EXPECT_TRUE(two.titleHitsControl(50, 10));                 // now a tab
}

TEST_F(TitleBar, MainWindowDrawsNameMenuClockAndButtons) {
    if (!uiText) GTEST_SKIP() << "no text formats without the render factories";
    Win& m = open(true);
    drawTitleBar(m, 1800);
    EXPECT_TRUE(drew(L"Vantrel Dovarin 0.99.1"));
    for (int i = 0; i < menuItemCount; ++i) EXPECT_EQ(drew(menuTexts[static_cast<std::size_t>(i)]), i != menuAlgos) << i;
    EXPECT_TRUE(drew(L"☐"));
    EXPECT_FALSE(drew(L"❐"));
    EXPECT_EQ(count(L"✕"), 1);   // the close button; a single tab has no close glyph
    EXPECT_TRUE(drew(L"Вкладка 1"));
    EXPECT_TRUE(drew(L"+"));
    ASSERT_FALSE(canvas.calls.empty());
    // The clip must be the first call and its removal the last, or later drawing into the same
    // frame would stay cut to the bar.
    EXPECT_EQ(canvas.calls.front().kind, DrawCall::Clip);
    EXPECT_EQ(canvas.calls.back().kind, DrawCall::Unclip);
    EXPECT_EQ(canvas.calls[1].rect, (RectF{0, 0, 1800, 30}));
    EXPECT_EQ(canvas.calls[1].colour, colorF(th::title.rgb, 1));

    // Calls pile up on the canvas, so without this the glyph from the first paint would still be
    // found below.
    canvas.calls.clear();
    desk.zoomed = true;
    drawTitleBar(m, 1800);
    EXPECT_TRUE(drew(L"❐"));
    EXPECT_FALSE(drew(L"☐"));
}

TEST_F(TitleBar, BadgesAndProgress) {
    if (!uiText) GTEST_SKIP() << "no text formats without the render factories";
    Win& m = open(true);
    limits = 120;
    // The code grows by 100 for each version, so an offset of 15000 counts as 150 versions and is
    // shown as 99.
    offerState(updNewer, versionCode + 150 * 100);   // 150 versions ahead
    drawTitleBar(m, 1600);
    EXPECT_EQ(count(L"99"), 2);   // limit orders and newer versions, both capped
    EXPECT_FALSE(drew(L"120"));

    canvas.calls.clear();
    offerState(updDownloading, 10101);
    // A percentage above 100 is drawn as 100%. Both progress figures replace the texts of their
    // menu items, and the remaining "99" is the limit-order badge.
    updPct = 140;
    repProgress = 37;
    drawTitleBar(m, 1600);
    EXPECT_TRUE(drew(L"100%"));
    EXPECT_TRUE(drew(L"37%"));
    EXPECT_FALSE(drew(L"Обновление"));
    EXPECT_FALSE(drew(L"Техподдержка"));
    EXPECT_EQ(count(L"99"), 1);   // no newer-versions badge while downloading
}

TEST_F(TitleBar, SecondaryWindowCaptionAndTabCloseGlyphs) {
    if (!uiText) GTEST_SKIP() << "no text formats without the render factories";
    Win& one = open(false);
    one.tabNames = {L"Мой"};
    drawTitleBar(one, 800);
    EXPECT_TRUE(drew(L"Мой"));
    EXPECT_EQ(count(L"✕"), 1);
    EXPECT_FALSE(drew(L"Vantrel Dovarin 0.99.1"));

    canvas.calls.clear();
    Win& two = open(false, 2);
    drawTitleBar(two, 800);
    // One glyph for the window's close button and one for each of the two tabs.
    EXPECT_EQ(count(L"✕"), 3);
    EXPECT_TRUE(drew(L"Вкладка 2"));
}

TEST_F(TitleBar, NoticeDotBlinksWithoutWorkingOrders) {
    Win& two = open(false, 2);
    two.tabNotices = {1};
    settings::values.hl[3] = true;
    auto dots = [&] {
        int n = 0;
        for (const auto& c : canvas.calls)
            if (c.kind == DrawCall::FillEllipse && c.colour == colorF(settings::values.hl2.rgb3, 1)) ++n;
        return n;
    };
    // The phase is the tick divided by 400: 800 gives 2 and shows the dot, 1200 gives 3 and hides
    // it.
    tickMs = 800;   // an even phase: shown
    drawTitleBar(two, 800);
    EXPECT_EQ(dots(), 1);
    canvas.calls.clear();
    tickMs = 1200;  // odd: hidden
    drawTitleBar(two, 800);
    EXPECT_EQ(dots(), 0);
    // A working order in tab 0 shows a steady dot.
    titleHooks().treeHasWorkingOrders = [&](const LayoutNode* tree) { return tree == two.tree; };
    // The tick is still 1200, a hidden phase for notices, so a dot drawn now can only come from
    // the working order.
    canvas.calls.clear();
    drawTitleBar(two, 800);
    EXPECT_EQ(dots(), 1);
    settings::values.hl[3] = false;
    canvas.calls.clear();
    drawTitleBar(two, 800);
    EXPECT_EQ(dots(), 0);
}

TEST_F(TitleBar, TooSmallOrTooManyTabsDrawsClippedWithoutFailing) {
    Win& m = open(true, 40);
    // Zero and negative widths must get through layout and drawing without failing; for the
    // positive ones no filled shape may reach below the last row.
    for (int width : {0, -50, 1, 30, 200, 420}) {
        canvas.calls.clear();
        drawTitleBar(m, width);
        const float bottom = static_cast<float>(titleLayout(m, static_cast<float>(width)).rows) * 30;
        for (const auto& c : canvas.calls) {
            if (c.kind != DrawCall::Fill && c.kind != DrawCall::FillRound) continue;
            if (width > 0 && c.rect.right > c.rect.left) {
                EXPECT_LE(c.rect.bottom, bottom) << width;
            }
        }
    }
    Win& many = open(false, 40);
    const TitleLayout t = titleLayout(many, 600);
    EXPECT_GT(t.rows, 5);
    for (const RectF& r : t.tabs) EXPECT_LE(r.right, 600 - 6);
    // titleTabRect takes no width, so it is compared with the layout at the window's own width,
    // not with the one at 600.
    EXPECT_EQ(titleTabRect(many, 39), titleLayout(many).tabs[39]);
}

TEST_F(TitleBar, HashChangesExactlyWithWhatTheBarShows) {
    Win& m = open(true);
    Win& other = open(false, 2);
    const std::uint64_t h0 = titleHash(m), o0 = titleHash(other);
    EXPECT_EQ(titleHash(m), h0);
    // The blink phase stays the same: 100000 and 100001 both divide by 400 to 250.
    tickMs += 1;   // nothing shown depends on a millisecond
    EXPECT_EQ(titleHash(m), h0);

    struct Case {
        const char* what;
        std::function<void()> change, undo;
        bool mainChanges, otherChanges;
    };
    // The two flags say whether the main and the secondary window's hash must change. The menu
    // hover, the upload and the offer are expected to change both, while the clock and a hovered
    // button touch one window alone.
    const Case cases[] = {
        {"clock second", [&] { ++sec; }, [&] { --sec; }, true, false},
        {"hovered menu item", [] { hoverMenu = 3; }, [] { hoverMenu = -1; }, true, true},
        {"hovered button", [&] { m.hoverButton = 2; }, [&] { m.hoverButton = -1; }, true, false},
        {"support upload", [] { repProgress = 5; }, [] { repProgress = -1; }, true, true},
        {"newer versions", [] { offerState(updNewer, 10101); }, [] { offerState(0, 0); }, true, true},
        {"tab rename text",
         [&] { tabRename = {&other, 1, L"ab"}; }, [] { tabRename = {}; }, false, true},
    };
    for (const auto& c : cases) {
        c.change();
        EXPECT_EQ(titleHash(m) != h0, c.mainChanges) << c.what;
        EXPECT_EQ(titleHash(other) != o0, c.otherChanges) << c.what;
        // Undoing must bring back the first values, which shows that the hash depends on the
        // present state and not on how it was reached.
        c.undo();
        EXPECT_EQ(titleHash(m), h0) << c.what;
        EXPECT_EQ(titleHash(other), o0) << c.what;
    }
    // The limit-order count, once the 300 ms cache has passed.
    limits = 4;
    // The new count is seen only when the kept one is over 300 ms old. The tick becomes 100302,
    // still phase 250, so blinking cannot be what changes the hash.
    tickMs += 301;
    EXPECT_NE(titleHash(m), h0);
    EXPECT_EQ(titleHash(other), o0);
    // Notice blinking and working-order dots only with the tab dots on.
    settings::values.hl[3] = false;
    const std::uint64_t off = titleHash(other);
    other.tabNotices = {1};
    EXPECT_EQ(titleHash(other), off);
    settings::values.hl[3] = true;
    const std::uint64_t on = titleHash(other);
    // From 100302 to 100702 the phase goes from 250 to 251, so the notice dot flips.
    tickMs += 400;
    EXPECT_NE(titleHash(other), on);
}

TEST_F(TitleBar, LimitCountThrottles) {
    limits = 7;
    EXPECT_EQ(limitCount(), 7);
    EXPECT_EQ(collects, 1);
    limits = 8;
    tickMs += 300;   // at most 300 ms old: the kept count
    EXPECT_EQ(limitCount(), 7);
    EXPECT_EQ(collects, 1);
    // The kept count is replaced only when it is more than 300 ms old: at exactly 300 it stands,
    // at 301 it is collected again.
    tickMs += 1;
    EXPECT_EQ(limitCount(), 8);
    EXPECT_EQ(collects, 2);
    EXPECT_EQ(refreshes, 0);   // no live account: no refresh

    live = true;
    // The refresh has its own stamp: it starts here although the count still comes from the cache.
    // With the stamp at zero it is due as soon as a live account exists.
    EXPECT_EQ(limitCount(), 8);
    EXPECT_EQ(refreshes, 1);
    tickMs += 15001;
    limitCount();
    EXPECT_EQ(refreshes, 1);   // 60 s without the limit-orders window
    // The open window cuts the wait from 60 s to 15 s. As 15001 ms have passed since the last
    // refresh, the next call starts one without the clock moving.
    openWin(false, {0, 0, 300, 200}, false, limitsWin, nullptr);
    limitCount();
    EXPECT_EQ(refreshes, 2);
    // Exactly 15000 ms is not yet enough; one more millisecond is.
    tickMs += 15000;
    limitCount();
    EXPECT_EQ(refreshes, 2);
    tickMs += 1;
    limitCount();
    EXPECT_EQ(refreshes, 3);
}

}  // namespace
