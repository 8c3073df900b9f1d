#include "app/settings_proxies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data_folder.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/markets.h"
#include "core/sealed.h"
#include "net/http.h"
#include "net/proxies.h"
#include "proxy_state.h"
#include "settings/set_field.h"
#include "settings/tg_bot_state.h"
#include "temp_data_dir.h"
#include "ui/edit_state.h"
#include "ui/recording_canvas.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"
#include "ui/win.h"

namespace {

Exch ex(const char* code) {
    Exch e = -1;
    parseMarket(code, e);
    return e;
}

float tenPerChar(const TextFormat*, const std::wstring& s) { return 10.0f * static_cast<float>(s.size()); }

constexpr float pageLeft = 200, pageTop = 12, pageRight = 1188, pageBottom = 788;

// The tab drawn on the recording canvas the way the frame draws it, clicked
// at the rectangles its widgets registered, with the proxy files in a data
// folder of its own.
struct ProxiesTab : ::testing::Test {
    ProxyStateGuard guard;
    std::unique_ptr<TempDataDir> dir;
    RecordingCanvas canvas;
    Win w;
    std::vector<std::wstring> asked;
    bool answer = true;
    std::vector<int> detected;
    std::vector<std::string> botFiles;
    TgState tgBefore = tgState;

    void SetUp() override {
        dir = std::make_unique<TempDataDir>();
#ifndef _WIN32
        useTestSealer("tester");
#endif
        registerThemeSlots();
        if (!uiText) makeFixedFormats();
        textMeasureHook = tenPerChar;
        w.kind = 1;
        w.cv = &canvas;
        proxyAskHook = [this](const std::wstring& t) {
            asked.push_back(t);
            return answer;
        };
        fieldHooks.proxyDetect = [this](int32_t row) { detected.push_back(row); };
        // As start-up wires it: a moved bot route writes the bot's file.
        tgRouteSaveHook = [] { tgSave(); };
        tgSaveHook = [this] { botFiles.push_back(tgBotText()); };
    }
    void TearDown() override {
        fieldDrop();
        fieldHooks = FieldHooks{};
        tgSaveHook = nullptr;
        tgState = tgBefore;
        textMeasureHook = nullptr;
        widgetClicks.clear();
        fieldClicks.clear();
#ifndef _WIN32
        stopTestSealer();
#endif
        dir.reset();
    }

    void paint() {
        canvas.calls.clear();
        widgetClicks.clear();
        fieldClicks.clear();
        drawProxies(w, pageLeft, pageTop, pageRight, pageBottom);
    }
    // The n-th drawing of a text (0 the first), or null.
    const DrawCall* textCall(const std::wstring& text, int nth = 0) const {
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.text == text && nth-- == 0) return &c;
        return nullptr;
    }
    const DrawCall* textStarting(const std::wstring& prefix) const {
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.text.starts_with(prefix)) return &c;
        return nullptr;
    }
    // Paints, then clicks the middle of the n-th widget drawn with the text.
    void click(const std::wstring& text, int nth = 0) {
        paint();
        const DrawCall* c = textCall(text, nth);
        ASSERT_NE(c, nullptr) << "no widget «" << toUtf8(text) << "»";
        ASSERT_TRUE(clickWidget((c->rect.left + c->rect.right) / 2, (c->rect.top + c->rect.bottom) / 2));
    }
    // Paints, then clicks into the field under its label.
    void clickField(const std::wstring& caption) {
        paint();
        const DrawCall* c = textCall(caption);
        ASSERT_NE(c, nullptr) << "no field «" << toUtf8(caption) << "»";
        ASSERT_TRUE(clickWidget(c->rect.left + 20, c->rect.bottom + 16));
    }
    static ProxyDef row(const wchar_t* name, const wchar_t* host, int port) {
        ProxyDef d;
        d.name = name;
        d.host = host;
        d.port = port;
        return d;
    }
    static void setRows(std::vector<ProxyDef> rows) {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        proxyList = std::move(rows);
    }
    static ProxyDef rowAt(int i) {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        return proxyList.at(static_cast<std::size_t>(i));
    }
    static std::string proxiesFile() { return readFile(proxiesPath()); }
};

TEST_F(ProxiesTab, AnEmptyListSaysHowToAddOne) {
    paint();
    EXPECT_NE(textCall(L"Мои прокси"), nullptr);
    EXPECT_NE(textCall(L"Прокси пока нет: добавьте — название, IP, порт, логин и пароль."), nullptr);
    EXPECT_EQ(textCall(L"Проверить"), nullptr);
}

// "+ Добавить прокси" opens the new row's address; what is typed there is
// split into host and port on commit when it holds exactly one colon, and the
// type detection of the row starts.
TEST_F(ProxiesTab, AnAddressWithOneColonSplitsOnCommit) {
    struct Case {
        const wchar_t* typed;
        const wchar_t* host;
        int port;
    } cases[] = {
        {L"127.0.0.1:3128", L"127.0.0.1", 3128},
        {L" proxy.example.com:1080 ", L"proxy.example.com", 1080},
        {L"fe80::1", L"fe80::1", 8080},          // two colons stay whole
        {L"proxy.example.com", L"proxy.example.com", 8080},
    };
    int n = 0;
    for (const Case& c : cases) {
        click(L"+  Добавить прокси");
        ASSERT_EQ(setField.id, fieldId::proxyHost) << toUtf8(c.typed);
        ASSERT_EQ(setField.row, n);
        EXPECT_TRUE(setField.text.empty());
        EXPECT_EQ(proxyPageRow, n);
        setField.text = c.typed;
        fieldCommit();
        const ProxyDef d = rowAt(n);
        EXPECT_EQ(d.name, L"Прокси " + std::to_wstring(n + 1));
        EXPECT_EQ(d.host, c.host) << toUtf8(c.typed);
        EXPECT_EQ(d.port, c.port) << toUtf8(c.typed);
        ASSERT_EQ(detected.size(), static_cast<std::size_t>(n + 1));
        EXPECT_EQ(detected.back(), n);
        EXPECT_NE(proxiesFile().find(toUtf8(std::wstring(L"\t") + c.host + L"\t" + std::to_wstring(c.port) + L"\t")),
                  std::string::npos)
            << proxiesFile();
        ++n;
    }
    paint();
    EXPECT_NE(textCall(L"HTTP · fe80::1:8080"), nullptr);
}

// The status column: "✓…" green, "✗…" red, the steps between dim; the last
// order through the row's route follows with the host's last two labels.
TEST_F(ProxiesTab, StatusColoursAndTheOrderLatency) {
    struct Case {
        const wchar_t* status;
        ThemeColor colour;
    } cases[] = {
        {L"✓ api.binance.com: прокси 40 мс · напрямую 12 мс", th::green},
        {L"✗ логин/пароль прокси", th::red},
        {L"тип HTTP", th::dim},
        {L"проверка…", th::dim},
        {L"", th::dim},
    };
    std::vector<ProxyDef> rows;
    for (const Case& c : cases) {
        ProxyDef d = row(L"", L"10.0.0.1", 8000 + static_cast<int>(rows.size()));
        d.name = L"Строка " + std::to_wstring(rows.size());
        d.status = c.status;
        rows.push_back(d);
    }
    setRows(rows);
    // Orders through two of the routes: three labels show two, two show both.
    noteRouteOrderLag(proxyRouteLabel(2), "fapi.binance.com", 87, 1);
    noteRouteOrderLag(proxyRouteLabel(4), "bybit.com", 23, 1);
    paint();
    const std::wstring shown[] = {cases[0].status, cases[1].status, L"тип HTTP · заявка 87 мс (binance.com)",
                                  L"проверка…", L"заявка 23 мс (bybit.com)"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const DrawCall* c = textCall(shown[i]);
        ASSERT_NE(c, nullptr) << toUtf8(shown[i]);
        EXPECT_EQ(c->colour, colorF(cases[i].colour.rgb, 1)) << toUtf8(shown[i]);
        EXPECT_EQ(c->format, smallText);
        EXPECT_EQ(c->rect.left, pageRight - 520);
    }
    EXPECT_EQ(hostDomain("a.b.c.example.org"), L"example.org");
    EXPECT_EQ(hostDomain("localhost"), L"localhost");
}

// Deleting asks; Yes moves every row reference: a market on the deleted row
// has no proxy (-3), one on a higher row keeps its proxy, and so does the
// Telegram bot, whose file is written again.
TEST_F(ProxiesTab, DeletingARowKeepsEveryChoiceOnItsProxy) {
    setRows({row(L"A", L"a.example", 1), row(L"B", L"b.example", 2), row(L"C", L"c.example", 3)});
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        marketProxies[ex("BNF")] = {1, true, true};
        marketProxies[ex("BYF")] = {2, true, true};
        marketProxies[ex("OKF")] = {0, true, true};
    }
    tgState.route = 2;
    answer = false;
    click(L"🗑", 1);
    ASSERT_EQ(asked, std::vector<std::wstring>{L"Удалить прокси «B»?"});
    EXPECT_EQ(rowAt(1).name, L"B");   // No changes nothing
    EXPECT_EQ(tgState.route, 2);
    EXPECT_TRUE(botFiles.empty());

    answer = true;
    click(L"🗑", 1);
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        ASSERT_EQ(proxyList.size(), 2u);
        EXPECT_EQ(marketProxies[ex("BNF")].row, proxyRowNone);
        EXPECT_EQ(marketProxies[ex("BYF")].row, 1);
        EXPECT_EQ(marketProxies[ex("OKF")].row, 0);
    }
    EXPECT_EQ(proxyRouteLabel(tgState.route), L"C, HTTP");
    ASSERT_EQ(botFiles.size(), 1u);
    EXPECT_NE(botFiles[0].find("route 1\n"), std::string::npos) << botFiles[0];
    EXPECT_EQ(proxiesFile().find("\tB\t"), std::string::npos);

    // The bot's own row gone, it goes direct only. A name being typed for
    // that row is committed before the row goes, never into another row.
    click(L"Изменить", 1);
    clickField(L"Название");
    setField.text = L"Новое";
    click(L"🗑", 0);
    EXPECT_EQ(setField.id, 0);
    EXPECT_EQ(rowAt(0).name, L"Новое");
    EXPECT_EQ(tgState.route, 0);
    click(L"🗑", 0);
    EXPECT_EQ(tgState.route, -1);
    ASSERT_EQ(botFiles.size(), 3u);
    EXPECT_NE(botFiles[2].find("route -1\n"), std::string::npos) << botFiles[2];
}

// "Изменить" opens the row's editor (its fields hold the row's values, the
// password as bullets); "Готово" commits the field being typed and closes it.
TEST_F(ProxiesTab, TheEditorOpensCommitsAndCloses) {
    ProxyDef a = row(L"A", L"a.example", 3128);
    a.user = L"ivan";
    a.password = L"secret";
    setRows({a, row(L"B", L"b.example", 1080)});
    click(L"Изменить", 0);
    EXPECT_EQ(proxyPageRow, 0);
    paint();
    EXPECT_NE(textCall(L"Прокси: A"), nullptr);
    EXPECT_NE(textCall(L"Готово"), nullptr);
    EXPECT_NE(textCall(L"HTTP · a.example:3128  ·  ivan"), nullptr);
    EXPECT_EQ(textStarting(L"secret"), nullptr);
    EXPECT_NE(textStarting(L"••••••"), nullptr);

    clickField(L"Название");
    ASSERT_EQ(setField.id, fieldId::proxyName);
    EXPECT_EQ(setField.text, L"A");
    setField.text = L"  Дом  ";
    click(L"Готово");
    EXPECT_EQ(setField.id, 0);
    EXPECT_EQ(rowAt(0).name, L"Дом");
    EXPECT_EQ(proxyPageRow, -1);
    EXPECT_NE(proxiesFile().find("Дом"), std::string::npos);

    // The type by hand: set, the status emptied, saved.
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        proxyList[1].status = L"тип HTTP";
    }
    click(L"Изменить", 1);
    click(L"SOCKS5");
    EXPECT_TRUE(rowAt(1).socks5);
    EXPECT_TRUE(rowAt(1).status.empty());
    EXPECT_NE(proxiesFile().find("socks5"), std::string::npos);
}

}  // namespace
