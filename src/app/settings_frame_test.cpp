#include "app/settings_frame.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "accounts/conns.h"
#include "app/desk_os.h"
#include "app/hot_keys.h"
#include "app/openers.h"
#include "app/settings_conns.h"
#include "app/tool_input.h"
#include "app/win_os_fake.h"
#include "app/windows.h"
#include "settings/lad_dlg.h"
#include "settings/set_field.h"
#include "settings/set_nav.h"
#include "settings/settings_pages.h"
#include "settings/settings_shell.h"
#include "settings/settings_values.h"
#include "settings_state.h"
#include "ui/measure_text.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/settings_index.h"
#include "ui/text_formats.h"
#include "ui/widgets.h"

namespace {

class StillDesk : public DeskOs {
public:
    PointI cursor() override { return {600, 400}; }
    RectI monitorAt(PointI) override { return {0, 0, 1920, 1080}; }
    RectI workAreaAt(PointI) override { return {0, 0, 1920, 1040}; }
    bool isZoomed(void*) override { return false; }
    RectI windowRect(void*) override { return {100, 100, 960, 780}; }
    void moveTo(void*, std::int32_t, std::int32_t) override {}
    void showNormal(void*) override {}
};

class AskingShell : public SettingsShell {
public:
    std::vector<std::wstring> asked;
    std::wstring pickOpenPath(void*, const std::vector<FileFilter>&) override { return {}; }
    std::wstring pickSavePath(void*, const std::vector<FileFilter>&, const std::wstring&, const std::wstring&) override {
        return {};
    }
    bool askYesNo(void*, const std::wstring& q) override {
        asked.push_back(q);
        return false;
    }
    void restartProgram() override {}
};

class SettingsFrame : public ::testing::Test {
protected:
    SettingsStateGuard state;
    ShellState shell;
    StillDesk desk;
    AskingShell asking;
    SettingsPages savedPages = settingsPages;
    std::vector<Conn> savedConns = conns;
    Win w;
    RecordingCanvas canvas;

    void SetUp() override {
        if (!uiText) {
            startRender();   // the text factory of the Windows build
            makeFixedFormats();
        }
        setDeskOs(&desk);
        setSettingsShell(&asking);
        settingsPages = SettingsPages{};
        w.kind = WinKind::settingsWin;
        w.page = -1;
        w.clientRect = {0, 0, 900, 680};
        w.cv = &canvas;
        conns.clear();
        resetLists();
    }
    void TearDown() override {
        w.cv = nullptr;
        settingsPages = savedPages;
        conns = savedConns;
        setField = SetField{};
        settingsSearch.clear();
        ladDlg = LadDlgState{};
        addPickerOpen = false;
        hotKeyCapture = -1;
        toolState.replayView = 0;
        resetLists();
        setDeskOs(nullptr);
    }
    static void resetLists() {
        widgetClicks.clear();
        fieldClicks.clear();
        navClicks.clear();
        hover = Hover{};
    }
    void paint() {
        canvas.calls.clear();
        drawExchanges(w);
    }
    bool click(float x, float y) { return clickTopmost(navClicks, x, y); }
    std::vector<std::wstring> texts() const { return canvas.texts(); }
    bool drew(const std::wstring& s) const {
        const auto t = texts();
        return std::find(t.begin(), t.end(), s) != t.end();
    }
    // The rows of the search results drawn.
    int resultRows() const {
        int n = 0;
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::FillRound && c.rect.left == 200 && c.rect.bottom - c.rect.top == 30) ++n;
        return n;
    }
    Win* settingsWinOfPage(int page) {
        for (Win* x : winList)
            if (x->kind == WinKind::settingsWin && x->page == page) return x;
        return nullptr;
    }
};

TEST_F(SettingsFrame, SearchResultsFillTheContentArea) {
    struct Case {
        std::wstring query;
        float height;
        int rows;
        bool more;
    };
    const Case cases[] = {
        {L"шрифт стакан", 680, 2, false},
        {L"ключ", 680, 18, true},       // 22 matches: rows while y + 32 <= height - 12
        {L"ключ", 1000, 22, false},
        {L"   ", 680, 0, false},
        {L"ъъъ", 680, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        settingsSearch = c.query;
        w.clientRect.bottom = c.height;
        widgetClicks = {{{0, 0, 900, 680}, [] {}}};   // the page drawn before the search
        paint();
        EXPECT_EQ(resultRows(), c.rows);
        EXPECT_EQ(drew(L"… и ещё — уточните поиск"), c.more);
        EXPECT_EQ(drew(L"Ничего не нашлось — попробуйте другое слово."), c.rows == 0);
        EXPECT_TRUE(drew(L"Поиск: " + c.query));
        EXPECT_TRUE(widgetClicks.empty());
        EXPECT_EQ(settingsPages.scrollMax, 0);
    }
    // The live buffer is the query while the field is typed in.
    settingsSearch.clear();
    setField = SetField{fieldId::navSearch, -1, L"темная", 0};
    w.clientRect.bottom = 680;
    paint();
    EXPECT_EQ(resultRows(), 1);
    EXPECT_TRUE(drew(L"Тема: тёмная / светлая / синяя"));
    EXPECT_TRUE(drew(L"Внешний вид › Окна и язык"));
}

TEST_F(SettingsFrame, AResultOfTheLadderSectionOpensItsWindowOnAllConnections) {
    conns = {Conn{4, L"Bybit"}, Conn{0, L"Binance"}};
    ladDlg.level = 0;   // left on a coin
    ladDlg.coinScope = "BYF:BTCUSDT";
    ladDlg.panelId = 7;
    settingsSearch = L"настройки стакана: линейка";
    paint();
    ASSERT_EQ(resultRows(), 1);
    ASSERT_TRUE(click(300, 60));
    EXPECT_EQ(ladDlg.level, 2);
    EXPECT_TRUE(ladDlg.coinScope.empty());
    EXPECT_EQ(ladDlg.panelId, 0);
    EXPECT_EQ(ladDlg.market, 4);
    EXPECT_NE(settingsWinOfPage(6), nullptr);
    EXPECT_TRUE(settingsSearch.empty());
}

TEST_F(SettingsFrame, ResultsAndSectionsGoWhereTheySay) {
    struct Case {
        std::wstring query;
        std::int32_t page, sub;
        int pickSection, pick;
    };
    const Case cases[] = {
        {L"мои прокси", 2, 0, 0, 2},
        {L"размер шрифта", 3, 4, 3, 2},
        {L"botfather", 4, 7, 6, 4},
        {L"сбросить демо", 4, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        settingsSearch = c.query;
        paint();
        ASSERT_EQ(resultRows(), 1);
        ASSERT_TRUE(click(300, 60));
        EXPECT_EQ(settingsPages.page, c.page);
        if (c.page == 3 || c.page == 4) EXPECT_EQ(settingsPages.subPage, c.sub);
        EXPECT_EQ(settingsPages.navPick[c.pickSection], c.pick);
        EXPECT_TRUE(settingsSearch.empty());
    }
    // A section goes back to the item last chosen in it.
    settingsPages.page = 7;
    paint();
    ASSERT_TRUE(click(100, 54 + 34 * 3 + 15));
    EXPECT_EQ(settingsPages.page, 3);
    EXPECT_EQ(settingsPages.subPage, 4);
}

TEST_F(SettingsFrame, TheAlgorithmsSectionKeepsThePage) {
    settingsPages.page = 2;
    settingsSearch = L"прокси";
    hotKeyCapture = 12;   // the other window's keys would bind it
    paint();
    ASSERT_TRUE(click(100, 54 + 34 + 15));
    EXPECT_EQ(hotKeyCapture, -1);
    EXPECT_EQ(settingsPages.page, 2);
    EXPECT_TRUE(settingsSearch.empty());
    EXPECT_NE(settingsWinOfPage(5), nullptr);
    // And its results open the window too.
    settingsSearch = L"история алгоритмов";
    hotKeyCapture = 12;
    paint();
    ASSERT_TRUE(click(300, 60));
    EXPECT_EQ(hotKeyCapture, -1);
    EXPECT_EQ(settingsPages.page, 2);
    EXPECT_EQ(std::count_if(winList.begin(), winList.end(), [](Win* x) { return x->page == 5; }), 1);
}

TEST_F(SettingsFrame, ChoosingAPageClosesTheGridAndTheKeyCapture) {
    addPickerOpen = true;
    hotKeyCapture = 12;
    hotKeyPending = 5;
    paint();
    ASSERT_TRUE(click(100, 54 + 34 * 2 + 15));   // "Горячие клавиши"
    EXPECT_EQ(settingsPages.page, 1);
    EXPECT_FALSE(addPickerOpen);
    EXPECT_EQ(hotKeyCapture, -1);
    EXPECT_EQ(hotKeyPending, 0u);
}

TEST_F(SettingsFrame, SearchFieldFocusAndClear) {
    paint();
    EXPECT_TRUE(drew(L"🔍  Поиск по настройкам"));
    ASSERT_TRUE(click(100, 20));
    EXPECT_EQ(setField.id, fieldId::navSearch);
    setField.text = L"звук";
    paint();
    EXPECT_EQ(resultRows(), 6);
    EXPECT_TRUE(drew(L"✕"));
    ASSERT_TRUE(click(170, 20));   // the clear mark lies over the field
    EXPECT_EQ(setField.id, 0);
    EXPECT_TRUE(settingsSearch.empty());
    paint();
    EXPECT_FALSE(drew(L"✕"));
}

TEST_F(SettingsFrame, ItemTabsShareTheWidthOrFitTheirText) {
    settingsPages.page = 4;
    settingsPages.subPage = 3;
    w.clientRect.right = 700;   // five long labels in 488 px
    paint();
    std::vector<RectF> tabs;
    for (const DrawCall& c : canvas.calls)
        if (c.kind == DrawCall::FillRound && c.rect.top == 48) tabs.push_back(c.rect);
    ASSERT_EQ(tabs.size(), 5u);
    const float share = (700 - 212) / 5.0f - 6;
    const auto& items = setNavSection(6);
    for (std::size_t k = 0; k < 5; ++k) {
        const float want = std::min(share, measureText(items[k].label, uiText) + 30);
        EXPECT_FLOAT_EQ(tabs[k].right - tabs[k].left, want) << k;
        if (k > 0) EXPECT_FLOAT_EQ(tabs[k].left, tabs[k - 1].right + 6);
    }
    EXPECT_TRUE(drew(L"Программа"));
    // Clicking the third tab chooses it and remembers it.
    ASSERT_TRUE(click(tabs[2].left + 2, 60));
    EXPECT_EQ(settingsPages.subPage, 5);
    EXPECT_EQ(settingsPages.navPick[6], 2);
}

TEST_F(SettingsFrame, TheDisplayResetAsksFirst) {
    settingsPages.page = 3;
    settingsPages.subPage = 1;
    const float fontBefore = settings::values.font = 14;
    paint();
    EXPECT_TRUE(drew(L"Сбросить к стандартным"));
    ASSERT_TRUE(click(900 - 100, 20));
    ASSERT_EQ(asking.asked.size(), 1u);
    EXPECT_EQ(asking.asked[0], L"Вернуть настройки отображения к стандартным? Темы и цвета не меняются.");
    EXPECT_EQ(settings::values.font, fontBefore);   // No changes nothing
    settingsPages.page = 7;
    paint();
    EXPECT_FALSE(drew(L"Сбросить к стандартным"));
}

TEST_F(SettingsFrame, PagesOfTheirOwnWindowsSkipTheNavigation) {
    w.page = 6;
    settingsPages.page = 6;
    paint();
    EXPECT_TRUE(navClicks.empty());
    EXPECT_FALSE(drew(L"Биржи"));
    EXPECT_TRUE(drew(L"Все подключения"));   // the ladder settings of all connections
    // In the main window those pages are never shown.
    w.page = -1;
    for (std::int32_t page : {5, 6, 8}) {
        settingsPages.page = page;
        paint();
        EXPECT_EQ(settingsPages.page, 0);
    }
}

TEST_F(SettingsFrame, AScrolledPageIsDrawnUpByItsOffset) {
    settingsPages.page = 7;
    settingsPages.pageScroll[7] = 40;
    paint();
    // The signals page ends above the content's bottom: no overflow, the
    // offset goes (after this paint, which drew with it).
    const DrawCall* page = nullptr;
    for (const DrawCall& c : canvas.calls)
        if (c.kind == DrawCall::Text && c.text == L"Сигналы и звуки" && c.rect.left == 200) page = &c;
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->rect.top, 12 - 40);
    EXPECT_EQ(settingsPages.pageScroll[7], 0);
    EXPECT_EQ(settingsPages.scrollMax, 0);
    bool clipped = false;
    for (const DrawCall& c : canvas.calls)
        if (c.kind == DrawCall::Clip) clipped = c.rect == RectF{192, 0, 900, 680};
    EXPECT_TRUE(clipped);
}

TEST_F(SettingsFrame, ScrollRangeFollowsTheLowestRegion) {
    struct Case {
        float regionBottom, offset;
        float max, offsetAfter;
        bool bar;
    };
    // Content 12 .. 668: the overflow is the bottom + 16 - 668.
    const Case cases[] = {
        {600, 50, 0, 0, false},
        {652, 10, 0, 0, false},
        {1000, 100, 348, 100, true},
        {1000, 500, 348, 348, true},
        {60000, 0, 59348, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.regionBottom);
        settingsPages.page = 7;
        settingsPages.pageScroll[7] = c.offset;
        canvas.calls.clear();
        widgetClicks = {{{200, 20, 300, 40}, [] {}}};
        fieldClicks = {{{200, 40, 300, c.regionBottom}, [] {}}};
        pageScrollRange(w, {200, 12, 888, 668}, 900);
        EXPECT_EQ(settingsPages.scrollMax, c.max);
        EXPECT_EQ(settingsPages.pageScroll[7], c.offsetAfter);
        const DrawCall* bar = nullptr;
        for (const DrawCall& d : canvas.calls)
            if (d.kind == DrawCall::FillRound && d.rect.left == 893) bar = &d;
        ASSERT_EQ(bar != nullptr, c.bar);
        if (!bar) continue;
        const float h = 656, thumb = std::max(30.0f, h * h / (h + c.max));
        EXPECT_FLOAT_EQ(bar->rect.bottom - bar->rect.top, thumb);
        EXPECT_GE(bar->rect.bottom - bar->rect.top, 30);
        EXPECT_FLOAT_EQ(bar->rect.top, 12 + (h - thumb) * c.offsetAfter / c.max);
    }
    // The themes list scrolls by rows of its own.
    settingsPages.page = 3;
    settingsPages.subPage = 3;
    pageScrollRange(w, {200, 90, 888, 668}, 900);
    EXPECT_EQ(settingsPages.scrollMax, 0);
}

}  // namespace
