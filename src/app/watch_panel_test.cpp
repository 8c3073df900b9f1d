#include "app/watch_panel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "accounts/conns.h"
#include "app/hot_key_actions.h"
#include "app/layout_file.h"
#include "app/layout_tree.h"
#include "app/main_loop.h"
#include "app/panel_draw.h"
#include "app/win_proc.h"
#include "core/format.h"
#include "core/market.h"
#include "core/markets.h"
#include "ladder/ladder_hash.h"
#include "ladder/ladder_paint_rig.h"
#include "ladder/panel.h"
#include "marketdata/day_opens.h"
#include "marketdata/feed_starter.h"
#include "settings/settings_values.h"

namespace {

SymbolInfo coin(Exch market, const std::string& base, const std::string& quote, double change24h = 0) {
    SymbolInfo s;
    s.market = market;
    s.base = base;
    s.quote = quote;
    s.symbol = base + quote;
    s.tick = 0.01;
    s.change24h = change24h;
    return s;
}

// Markets 0 and 1 are switched on, 2 is not. ETH/USDT (+5 %) and BTC/USDT
// (-2 %) trade in open markets of market 0; on market 1 ETH/USDC has only its
// 24-hour change (+3 %) and XRP/USDT no change at all.
struct WatchList : PaintRig {
    LayoutNode leaf;
    Panel p;
    std::vector<Conn> savedConns = conns;
    std::vector<SymbolInfo> savedRows;
    HotKeyHooks savedHotKeys = hotKeyHooks;
    ProcRoutes savedRoutes = procRoutes();
    std::set<int> savedWorkers;
    std::map<int, std::deque<SymbolInfo>> savedQueues;
    std::set<std::string> savedAsked;
    std::vector<std::string> liveKeys;
    std::uint64_t tickMs = 5000;
    std::vector<std::string> combos;   // "base market key" of each combo asked for
    std::vector<std::string> copied;

    void SetUp() override {
        PaintRig::SetUp();
        leaf.rect = {0, 0, 600, 400};
        p.id = 9001;
        p.kind = watchPanel;
        p.watchSort = 2;
        p.watchAsc = false;
        conns.clear();
        for (Exch m : {0, 1, 2}) {
            Conn c;
            c.exch = m;
            c.enabled = m != 2;
            conns.push_back(c);
        }
        {
            SymbolCatalogue& c = symbolCatalogue();
            std::lock_guard lock(c.mu);
            savedRows = c.rows;
            c.rows = {coin(0, "ETH", "USDT"), coin(0, "BTC", "USDT"), coin(1, "ETH", "USDC", 3),
                      coin(1, "XRP", "USDT"), coin(2, "ETH", "USDT", 9)};
            ++c.gen;
        }
        live(coin(0, "ETH", "USDT"), 100, 105);
        live(coin(0, "BTC", "USDT"), 100, 98);
        {
            // The day-open workers count as running: a row that asks only queues.
            DayOpenState& d = dayOpenState();
            std::lock_guard lock(d.lock);
            savedWorkers = d.dayWorkers;
            savedQueues = d.dayQueues;
            savedAsked = d.dayAsked;
            d.dayWorkers.insert({0, 1, 2});
        }
        watchFilter() = WatchFilter{};
        watchEdit().close();
        setShellClock({[this] { return tickMs; }, [] { return std::int64_t{1'760'000'000'000}; }});
        hotKeyHooks.marketPicker = [this](const std::string& base, int market, const std::string& key) {
            combos.push_back(base + " " + std::to_string(market) + " " + key);
        };
        hotKeyHooks.symbolCopyText = nullptr;
        hotKeyHooks.copyText = [this](void*, const std::string& text) { copied.push_back(text); };
        layoutDirty = false;
    }
    void TearDown() override {
        for (const std::string& k : liveKeys) marketSlots.erase(k);
        {
            SymbolCatalogue& c = symbolCatalogue();
            std::lock_guard lock(c.mu);
            c.rows = savedRows;
            ++c.gen;
        }
        {
            DayOpenState& d = dayOpenState();
            std::lock_guard lock(d.lock);
            d.dayWorkers = savedWorkers;
            d.dayQueues = savedQueues;
            d.dayAsked = savedAsked;
        }
        conns = savedConns;
        hotKeyHooks = savedHotKeys;
        procRoutes() = savedRoutes;
        panelDrawHooks() = PanelDrawHooks{};
        watchFilter() = WatchFilter{};
        watchEdit().close();
        setShellClock({});
        layoutDirty = false;
        PaintRig::TearDown();
    }
    // An open market of the symbol with its day open and a last trade.
    void live(const SymbolInfo& s, double open, double last) {
        auto m = std::make_shared<Market>(s);
        m->dayOpen = open;
        m->tape.push_back({last, 1, true, 0, 0});
        marketSlots[s.key()].market = m;
        liveKeys.push_back(s.key());
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const WatchRow& r : listSorted(p)) out.push_back(r.info.base + "/" + r.info.quote);
        return out;
    }
    WatchGeom geom() const { return watchGeom(leaf, p); }
    // A press on the label or on the filter mark of a header column.
    void clickLabel(int column, int button = 0) {
        const WatchGeom g = geom();
        clickList(win, leaf, p, g.x[column] + 10, g.headTop + 10, button);
    }
    void clickMark(int column) {
        const WatchGeom g = geom();
        clickList(win, leaf, p, g.x[column + 1] - 9, g.headTop + 10, 0);
    }
    // A press at x on the middle of row `row` of the list.
    void clickRow(int row, float x, int button) {
        const WatchGeom g = geom();
        clickList(win, leaf, p, x, g.rowsTop + watchRowHeight * static_cast<float>(row) + 11, button);
    }
};

using Names = std::vector<std::string>;

TEST_F(WatchList, HeaderClicksSortTheColumns) {
    // Sorted by the day, descending: a row without a change comes last.
    EXPECT_EQ(names(), (Names{"ETH/USDT", "ETH/USDC", "BTC/USDT", "XRP/USDT"}));
    clickLabel(1);
    EXPECT_EQ(p.watchSort, 1);
    EXPECT_TRUE(p.watchAsc);
    EXPECT_TRUE(layoutDirty);
    EXPECT_EQ(names(), (Names{"BTC/USDT", "ETH/USDC", "ETH/USDT", "XRP/USDT"}));
    clickLabel(1);
    EXPECT_FALSE(p.watchAsc);
    EXPECT_EQ(names(), (Names{"XRP/USDT", "ETH/USDT", "ETH/USDC", "BTC/USDT"}));
    clickLabel(2);
    EXPECT_EQ(p.watchSort, 2);
    EXPECT_FALSE(p.watchAsc);
    clickLabel(2);
    EXPECT_TRUE(p.watchAsc);
    EXPECT_EQ(names(), (Names{"XRP/USDT", "BTC/USDT", "ETH/USDC", "ETH/USDT"}));
    // The market column sorts by the market's number; ties keep catalogue order.
    clickLabel(0);
    EXPECT_EQ(p.watchSort, 0);
    EXPECT_TRUE(p.watchAsc);
    EXPECT_EQ(names(), (Names{"ETH/USDT", "BTC/USDT", "ETH/USDC", "XRP/USDT"}));
    // The stored sort "3" is the day column too: its label flips the direction.
    p.watchSort = 3;
    p.watchAsc = false;
    clickLabel(2);
    EXPECT_EQ(p.watchSort, 2);
    EXPECT_TRUE(p.watchAsc);
}

TEST_F(WatchList, RowsFollowTheFilter) {
    const auto day = [](double from, double to) {
        WatchFilter f;
        f.dayFrom = from;
        f.dayTo = to;
        return f;
    };
    const auto text = [](const char* t) {
        WatchFilter f;
        f.coin = t;
        return f;
    };
    WatchFilter hidden0;
    hidden0.hidden = {0};
    struct Case {
        const char* what;
        WatchFilter filter;
        Names want;
    } cases[] = {
        {"eth/", text("eth/"), {"ETH/USDT", "ETH/USDC"}},
        {"ethu", text("ethu"), {"ETH/USDT", "ETH/USDC"}},
        {"h/usdt", text("h/usdt"), {"ETH/USDT"}},
        {"ethusdc", text("ethusdc"), {"ETH/USDC"}},
        {"no such coin", text("doge"), {}},
        {"from 0 only", day(0, NAN), {"ETH/USDT", "ETH/USDC"}},
        {"to 0 only", day(NAN, 0), {"BTC/USDT"}},
        {"from -2.5 to 3, bounds included", day(-2.5, 3), {"ETH/USDC", "BTC/USDT"}},
        {"market 0 hidden", hidden0, {"ETH/USDC", "XRP/USDT"}},
    };
    for (const Case& c : cases) {
        watchFilter() = c.filter;
        EXPECT_EQ(names(), c.want) << c.what;
    }
}

TEST_F(WatchList, RowChangesComeFromTheMarketElseTheTicker) {
    const std::vector<WatchRow> rows = listSorted(p);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_NEAR(rows[0].change, 5, 1e-9);
    EXPECT_FALSE(rows[0].fromTicker);
    EXPECT_DOUBLE_EQ(rows[1].change, 3);
    EXPECT_TRUE(rows[1].fromTicker);
    EXPECT_TRUE(std::isnan(rows[3].change));
    EXPECT_FALSE(rows[3].fromTicker);
}

TEST_F(WatchList, FilterMarksOpenAndCloseTheEditor) {
    watchFilter().dayFrom = -1.5;
    clickMark(2);
    EXPECT_EQ(watchEdit().panel, p.id);
    EXPECT_EQ(watchEdit().column, 2);
    EXPECT_EQ(watchEdit().field, 0);
    EXPECT_EQ(watchEdit().text0, L"-1.5");
    EXPECT_EQ(watchEdit().text1, L"");
    EXPECT_EQ(geom().rowsTop, geom().headBottom + 34);
    clickMark(2);
    EXPECT_EQ(watchEdit().panel, 0);
    EXPECT_EQ(geom().rowsTop, geom().headBottom);
    // Another column's mark moves the editor there.
    watchFilter().coin = "eth";
    clickMark(2);
    clickMark(1);
    EXPECT_EQ(watchEdit().column, 1);
    EXPECT_EQ(watchEdit().text0, L"eth");
    // The market editor is as tall as its chips.
    clickMark(0);
    EXPECT_EQ(geom().rowsTop, geom().headBottom + listFilterHeight(leaf));
}

TEST_F(WatchList, EditorStripButtons) {
    const RectF r = leaf.rect;
    const float y = r.top + 60;
    // The day editor: a click on the second field focuses it; "Применить"
    // commits what was typed, ',' read as '.'.
    clickMark(2);
    clickList(win, leaf, p, r.left + 250, y, 0);
    EXPECT_EQ(watchEdit().field, 1);
    watchEdit().text0 = L"1,5";
    watchEdit().text1 = L"";
    clickList(win, leaf, p, r.right - 250, y, 0);
    EXPECT_DOUBLE_EQ(watchFilter().dayFrom, 1.5);
    EXPECT_TRUE(std::isnan(watchFilter().dayTo));
    EXPECT_EQ(names(), (Names{"ETH/USDT", "ETH/USDC"}));
    // "Сбросить" clears this column's filter only and closes the editor.
    watchFilter().coin = "eth";
    clickList(win, leaf, p, r.right - 150, y, 0);
    EXPECT_TRUE(std::isnan(watchFilter().dayFrom));
    EXPECT_EQ(watchFilter().coin, "eth");
    EXPECT_EQ(watchEdit().panel, 0);
    // The market editor: a chip hides its market, a second click shows it;
    // "Сбросить все" clears every filter.
    clickMark(0);
    const std::vector<ConnChip> chips = connChips(r.left, r.top, r.right);
    ASSERT_EQ(chips.size(), 2u);
    const RectF chip = chips[1].rect;
    clickList(win, leaf, p, chip.left + 5, chip.top + 5, 0);
    EXPECT_EQ(watchFilter().hidden, (std::set<int>{1}));
    EXPECT_EQ(names(), (Names{"ETH/USDT"}));
    clickList(win, leaf, p, r.right - 50, y, 0);
    EXPECT_TRUE(watchFilter().hidden.empty());
    EXPECT_TRUE(watchFilter().coin.empty());
    EXPECT_EQ(watchEdit().panel, 0);
}

// A bound that is not a number leaves the filter's bound as it was and the
// field shows it again; the other bound still applies.
TEST_F(WatchList, BoundThatDoesNotParseIsRefused) {
    struct Case {
        const wchar_t* typed;
        bool ok;
        double want;   // the "from" bound afterwards, was 2
    } cases[] = {
        {L"abc", false, 2},   {L"1.5x", false, 2}, {L"-", false, 2},      {L"1e999", false, 2},
        {L"0x10", false, 2},  {L"nan", false, 2},  {L" -0,25 ", true, -0.25}, {L"", true, NAN},
        {L"1e2", true, 100},
    };
    for (const Case& c : cases) {
        watchFilter().dayFrom = 2;
        watchFilter().dayTo = NAN;
        watchEditOpen(p.id, 2);
        watchEdit().text0 = c.typed;
        watchEdit().text1 = L"4";
        EXPECT_EQ(watchEditCommit(), c.ok) << toUtf8(c.typed);
        if (std::isnan(c.want)) {
            EXPECT_TRUE(std::isnan(watchFilter().dayFrom));
        } else {
            EXPECT_DOUBLE_EQ(watchFilter().dayFrom, c.want) << toUtf8(c.typed);
        }
        EXPECT_DOUBLE_EQ(watchFilter().dayTo, 4) << toUtf8(c.typed);
        if (!c.ok) {
            EXPECT_EQ(watchEdit().text0, L"2");
        }
    }
}

TEST_F(WatchList, RowClicksOpenCombosOrCopy) {
    const float x0 = geom().x[0];
    clickRow(0, x0 + 10, 0);   // ETH/USDT of market 0: ⇄
    clickRow(2, x0 + 30, 0);   // BTC/USDT: ⧉
    const std::string eth = coin(0, "ETH", "USDT").key();
    const std::string btc = coin(0, "BTC", "USDT").key();
    EXPECT_EQ(combos, (std::vector<std::string>{"ETH 0 ", "BTC -1 " + btc}));
    clickRow(0, geom().x[1] + 20, 0);
    clickRow(1, x0 + 10, 1);   // a right press copies, even on a button
    EXPECT_EQ(copied, (std::vector<std::string>{defaultCopyText(coin(0, "ETH", "USDT")),
                                                defaultCopyText(coin(1, "ETH", "USDC"))}));
    // The middle button and a press below the last row do nothing.
    clickRow(0, x0 + 10, 2);
    clickRow(4, x0 + 10, 0);
    clickRow(4, geom().x[1] + 20, 1);
    EXPECT_EQ(combos.size(), 2u);
    EXPECT_EQ(copied.size(), 2u);
    // The scrolled list counts from its first shown row.
    p.listScroll = 1;
    clickRow(0, x0 + 10, 0);
    EXPECT_EQ(combos.back(), "ETH 1 ");
    (void)eth;
}

TEST_F(WatchList, PaintsHeaderRowsAndChanges) {
    p.listScroll = 7;   // all rows fit: back to 0
    drawWatchList(win, leaf, p);
    EXPECT_EQ(p.listScroll, 0);
    const DrawCall* head = textCall(L"День ▼");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->colour, colorF(th::text.rgb, 1));
    ASSERT_NE(textCall(L"Монета"), nullptr);
    EXPECT_EQ(textCall(L"Монета")->colour, colorF(th::dim.rgb, 1));
    const DrawCall* up = textCall(L"+5.00%");
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->colour, colorF(th::list_up.rgb, 1));
    ASSERT_NE(textCall(L"-2.00%"), nullptr);
    EXPECT_EQ(textCall(L"-2.00%")->colour, colorF(th::list_dn.rgb, 1));
    EXPECT_TRUE(drew(L"+3.00%  24ч"));
    ASSERT_NE(textCall(L"—"), nullptr);
    EXPECT_EQ(textCall(L"—")->colour, colorF(th::dim.rgb, 1));
    // Names: USD stablecoins in the text colour; the ETH/USDC row stripes (index 2).
    ASSERT_NE(textCall(L"ETH/USDC"), nullptr);
    EXPECT_EQ(textCall(L"ETH/USDC")->colour, colorF(th::text.rgb, 1));
    EXPECT_EQ(coloured(DrawCall::Fill, th::list_row, 0.5f).size(), 2u);
    // Filter marks: only an active filter's in the accent colour.
    EXPECT_TRUE(coloured(DrawCall::Text, th::accent, 1).empty());
    // The rows without a day-open based change ask for the day open.
    {
        DayOpenState& d = dayOpenState();
        std::lock_guard lock(d.lock);
        EXPECT_TRUE(d.dayAsked.count(coin(1, "XRP", "USDT").key()));
        EXPECT_TRUE(d.dayAsked.count(coin(1, "ETH", "USDC").key()));
        EXPECT_FALSE(d.dayAsked.count(coin(0, "ETH", "USDT").key()));
    }
    rec.calls.clear();
    watchFilter().coin = "doge";
    drawWatchList(win, leaf, p);
    EXPECT_TRUE(drew(L"Нет монет: включите подключения в Настройках или снимите фильтры"));
    EXPECT_EQ(coloured(DrawCall::Text, th::accent, 1).size(), 1u);
}

TEST_F(WatchList, PainterClampsTheScroll) {
    leaf.rect = {0, 0, 600, 46 + 2 * watchRowHeight + 5};   // two rows show
    p.listScroll = 9;
    drawWatchList(win, leaf, p);
    EXPECT_EQ(p.listScroll, 2);
    EXPECT_FALSE(drew(L"ETH/USDT"));
    EXPECT_TRUE(drew(L"BTC/USDT"));
}

struct ScreenerList : WatchList {
    Panel scr;
    std::vector<std::string> shown;
    void SetUp() override {
        WatchList::SetUp();
        scr.id = 9002;
        scr.kind = screenerPanel;
        const auto signal = [](const SymbolInfo& s, std::int64_t t) {
            ScrSignal g;
            g.info = s;
            g.firstSeenMs = t;
            return g;
        };
        scr.signals[coin(0, "ETH", "USDT").key()] = signal(coin(0, "ETH", "USDT"), 100);
        scr.signals[coin(0, "BTC", "USDT").key()] = signal(coin(0, "BTC", "USDT"), 300);
        scr.signals[coin(1, "XRP", "USDT").key()] = signal(coin(1, "XRP", "USDT"), 200);
        panelDrawHooks().scrSignals = [](const Panel& q) {
            std::vector<ScrSignal> v;
            for (const auto& [key, s] : q.signals) v.push_back(s);
            return v;
        };
        procRoutes().showPanel = [this](const std::string& key, std::int32_t) { shown.push_back(key); };
    }
    float rowY(int row) const {
        const float rh = screenerRowHeight(std::clamp(settings::values.scrfs, 8.0f, 24.0f));
        return leaf.rect.top + 42 + rh * static_cast<float>(row) + rh / 2;
    }
};

TEST_F(ScreenerList, ClicksOnTheRowsNewestFirst) {
    const float left = leaf.rect.left;
    clickScreenerList(win, leaf, scr, left + 100, rowY(0), 0);   // BTC, the newest
    EXPECT_EQ(shown, (std::vector<std::string>{coin(0, "BTC", "USDT").key()}));
    clickScreenerList(win, leaf, scr, left + 10, rowY(1), 0);    // XRP: ⇄
    clickScreenerList(win, leaf, scr, left + 30, rowY(2), 0);    // ETH: ⧉
    EXPECT_EQ(combos, (std::vector<std::string>{"XRP 1 ", "ETH -1 " + coin(0, "ETH", "USDT").key()}));
    clickScreenerList(win, leaf, scr, left + 100, rowY(2), 1);
    EXPECT_EQ(copied, (std::vector<std::string>{defaultCopyText(coin(0, "ETH", "USDT"))}));
    // Above the rows and below the last nothing happens.
    clickScreenerList(win, leaf, scr, left + 100, leaf.rect.top + 30, 0);
    clickScreenerList(win, leaf, scr, left + 100, rowY(3), 2);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(scr.signals.size(), 3u);
}

TEST_F(ScreenerList, MiddleButtonHidesTheCoinForAMinute) {
    clickScreenerList(win, leaf, scr, leaf.rect.left + 100, rowY(1), 2);   // XRP
    const std::string xrp = coin(1, "XRP", "USDT").key();
    EXPECT_FALSE(scr.signals.count(xrp));
    ASSERT_TRUE(scr.scrHidden.count(xrp));
    EXPECT_EQ(scr.scrHidden[xrp], static_cast<std::int64_t>(tickMs) + 60000);
    EXPECT_EQ(scr.signals.size(), 2u);
}

}  // namespace

namespace {

std::uint64_t foldOf(const Panel& p) {
    LadderHashFold f;
    watchListFold(p, f);
    return f.h;
}

// A filter change or typing into this list's editor changes its hash; the
// editor of another list does not.
TEST_F(WatchList, FoldFollowsFilterAndEditor) {
    const std::uint64_t plain = foldOf(p);
    watchFilter().coin = "e";
    const std::uint64_t filtered = foldOf(p);
    EXPECT_NE(filtered, plain);
    watchEditOpen(p.id + 1, 1);
    EXPECT_EQ(foldOf(p), filtered);
    watchEditOpen(p.id, 2);
    const std::uint64_t open = foldOf(p);
    EXPECT_NE(open, filtered);
    watchEdit().text1 = L"3";
    EXPECT_NE(foldOf(p), open);
}

}  // namespace
