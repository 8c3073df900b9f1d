#include "features/fin/fin_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "accounts/conns.h"
#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/texts.h"
#include "features/fin/fin_cards.h"
#include "features/fin/fin_read.h"
#include "features/fin/fin_view.h"
#include "ladder/order_route.h"
#include "settings/settings_values.h"
#include "stored_keys.h"
#include "temp_data_dir.h"
#include "ui/primitives.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/shared_geometry.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

namespace {

constexpr std::int64_t hourMs = 3600000;
// The fixed clock: 2024-03-15 12:00 UTC, a Friday.
const std::int64_t nowT = dateMs("2024-03-15") + 12 * hourMs;
constexpr Exch BNF = 0, BNS = 1, BYS = 3, OKF = 6;

std::string nameOf(Exch m) { return toUtf8(marketTable[m].name); }

Conn conn(Exch m, bool enabled = true, bool demo = false) {
    Conn c;
    c.exch = m;
    c.name = marketTable[m].name;
    c.enabled = enabled;
    c.demo = demo;
    return c;
}

SymbolInfo usdtPair(Exch m, const std::string& base, double last, double tick = 0.01) {
    SymbolInfo s;
    s.market = m;
    s.symbol = base + "USDT";
    s.base = base;
    s.quote = "USDT";
    s.tick = tick;
    s.lastPrice = last;
    return s;
}

bool inks(const DrawCall* c, ThemeColor t) {
    return c && c->colour.r == colorF(t.rgb, 1).r && c->colour.g == colorF(t.rgb, 1).g &&
           c->colour.b == colorF(t.rgb, 1).b;
}

// Four live accounts: Binance futures with positions and orders, Binance
// spot with coins, the spot side of a Bybit unified wallet, and OKX futures
// whose last read failed; three months of day records with operations and
// a manual day; the clock fixed, a PnL window of 880 x 700 on a recording
// canvas.
class FinWindowTest : public ::testing::Test {
protected:
    TempDataDir dir;
    StoredKeys keys;
    PnlDays book{toUtf8(dir.path() + L"\\finance.txt")};
    RecordingCanvas canvas;
    Win win;
    std::vector<std::string> opened;   // finOpenCoin
    std::vector<std::string> copied;
    std::vector<std::wstring> asked;

    void SetUp() override {
        if (!uiText) {   // once per process: they live to the end
            startRender();
            makeFixedFormats();
        }
        savedView_ = finView;
        savedBlocks_ = finBlocks();
        savedConns_ = conns;
        savedHide_ = settings::values.finhide;
        savedGoal_ = finGoal;
        {
            SymbolCatalogue& c = symbolCatalogue();
            std::lock_guard lock(c.mu);
            savedRows_ = c.rows;
        }
        savedSnap_ = finSnapCopy();
        finView = FinView{};
        finBlocks() = FinBlocks{};
        finGoal = 0;
        settings::values.finhide = true;
        hover = Hover{};
        win.cv = &canvas;
        win.clientRect = {0, 0, 880, 700};
        finHooks().wallMs = [] { return nowT; };
        finWinHooks().openCoin = [this](const std::string& key) { opened.push_back(key); };
        finWinHooks().copyText = [this](const std::string& text) { copied.push_back(text); };
        finWinHooks().ask = [this](const std::wstring& text, const std::wstring& caption) {
            asked.push_back(caption + L": " + text);
            return false;
        };
        setLiveAccountExists(true);
        conns = {conn(BNF), conn(BNS), conn(BYS), conn(OKF)};
        replaceMarketRows(BNF, {usdtPair(BNF, "BTC", 105), usdtPair(BNF, "ETH", 2990, 0.5)});
        replaceMarketRows(BNS, {usdtPair(BNS, "BTC", 50000), usdtPair(BNS, "ETH", 3000)});
        setSnap(accounts());
        records();
        pnlDays = &book;
    }
    void TearDown() override {
        flushFileWrites();
        pnlDays = nullptr;
        setLiveAccountExists(false);
        finHooks() = FinHooks{};
        finWinHooks() = FinWinHooks{};
        finView = savedView_;
        finBlocks() = savedBlocks_;
        conns = savedConns_;
        settings::values.finhide = savedHide_;
        finGoal = savedGoal_;
        setSnap(savedSnap_);
        {
            SymbolCatalogue& c = symbolCatalogue();
            std::lock_guard lock(c.mu);
            c.rows = savedRows_;
            ++c.gen;
        }
        finClicks.clear();
        finRightClicks.clear();
        win.cv = nullptr;
    }

    static FinAccts accounts() {
        FinAccts a;
        FinAcct& f = a[BNF];
        f.readMs = nowT - 30000;
        f.equity = 1000;
        f.available = 800;
        f.positions = {{"BTCUSDT", 2, 100, 10}, {"ETHUSDT", -1, 3000, -20}};
        f.orders = {{"BTCUSDT", "1", true, 90, 1, false}, {"ETHUSDT", "2", false, 3500, 0.5, true}};
        FinAcct& s = a[BNS];
        s.readMs = nowT - 200000;   // older than two minutes
        s.equity = 500;
        s.available = 100;
        s.balances = {{"USDT", 0.5, 0.5}, {"BTC", 0.00001, 0.00001}, {"XYZ", 10, 10}, {"ETH", 1, 0.5}};
        s.orders = {{"ETHUSDT", "3", true, 2900, 1, false}};
        FinAcct& u = a[BYS];
        u.readMs = nowT;
        u.unifiedSpot = true;
        u.equity = 200;
        u.available = 200;
        FinAcct& e = a[OKF];
        e.readMs = nowT;
        e.error = "xошибка подписи запроса: неверный ключ";   // byte 40 inside "с"
        return a;
    }
    static void setSnap(FinAccts a) {
        FinSnap& s = finSnap();
        std::lock_guard lock(s.mu);
        s.accts = std::move(a);
    }
    void records() {
        const auto read = [&](const char* day, int hour, double futures, double spot) {
            book.update({{nameOf(BNF), futures}, {nameOf(BNS), spot}}, dateMs(day) + hour * hourMs);
        };
        read("2024-01-05", 10, 900, 400);
        read("2024-01-05", 20, 880, 400);
        read("2024-02-10", 10, 950, 450);
        read("2024-03-13", 10, 1000, 500);
        read("2024-03-13", 20, 1010, 505);
        read("2024-03-14", 20, 1020, 510);
        read("2024-03-15", 9, 1030, 510.003);
        read("2024-03-15", 11, 1030, 510.003);
        book.addOperation(opDeposit, "", nameOf(BNF), 100, "USD", 100, dateMs("2024-03-14") + 12 * hourMs);
        book.addOperation(opWithdrawal, nameOf(BNS), "", 50, "USD", 50, dateMs("2024-02-10") + 12 * hourMs);
        book.setManual("2024-02-20", true, 42);
    }

    void paint() {
        canvas.calls.clear();
        drawFin(win);
    }
    const DrawCall* text(const std::wstring& t) const { return canvas.textCall(t); }
    bool has(const std::wstring& t) const { return text(t) != nullptr; }
    // The first text that holds the part.
    const DrawCall* textWith(const std::wstring& part) const {
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.text.find(part) != std::wstring::npos) return &c;
        return nullptr;
    }
    std::vector<const DrawCall*> fills(ThemeColor t) const {
        std::vector<const DrawCall*> out;
        for (const DrawCall& c : canvas.calls)
            if ((c.kind == DrawCall::Fill || c.kind == DrawCall::FillRound) && inks(&c, t)) out.push_back(&c);
        return out;
    }
    // The action a left press at the point runs, as the input gives it.
    bool press(float x, float y, bool right = false) { return finPress(x, y, right); }
    void pressText(const std::wstring& t) {
        const DrawCall* c = text(t);
        ASSERT_NE(c, nullptr) << toUtf8(t);
        EXPECT_TRUE(press((c->rect.left + c->rect.right) / 2, (c->rect.top + c->rect.bottom) / 2)) << toUtf8(t);
    }
    // Titles of the block headers, top to bottom.
    std::vector<std::wstring> blockTitles() const {
        std::vector<std::wstring> out;
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && (c.text.rfind(L"▾  ", 0) == 0 || c.text.rfind(L"▸  ", 0) == 0))
                out.push_back(c.text.substr(3));
        return out;
    }

private:
    FinView savedView_;
    FinBlocks savedBlocks_;
    std::vector<Conn> savedConns_;
    bool savedHide_ = true;
    double savedGoal_ = 0;
    std::vector<SymbolInfo> savedRows_;
    FinAccts savedSnap_;
};

// The navigation: five pages and the refresh button at their places, the
// current page selected; a click resets the scroll and ends the editing; a
// click in the header hits its button even with a row scrolled under it.
TEST_F(FinWindowTest, NavigationAndHeader) {
    paint();
    const wchar_t* const pages[5] = {L"◎ Капитал", L"☰ Портфель", L"▦ Календарь", L"⇅ Деньги", L"⛁ Биржи"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const DrawCall* c = text(pages[i]);
        ASSERT_NE(c, nullptr);
        const float left = 16 + 130.0f * static_cast<float>(i);
        EXPECT_EQ(c->rect, (RectF{left, 10, left + 124, 40}));
        EXPECT_TRUE(inks(c, i == 0 ? th::accent_text : th::text));
    }
    EXPECT_EQ(text(L"⟳ Обновить")->rect, (RectF{754, 10, 864, 40}));
    EXPECT_EQ(finView.headerClicks, 6u);
    EXPECT_EQ(finView.scrollTop, 54);

    // Rows of the portfolio's positions lie under the header once scrolled.
    pressText(L"☰ Портфель");
    finView.scroll = 200;
    finView.editField = finAmountField;
    finView.editText = L"12";
    paint();
    bool rowUnderHeader = false;
    for (const ClickRegion& c : finClicks)
        if (&c - finClicks.data() >= 6 && c.rect.top <= 30 && c.rect.bottom > 30) rowUnderHeader = true;
    EXPECT_TRUE(rowUnderHeader) << "the test needs a row under the navigation";
    EXPECT_TRUE(press(16 + 130 * 2 + 60, 30));
    EXPECT_EQ(finView.page, 2);
    EXPECT_EQ(finView.scroll, 0);
    EXPECT_EQ(finView.editField, finNoField);
    EXPECT_TRUE(finView.editText.empty());
    EXPECT_TRUE(opened.empty());
}

// A saved order that names two of the capital page's cards puts them first;
// the others follow in their own order; an id the view lacks drops out; the
// first card has no "↑", the last no "↓", a view of one card neither.
TEST_F(FinWindowTest, BlocksFollowTheSavedOrder) {
    finBlocks().order[0] = {"cap.chart", "gone.id", "cap.total", "cap.chart"};   // a damaged file names one twice
    paint();
    EXPECT_EQ(blockTitles(), (std::vector<std::wstring>{L"График капитала", L"Общий капитал",
                                                         L"Доли бирж · спот, фьючерсы, свободно", L"Биржи сегодня"}));
    EXPECT_EQ(finBlocks().order[0], (std::vector<std::string>{"cap.chart", "cap.total", "cap.share", "cap.exch"}));
    EXPECT_EQ(canvas.textCount(L"↑"), 3);
    EXPECT_EQ(canvas.textCount(L"↓"), 3);
    const DrawCall* first = text(L"▾  График капитала");
    ASSERT_NE(first, nullptr);
    for (const DrawCall& c : canvas.calls)
        if (c.kind == DrawCall::Text && c.text == L"↑") EXPECT_GT(c.rect.top, first->rect.bottom);

    // A fold by the header's click, kept in the file; "↓" moves the card.
    pressText(L"▾  График капитала");
    paint();
    EXPECT_TRUE(has(L"▸  График капитала"));
    EXPECT_FALSE(has(L"История капитала копится, пока программа работает")) << "a folded card draws no body";
    const DrawCall* down = nullptr;
    for (const DrawCall& c : canvas.calls)
        if (c.kind == DrawCall::Text && c.text == L"↓" && !down) down = &c;
    ASSERT_NE(down, nullptr);
    EXPECT_TRUE(press(down->rect.left + 5, down->rect.top + 5));
    flushFileWrites();
    EXPECT_EQ(readFile(finBlocksPath()), "F cap.chart\r\nO 0 cap.total cap.chart cap.share cap.exch\r\n");

    FinPaint p{win};
    p.x0 = 16;
    p.x1 = 864;
    p.B = 700;
    canvas.calls.clear();
    bool ran = false;
    finBlocksCard(p, 99, {{"only", L"Один", [&](FinPaint&) { ran = true; }}});
    EXPECT_TRUE(ran);
    EXPECT_EQ(canvas.textCount(L"↑") + canvas.textCount(L"↓"), 0);
}

// Without a live keyed exchange the capital and portfolio pages show the
// note; the calendar, money and exchanges pages are there.
TEST_F(FinWindowTest, NoLiveExchange) {
    setLiveAccountExists(false);
    for (int page : {0, 1}) {
        finView.page = page;
        paint();
        EXPECT_TRUE(has(L"Биржи не подключены")) << page;
        // No text format wraps: the note's two sentences are two lines.
        const DrawCall* first = textWith(L"Добавьте ключи бирж");
        const DrawCall* second = textWith(L"появятся после первого обновления");
        ASSERT_TRUE(first && second);
        EXPECT_EQ(second->rect.top, first->rect.bottom);
    }
    finView.page = 4;
    paint();
    EXPECT_TRUE(has(L"Нет бирж с ключами"));
    const DrawCall* note = text(L"Нет бирж с ключами");
    const DrawCall* button = text(L"Ключи бирж — Настройки → Биржи");
    ASSERT_TRUE(note && button);
    EXPECT_GE(button->rect.top, note->rect.bottom) << "the button lies below the line";
    EXPECT_TRUE(textWith(L"зашифрованы (DPAPI)"));
    finView.page = 2;
    paint();
    EXPECT_TRUE(has(L"Март 2024"));
}

// The total card: the day's capital, PnL and streak; the shares, the tiles,
// the chart's empty and flat cases, and today's row per exchange.
TEST_F(FinWindowTest, CapitalPage) {
    paint();
    EXPECT_TRUE(has(L"ОБЩИЙ КАПИТАЛ"));
    EXPECT_TRUE(has(L"1540.00 $"));
    // Today: opened at 1020 + 510 (yesterday's last), now 1030 + 510.003.
    const DrawCall* day = text(finFormat(L"▲ %+.2f $ · %+.2f%%", 10.003, 10.003 / 1530 * 100));
    ASSERT_NE(day, nullptr);
    EXPECT_TRUE(inks(day, th::fin_up));
    EXPECT_EQ(fills(th::fin_day_plus_bg).size(), 1u);
    // Three plus days: 13th, 14th (a deposit of 100 is no profit: -85) ...
    EXPECT_TRUE(has(L"сегодня")) << "the 14th lost after its deposit";
    // Shares: the unified spot side counts nowhere; OKX has no capital.
    EXPECT_TRUE(has(L"Спот") && has(L"Фьючерсы") && has(L"Свободно"));
    EXPECT_TRUE(has(L"500.00 $") && has(L"1000.00 $") && has(L"900.00 $"));
    // Exchange rows: OKX's error cut at a character's start below 40 bytes,
    // Binance spot's old read and its coins.
    EXPECT_TRUE(has(L"⚠ нет ответа: xошибка подписи запро"));
    EXPECT_TRUE(has(L"⚠ данные устарели"));
    EXPECT_TRUE(has(L"в монетах: 3000.50 $"));
    // Today's PnL per account: +10 coloured, 0.003 as a grey 0.00, none as "—".
    const DrawCall* plus = text(L"+10.00 $");
    ASSERT_NE(plus, nullptr);
    EXPECT_TRUE(inks(plus, th::fin_pnl_text));
    const DrawCall* zero = text(L"0.00");
    ASSERT_NE(zero, nullptr);
    EXPECT_TRUE(inks(zero, th::dim));
    EXPECT_EQ(fills(th::fin_pnl_up).size(), 1u);
    // Rows by capital: futures 1000, spot 500, Bybit 200 (from the snapshot), OKX none.
    std::vector<float> tops;
    for (const wchar_t* name : {L"Binance: Futures", L"Binance: Spot", L"Bybit: Spot", L"OKX: Futures"}) {
        const DrawCall* c = text(name);
        ASSERT_NE(c, nullptr) << toUtf8(name);
        tops.push_back(c->rect.top);
    }
    EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end()));
    // A row's click: the balances of the portfolio.
    pressText(L"Binance: Spot");
    EXPECT_EQ(finView.page, 1);
    EXPECT_EQ(finView.portfolioTab, 2);
}

TEST_F(FinWindowTest, ShareBarAndTiles) {
    FinAccts a = accounts();
    a[2].equity = 0.004;   // Bybit futures
    a[2].available = 0.004;
    a[BYS].equity = 10000;
    setSnap(a);
    paint();
    std::vector<const DrawCall*> segments;
    for (const DrawCall& c : canvas.calls)
        if (c.kind == DrawCall::Fill && c.rect.bottom - c.rect.top == 6) segments.push_back(&c);
    ASSERT_EQ(segments.size(), 2u) << "0.004 $ and the unified side get no segment";
    EXPECT_EQ(segments[0]->colour, colorF(0xF0B90B, 1));
    EXPECT_EQ(segments[1]->colour, colorF(0x50D2C1, 1));
    EXPECT_NEAR(segments[0]->rect.right - segments[0]->rect.left, 848 * 1000 / 1500.004, 0.01);
    EXPECT_NEAR(segments[1]->rect.right, 864, 0.01);
    EXPECT_TRUE(has(L"1000.00 $"));   // futures: 1000 + 0.004
    EXPECT_TRUE(has(L"900.00 $"));    // free: 800 + 100 + 0.004

    // A negative capital makes the shares add up past the bar: it ends at the edge.
    a[BNS].equity = -600;
    setSnap(a);
    paint();
    segments.clear();
    for (const DrawCall& c : canvas.calls)
        if (c.kind == DrawCall::Fill && c.rect.bottom - c.rect.top == 6) segments.push_back(&c);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0]->rect.right, 864);
}

TEST_F(FinWindowTest, CapitalChart) {
    // "Всё": every point of the history; the line rises.
    finView.chartDays = 0;
    paint();
    EXPECT_FALSE(has(L"История капитала копится, пока программа работает"));
    EXPECT_TRUE(has(L"1540.00 $") && has(L"1280.00 $"));   // hi and lo labels
    int up = 0;
    for (const DrawCall& c : canvas.calls)
        if (c.kind == DrawCall::Line && c.width == 2 && inks(&c, th::fin_up)) ++up;
    EXPECT_EQ(up, 7);

    // A single point shows the note.
    PnlDays one{toUtf8(dir.path() + L"\\one.txt")};
    one.update({{nameOf(BNF), 1000}}, nowT - hourMs);
    pnlDays = &one;
    paint();
    EXPECT_TRUE(has(L"История капитала копится, пока программа работает"));
    // A chart below the window's bottom keeps a box of its own, not one
    // turned upside down.
    finBlocks().order[0] = {"cap.total", "cap.share", "cap.exch", "cap.chart"};
    win.clientRect = {0, 0, 880, 420};
    paint();
    const DrawCall* empty = text(L"История капитала копится, пока программа работает");
    ASSERT_NE(empty, nullptr);
    EXPECT_GE(empty->rect.bottom - empty->rect.top, 60);
    win.clientRect = {0, 0, 880, 700};
    finBlocks() = FinBlocks{};

    // A flat history: a level line in the middle of a 2 $ range.
    one.update({{nameOf(BNF), 1000}}, nowT);
    finView.chartDays = 7;
    paint();
    EXPECT_TRUE(has(L"1001.00 $") && has(L"999.00 $"));
    const DrawCall* line = nullptr;
    for (const DrawCall& c : canvas.calls)
        if (c.kind == DrawCall::Line && c.width == 2) line = &c;
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->rect.top, line->rect.bottom);
    const DrawCall* hi = text(L"1001.00 $");
    const DrawCall* lo = text(L"999.00 $");
    const float boxTop = hi->rect.top - 4, boxBottom = lo->rect.bottom + 6;
    EXPECT_NEAR(line->rect.top, boxBottom - 10 - (boxBottom - boxTop - 30) / 2, 0.01);

    // "День": the dashed start of the day.
    finView.chartDays = 1;
    pnlDays = &book;
    paint();
    const DrawCall* start = text(L"старт дня");
    ASSERT_NE(start, nullptr);
    bool dashed = false;
    for (const DrawCall& c : canvas.calls)
        if (c.kind == DrawCall::Line && c.width == 1 && c.rect.top == start->rect.bottom) dashed = c.stroke == dashStroke;
    EXPECT_TRUE(dashed);
}

// The streak note from two plus days on.
TEST_F(FinWindowTest, PlusDayNote) {
    PnlDays days{toUtf8(dir.path() + L"\\streak.txt")};
    pnlDays = &days;
    days.setManual("2024-03-15", true, 5);
    paint();
    EXPECT_TRUE(has(L"сегодня"));
    days.setManual("2024-03-14", true, 5);
    paint();
    EXPECT_TRUE(has(L"сегодня · плюсовых дней подряд: 2"));
}

TEST_F(FinWindowTest, PortfolioPositions) {
    finView.page = 1;
    paint();
    EXPECT_TRUE(has(L"Позиции · 2"));
    EXPECT_TRUE(has(L"Лимитки · 3"));
    EXPECT_TRUE(has(L"Балансы · 2")) << "finhide: USDT 0.5 and ETH listed, BTC worth 0.5 $ and XYZ without price not";
    // The larger position first: ETH short 3000, then BTC long 200.
    const DrawCall* eth = text(L"ETH/USDT");
    const DrawCall* btc = text(L"BTC/USDT");
    ASSERT_TRUE(eth && btc);
    EXPECT_LT(eth->rect.top, btc->rect.top);
    const DrawCall* pnl = text(L"+10.00 $ · +5.00%");
    ASSERT_NE(pnl, nullptr);
    EXPECT_TRUE(inks(pnl, th::green));
    EXPECT_TRUE(has(L"Марк  105.00"));
    EXPECT_TRUE(has(L"Вход  100.00"));
    EXPECT_TRUE(has(L"Марк  3020.0")) << "a tick of 0.5: one decimal";
    EXPECT_TRUE(has(L"Объём  2 BTC"));
    EXPECT_TRUE(has(L"Размер  200.00 $"));
    EXPECT_TRUE(has(L"▼ Short") && has(L"▲ Long"));
    EXPECT_TRUE(has(L"-10.00 $")) << "open PnL: 10 - 20";
    EXPECT_TRUE(has(L"$3.2K"));
    EXPECT_TRUE(has(L"клик по строке — открыть монету в стакане"));
    press(btc->rect.left, btc->rect.top + 20);
    press(btc->rect.left, btc->rect.top + 20, true);
    EXPECT_EQ(opened, std::vector<std::string>{"BNF:BTCUSDT"});
    EXPECT_EQ(copied, std::vector<std::string>{symbolCopyText(usdtPair(BNF, "BTC", 105))});
}

TEST_F(FinWindowTest, PortfolioOrders) {
    finView.page = 1;
    finView.portfolioTab = 1;
    finView.orderFilter = 2;   // futures
    conns.push_back(conn(BNS, false, true));   // the market's last entry: demo
    paint();
    EXPECT_TRUE(has(L"Лимитки · 3")) << "the count includes what the filter hides";
    EXPECT_TRUE(has(L"1 BUY · 1 SELL"));
    EXPECT_TRUE(has(L"90.00 $") && has(L"1750.00 $"));
    EXPECT_TRUE(has(L"ETH/USDT  Фьюч · стоп"));
    EXPECT_TRUE(has(L"SELL 0.5 @ 3500.0"));
    EXPECT_EQ(canvas.textCount(L"Снять"), 2);
    // The "Снять" of a row wins over the row's click; the rest opens the coin.
    const DrawCall* cancel = text(L"Снять");
    ASSERT_NE(cancel, nullptr);
    const float cx = cancel->rect.left + 5, cy = cancel->rect.top + 5;
    const ClickRegion* hit = nullptr;
    for (std::size_t i = finClicks.size(); i-- > 0;)
        if (inRect(finClicks[i].rect, cx, cy)) {
            hit = &finClicks[i];
            break;
        }
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->rect, cancel->rect);
    press(cancel->rect.left - 200, cy);
    EXPECT_EQ(opened.size(), 1u);
    pressText(L"Снять все (2)");
    EXPECT_EQ(asked, std::vector<std::wstring>{L"Финрез: Снять все 2 лимиток?"});

    // Spot: Binance spot's order is the demo account's: no "Снять", no "Снять все".
    finView.orderFilter = 1;
    paint();
    EXPECT_TRUE(has(L"BUY 1 @ 2900.00"));
    EXPECT_FALSE(has(L"Снять"));
    EXPECT_FALSE(textWith(L"Снять все"));
}

TEST_F(FinWindowTest, PortfolioBalances) {
    finView.page = 1;
    finView.portfolioTab = 2;
    paint();
    EXPECT_TRUE(has(L"☑ скрыть 0<1"));
    EXPECT_TRUE(has(L"USDT") && has(L"ETH"));
    EXPECT_FALSE(has(L"XYZ") || has(L"BTC"));
    EXPECT_TRUE(has(L"3000.50 $")) << "the sum of the listed coins";
    EXPECT_TRUE(has(L"свободно 0.5"));
    pressText(L"☑ скрыть 0<1");
    EXPECT_FALSE(settings::values.finhide);
    paint();
    EXPECT_TRUE(has(L"Балансы · 4"));
    EXPECT_TRUE(has(L"XYZ") && has(L"BTC"));
    EXPECT_TRUE(has(L"нет торгов"));
    // Sorted by value, no price last.
    EXPECT_LT(text(L"ETH")->rect.top, text(L"USDT")->rect.top);
    EXPECT_LT(text(L"BTC")->rect.top, text(L"XYZ")->rect.top);
    const DrawCall* eth = text(L"ETH");
    press(eth->rect.left, eth->rect.top + 5, true);
    SymbolInfo s = usdtPair(BNS, "ETH", 0);
    EXPECT_EQ(copied, std::vector<std::string>{symbolCopyText(s)});
}

// The page keeps its rows between paints and takes what changed at the
// next paint: a read that counts its change, a new price in the catalogue,
// the hide toggle and the order filter.
TEST_F(FinWindowTest, PortfolioFollowsChanges) {
    finView.page = 1;
    paint();
    EXPECT_TRUE(has(L"Позиции · 2"));
    FinAccts a = accounts();
    a[BNF].positions.push_back({"ETHUSDT", 3, 2990, 1});
    a[BNF].orders.clear();
    setSnap(a);
    ++finSnap().changes;
    paint();
    EXPECT_TRUE(has(L"Позиции · 3"));
    EXPECT_TRUE(has(L"Лимитки · 1"));
    EXPECT_TRUE(has(L"Размер  8970.00 $"));
    const DrawCall* eth = text(L"Размер  8970.00 $");
    ASSERT_NE(eth, nullptr);
    EXPECT_LT(eth->rect.top, text(L"Размер  3000.00 $")->rect.top) << "the largest first";

    finView.portfolioTab = 2;
    paint();
    EXPECT_TRUE(has(L"3000.50 $"));
    replaceMarketRows(BNS, {usdtPair(BNS, "BTC", 50000), usdtPair(BNS, "ETH", 4000)});
    paint();
    EXPECT_TRUE(has(L"4000.50 $")) << "a new price of the catalogue";
    settings::values.finhide = false;
    paint();
    EXPECT_TRUE(has(L"Балансы · 4"));

    finView.portfolioTab = 1;
    finView.orderFilter = 1;
    paint();
    EXPECT_TRUE(has(L"1 BUY · 0 SELL"));
    EXPECT_TRUE(has(L"Снять все (1)"));
    finView.orderFilter = 2;
    paint();
    EXPECT_TRUE(has(L"Активных лимиток нет"));
    EXPECT_TRUE(has(L"0 BUY · 0 SELL"));
}

// Price decimals of the rows from the instrument's tick.
TEST(FinPriceDecimals, FromTheTick) {
    struct Case {
        double tick;
        int decimals;
    } cases[] = {{0.0001, 4}, {0.5, 1}, {5, 0}, {1, 0}, {0, 6}, {-1, 6}, {NAN, 6}, {0.25, 2}, {1e-13, 12}};
    for (const Case& c : cases) EXPECT_EQ(finPriceDecimals(c.tick), c.decimals) << c.tick;
}

TEST_F(FinWindowTest, MoneyPage) {
    finView.page = 3;
    paint();
    EXPECT_TRUE(has(L"2024-03-15  (сегодня)"));
    pressText(L"<");
    paint();
    EXPECT_TRUE(has(L"2024-03-14  (вчера)"));
    pressText(L"<");
    paint();
    EXPECT_TRUE(has(L"2024-03-13"));
    finView.opDaysBack = 799;
    pressText(L"<");
    pressText(L"<");
    EXPECT_EQ(finView.opDaysBack, 800);
    finView.opDaysBack = 1;
    paint();
    pressText(L">");
    pressText(L">");
    EXPECT_EQ(finView.opDaysBack, 0);

    // Account buttons: the switched-on connections only.
    conns[2].enabled = false;
    paint();
    int buttons = 0;
    for (const ClickRegion& c : finClicks)
        if (c.rect.right - c.rect.left == 48 && c.rect.bottom - c.rect.top == 28) ++buttons;
    EXPECT_EQ(buttons, 3);
    pressText(L"Перевод");
    paint();
    EXPECT_EQ(canvas.textCount(L"На биржу"), 1);
    EXPECT_TRUE(has(L"С биржи"));
    finView.opTo = OKF;
    pressText(L"Ввод");
    paint();
    EXPECT_FALSE(has(L"С биржи"));
    EXPECT_EQ(finView.opTo, OKF) << "the transfer's target stays";

    // The list, newest first, and its "✕", which asks nothing.
    const DrawCall* deposit = text(L"→ " + toWide(nameOf(BNF)));
    const DrawCall* withdrawal = text(L"← " + toWide(nameOf(BNS)));
    ASSERT_TRUE(deposit && withdrawal);
    EXPECT_LT(deposit->rect.top, withdrawal->rect.top);
    press(850, deposit->rect.top + 10);
    EXPECT_EQ(book.dayOps("").size(), 1u);
    EXPECT_TRUE(asked.empty());

    // Typing into the amount, then "Добавить". The box has the window's
    // colour: its edge shows it.
    const DrawCall* placeholder = text(L"0.00");
    ASSERT_NE(placeholder, nullptr);
    bool edged = false;
    for (const DrawCall& c : canvas.calls)
        if (c.kind == DrawCall::StrokeRound && inks(&c, th::btn) && c.rect.left == placeholder->rect.left - 6)
            edged = true;
    EXPECT_TRUE(edged);
    pressText(L"0.00");
    EXPECT_EQ(finView.editField, finAmountField);
    finView.editText = L"100";
    finView.opFrom = BNF;
    pressText(L"Добавить");
    EXPECT_EQ(book.dayOps("").size(), 2u);
    EXPECT_EQ(finView.editField, finNoField);
    paint();
    EXPECT_EQ(canvas.textCount(L"→ " + toWide(nameOf(BNF))), 1);
    EXPECT_TRUE(has(L"100.00 $"));
}

TEST_F(FinWindowTest, ExchangesPage) {
    FinAccts a = accounts();
    a[OKF].error = std::string(85, 'x') + "ключ";   // byte 90 falls inside "ю"
    setSnap(a);
    conns.push_back(conn(BNF, false));
    finView.page = 4;
    paint();
    EXPECT_TRUE(has(L"⚠ " + toWide(std::string(85, 'x') + "кл")));
    EXPECT_TRUE(inks(textWith(L"⚠ "), th::fin_warn));
    EXPECT_TRUE(has(L"Binance: Futures  · торговый ключ"));
    EXPECT_TRUE(has(L"подключение выключено"));
    EXPECT_TRUE(textWith(L"· позиций 2 · лимиток 2 · монет 0"));
    EXPECT_TRUE(textWith(L"· позиций 0 · лимиток 1 · монет 4"));
    EXPECT_TRUE(has(L"—")) << "OKX read no capital";
    EXPECT_FALSE(has(L"Нет бирж с ключами"));
    EXPECT_TRUE(has(L"Выгрузить CSV"));
}

TEST_F(FinWindowTest, CalendarPage) {
    finView.page = 2;
    paint();
    EXPECT_EQ(finView.calYear, 2024);
    EXPECT_EQ(finView.calMonth, 3);
    EXPECT_TRUE(has(L"Март 2024"));
    EXPECT_TRUE(has(L"серия плюсовых дней: 1"));
    // March 2024 starts on a Friday: day 1 in the fifth column.
    const float c = 848.0f / 7;
    const DrawCall* one = text(L"1");
    ASSERT_NE(one, nullptr);
    EXPECT_NEAR(one->rect.left, 16 + 4 * c + 2 + 6, 0.01);
    const DrawCall* today = text(L"15");
    EXPECT_TRUE(inks(today, th::accent));
    EXPECT_TRUE(has(finFormat(L"%+.2f", 10.003)));
    EXPECT_TRUE(has(L"PnL месяца"));
    EXPECT_TRUE(has(L"Плюсовых"));
    EXPECT_TRUE(has(L"Выберите день в календаре"));

    // "‹" back to January 2024, a month that starts on a Monday, and past it.
    pressText(L"‹");
    pressText(L"‹");
    paint();
    EXPECT_TRUE(has(L"Январь 2024"));
    EXPECT_NEAR(text(L"1")->rect.left, 16 + 2 + 6, 0.01);
    pressText(L"‹");
    paint();
    EXPECT_TRUE(has(L"Декабрь 2023"));
    pressText(L"›");
    pressText(L"›");
    paint();
    // February: the manual-only day in the calendar, the bars and the day card.
    EXPECT_TRUE(has(L"Февраль 2024"));
    EXPECT_TRUE(has(L"+42.00"));
    EXPECT_FALSE(fills(th::fin_bar_up).empty());
    pressText(L"+42.00");
    paint();
    EXPECT_EQ(finView.selectedDay, "2024-02-20");
    EXPECT_TRUE(has(L"2024-02-20:  +42.00 $"));
    EXPECT_TRUE(has(L"введите, Enter"));
    // The 10th: its capital line and its withdrawal.
    pressText(L"10");
    paint();
    EXPECT_TRUE(textWith(L"   Капитал в начале дня 1280.00 $ · в конце дня 1400.00 $ · вводы − выводы (не PnL) -50.00 $"));
    EXPECT_TRUE(has(L"   Вывод " + toWide(nameOf(BNS)) + L"  50.00 $"));
    EXPECT_TRUE(has(L"   " + toWide(nameOf(BNF)) + L"  +70.00 $"));
    pressText(L"введите, Enter");
    EXPECT_EQ(finView.editField, finManualField);
    pressText(L"Автоматически");
    pressText(L"✕");
    EXPECT_TRUE(finView.selectedDay.empty());
}

// February 2021 starts on a Monday and ends on a Sunday: four rows and one
// empty row before the bars.
TEST_F(FinWindowTest, CalendarRowsAndGoal) {
    finView.page = 2;
    finView.calYear = 2021;
    finView.calMonth = 2;
    paint();
    const DrawCall* grid = text(L"▾  Календарь PnL (клик по дню — подробности)");
    const DrawCall* bars = text(L"▾  PnL по дням и цель месяца");
    ASSERT_TRUE(grid && bars);
    EXPECT_EQ(bars->rect.top - grid->rect.top, 32 + 22 + 5 * 52 + 12 + 10);
    EXPECT_TRUE(has(L"Цель месяца не задана — нажмите, чтобы задать"));

    // A goal of 1000 $: -50 $ shows 0 and an empty bar, 1500 $ 100 and a full one.
    finGoal = 1000;
    finView.calYear = 2024;
    finView.calMonth = 3;
    struct Case {
        double day;
        const wchar_t* pct;
        float width;
    } cases[] = {{-50, L"0%", 0}, {1500, L"100%", 828}};
    for (const Case& k : cases) {
        PnlDays one{toUtf8(dir.path() + L"\\goal.txt")};
        one.setManual("2024-03-02", true, k.day);
        pnlDays = &one;
        paint();
        EXPECT_TRUE(has(k.pct)) << k.day;
        // The day bars share the colour: the progress is the 8 px high fill.
        std::vector<const DrawCall*> bar;
        for (const DrawCall* f : fills(th::fin_progress))
            if (f->rect.bottom - f->rect.top == 8) bar.push_back(f);
        ASSERT_EQ(bar.size(), 1u);
        EXPECT_EQ(bar[0]->rect.right - bar[0]->rect.left, k.width);
        pnlDays = &book;
    }
    EXPECT_TRUE(has(L"Цель месяца 1000 $"));
    pressText(L"Цель месяца 1000 $");
    EXPECT_EQ(finView.editField, finGoalField);
    paint();
    EXPECT_TRUE(has(L"Цель месяца, $: "));
    EXPECT_TRUE(has(L"(Enter — сохранить, 0 — без цели)"));

    // The day card moved above the bars: the goal box stays below its last row.
    finBlocks().order[2] = {"cal.month", "cal.grid", "cal.day", "cal.bars"};
    finView.editField = finNoField;
    finView.selectedDay = "2024-03-14";
    paint();
    const DrawCall* automatic = text(L"Автоматически");
    const DrawCall* goal = text(L"Цель месяца 1000 $");
    ASSERT_TRUE(automatic && goal);
    EXPECT_GT(goal->rect.top, automatic->rect.bottom);
}

// Long lists stop 4000 px below the window and count the rest; bad numbers
// in the snapshot are drawn or left out, never a crash.
TEST_F(FinWindowTest, LongListsAndBadInput) {
    FinAccts a = accounts();
    FinAcct& f = a[BNF];
    f.positions.clear();
    for (int i = 0; i < 5000; ++i) f.positions.push_back({"C" + std::to_string(i) + "USDT", 1, 1000.0 - i * 0.1, 1});
    f.positions.push_back({"NANUSDT", NAN, NAN, NAN});
    f.positions.push_back({"INFUSDT", INFINITY, -INFINITY, INFINITY});
    f.positions.push_back({"ZEROUSDT", 0, 0, 5});
    f.equity = -INFINITY;
    f.available = NAN;
    a[BNS].equity = -50;
    a[BNS].balances.push_back({"BTC", INFINITY, NAN});
    a[BNS].balances.push_back({"NEG", -5, -5});
    a[OKF].error = std::string(300, 'e');
    setSnap(a);
    Conn named = conn(OKF);
    named.name = std::wstring(150, L'ж');   // 300 bytes of UTF-8
    conns.push_back(named);
    replaceMarketRows(BNS, {usdtPair(BNS, "BTC", NAN), usdtPair(BNS, "ETH", -3000)});
    for (int page = 0; page < 5; ++page) {
        for (int tab = 0; tab < 3; ++tab) {
            SCOPED_TRACE(testing::Message() << page << "/" << tab);
            finView.page = page;
            finView.portfolioTab = tab;
            finView.selectedDay = "2024-03-15";
            paint();
        }
    }
    finView.page = 1;
    finView.portfolioTab = 0;
    paint();
    const DrawCall* more = textWith(L"… ещё ");
    ASSERT_NE(more, nullptr);
    const int drawn = canvas.textCount(L"▲ Long") + canvas.textCount(L"▼ Short");
    EXPECT_EQ(more->text, L"… ещё " + std::to_wstring(5003 - drawn));
    EXPECT_GT(more->rect.top, 700 + 4000);
    EXPECT_LT(more->rect.top, 700 + 4000 + 62 + 1);
}

}  // namespace
