#include "app/combo_window.h"

#include <gtest/gtest.h>

#include <mutex>

#include "accounts/conns.h"
#include "app/app_tick.h"
#include "app/desk_os.h"
#include "app/hot_key_actions.h"
#include "app/installed_hooks_rig.h"
#include "app/openers.h"
#include "app/panel_drag.h"
#include "app/panel_draw.h"
#include "app/panel_menu.h"
#include "app/paint.h"
#include "app/startup_hooks.h"
#include "app/title_bar.h"
#include "app/tool_input.h"
#include "settings/lad_cfg.h"
#include "settings/lad_dlg.h"
#include "ui/input_box.h"
#include "app/win_os_fake.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/symbols.h"
#include "ladder/panel.h"
#include "marketdata/combo_warmup.h"
#include "settings/state_files.h"
#include "ui/win.h"

namespace {

class ComboDesk : public DeskOs {
public:
    PointI at{1000, 500};
    RectI monitor{0, 0, 1920, 1080};
    RectI work{0, 0, 1920, 1040};
    PointI cursor() override { return at; }
    RectI monitorAt(PointI) override { return monitor; }
    RectI workAreaAt(PointI) override { return work; }
    bool isZoomed(void*) override { return false; }
    RectI windowRect(void*) override { return {}; }
    void moveTo(void*, std::int32_t, std::int32_t) override {}
    void showNormal(void*) override {}
};

Exch code(const char* c) {
    Exch m = -1;
    parseMarket(c, m);
    return m;
}

SymbolInfo row(const char* market, const char* symbol, const char* base, const char* quote, double price,
               double volume) {
    SymbolInfo s;
    s.market = code(market);
    s.symbol = symbol;
    s.base = base;
    s.quote = quote;
    s.lastPrice = price;
    s.volume24h = volume;
    return s;
}

std::vector<std::string> keys(const std::vector<SymbolInfo>& list) {
    std::vector<std::string> out;
    for (const SymbolInfo& s : list) out.push_back(s.key());
    return out;
}

class Combo : public ::testing::Test {
protected:
    ShellState shell;
    ComboDesk desk;
    std::vector<Exch> used;

    void SetUp() override {
        setDeskOs(&desk);
        comboOptions = ComboOptions{};
        comboExcluded.clear();
        comboPairs.clear();
        comboBinds.clear();
        comboWatches.clear();
        conns.clear();
        std::lock_guard lock(appJournal.mu);
        appJournal.entries.clear();
    }
    void TearDown() override {
        for (Exch m : used) replaceMarketRows(m, {});
        conns.clear();
        comboOptions = ComboOptions{};
        comboExcluded.clear();
        comboPairs.clear();
        comboBinds.clear();
        comboWatches.clear();
        setDeskOs(nullptr);
    }
    // The markets in connection order, each switched on, with their rows.
    void markets(const std::vector<std::pair<const char*, std::vector<SymbolInfo>>>& list) {
        for (const auto& [c, rows] : list) {
            const Exch m = code(c);
            used.push_back(m);
            replaceMarketRows(m, rows);
            conns.push_back({m, L"c", true});
        }
    }
    void pepeMarkets() {
        markets({{"BYF", {row("BYF", "PEPEUSDT", "PEPE", "USDT", 0.0000120, 500)}},
                 {"BNF", {row("BNF", "1000PEPEUSDT", "1000PEPE", "USDT", 0.0121, 900)}},
                 {"OKF", {row("OKF", "PEPE-USDT-SWAP", "PEPE", "USDT", 0.0000119, 100)}},
                 {"BNS", {row("BNS", "PEPEUSDT", "PEPE", "USDT", 0.0000120, 300)}}});
    }
};

TEST_F(Combo, PrefixedListingJoinsThePlainCoinFromEitherSide) {
    pepeMarkets();
    const std::vector<std::string> all = {"BYF:PEPEUSDT", "BNF:1000PEPEUSDT", "OKF:PEPE-USDT-SWAP", "BNS:PEPEUSDT"};
    EXPECT_EQ(keys(comboFind("PEPE", -1, "")), all);
    EXPECT_EQ(keys(comboFind("PEPE", -1, "BYF:PEPEUSDT")), all);
    // The prefixed listing's own price is the reference: compared per coin.
    EXPECT_EQ(keys(comboFind("1000PEPE", -1, "BNF:1000PEPEUSDT")), all);
}

TEST_F(Combo, ExcludedKeyKeepsItsOwnBaseOnly) {
    pepeMarkets();
    comboExcluded.insert("BNF:1000PEPEUSDT");
    EXPECT_EQ(keys(comboFind("PEPE", -1, "")),
              (std::vector<std::string>{"BYF:PEPEUSDT", "OKF:PEPE-USDT-SWAP", "BNS:PEPEUSDT"}));
}

TEST_F(Combo, SizeKeepsTheLargestVolumesInConnectionOrder) {
    markets({{"BYF", {row("BYF", "SOLUSDT", "SOL", "USDT", 150, 10)}},
             {"OKF", {row("OKF", "SOL-USDT-SWAP", "SOL", "USDT", 150, 50)}},
             {"BNF", {row("BNF", "SOLUSDT", "SOL", "USDT", 150, 40)}},
             {"GTF", {row("GTF", "SOL_USDT", "SOL", "USDT", 150, 5)}},
             {"BGF", {row("BGF", "SOLUSDT", "SOL", "USDT", 150, 30)}}});
    comboOptions.ladders = 3;
    EXPECT_EQ(keys(comboFind("SOL", -1, "")),
              (std::vector<std::string>{"OKF:SOL-USDT-SWAP", "BNF:SOLUSDT", "BGF:SOLUSDT"}));
}

TEST_F(Combo, OneMarketShowsEveryPairOfTheBaseWithoutPriceChecks) {
    markets({{"BNS",
              {row("BNS", "PEPEUSDT", "PEPE", "USDT", 0.000012, 10), row("BNS", "PEPEUSDC", "PEPE", "USDC", 5, 20),
               row("BNS", "PEPETRY", "PEPE", "TRY", 0.0004, 1), row("BNS", "BTCUSDT", "BTC", "USDT", 1, 1)}},
             {"BYS", {row("BYS", "PEPEUSDT", "PEPE", "USDT", 0.000012, 10)}}});
    EXPECT_EQ(keys(comboFind("PEPE", code("BNS"), "")),
              (std::vector<std::string>{"BNS:PEPEUSDC", "BNS:PEPEUSDT", "BNS:PEPETRY"}));
}

TEST_F(Combo, MarketsAndPricesThatDoNotBelong) {
    markets({{"BNF", {row("BNF", "ABCUSDT", "ABC", "USDT", 1.00, 90)}},
             {"BYF", {row("BYF", "ABCUSDT", "ABC", "USDT", 1.01, 80)}},
             {"OKF", {row("OKF", "ABC-USDT-SWAP", "ABC", "USDT", 7.0, 70)}},    // another coin, same ticker
             {"GTF", {row("GTF", "ABC_USDT", "ABC", "USDT", 0, 60)}},           // no price: stays
             {"BGF", {row("BGF", "ABCUSDT", "ABC", "USDT", 1.0, 50)}},          // left out of combos
             {"MXF", {row("MXF", "ABC_USDT", "ABC", "USDT", 1.0, 40)}},         // connection off
             {"KCF", {row("KCF", "ABCDUSDTM", "ABCD", "USDT", 1.02, 30),       // similar name, near price
                      row("KCF", "ABXUSDTM", "ABX", "USDT", 1.0, 20)}}});      // not similar
    comboOptions.leftOut = {code("BGF")};
    conns[5].enabled = false;
    EXPECT_EQ(keys(comboFind("ABC", -1, "")),
              (std::vector<std::string>{"BNF:ABCUSDT", "BYF:ABCUSDT", "GTF:ABC_USDT", "KCF:ABCDUSDTM"}));
}

TEST_F(Combo, PairsFileAddsOtherNamesWithoutPriceChecks) {
    markets({{"BNF", {row("BNF", "MATICUSDT", "MATIC", "USDT", 0.5, 90)}},
             {"BYF", {row("BYF", "POLUSDT", "POL", "USDT", 0.9, 80)}}});
    comboPairs = {"matic = pol"};
    EXPECT_EQ(keys(comboFind("MATIC", -1, "BNF:MATICUSDT")),
              (std::vector<std::string>{"BNF:MATICUSDT", "BYF:POLUSDT"}));
}

TEST_F(Combo, NoMarketIsJournalledAndOpensNoWindow) {
    markets({{"BNF", {row("BNF", "BTCUSDT", "BTC", "USDT", 1, 1)}}});
    comboOpen("NOPE", -1, "");
    EXPECT_TRUE(winList.empty());
    std::lock_guard lock(appJournal.mu);
    ASSERT_EQ(appJournal.entries.size(), 1u);
    EXPECT_EQ(appJournal.entries[0].text, "Нет рынков NOPE на включённых подключениях");
    EXPECT_EQ(appJournal.entries[0].error, 1);
}

TEST_F(Combo, WindowColumnsWithChartsBelowQueuedForTheWarmUp) {
    pepeMarkets();
    comboOptions.chartPos = 2;
    comboOptions.chartPct = 20;
    comboOptions.widthPx = 160;
    comboOpen("PEPE", -1, "");
    ASSERT_EQ(winList.size(), 1u);
    Win* w = winList.front();
    EXPECT_EQ(w->combo, 1);
    EXPECT_EQ(w->tabNames.at(0), L"PEPE");
    const RectI r = shell.os.made.begin()->second.rect;
    EXPECT_EQ(r.right - r.left, 4 * 160 + 16);
    EXPECT_EQ(r.bottom - r.top, 540);   // half the monitor
    EXPECT_EQ(r.left, 1000 - (4 * 160 + 16) / 2);
    EXPECT_EQ(r.top, 460);
    EXPECT_TRUE(shell.os.made.begin()->second.topmost);

    std::vector<LayoutNode*> columns;
    LayoutNode* n = w->tree;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(n->isSplit);
        EXPECT_EQ(n->dir, 0);
        EXPECT_FLOAT_EQ(n->ratio, 1.0f / static_cast<float>(4 - i));
        EXPECT_EQ(n->a->parent, n);
        columns.push_back(n->a);
        n = n->b;
    }
    columns.push_back(n);
    ASSERT_EQ(comboWatches.size(), 1u);
    EXPECT_EQ(comboWatches[0].name, "PEPE");
    ASSERT_EQ(comboWatches[0].panelIds.size(), 4u);
    ASSERT_EQ(comboBinds.size(), 8u);
    const std::vector<std::string> order = {"BYF:PEPEUSDT", "BNF:1000PEPEUSDT", "OKF:PEPE-USDT-SWAP", "BNS:PEPEUSDT"};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const LayoutNode* col = columns[i];
        ASSERT_TRUE(col->isSplit);
        EXPECT_EQ(col->dir, 1);
        EXPECT_FLOAT_EQ(col->ratio, 0.8f);
        const Panel* ladder = panelOf(col->a->ids.at(0));
        const Panel* chart = panelOf(col->b->ids.at(0));
        ASSERT_TRUE(ladder && chart);
        EXPECT_EQ(ladder->kind, ladderPanel);
        EXPECT_EQ(chart->kind, chartPanel);
        EXPECT_TRUE(ladder->key.empty());   // bound later by the warm-up
        EXPECT_NE(ladder->link, 0);
        EXPECT_EQ(ladder->link, chart->link);
        EXPECT_EQ(comboWatches[0].panelIds[i], ladder->id);
        EXPECT_EQ(comboBinds[2 * i].panelId, ladder->id);
        EXPECT_EQ(comboBinds[2 * i + 1].panelId, chart->id);
        EXPECT_EQ(comboBinds[2 * i].key, order[i]);
        EXPECT_EQ(comboBinds[2 * i + 1].key, order[i]);
    }
    EXPECT_TRUE(layoutDirty);
}

TEST_F(Combo, NarrowColumnsOnAWideCombo) {
    std::vector<SymbolInfo> list(30, row("BNF", "XUSDT", "X", "USDT", 1, 1));
    comboOptions.chartPos = 1;
    comboOptions.chartPct = 30;
    comboOptions.pinned = false;
    comboOptions.heightPx = 5000;
    Win* w = comboWindow(list);
    ASSERT_TRUE(w);
    const RectI r = shell.os.made.begin()->second.rect;
    EXPECT_EQ(r.right - r.left, 30 * 63 + 16);   // (1920 - 16) / 30 per column
    EXPECT_EQ(r.bottom - r.top, 1040);           // at most the work height
    EXPECT_FALSE(shell.os.made.begin()->second.topmost);
    const LayoutNode* first = w->tree->a;
    ASSERT_TRUE(first->isSplit);
    EXPECT_FLOAT_EQ(first->ratio, 0.3f);
    EXPECT_EQ(panelOf(first->a->ids.at(0))->kind, chartPanel);
    EXPECT_EQ(panelOf(first->b->ids.at(0))->kind, ladderPanel);
    EXPECT_EQ(comboWindow({}), nullptr);
}

// Start-up routes the hot keys of the panel under the mouse and the
// algorithms menu to the combo window.
TEST_F(Combo, StartUpRoutesTheHotKeysToTheCombo) {
    pepeMarkets();
    installShellHooks();
    const auto open = hotKeyHooks.marketPicker;
    const auto openWin = openerHooks().openComboWin;
    clearInstalledHooks();
    ASSERT_TRUE(open && openWin);
    open("PEPE", code("BYF"), "");   // the pairs of one market
    ASSERT_EQ(comboBinds.size(), 1u);
    EXPECT_EQ(comboBinds[0].key, "BYF:PEPEUSDT");
    open("1000PEPE", -1, "BNF:1000PEPEUSDT");   // the coin everywhere
    EXPECT_EQ(comboBinds.size(), 5u);
    EXPECT_EQ(winList.size(), 2u);
}

}  // namespace
