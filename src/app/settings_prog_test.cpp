/*
 * Paints the settings window on a recording canvas and checks the texts, plates, settings and
 * saved files that follow from presses at the drawn places. The fixture swaps the global state for
 * a known one in SetUp and puts it back in TearDown. A test picks a sub-page with show, which
 * paints; press paints again after its click, so the next check sees the new frame. A test that
 * changes globals directly has to call paint itself before it looks.
 */
#include "app/settings_prog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "accounts/conns.h"
#include "accounts/demo_acc.h"
#include "accounts/key_checks.h"
#include "app/settings_page_rig.h"
#include "core/file_writer.h"
#include "core/update_state.h"
#include "homeserver/update.h"
#include "net/proxies.h"
#include "settings/settings_pages.h"
#include "settings/settings_values.h"
#include "settings_state.h"
#include "ui/render_device.h"
#include "ui/settings_kit.h"
#include "ui/text_formats.h"

namespace {

// The main settings window on "Программа", painted by the frame on the
// recording canvas and pressed through connsClick at what it drew.
class ProgPage : public ::testing::Test, protected SettingsPageRig {
protected:
    // Declared first, so it is built before the copies below are taken and destroyed after them,
    // when TearDown has already run.
    SettingsStateGuard state;
    SettingsPages savedPages = settingsPages;
    ConnHooks savedConnHooks = connHooks;
    std::function<void(const std::wstring&)> savedConnLog = connLogHook;
    // Filled in SetUp under the list's mutex, unlike the copies around it, which are taken at
    // construction.
    std::vector<ProxyDef> savedProxies;
    std::int32_t savedUpdProxy = updProxy;

    void SetUp() override {
        // The text formats are needed to measure the route chips. They are made once; later tests
        // in the same process find uiText set and skip this.
        if (!uiText) {
            startRender();
            makeFixedFormats();
        }
        w.page = -1;
        // A fixed size keeps the layout the same in each test; cardDrawn relies on it with its
        // exact left edge.
        w.clientRect = {0, 0, 1100, 800};
        settingsPages = SettingsPages{};
        settingsPages.page = 4;
        demoAcc.reset();
        // An empty list stored as freshly read, so the update card does not read the kept versions
        // of the machine during the next 5 s.
        progVersionsSet({});
        {
            std::lock_guard lock(proxyListMutex);
            savedProxies = proxyList;
            proxyList.clear();
            updProxy = -1;
        }
    }
    void TearDown() override {
        settingsPages = savedPages;
        connHooks = savedConnHooks;
        connLogHook = savedConnLog;
        demoAcc.reset();
        // Keeps a list set by one test from being served out of the cache to whatever paints next.
        progVersionsStale();
        updState = updIdle;
        updPct = 0;
        // Queued saves are finished here, while the state guard still exists; its destructor runs
        // after TearDown.
        flushFileWrites();
        std::lock_guard lock(proxyListMutex);
        proxyList = savedProxies;
        updProxy = savedUpdProxy;
    }
    void show(int sub) {
        settingsPages.subPage = sub;
        paint();
    }
    // rfind with start 0 can match at the very beginning only, so this counts texts by their
    // prefix without searching inside them.
    int drawnStartingWith(const std::wstring& head) const {
        int n = 0;
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.text.rfind(head, 0) == 0) ++n;
        return n;
    }
    // A card of that title drawn in the page's column (the navigation's tabs
    // name the sub-pages too).
    bool cardDrawn(const std::wstring& title) const {
        // A card's title stands 12 px inside its plate, so 212 means a card whose left edge is at
        // 200. The comparison is exact; a change of the page's left edge or of that inset breaks
        // it.
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.text == title && c.rect.left == 212) return true;
        return false;
    }
    // Saves are queued, so the queue is flushed before the file is read; otherwise the old content
    // could come back.
    std::string file(const std::string& name) {
        flushFileWrites();
        return state.file(name);
    }
};

TEST_F(ProgPage, DemoCardCountsOnlyPositionsThatAreOpen) {
    show(0);
    EXPECT_TRUE(shows(L"10000.00 $, позиций: 0"));
    {
        // The block ends before the paint, because the demo card locks the same mutex on this
        // thread.
        std::lock_guard lock(demoAcc.mu);
        demoAcc.balance = 9876.5;
        // Indexing creates the entry, so a closed position is really present in the map and has to
        // be left out by its quantity.
        demoAcc.positions["BNF:AUSDT"].qty = 0;      // closed: not counted
        demoAcc.positions["BNF:BUSDT"].qty = -1.5;
        demoAcc.positions["BNF:CUSDT"].qty = NAN;    // unreadable: counted as open
    }
    paint();
    EXPECT_TRUE(shows(L"9876.50 $, позиций: 2"));
#ifndef _WIN32
    // The host's question says No: nothing is reset. (Windows asks in a real
    // message box, which the demo_reset journey answers.)
    press(L"Сбросить…");
    EXPECT_TRUE(shows(L"9876.50 $, позиций: 2"));
#endif
    // The reset both restores the balance to 10000 and removes the open positions, as the two
    // checks below show.
    demoAcc.reset();
    paint();
    EXPECT_TRUE(shows(L"10000.00 $, позиций: 0"));
    EXPECT_EQ(demoOpenPositions(), 0);
}

// The numbers 8, -1 and 99 have no sub-page of their own and take the default branch of
// drawGeneral.
TEST_F(ProgPage, EachSubPageShowsItsOneCardAndOthersShowTheSpeedCard) {
    const struct {
        int sub;
        const wchar_t* title;
    } cases[] = {{0, L"Демо-счёт"},        {1, L"Кластеры на диске"},     {2, L"Логи и записи"},
                 {3, L"Обновление"},       {4, L"Безопасность"},          {5, L"Перенос настроек"},
                 {6, L"Скорость и видеокарта"}, {7, L"Telegram-бот"},     {8, L"Скорость и видеокарта"},
                 {-1, L"Скорость и видеокарта"}, {99, L"Скорость и видеокарта"}};
    // The bot's title is not in this list, so for sub-page 7 the loop checks that all seven others
    // are absent.
    const wchar_t* titles[] = {L"Демо-счёт",   L"Кластеры на диске", L"Логи и записи",         L"Обновление",
                               L"Безопасность", L"Перенос настроек",  L"Скорость и видеокарта"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sub);
        show(c.sub);
        EXPECT_TRUE(cardDrawn(c.title));
        for (const wchar_t* t : titles) {
            // Compared as strings: the titles in the two tables are separate literals, whose
            // addresses need not be equal.
            if (std::wstring(t) != c.title) {
                EXPECT_FALSE(cardDrawn(t)) << "also drawn";
            }
        }
    }
    // The bot's sub-page is the bot's own cards, the token field first.
    show(7);
    EXPECT_TRUE(cardDrawn(L"Привязка аккаунта"));
    EXPECT_FALSE(widgetClicks.empty());
}

TEST_F(ProgPage, ACardHeaderClickNeverLeavesItFolded) {
    // Folds the card directly in the shared set, so the first paint already has to open it before
    // drawing.
    foldedCards().insert(L"Безопасность");
    show(4);
    EXPECT_TRUE(shows(L"Удалить все сохранённые ключи…"));
    press(L"Безопасность");   // the header folds it, the next paint opens it again
    EXPECT_TRUE(shows(L"Удалить все сохранённые ключи…"));
    EXPECT_EQ(foldedCards().count(L"Безопасность"), 0u);
}

TEST_F(ProgPage, DeletingAllKeysWithNoneSavedStillLogsTheCount) {
    connHooks.ask = [](const std::wstring&, AskIcon) { return true; };
    std::vector<std::wstring> logged;
    connLogHook = [&logged](const std::wstring& line) { logged.push_back(line); };
    show(4);
    press(L"Удалить все сохранённые ключи…");
    // Comparing whole vectors also proves that exactly one line was logged.
    EXPECT_EQ(logged, std::vector<std::wstring>{L"Удалены сохранённые ключи всех бирж (0)"});
    // No changes nothing.
    connHooks.ask = [](const std::wstring&, AskIcon) { return false; };
    press(L"Удалить все сохранённые ключи…");
    EXPECT_EQ(logged.size(), 1u);
}

TEST_F(ProgPage, SwitchesFlipTheirSettingsAndSave) {
    auto& v = settings::values;
    show(4);
    press(L"Вход в настройки по Windows Hello / паролю (отпечаток, лицо, PIN)");
    EXPECT_TRUE(v.hello);
    EXPECT_TRUE(ticked(L"Вход в настройки по Windows Hello / паролю (отпечаток, лицо, PIN)"));
    // The line breaks on both sides make the search match a whole line, not the tail of a longer
    // name or the start of a longer value.
    EXPECT_NE(file("settings.txt").find("\r\nhello 1\r\n"), std::string::npos);
    show(6);
    // This switch starts ticked, so the press turns it off and the file must show 0; the login
    // switch above went the other way.
    EXPECT_TRUE(ticked(L"Не перерисовывать окна при перетаскивании"));
    press(L"Не перерисовывать окна при перетаскивании");
    EXPECT_FALSE(v.dragfreeze);
    EXPECT_NE(file("settings.txt").find("\r\ndragfreeze 0\r\n"), std::string::npos);
    press(L"Окно рисует видеокарта его монитора");
    EXPECT_FALSE(v.gpumon);
    EXPECT_NE(file("settings.txt").find("\r\ngpumon 0\r\n"), std::string::npos);
}

TEST_F(ProgPage, UpdateButtonFollowsTheUpdateState) {
    const struct {
        int state, pct;
        const wchar_t* label;
        bool selected;
    } cases[] = {{updIdle, 0, L"Проверить", false}, {updLatest, 0, L"Проверить", false},
                 {updNewer, 0, L"Обновить", true},   {updDownloading, 37, L"Загрузка 37%", false},
                 {updFailed, 0, L"Проверить", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        updState = c.state;
        updPct = c.pct;
        show(3);
        EXPECT_EQ(drawnStartingWith(L"Версия "), 1);
        EXPECT_TRUE(shows(c.label));
        EXPECT_EQ(selected(c.label), c.selected);
    }
    // With an offer stored the button asks for the offer window again.
    updState = updNewer;
    // Set beforehand, so that the check after the press proves the click cleared it.
    updShown = true;
    show(3);
    press(L"Обновить");
    EXPECT_FALSE(updShown);
    // The exchange reads the request and clears it at once, leaving none behind for later tests.
    EXPECT_TRUE(updShowReq.exchange(false));
}

TEST_F(ProgPage, FourKeptVersionsGiveThreeRollBackButtonsForTheNewest) {
    show(3);
    EXPECT_EQ(drawnStartingWith(L"Вернуть "), 0);
    EXPECT_FALSE(shows(L"Откат:"));
    // The lowest bottom edge among the round plates of radius 8, measured without the roll-back
    // row. The same measure is taken again below, so the difference is what the card grew by.
    const float shortBottom = [&] {
        float b = 0;
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::FillRound && c.radius == 8) b = std::max(b, c.rect.bottom);
        return b;
    }();
    // The card takes the first three in the order given and does not sort, so the last entry is
    // the one without a button.
    progVersionsSet({{9902, L"0.99.2", L"a"}, {9900, L"0.99.0", L"b"}, {9800, L"0.98.0", L"c"}, {0, L"предыдущая", L"d"}});
    paint();
    EXPECT_TRUE(shows(L"Откат:"));
    EXPECT_EQ(drawnStartingWith(L"Вернуть "), 3);
    EXPECT_TRUE(shows(L"Вернуть 0.99.2"));
    EXPECT_TRUE(shows(L"Вернуть 0.98.0"));
    EXPECT_FALSE(shows(L"Вернуть предыдущая"));
    float tallBottom = 0;
    for (const DrawCall& c : canvas.calls)
        if (c.kind == DrawCall::FillRound && c.radius == 8) tallBottom = std::max(tallBottom, c.rect.bottom);
    EXPECT_EQ(tallBottom - shortBottom, 34);   // 166 against 132
}

TEST_F(ProgPage, RouteChipsChooseTheHomeServersRouteAndSkipWhatDoesNotFit) {
    show(3);
    EXPECT_TRUE(selected(L"напрямую"));
    EXPECT_TRUE(shows(L"прокси не добавлены — Подключения → Прокси"));
    {
        std::lock_guard lock(proxyListMutex);
        ProxyDef wide, narrow;
        // A name of 300 letters is wider than the column, so its chip is left out while the short
        // one after it still fits.
        wide.name = std::wstring(300, L'W');
        narrow.name = L"n";
        proxyList = {wide, narrow};
    }
    paint();
    EXPECT_FALSE(shows(L"прокси не добавлены — Подключения → Прокси"));
    EXPECT_FALSE(shows(L"через прокси " + std::wstring(300, L'W')));
    ASSERT_TRUE(shows(L"через прокси n"));
    press(L"через прокси n");
    // The second row of the list is chosen although it is the first proxy chip drawn: the skipped
    // row keeps its number 0.
    EXPECT_EQ(updProxy, 1);
    EXPECT_TRUE(selected(L"через прокси n"));
    EXPECT_FALSE(selected(L"напрямую"));
    press(L"напрямую");
    // A negative value stands for the direct route, which is why its chip is selected again.
    EXPECT_EQ(updProxy, -1);
    EXPECT_TRUE(selected(L"напрямую"));
}

}  // namespace
