#include "features/limits/limits_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "limit_rig.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

namespace {

SymbolInfo demoCoin(const std::string& base) {
    SymbolInfo s;
    s.market = 2;   // BYF: no connection, the demo account
    s.symbol = base + "USDT";
    s.base = base;
    s.quote = "USDT";
    s.tick = 1;
    return s;
}

// A limit-orders window of 980 x 560 on a recording canvas, its rows on
// the demo account of the rig.
class LimitsWindowTest : public ::testing::Test {
protected:
    LimitRig lim;
    RecordingCanvas canvas;
    Win win;
    int scroll = 0;

    void SetUp() override {
        win.cv = &canvas;
        win.clientRect = {0, 0, 980, 560};
        hover = Hover{};
        limitsWinHooks() = LimitsWinHooks{};
        if (!uiText) {   // once per process: they live to the end
            startRender();
            makeFixedFormats();
        }
    }
    void TearDown() override {
        win.cv = nullptr;
        tabClicks.clear();
        limitsWinHooks() = LimitsWinHooks{};
    }
    // n orders of one coin, priced 1000 + i.
    void orders(const std::string& base, int n, double qty = 1) {
        const SymbolInfo s = demoCoin(base);
        lim.inUse(s);
        for (int i = 0; i < n; ++i)
            lim.demo.byKey[s.key()].push_back(limitOrder(std::to_string(i).c_str(), i % 2 == 0, 1000 + i, qty));
    }
    std::vector<std::wstring> paint() {
        canvas.calls.clear();
        drawLimits(win, scroll);
        return canvas.texts();
    }
    const DrawCall* text(const std::wstring& t) const { return canvas.textCall(t); }
    bool has(const std::wstring& t) const { return text(t) != nullptr; }
    int count(const std::wstring& t) const { return canvas.textCount(t); }
    // The price texts drawn, top to bottom.
    std::vector<std::wstring> prices() const {
        std::vector<std::wstring> out;
        for (const auto& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.rect.left > 980 * 0.4 && c.rect.left < 980 * 0.5 && c.rect.top >= 72)
                out.push_back(c.text);
        return out;
    }
};

TEST_F(LimitsWindowTest, EmptyWindow) {
    paint();
    EXPECT_TRUE(has(L"Лимиток: 0"));
    EXPECT_FALSE(has(L"Снять все"));
    EXPECT_TRUE(has(L"Лимитных заявок нет."));
    EXPECT_TRUE(has(L"Монета") && has(L"Где открыта"));
    EXPECT_TRUE(tabClicks.empty());
}

// The title counts the demo rows; each row's side, price, quantity, value,
// where it is open, and its "Снять".
TEST_F(LimitsWindowTest, RowsAndTitle) {
    orders("BTC", 3);
    const SymbolInfo live = demoCoin("ETH");
    lim.inUse(live);
    lim.retro.byKey.clear();
    SymbolInfo replayed = demoCoin("XRP");
    replayed.market = 0;
    replayed.replay = 4;
    lim.inUse(replayed);
    lim.retro.byKey[replayed.key()] = {limitOrder("r1", true, 950, 1), limitOrder("r2", false, 750, 2)};
    paint();
    EXPECT_TRUE(has(L"Лимиток: 5 (демо 5)"));
    EXPECT_TRUE(has(L"Снять все"));
    EXPECT_EQ(count(L"Снять"), 5);
    EXPECT_EQ(count(L"Покупка"), 3);
    EXPECT_EQ(count(L"Продажа"), 2);
    EXPECT_TRUE(has(L"950"));              // under 1000 dollars: whole dollars
    EXPECT_TRUE(has(shortNum(1500)));      // 750 x 2
    EXPECT_EQ(count(L"не открыта"), 5);
    EXPECT_EQ(count(L"демо"), 5);
    const DrawCall* none = text(L"не открыта");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->colour.r, colorF(th::dim.rgb, 1).r);

    limitsWinHooks().openWhere = [](const std::string& key) {
        return key == "BYF:BTCUSDT" ? std::wstring(L"Окно 1 · Вкладка 2") : std::wstring();
    };
    paint();
    EXPECT_EQ(count(L"Окно 1 · Вкладка 2"), 3);
    EXPECT_EQ(count(L"не открыта"), 2);
}

// Rows of a live account are not counted as demo: here the serving account
// of a replayed symbol answers as a live one.
TEST_F(LimitsWindowTest, TitleCountsOnlyDemoRows) {
    orders("BTC", 2);
    SymbolInfo s = demoCoin("ETH");
    s.replay = 1;
    lim.retro.live = true;
    lim.inUse(s);
    lim.retro.byKey[s.key()] = {limitOrder("a", true, 1, 1), limitOrder("b", true, 2, 1), limitOrder("c", true, 3, 1)};
    paint();
    EXPECT_TRUE(has(L"Лимиток: 5 (демо 2)"));
    lim.retro.live = false;
}

// 40 rows and room for 10: scrolled past the end the last ten show; a list
// shrunk below the scroll pulls the view back; a window too low for a row
// shows one.
TEST_F(LimitsWindowTest, ScrollIsClampedToTheRows) {
    orders("BTC", 40);
    win.clientRect = {0, 0, 980, 72 + 10 * 28 + 30};
    scroll = 100;
    paint();
    EXPECT_EQ(scroll, 30);
    const std::vector<std::wstring> p = prices();
    ASSERT_EQ(p.size(), 10u);
    EXPECT_EQ(p.front(), L"1009");   // the higher price first: rows 31 to 40 are 1009 down to 1000
    EXPECT_EQ(p.back(), L"1000");
    lim.demo.byKey["BYF:BTCUSDT"].resize(15);
    paint();
    EXPECT_EQ(scroll, 5);
    win.clientRect = {0, 0, 980, 80};
    paint();
    EXPECT_EQ(count(L"Снять"), 1);
    lim.demo.byKey["BYF:BTCUSDT"].resize(3);
    paint();
    EXPECT_EQ(scroll, 2);
}

// A coin name too wide leaves the demo badge out.
TEST_F(LimitsWindowTest, WideCoinNameDropsTheBadge) {
    orders(std::string(60, 'W'), 1);
    orders("BTC", 1);
    paint();
    EXPECT_EQ(count(L"демо"), 1);
}

// A row's click shows its ladder, or says there is none; its "Снять" cancels
// that row's order; the right-click list gives the row's instrument.
TEST_F(LimitsWindowTest, RowClicks) {
    orders("BTC", 1);
    orders("ETH", 1);
    std::string shown;
    bool open = true;
    limitsWinHooks().showPanel = [&](const std::string& key) {
        shown = key;
        return open;
    };
    paint();
    const DrawCall* eth = text(L"ETH/USDT");
    ASSERT_NE(eth, nullptr);
    const float y = (eth->rect.top + eth->rect.bottom) / 2;
    clickTab(300, y);
    EXPECT_EQ(shown, "BYF:ETHUSDT");
    open = false;
    const std::uint32_t before = appJournal.changes.load();
    clickTab(300, y);
    {
        std::lock_guard lock(appJournal.mu);
        ASSERT_EQ(appJournal.changes.load(), before + 1);
        EXPECT_EQ(appJournal.entries.back().text, "Стакан этой монеты не открыт");
        EXPECT_TRUE(appJournal.entries.back().quiet);
    }
    SymbolInfo hit;
    ASSERT_TRUE(limitsRowAt(300, y, hit));
    EXPECT_EQ(hit.key(), "BYF:ETHUSDT");
    EXPECT_FALSE(limitsRowAt(300, 5, hit));
    clickTab(980 - 14 - 30, y);   // its "Снять"
    EXPECT_EQ(lim.demo.calls, std::vector<std::string>{"cancelList BYF:ETHUSDT 0"});
    EXPECT_EQ(shown, "BYF:ETHUSDT");
}

}  // namespace
