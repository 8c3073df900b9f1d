/*
 * Checks the news window's pure helpers directly, and its painting and clicks through a fixture
 * that draws into a RecordingCanvas in place of a screen. A test fills the news store, calls
 * paint(), looks up the recorded draw calls by their text, and feeds coordinates taken from those
 * calls back into clickTab. What a click did is read from the lists filled by the hooks, from the
 * globals newsTab and newsFirstRow, or from the settings. A click needs a paint before it, because
 * painting registers the click regions. The clock is pinned to nowAt, so countdowns come out
 * exact.
 */
#include "features/news/news_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/conns.h"
#include "core/data_folder.h"
#include "features/news/news_text.h"
#include "listed_market.h"
#include "news_rig.h"
#include "settings/settings_values.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

namespace {

constexpr std::int64_t nowAt = 1742040000000;   // 2025-03-15 12:00 UTC
constexpr std::int64_t minuteMs = 60000, hourMs = 3600000;

// Publishes every item one hour before nowAt, so a test that depends on publication order has to
// overwrite publishMs itself.
NewsItem item(const std::string& id, Exch market, std::int32_t kind, std::int64_t eventMs,
              std::vector<std::string> coins) {
    NewsItem n;
    n.id = id;
    n.market = market;
    n.kind = kind;
    n.eventMs = eventMs;
    n.publishMs = nowAt - hourMs;
    n.coins = std::move(coins);
    n.title = "About " + id;
    n.url = "https://www.gate.com/announcements/article/1";
    return n;
}

// The hooks installed here capture this and append to picked and shown, which start empty for each
// test because gtest builds a new fixture object every time.
class NewsWindowTest : public ::testing::Test {
protected:
    NewsRig rig{nowAt};
    RecordingCanvas canvas;
    Win win;
    std::vector<std::string> picked, shown;

    // Sets the state a paint reads: the canvas, the client size, the window kind and a lead time
    // of 10 minutes. Hover is reset because it is global and could carry over from an earlier
    // test.
    void SetUp() override {
        win.cv = &canvas;
        win.clientRect = {0, 0, 1180, 640};
        win.kind = 13;
        hover = Hover{};
        settings::values.newslead = 10;
        newsHooks.marketPicker = [this](const std::string& coin, Exch m, const std::string& key) {
            picked.push_back(coin + " " + std::to_string(m) + " " + key);
        };
        newsHooks.showPanel = [this](const std::string& key) { shown.push_back(key); };
        if (!uiText) {   // once per process: they live to the end
            startRender();
            makeFixedFormats();
        }
    }
    // The canvas is a member of the fixture, so win drops its pointer; the click regions and copy
    // targets are globals that would otherwise reach the next test.
    void TearDown() override {
        win.cv = nullptr;
        tabClicks.clear();
        copyTargets.clear();
    }
    // Old calls are dropped first, so lookups see the latest paint alone. Every DrawCall pointer
    // obtained earlier is invalid after this.
    std::vector<std::wstring> paint() {
        canvas.calls.clear();
        drawNews(win);
        return canvas.texts();
    }
    // Finds the nth recorded text equal to t, counting from 0 in drawing order. nth-- runs only on
    // a match, so text(x, 1) skips the first match and returns the second. Gives null when there
    // are too few.
    const DrawCall* text(const std::wstring& t, int nth = 0) const {
        for (const auto& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.text == t && nth-- == 0) return &c;
        return nullptr;
    }
    bool has(const std::wstring& t) const { return text(t) != nullptr; }
    // Clicks the centre of the drawn text's rectangle. The ASSERT returns from this helper alone,
    // not from the calling test.
    void clickAt(const DrawCall* c) {
        ASSERT_NE(c, nullptr);
        clickTab((c->rect.left + c->rect.right) / 2, (c->rect.top + c->rect.bottom) / 2);
    }
    // A click at the start of a text: a coin's name, not the buttons after it.
    void clickStart(const DrawCall* c) {
        ASSERT_NE(c, nullptr);
        clickTab(c->rect.left + 2, (c->rect.top + c->rect.bottom) / 2);
    }
    // The background fills of the table rows, top to bottom.
    std::vector<ColorF> rowFills() const {
        std::vector<ColorF> out;
        for (const auto& c : canvas.calls)
            if (c.kind == DrawCall::Fill && c.rect.left == 10 && c.rect.right == 1170) out.push_back(c.colour);
        return out;
    }
};

// Pins the borders: one millisecond under a day still shows hours, 2 d 3 h 30 min loses its
// minutes, and exactly 15 minutes past still shows while one second more gives an empty text.
TEST(NewsWindow, CountdownTexts) {
    struct Case {
        std::int64_t d;
        const wchar_t* text;
    } cases[] = {
        {5 * hourMs, L"через 05:00:00"},
        {2 * newsDayMs + 3 * hourMs + 30 * minuteMs, L"через 2 д 3 ч"},
        {newsDayMs - 1, L"через 23:59:59"},
        {0, L"через 00:00:00"},
        {-10 * minuteMs, L"+10:00"},
        {-15 * minuteMs, L"+15:00"},
        {-15 * minuteMs - 1000, L""},
    };
    for (const Case& c : cases) EXPECT_EQ(newsCountdown(c.d), c.text) << c.d;
}

TEST(NewsWindow, UpcomingFirstThenNewest) {
    std::vector<NewsItem> items = {item("old", 0, 0, 0, {}), item("soon", 0, 0, nowAt + hourMs, {}),
                                   item("later", 0, 0, nowAt + 2 * hourMs, {}),
                                   item("passed10", 0, 0, nowAt - 10 * minuteMs, {}),
                                   item("passed16", 0, 0, nowAt - 16 * minuteMs, {}), item("fresh", 0, 0, 0, {})};
    // These two publication times bracket the rest. passed16 is over the 15 minute limit, so it
    // goes by age among the others; its event (16 minutes ago) and its publication (an hour ago)
    // both lie between fresh (1 minute) and old (5 hours). passed10 still counts as upcoming and,
    // having the earliest event, leads the list.
    items[0].publishMs = nowAt - 5 * hourMs;
    items[5].publishMs = nowAt - minuteMs;
    newsSortForWindow(items, nowAt);
    std::vector<std::string> ids;
    for (const NewsItem& n : items) ids.push_back(n.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"passed10", "soon", "later", "fresh", "passed16", "old"}));
}

TEST(NewsWindow, OnlyHttpsLinksOpen) {
    EXPECT_TRUE(newsOpensUrl("https://www.binance.com/en/support/announcement/x"));
    for (const char* url : {"", "https://", "http://www.okx.com/help/x", "file:///C:/Windows/System32/calc.exe",
                            "C:\\Windows\\notepad.exe", "ms-settings:", "HTTPS://x", "javascript:alert(1)"})
        EXPECT_FALSE(newsOpensUrl(url)) << url;
}

TEST_F(NewsWindowTest, RowsCountdownsAndTheLinkControl) {
    // GHI is left out of the listing on purpose: its row is painted, but a click on it must not
    // bring a ladder.
    ListedMarket gate("GTS", {listedCoin("ABC", "USDT"), listedCoin("DEF", "USDT")});
    NewsItem three = item("gt:3", gate.market, newsDelisting, nowAt + 5 * hourMs, {"ABC", "DEF", "GHI"});
    // Market -1 with no coins still makes one row, and the name shown for it comes from exchName.
    NewsItem work = item("by:w", -1, newsMaintenance, nowAt + 5 * minuteMs, {});
    work.exchName = "Bybit";
    work.url = "file:///C:/Windows/System32/calc.exe";
    NewsRig::put({three, work});
    paint();
    EXPECT_TRUE(has(L"через 05:00:00"));
    EXPECT_TRUE(has(L"через 00:05:00"));
    EXPECT_TRUE(has(L"Bybit"));
    EXPECT_TRUE(has(L"Делистинг"));
    EXPECT_TRUE(has(L"Техработы"));
    // The maintenance within the lead time is first and drawn in the ST colour.
    EXPECT_EQ(text(L"через 00:05:00")->colour, colorF(th::list_st.rgb, 1));
    EXPECT_EQ(text(L"через 05:00:00")->colour, colorF(th::text.rgb, 1));
    EXPECT_EQ(text(L"Делистинг", 1)->colour, colorF(0xC5221F, 1));   // after the tab's caption
    // Three coins, three rows of one colour; the text on the first only.
    EXPECT_TRUE(has(L"About gt:3  (3)"));
    EXPECT_EQ(text(L"About gt:3  (3)", 1), nullptr);
    const std::vector<ColorF> fills = rowFills();
    // One maintenance row plus three coin rows. The fill changes between items, not between the
    // rows of one item.
    ASSERT_EQ(fills.size(), 4u);
    EXPECT_EQ(fills[1], fills[2]);
    EXPECT_EQ(fills[2], fills[3]);
    EXPECT_NE(fills[0], fills[1]);
    ASSERT_EQ(copyTargets.size(), 4u);
    EXPECT_EQ(copyTargets[1].coin, "ABC");
    EXPECT_EQ(copyTargets[1].market, gate.market);
    // A row without a coin still takes a slot in copyTargets, which keeps its index equal to the
    // row's.
    EXPECT_EQ(copyTargets[0].coin, "");

    // The link: only an https link is opened.
    std::vector<std::wstring> opened;
    // The hook is global, so it is put back before the expectation below; no real link is opened
    // while it is replaced.
    const auto savedShell = shellOpenHook;
    shellOpenHook = [&](const std::wstring& t) { opened.push_back(t); };
    const auto links = [&] {
        std::vector<const DrawCall*> out;
        for (const auto& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.text == L"🔗") out.push_back(&c);
        return out;
    };
    ASSERT_EQ(links().size(), 4u);
    clickAt(links()[0]);   // the maintenance row's file: link
    clickAt(links()[1]);
    shellOpenHook = savedShell;
    EXPECT_EQ(opened, std::vector<std::wstring>{L"https://www.gate.com/announcements/article/1"});

    // ⇄ and ⧉ take the click before the row; the row brings the ladder.
    clickAt(text(L"⇄"));
    // The picker received coin ABC, market 11 and an empty key. The combo button further down
    // passes market -1 and the full key instead.
    EXPECT_EQ(picked, std::vector<std::string>{"ABC 11 "});
    EXPECT_TRUE(shown.empty());
    clickStart(text(L"ABC"));
    EXPECT_EQ(shown, std::vector<std::string>{"GTS:ABCUSDT"});
    clickStart(text(L"GHI"));   // not listed there: nothing
    clickStart(text(L"Bybit"));  // no market, no coin: nothing
    EXPECT_EQ(shown.size(), 1u);
    bool combo = false;
    // The button is found by its shape: the first rounded fill right of ⇄ whose top lies 2 pixels
    // below the top of the ⇄ text. The combo flag stops after one click and proves that a button
    // was found.
    for (const auto& c : canvas.calls)
        if (c.kind == DrawCall::FillRound && c.rect.left > text(L"⇄")->rect.right && !combo &&
            c.rect.top == text(L"⇄")->rect.top + 2) {
            clickTab(c.rect.left + 5, c.rect.top + 5);
            combo = true;
        }
    EXPECT_TRUE(combo);
    EXPECT_EQ(picked.back(), "ABC -1 GTS:ABCUSDT");

    // Two rows shown, scrolled to the item's second: that row carries the text.
    win.clientRect.bottom = 160;
    // Four rows with room for two give a largest first row of 4 - 2 = 2. Rows 2 and 3 are then DEF
    // and GHI, so ABC's row, which carried the title before, is scrolled off.
    newsFirstRow = 9;   // clamped to the last two rows
    paint();
    EXPECT_EQ(newsFirstRow, 2);
    paint();
    EXPECT_FALSE(has(L"Bybit"));
    EXPECT_TRUE(has(L"About gt:3  (3)"));
    EXPECT_EQ(text(L"About gt:3  (3)")->rect.top, 72);
}

TEST_F(NewsWindowTest, TabsLeadTimeAndEmptyList) {
    paint();
    EXPECT_TRUE(has(L"Новостей нет."));
    // An empty list reads differently while a fetch is running, and a separate "…" text appears as
    // well.
    newsStore().running = true;
    paint();
    EXPECT_TRUE(has(L"Загрузка…"));
    EXPECT_TRUE(has(L"…"));
    newsStore().running = false;

    NewsRig::put({item("a", 0, newsListing, 0, {"AAA"}), item("b", 0, newsDelisting, 0, {"BBB"})});
    // Starts scrolled down so that the tab click can be seen to reset the first row to 0.
    newsFirstRow = 1;
    paint();
    clickAt(text(L"Делистинг"));   // the tab comes first in the header
    EXPECT_EQ(newsTab, newsDelisting);
    EXPECT_EQ(newsFirstRow, 0);
    paint();
    EXPECT_FALSE(has(L"AAA"));
    EXPECT_TRUE(has(L"BBB"));
    // The store holds no item of this kind, so the empty text returns although the store itself is
    // not empty.
    clickAt(text(L"ST"));
    paint();
    EXPECT_TRUE(has(L"Новостей нет."));

    // Going down, 12 drops by 5 and 7 by 1; going up, 9 rises by 1 and 10 by 5. The value stays
    // within 1 to 240: 238 + 5 would be 243 and ends at 240. The last step must finish on 10, as
    // the checks after the loop look for that value in the saved file and in the caption.
    struct Step {
        int from;
        const wchar_t* button;
        int to;
    } steps[] = {{12, L"−", 7}, {7, L"−", 6}, {1, L"−", 1}, {10, L"+", 15}, {238, L"+", 240}, {9, L"+", 10}};
    for (const Step& s : steps) {
        settings::values.newslead = s.from;
        paint();
        clickAt(text(s.button));
        EXPECT_EQ(settings::values.newslead, s.to) << s.from;
    }
    EXPECT_NE(rig.state.file("settings.txt").find("newslead 10\r\n"), std::string::npos);
    paint();
    EXPECT_TRUE(has(L"Уведомлять за 10 мин"));
}

}  // namespace
