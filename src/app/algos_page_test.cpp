#include "app/algos_page.h"

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "algo_rig.h"
#include "app/hot_keys.h"
#include "app/settings_conns.h"
#include "app/settings_frame.h"
#include "app/win_os_fake.h"
#include "app/windows.h"
#include "core/format.h"
#include "features/algos/algo_default.h"
#include "features/algos/algo_list_page.h"
#include "settings/set_field.h"
#include "settings/settings_pages.h"
#include "settings_state.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/widgets.h"

namespace {

// The algorithms window (a settings window of page 5) painted through the
// settings frame on the recording canvas and clicked through connsClick at
// the rectangles it drew; the algorithm tables and the settings start empty
// and are put back.
class AlgosPage : public AlgoRig {
protected:
    SettingsStateGuard state;
    ShellState shell;
    Win w;
    RecordingCanvas canvas;
    SettingsPages savedPages = settingsPages;
    FieldHooks savedFieldHooks = fieldHooks;
    std::function<void()> savedHistOpen = algoHistOpen;
    HotKey savedFlipKey = hotKeys[61];
    SymbolInfo btc = coin("BNF", "BTC"), eth = coin("BNF", "ETH"), bybit = coin("BYF", "BTC"),
               sol = coin("BNF", "SOL"), spotBtc = coin("BNS", "BTC");

    void SetUp() override {
        AlgoRig::SetUp();
        if (!uiText) {
            startRender();
            makeFixedFormats();
        }
        settingsPages = SettingsPages{};
        settingsPages.page = 5;
        w.kind = WinKind::settingsWin;
        w.page = 5;
        w.clientRect = {0, 0, 900, 1400};
        w.cv = &canvas;
        setField = SetField{};
        presetNaming = false;
        fieldHooks.algoValue = [](int32_t n, double v) { return algoValueSet(algoPageKey(), n, v); };
        fieldHooks.presetSave = algoPresetSave;
        hotKeys[61] = HotKey{};
        widgetClicks.clear();
        fieldClicks.clear();
        navClicks.clear();
        hover = Hover{};
    }
    void TearDown() override {
        w.cv = nullptr;
        setField = SetField{};
        presetNaming = false;
        settingsPages = savedPages;
        fieldHooks = savedFieldHooks;
        algoHistOpen = savedHistOpen;
        hotKeys[61] = savedFlipKey;
        widgetClicks.clear();
        fieldClicks.clear();
        AlgoRig::TearDown();
    }

    void paint() {
        canvas.calls.clear();
        drawExchanges(w);
    }
    void clickAt(float x, float y) {
        connsClick(w, x, y);
        paint();
    }
    // The n-th draw of exactly that text; a failure when there is none.
    RectF textRect(const std::wstring& text, int n = 0) const {
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.text == text && n-- == 0) return c.rect;
        ADD_FAILURE() << "not drawn: " << toUtf8(text);
        return {};
    }
    bool drew(const std::wstring& text) const { return canvas.textCount(text) > 0; }
    bool drewStarting(const std::wstring& start) const {
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.text.rfind(start, 0) == 0) return true;
        return false;
    }
    std::wstring textStarting(const std::wstring& start) const {
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.text.rfind(start, 0) == 0) return c.text;
        return {};
    }
    void click(const std::wstring& text, int n = 0) {
        const RectF r = textRect(text, n);
        clickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    // A stepper row found by its label: its "−", "+" and value field.
    enum class Part { Minus, Plus, Value };
    void row(const std::wstring& label, Part part) {
        const RectF r = textRect(label);
        const float right = r.right + 140, y = (r.top + r.bottom) / 2;
        clickAt(part == Part::Minus ? right - 117 : part == Part::Plus ? right - 25 : right - 71, y);
    }
    // The text the value field of a row shows.
    std::wstring rowValue(const std::wstring& label) const {
        RectF l{};
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.text == label) l = c.rect;
        const float right = l.right + 140;
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && !c.text.empty() && c.rect.left >= right - 104 && c.rect.right <= right - 38 &&
                c.rect.top >= l.top && c.rect.bottom <= l.bottom + 2)
                return c.text;
        return {};
    }
    // A click where no control lies: it commits the field being typed.
    void clickNowhere() { clickAt(w.clientRect.right - 6, w.clientRect.bottom - 30); }
    void type(const std::wstring& text) { setField.text = text; }
    // The card whose title is drawn as given: its rounded plate.
    RectF card(const std::wstring& title) const {
        RectF t{};
        bool found = false;
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.text == title) {
                t = c.rect;
                found = true;
            }
        EXPECT_TRUE(found) << toUtf8(title);
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::FillRound && c.radius == 8 && c.rect.left == t.left - 12 && c.rect.top == t.top - 4)
                return c.rect;
        ADD_FAILURE() << "no card plate for " << toUtf8(title);
        return {};
    }
    // The page opened for a ladder of the coin, as a row of the list opens it.
    void openFor(std::int32_t id, const SymbolInfo& s) {
        if (!panelOf(id)) panel(id, &s);
        algoPageOpen(*panelOf(id));
        paint();
    }
    std::string algosFile() {
        flushFileWrites();
        return state.file("algos.txt");
    }
};

// The numbers are written as printf's "%g" writes them, without printf.
TEST(AlgoNumbers, WriteWhatPrintfWrites) {
    const double values[] = {0, -0.0, 0.5, 0.01, 0.0001, 1e-5, 3, 20, 1.5, 12.25, 999999, 1000000, 1234567,
                             -5, 2e9, 0.1 + 0.2, 1.0 / 3, 123456.5, -0.25, 50000};
    for (double v : values) {
        char b[48];
        std::snprintf(b, sizeof b, "%g", v);
        EXPECT_EQ(toUtf8(algoNum(v)), b) << v;
        EXPECT_EQ(toUtf8(algoNumUnit(v, L" %")), std::string(b) + " %") << v;
    }
}

TEST_F(AlgosPage, TheListShowsRunningAlgorithmsAndTheirCommands) {
    paint();
    EXPECT_TRUE(drew(L"Работающие алгоритмы"));
    EXPECT_TRUE(drew(L"Ничего не запущено."));
    int histories = 0;
    algoHistOpen = [&] { ++histories; };
    click(L"История алгоритмов");
    EXPECT_EQ(histories, 1);

    tickMs = 100000000;
    panel(3, &eth);
    panel(1, &btc);
    panel(2, nullptr);   // no market: skipped
    algoOnSet = {1, 2, 3, 9};   // 9 is gone: skipped
    struct Time {
        std::uint64_t ranMs;
        const wchar_t* shown;
    };
    const Time times[] = {{59999, L"< 1 мин"}, {60000, L"1 мин"}, {3600000, L"1 ч 0 мин"}, {3725000, L"1 ч 2 мин"}};
    for (const Time& t : times) {
        algoStartedAt = {{1, tickMs - t.ranMs}};
        paint();
        EXPECT_TRUE(drew(t.shown)) << toUtf8(t.shown);
    }
    EXPECT_EQ(canvas.textCount(L"< 1 мин"), 1);   // ETH has no start time
    // Rows in ascending panel id; only the two shown ones.
    EXPECT_LT(textRect(L"BTC/USDT").top, textRect(L"ETH/USDT").top);
    EXPECT_EQ(canvas.textCount(L"Выкл."), 2);
    EXPECT_EQ(canvas.textCount(L"Перекидка"), 2);
    EXPECT_EQ(canvas.textCount(L"Binance: Futures"), 2);
    EXPECT_TRUE(drewStarting(L"Клик по строке — настройки монеты."));

    // A row in position is tinted.
    algoPositions[3].inPosition = true;
    paint();
    const RectF ethRow = textRect(L"ETH/USDT");
    bool tinted = false;
    for (const DrawCall& c : canvas.calls)
        if (c.kind == DrawCall::FillRound && c.rect.top == ethRow.top && c.rect.bottom == ethRow.bottom &&
            c.rect.left == 16 && c.colour.r > 0.35f && c.colour.r < 0.37f)
            tinted = true;
    EXPECT_TRUE(tinted);

    // "Выкл." switches the row's algorithm off with the list's reason.
    click(L"Выкл.", 1);
    EXPECT_EQ(algoOnSet, (std::set<std::int32_t>{1, 2, 9}));
    ASSERT_FALSE(algoHistory.empty());
    EXPECT_EQ(algoHistory.back().reason, offFromListReason);
    EXPECT_TRUE(journalHas(offFromListReason));

    // A click on a row opens that coin's page.
    click(L"BTC/USDT");
    EXPECT_EQ(algoPage.coinKey, "BNF:BTCUSDT");
    EXPECT_EQ(algoPage.marketKey, "ex:0");
    EXPECT_EQ(algoPage.marketName, "Binance: Futures");
    EXPECT_EQ(algoPage.pairText, L"BTC/USDT");
    EXPECT_FALSE(algoPage.showDefaults);
    EXPECT_TRUE(drew(L"Алгоритм монеты"));
    EXPECT_TRUE(drew(L"Binance: Futures  ·  BTC/USDT"));
    EXPECT_NE(std::find_if(winList.begin(), winList.end(), [](Win* x) { return x->page == 5; }), winList.end());
    click(L"< Список");
    EXPECT_TRUE(algoPage.coinKey.empty());
    EXPECT_TRUE(drew(L"Работающие алгоритмы"));
}

// The list used to leave out the rows below the window's edge; the page
// scrolls, so they are drawn and the scroll range reaches them.
TEST_F(AlgosPage, RowsBelowTheWindowsEdgeAreDrawnAndReachedByScrolling) {
    w.clientRect = {0, 0, 900, 300};
    std::vector<SymbolInfo> coins;
    for (int i = 0; i < 12; ++i) coins.push_back(coin("BNF", "C" + std::to_string(i)));
    for (int i = 0; i < 12; ++i) {
        panel(i + 1, &coins[static_cast<std::size_t>(i)]);
        algoOnSet.insert(i + 1);
    }
    paint();
    EXPECT_EQ(canvas.textCount(L"Выкл."), 12);
    EXPECT_GT(settingsPages.scrollMax, 0);
    settingsPages.pageScroll[5] = settingsPages.scrollMax;
    paint();
    const RectF last = textRect(L"C11/USDT");
    EXPECT_LT(last.bottom, 300 - 12);
    click(L"C11/USDT");
    EXPECT_EQ(algoPage.coinKey, "BNF:C11USDT");
}

TEST_F(AlgosPage, TheDensityStepsGoByTheSizeOfTheValue) {
    struct Case {
        double from;
        Part part;
        double to;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {1000, Part::Minus, 0, L"не задано"}, {10000, Part::Minus, 9000, L"9.0K"},
        {100000, Part::Minus, 90000, L"90K"}, {200000, Part::Minus, 100000, L"100K"},
        {0, Part::Plus, 1000, L"1.0K"},       {9999, Part::Plus, 10999, nullptr},
        {10000, Part::Plus, 20000, L"20K"},   {100000, Part::Plus, 200000, L"200K"},
    };
    openFor(1, btc);
    for (const Case& c : cases) {
        algoCfgs["BNF:BTCUSDT"].minDensityUsd = c.from;
        paint();
        row(L"Плотность не меньше, $", c.part);
        EXPECT_EQ(algoCfgs.at("BNF:BTCUSDT").minDensityUsd, c.to) << c.from;
        if (c.shown) EXPECT_EQ(rowValue(L"Плотность не меньше, $"), c.shown) << c.from;
    }
    // The other steppers stop at their bounds.
    algoCfgs["BNF:BTCUSDT"].zonePct = 0.1;
    paint();
    row(L"Зона поиска от клика, %", Part::Minus);
    EXPECT_DOUBLE_EQ(algoCfgs.at("BNF:BTCUSDT").zonePct, 0.1);
    EXPECT_EQ(rowValue(L"Зона поиска от клика, %"), L"0.1 %");
    algoCfgs["BNF:BTCUSDT"].kind = algoExitKind;
    algoCfgs["BNF:BTCUSDT"].rangePct = 0.3;
    paint();
    row(L"Дальность, % (0 — везде)", Part::Minus);
    EXPECT_EQ(algoCfgs.at("BNF:BTCUSDT").rangePct, 0);
    EXPECT_EQ(rowValue(L"Дальность, % (0 — везде)"), L"везде");
    EXPECT_NE(algosFile().find("BNF:BTCUSDT "), std::string::npos);
}

TEST_F(AlgosPage, TypedValuesAreClampedAsTheyAreStored) {
    algoCfgs["BNF:BTCUSDT"] = defaultAlgoCfg();
    algoCfgs["BNF:BTCUSDT"].offsetTicks = 4;
    openFor(1, btc);
    struct Case {
        std::int32_t kind;
        const wchar_t* label;
        const wchar_t* typed;
        double AlgoCfg::*real;
        std::int32_t AlgoCfg::*whole;
        double stored;
    };
    const Case cases[] = {
        {algoFlip, L"Отступ от плотности, тиков", L"-5", nullptr, &AlgoCfg::offsetTicks, 0},
        {algoFlip, L"Зона поиска от клика, %", L"0", &AlgoCfg::zonePct, nullptr, 0.01},
        {algoFlip, L"Плотность не меньше, $", L"-3", &AlgoCfg::minDensityUsd, nullptr, 0},
        {algoFlip, L"Задержка реакции, мс", L"249.5", nullptr, &AlgoCfg::delayMs, 250},
        {algoExitKind, L"Дальность, % (0 — везде)", L"1,5", &AlgoCfg::rangePct, nullptr, 1.5},
        {algoExitKind, L"Отступ от плотности, тиков", L"7", nullptr, &AlgoCfg::offsetTicks, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.label));
        algoCfgs["BNF:BTCUSDT"].kind = c.kind;
        paint();
        row(c.label, Part::Value);
        EXPECT_EQ(setField.id >= fieldId::algoValue && setField.id < fieldId::algoValue + 22, true);
        type(c.typed);
        clickNowhere();
        EXPECT_EQ(setField.id, 0);
        const AlgoCfg& a = algoCfgs.at("BNF:BTCUSDT");
        EXPECT_DOUBLE_EQ(c.real ? a.*c.real : a.*c.whole, c.stored);
    }
    // The field starts with the stored value, and an empty text keeps it.
    paint();
    row(L"Отступ от плотности, тиков", Part::Value);
    EXPECT_EQ(setField.text, L"7");
    type(L"");
    clickNowhere();
    EXPECT_EQ(algoCfgs.at("BNF:BTCUSDT").offsetTicks, 7);
}

TEST_F(AlgosPage, StopOptionsSetTheirValue) {
    algoCfgs["BNF:BTCUSDT"] = defaultAlgoCfg();
    algoCfgs["BNF:BTCUSDT"].stopMode = 2;
    algoCfgs["BNF:BTCUSDT"].stopValue = 7;
    openFor(1, btc);
    EXPECT_TRUE(drew(L"7"));
    click(L"Стоп, тиков");
    EXPECT_EQ(algoCfgs.at("BNF:BTCUSDT").stopMode, 1);
    EXPECT_EQ(algoCfgs.at("BNF:BTCUSDT").stopValue, 20);
    EXPECT_TRUE(drew(L"20"));
    // The value field takes a typed stop.
    click(L"20");
    EXPECT_EQ(setField.id, fieldId::algoValue + 5);
    type(L"0");
    clickNowhere();
    EXPECT_DOUBLE_EQ(algoCfgs.at("BNF:BTCUSDT").stopValue, 0.0001);
    click(L"Без стопа");
    EXPECT_EQ(algoCfgs.at("BNF:BTCUSDT").stopMode, 0);
    EXPECT_EQ(algoCfgs.at("BNF:BTCUSDT").stopValue, 0.5);
    EXPECT_FALSE(drew(L"0.5"));
}

TEST_F(AlgosPage, TheFirstChangeOfACoinCopiesItsMarketDefault) {
    algoCfgs["def:0"] = defaultAlgoCfg();
    algoCfgs["def:0"].minDensityUsd = 50000;
    openFor(1, btc);
    const std::wstring tail = L" Вкл./выкл. — правый клик по ALG на стакане; выкл. — Esc над ним.";
    EXPECT_TRUE(drew(L"Монета берёт «По умолчанию» (Binance: Futures); любое изменение здесь — и у неё станут свои." +
                     tail));
    EXPECT_FALSE(drew(L"Брать «По умолчанию»"));
    row(L"Зона поиска от клика, %", Part::Plus);
    ASSERT_EQ(algoCfgs.count("BNF:BTCUSDT"), 1u);
    EXPECT_EQ(algoCfgs.at("BNF:BTCUSDT").minDensityUsd, 50000);
    EXPECT_DOUBLE_EQ(algoCfgs.at("BNF:BTCUSDT").zonePct, 0.6);
    EXPECT_DOUBLE_EQ(algoCfgs.at("def:0").zonePct, 0.5);
    EXPECT_TRUE(drew(L"Свои настройки этой монеты — «По умолчанию» её не меняет." + tail));
    EXPECT_NE(algosFile().find("BNF:BTCUSDT 50000 "), std::string::npos);

    // Back to the default: the entry goes and the running algorithm of the coin stops.
    panel(2, &eth);
    algoOnSet = {1, 2};
    click(L"Брать «По умолчанию»");
    EXPECT_EQ(algoCfgs.count("BNF:BTCUSDT"), 0u);
    EXPECT_EQ(algoOnSet, (std::set<std::int32_t>{2}));
    EXPECT_EQ(algosFile().find("BNF:BTCUSDT"), std::string::npos);
    EXPECT_TRUE(drewStarting(L"Монета берёт «По умолчанию»"));

    // On the defaults tab a change goes into the market's default.
    click(L"По умолчанию: Binance: Futures");
    EXPECT_TRUE(algoPage.showDefaults);
    EXPECT_TRUE(drew(L"Набор для всех монет «Binance: Futures» без своих настроек; изменение — сразу у всех таких монет." +
                     tail));
    row(L"Плотность не меньше, $", Part::Plus);
    EXPECT_EQ(algoCfgs.at("def:0").minDensityUsd, 60000);
    EXPECT_EQ(algoCfgs.count("BNF:BTCUSDT"), 0u);
    EXPECT_NE(algosFile().find("def:0 60000 "), std::string::npos);
    click(L"Эта монета");
    EXPECT_FALSE(algoPage.showDefaults);
}

// The mend: a change of a market's default switched off the algorithms of
// every market's coins without their own settings; only those of its own
// market are concerned.
TEST_F(AlgosPage, AMarketDefaultChangeSwitchesOffOnlyThatMarketsCoinsWithoutAnOwnEntry) {
    panel(1, &btc);
    panel(2, &bybit);
    panel(3, &sol);
    algoCfgs["BNF:SOLUSDT"] = defaultAlgoCfg();
    openFor(1, btc);
    click(L"По умолчанию: Binance: Futures");
    algoOnSet = {1, 2, 3};
    click(L"Демо: торговать демо-счётом");
    EXPECT_EQ(algoOnSet, (std::set<std::int32_t>{2, 3}));
    EXPECT_EQ(algoCfgs.at("def:0").demo, 1);
    EXPECT_EQ(algoCfgs.count("BNF:BTCUSDT"), 0u);
    ASSERT_EQ(algoHistory.size(), 1u);
    EXPECT_EQ(algoHistory[0].reason, demoChangedReason);

    // The kind menu: the same coins, only when another kind is chosen.
    std::vector<std::wstring> offered;
    int32_t pick = 1;
    algoMenuHook = [&](const std::vector<AlgoMenuItem>& items, MenuButton) {
        offered.clear();
        for (const AlgoMenuItem& i : items) offered.push_back(i.text);
        return pick;
    };
    algoOnSet = {1, 2, 3};
    click(L"Алгоритм:  Перекидка  ▾");
    EXPECT_EQ(offered, (std::vector<std::wstring>{L"Перекидка", L"Прострелы", L"Выход"}));
    EXPECT_EQ(algoOnSet, (std::set<std::int32_t>{1, 2, 3}));
    pick = 2;
    click(L"Алгоритм:  Перекидка  ▾");
    EXPECT_EQ(algoOnSet, (std::set<std::int32_t>{2, 3}));
    EXPECT_EQ(algoCfgs.at("def:0").kind, algoStrel);
    EXPECT_TRUE(drew(L"Алгоритм:  Прострелы  ▾"));
    EXPECT_TRUE(drew(L"Лесенка"));

    // On the coin's own tab only the coin's algorithm goes.
    click(L"Эта монета");
    algoOnSet = {1, 2, 3};
    click(L"Демо: торговать демо-счётом");
    EXPECT_EQ(algoOnSet, (std::set<std::int32_t>{2, 3}));
    EXPECT_EQ(algoCfgs.at("BNF:BTCUSDT").demo, 0);   // a copy of the default's 1, flipped
}

TEST_F(AlgosPage, KindsHaveTheirCardsAndNarrowPagesStackThem) {
    algoCfgs["BNF:BTCUSDT"] = defaultAlgoCfg();
    openFor(1, btc);
    struct Case {
        std::int32_t kind;
        const wchar_t* card;
        const wchar_t* button;
    };
    const Case cases[] = {{0, L"Поведение", L"Алгоритм:  Перекидка  ▾"}, {1, L"Лесенка", L"Алгоритм:  Прострелы  ▾"},
                          {2, L"Как работает", L"Алгоритм:  Выход  ▾"},   {3, L"Как работает", L"Алгоритм:    ▾"},
                          {4, L"Поведение", L"Алгоритм:    ▾"}};
    for (const Case& c : cases) {
        algoCfgs["BNF:BTCUSDT"].kind = c.kind;
        paint();
        EXPECT_TRUE(drew(c.card)) << c.kind;
        EXPECT_TRUE(drew(c.button)) << c.kind;
        EXPECT_TRUE(drew(L"Скорость")) << c.kind;
    }
    // The kind button is at least 260 px wide.
    bool wide = false;
    for (const DrawCall& d : canvas.calls)
        if (d.kind == DrawCall::FillRound && d.rect.left == 16 && d.rect.right - d.rect.left == 260) wide = true;
    EXPECT_TRUE(wide);

    for (std::int32_t kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        algoCfgs["BNF:BTCUSDT"].kind = kind;
        const wchar_t* second = kind == 0 ? L"Поведение" : kind == 1 ? L"После исполнения" : L"Как работает";
        w.clientRect.right = 900;
        paint();
        EXPECT_GT(card(second).left, 450);
        EXPECT_EQ(card(second).top, card(kind == 0 ? L"Плотность" : kind == 1 ? L"Лесенка" : L"Плотность и заявка").top);
        w.clientRect.right = 699 + 28;   // a page of 699 px
        paint();
        EXPECT_EQ(card(second).left, 16);
        EXPECT_GT(card(second).top, card(L"Скорость").bottom);
    }
}

TEST_F(AlgosPage, PresetsAreSavedFromTheirRowAndListedInTheirMenu) {
    algoCfgs["BNF:BTCUSDT"] = defaultAlgoCfg();
    algoCfgs["BNF:BTCUSDT"].kind = algoExitKind;
    openFor(1, btc);
    EXPECT_FALSE(drewStarting(L"Пресеты ("));
    click(L"Сохранить как пресет…");
    EXPECT_TRUE(presetNaming);
    EXPECT_EQ(setField.id, fieldId::presetName);
    // The name is cut to 60 bytes at a character start.
    type(L"a" + std::wstring(70, L'ж'));
    click(L"Сохранить");
    EXPECT_FALSE(presetNaming);
    EXPECT_EQ(setField.id, 0);
    ASSERT_EQ(algoPresets.size(), 1u);
    std::string cut = "a";
    for (int i = 0; i < 29; ++i) cut += "ж";
    EXPECT_EQ(algoPresets[0].name, cut);
    EXPECT_EQ(algoPresets[0].cfg.kind, algoExitKind);
    EXPECT_TRUE(drew(L"Пресеты (1)  ▾"));
    EXPECT_TRUE(journalHas("Пресет «" + cut + "» сохранён (Выход)"));

    // The same name again replaces that preset.
    algoCfgs["BNF:BTCUSDT"].offsetTicks = 9;
    click(L"Сохранить как пресет…");
    type(L"a" + std::wstring(70, L'ж'));
    click(L"Сохранить");
    ASSERT_EQ(algoPresets.size(), 1u);
    EXPECT_EQ(algoPresets[0].cfg.offsetTicks, 9);

    // "Отмена" and an empty name close the row and save nothing.
    click(L"Сохранить как пресет…");
    type(L"другой");
    click(L"Отмена");
    EXPECT_FALSE(presetNaming);
    EXPECT_EQ(setField.id, 0);
    click(L"Сохранить как пресет…");
    click(L"Сохранить");
    EXPECT_FALSE(presetNaming);
    EXPECT_EQ(algoPresets.size(), 1u);
    // "Сохранить" with the field given up (Esc) closes the row too.
    click(L"Сохранить как пресет…");
    fieldDrop();
    paint();
    EXPECT_TRUE(drew(L"имя пресета"));
    click(L"Сохранить");
    EXPECT_FALSE(presetNaming);
    EXPECT_EQ(algoPresets.size(), 1u);

    // A list of 1000 presets: the button counts them all, the menu offers 200.
    for (int i = 0; i < 999; ++i) algoPresets.push_back({"p" + std::to_string(i), defaultAlgoCfg()});
    std::size_t applies = 0, deletes = 0;
    algoMenuHook = [&](const std::vector<AlgoMenuItem>& items, MenuButton) {
        for (const AlgoMenuItem& i : items) {
            if (i.command > 0) ++applies;
            deletes += i.sub.size();
        }
        return 0;
    };
    paint();
    click(L"Пресеты (1000)  ▾");
    EXPECT_EQ(applies, 200u);
    EXPECT_EQ(deletes, 200u);
    EXPECT_EQ(algoPresets.size(), 1000u);
}

TEST_F(AlgosPage, WhereItRunsAndWhichKeySwitchesIt) {
    algoCfgs["BNF:BTCUSDT"] = defaultAlgoCfg();
    openFor(1, btc);
    EXPECT_TRUE(drew(L"Клавиша: нет (Горячие клавиши)"));
    EXPECT_TRUE(drew(L"Включён на: нигде"));
    EXPECT_TRUE(drew(L"Не настроена: задайте «Не меньше, $» — без него алгоритм на этой монете не включится."));
    hotKeys[61] = {0x41, 1};
    panel(2, &bybit);
    algoOnSet = {1, 2};
    algoCfgs["BNF:BTCUSDT"].minDensityUsd = 5000;
    paint();
    EXPECT_TRUE(drew(L"Клавиша: " + keyText(chordCtrl | 0x41)));
    EXPECT_TRUE(drew(L"Включён на: BNF:BTCUSDT, BYF:BTCUSDT"));
    EXPECT_FALSE(drewStarting(L"Не настроена"));
    // The shot card names only the coin's own ladders, and none on a default.
    algoCfgs["BNF:BTCUSDT"].kind = algoStrel;
    paint();
    EXPECT_TRUE(drew(L"Включён на: BNF:BTCUSDT"));
    algoCfgs["def:0"] = defaultAlgoCfg();
    algoCfgs["def:0"].kind = algoStrel;
    click(L"По умолчанию: Binance: Futures");
    EXPECT_TRUE(drew(L"Включён на: нигде"));
    // The exit kind's warning.
    algoCfgs["def:0"].kind = algoExitKind;
    paint();
    EXPECT_TRUE(drew(L"Не настроен: задайте «Плотность не меньше, $» — без него алгоритм не включится."));
}

TEST_F(AlgosPage, SpotAndFuturesMarketsShowTheirOwnBehaviour) {
    algoCfgs["BNF:BTCUSDT"] = defaultAlgoCfg();
    openFor(1, btc);
    EXPECT_TRUE(drew(L"Разворот: позиция + рабочий объём"));
    EXPECT_FALSE(drew(L"Учитывать монеты на счёте (выкл. — только купленное алгоритмом)"));
    click(L"Разворот: позиция + рабочий объём");
    EXPECT_EQ(algoCfgs.at("BNF:BTCUSDT").reverseWithPosition, 1);
    openFor(2, spotBtc);
    EXPECT_EQ(algoPage.marketKey, "ex:1");
    EXPECT_TRUE(drew(L"Учитывать монеты на счёте (выкл. — только купленное алгоритмом)"));
    click(L"Учитывать монеты на счёте (выкл. — только купленное алгоритмом)");
    EXPECT_EQ(algoCfgs.at("BNS:BTCUSDT").countHeldCoins, 0);
    for (const wchar_t* box : {L"Нет плотности — ставить по клику", L"Сдвинулась — переставить за ней",
                               L"Ушла / съедена ниже порога — снять",
                               L"Сам, без клика: вход и выход перед плотностями, по кругу", L"Быстрые переезды и снятия"})
        click(box);
    const AlgoCfg& c = algoCfgs.at("BNS:BTCUSDT");
    EXPECT_EQ(c.placeWithoutDensity + c.followDensity + c.dropWhenGone, 0);
    EXPECT_EQ(c.autoMode + c.fastMoves, 2);
    click(L"Обе");
    EXPECT_EQ(algoCfgs.at("BNS:BTCUSDT").autoSide, 2);
}

TEST_F(AlgosPage, ShotLadderLevelsAreAddedRemovedAndTyped) {
    AlgoCfg& c = algoCfgs["BNF:BTCUSDT"] = defaultAlgoCfg();
    c.kind = algoStrel;
    openFor(1, btc);
    for (int levels = 1; levels <= 6; ++levels) {
        SCOPED_TRACE(levels);
        algoCfgs["BNF:BTCUSDT"].levelCount = levels;
        paint();
        EXPECT_EQ(canvas.textCount(L"✕"), levels > 1 ? levels : 0);
        EXPECT_EQ(drew(L"+ уровень"), levels < 6);
        const RectF plate = card(L"Лесенка");
        EXPECT_EQ(plate.bottom - plate.top, 30 + 30 * levels + 94);
    }
    {
        AlgoCfg& a = algoCfgs["BNF:BTCUSDT"];
        a.levelCount = 2;
        a.levelPct[1] = 5;
        a.levelUsd[0] = 10;
        a.levelUsd[1] = 120;
    }
    paint();
    click(L"+ уровень");
    {
        const AlgoCfg& a = algoCfgs.at("BNF:BTCUSDT");
        EXPECT_EQ(a.levelCount, 3);
        EXPECT_EQ(a.levelPct[2], 8);
        EXPECT_EQ(a.levelUsd[2], 120);
    }
    EXPECT_TRUE(drew(L"8 %"));
    EXPECT_EQ(canvas.textCount(L"120 $"), 2);
    algoCfgs["BNF:BTCUSDT"].levelUsd[2] = 30;
    paint();
    click(L"✕", 1);   // the level at 5 %
    {
        const AlgoCfg& a = algoCfgs.at("BNF:BTCUSDT");
        EXPECT_EQ(a.levelCount, 2);
        EXPECT_EQ(a.levelPct[0], 3);
        EXPECT_EQ(a.levelPct[1], 8);
        EXPECT_EQ(a.levelUsd[0], 10);
        EXPECT_EQ(a.levelUsd[1], 30);
    }
    // Typed: a distance of 0 stores 0.01, a negative volume 0, a re-place
    // threshold at least 0.01.
    click(L"3 %");
    EXPECT_EQ(setField.id, 40);
    EXPECT_EQ(setField.text, L"3");
    type(L"0");
    clickNowhere();
    EXPECT_DOUBLE_EQ(algoCfgs.at("BNF:BTCUSDT").levelPct[0], 0.01);
    click(L"30 $");
    EXPECT_EQ(setField.id, 43);
    type(L"-4");
    clickNowhere();
    EXPECT_EQ(algoCfgs.at("BNF:BTCUSDT").levelUsd[1], 0);
    click(L"0.5 %");
    EXPECT_EQ(setField.id, 36);
    type(L"0");
    clickNowhere();
    EXPECT_DOUBLE_EQ(algoCfgs.at("BNF:BTCUSDT").replacePct, 0.01);
    EXPECT_NE(algosFile().find("BNF:BTCUSDT "), std::string::npos);

    // The side and the after-fill option.
    click(L"Продажа");
    EXPECT_EQ(algoCfgs.at("BNF:BTCUSDT").ladderSide, 1);
    EXPECT_TRUE(drew(L"Налило — остальные стоят на месте. Выход — вручную; закрыли — лесенка снова от цены."));
    click(L"Снять остальные");
    EXPECT_EQ(algoCfgs.at("BNF:BTCUSDT").afterFill, 0);
    EXPECT_TRUE(drew(L"Налило — остальные сняты, алгоритм выключается. Выход — вручную."));
    click(L"Двигать дальше");
    EXPECT_TRUE(drewStarting(L"Налило — лесенка продолжает ехать за ценой"));
}

TEST_F(AlgosPage, OnASpotMarketTheLadderCardIsTallerAndSaysSo) {
    algoCfgs["BNS:BTCUSDT"] = defaultAlgoCfg();
    algoCfgs["BNS:BTCUSDT"].kind = algoStrel;
    openFor(1, spotBtc);
    const RectF plate = card(L"Лесенка");
    EXPECT_EQ(plate.bottom - plate.top, 30 + 30 * 3 + 94 + 22);
    EXPECT_TRUE(drew(L"Спот: продаж нет — только покупки (свои монеты не трогает)"));
    click(L"Продажа");
    EXPECT_EQ(algoCfgs.at("BNS:BTCUSDT").ladderSide, 1);
}

}  // namespace
