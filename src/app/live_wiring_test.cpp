#include "app/live_wiring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stored_keys.h"
#include "temp_data_dir.h"

#include "accounts/conns.h"
#include "accounts/live_acc.h"
#include "app/app_tick.h"
#include "app/layout_tree.h"
#include "app/main_loop.h"
#include "app/panel_draw.h"
#include "app/win_os_fake.h"
#include "app/win_proc.h"
#include "core/dates.h"
#include "core/market.h"
#include "core/symbols.h"
#include "features/replay/retro_play.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "settings/lad_cfg.h"
#include "settings/state_files.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/text_table.h"
#include "ui/widgets.h"

namespace {

constexpr std::int64_t wallNow = 1'760'000'000'000;

// A live account whose markets in use, orders and position the test sees
// and sets; everything else is the real account.
struct RigAccount : LiveAcc {
    RigAccount() : LiveAcc(KeyStore{}, Clock{[] { return wallNow; }, {}}) {}
    std::vector<std::vector<std::string>> told;   // keys of each useMarkets list
    std::vector<UOrder> resting;
    double posQty = 0;
    void useMarkets(const std::vector<SymbolInfo>& list) override {
        std::vector<std::string> keys;
        for (const SymbolInfo& s : list) keys.push_back(s.key());
        told.push_back(keys);
    }
    std::vector<UOrder> orders(const SymbolInfo&) override { return resting; }
    AccPos position(const SymbolInfo&) override {
        AccPos p;
        p.qty = posQty;
        p.valid = true;
        return p;
    }
};

// The program's live account and the hooks start-up installs, with enabled
// connections of the given markets (live unless listed as demo) and their keys.
struct LiveWiring : ::testing::Test {
    ShellState shell;
    StoredKeys keys;
    RigAccount account;
    std::vector<Conn> savedConns = conns;
    void SetUp() override {
        liveAcc = &account;
        installLiveHooks();
    }
    void TearDown() override {
        liveAcc = nullptr;
        tickHooks() = TickHooks{};
        panelDrawHooks() = PanelDrawHooks{};
        stopCfgHook = nullptr;
        stopPctHook = nullptr;
        stopPctByCoin.clear();
        ladApplied.clear();
        conns = savedConns;
        hoverPanelId = 0;
        setShellClock({});
    }
    void connect(const char* code, bool demo = false) {
        Conn c;
        ASSERT_TRUE(parseMarket(code, c.exch));
        c.enabled = true;
        c.demo = demo;
        c.name = marketTable[c.exch].name;
        conns.push_back(c);
    }
};

// The tab of a live market whose requests pause shows its pill, read from the
// account through the installed hook; without the account nothing pauses.
TEST_F(LiveWiring, PausedMarketShowsItsPillOnTheTab) {
    if (!uiText) {
        startRender();
        makeFixedFormats();
    }
    setShellClock({[] { return std::uint64_t{1000}; }, [] { return wallNow; }});
    connect("BNF");
    RecordingCanvas rec;
    Win win;
    win.cv = &rec;
    LayoutNode leaf;
    leaf.rect = {0, 30, 600, 300};
    Panel* p = panelCreate("BNF:BTCUSDT");
    leaf.ids = {p->id};
    const std::int64_t until = wallNow + 90'000;
    {
        std::lock_guard<std::recursive_mutex> lock(account.mu);
        account.pauseByExch[p->market->info.market] = until;
    }
    auto pillShown = [&] {
        rec.calls.clear();
        drawPanel(win, leaf);
        for (const std::wstring& t : rec.texts())
            if (t == L"пауза до " + hmsText(until, true)) return true;
        return false;
    };
    EXPECT_TRUE(pillShown());
    liveAcc = nullptr;
    setLiveAccountExists(true);   // the market stays live, the account is gone
    EXPECT_FALSE(pillShown());
    setLiveAccountExists(false);
    win.cv = nullptr;
}

// The tick's account step hands the account the symbols of the panels on live
// markets: the one under the mouse first, each once, no replay, no demo market,
// no panel without a symbol.
TEST_F(LiveWiring, TickTellsTheAccountTheLiveSymbolsOfThePanels) {
    connect("BNF");
    connect("BYF");
    connect("OKF", true);
    panelCreate("BNF:BTCUSDT");
    panelCreate("");
    panelCreate("OKF:BTCUSDT");
    panelCreate("BNF:BTCUSDT");
    Panel* replay = panelCreate("BNF:SOLUSDT");
    replay->retro = std::make_shared<RetroState>();
    hoverPanelId = panelCreate("BYF:ETHUSDT")->id;
    ASSERT_TRUE(tickHooks().liveAccExists && tickHooks().liveAccExists());
    ASSERT_TRUE(tickHooks().trackSymbols);
    tickHooks().trackSymbols();
    ASSERT_EQ(account.told.size(), 1u);
    EXPECT_EQ(account.told[0], (std::vector<std::string>{"BYF:ETHUSDT", "BNF:BTCUSDT"}));
    liveAcc = nullptr;
    EXPECT_FALSE(tickHooks().liveAccExists());
    tickHooks().trackSymbols();   // no account: nothing to tell
    EXPECT_EQ(account.told.size(), 1u);
}

// A ladder setting change reaches the account's stop settings, and a coin's
// stop percentage its copy of the table (at most 50, gone when cleared).
TEST_F(LiveWiring, LadderSettingsReachTheAccount) {
    connect("BNF");
    const SymbolInfo btc = symbolByKey("BNF:BTCUSDT");
    ladApplied["BNF:BTCUSDT"]["slWhere"] = 0;
    ladApplied["BNF:BTCUSDT"]["slMode"] = 2;
    ladApplied["BNF:BTCUSDT"]["slSlip"] = 0.7;
    ladApplied[ladConnScope(btc.market)]["pendMode"] = 1;   // the connection's scope
    stopCfgPush(btc);
    {
        std::lock_guard<std::mutex> lock(account.stopCfgMu);
        ASSERT_EQ(account.stopCfgByKey.count("BNF:BTCUSDT"), 1u);
        const StopCfg& c = account.stopCfgByKey["BNF:BTCUSDT"];
        EXPECT_TRUE(c.slLocal);
        EXPECT_FALSE(c.stLocal);
        EXPECT_EQ(c.slSlip, 0.7);
        EXPECT_EQ(c.pendSlip, 0);
    }
    TempDataDir dir;
    stopPctCommit("BNF:BTCUSDT", 80);
    stopPctCommit("BNF:ETHUSDT", 2);
    stopPctCommit("BNF:ETHUSDT", NAN);
    std::lock_guard<std::mutex> lock(account.stopCfgMu);
    EXPECT_EQ(account.stopPctByKey, (std::map<std::string, double>{{"BNF:BTCUSDT", 50}}));
}

// Kraken spot's quick rebuild asks the account: an open order, or a position
// of at least half a quantity step either way.
TEST_F(LiveWiring, KrakenBusyAnswersFromTheAccount) {
    connect("KRS");
    const SymbolInfo s = symbolByKey("KRS:XBTUSD");
    ASSERT_GT(s.step, 0);
    struct Case {
        const char* name;
        bool order;
        double qty;
        bool busy;
    } cases[] = {
        {"nothing", false, 0, false},
        {"an open order", true, 0, true},
        {"long", false, s.step * 0.6, true},
        {"short", false, -s.step * 0.6, true},
        {"below half a step", false, s.step * 0.4, false},
    };
    ASSERT_TRUE(tickHooks().krakenBusy);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        account.resting.clear();
        if (c.order) account.resting.push_back(UOrder{});
        account.posQty = c.qty;
        EXPECT_EQ(tickHooks().krakenBusy("KRS:XBTUSD"), c.busy);
    }
}

}  // namespace
