#include "app/shell_hooks.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/conns.h"
#include "app/app_tick.h"
#include "app/main_loop.h"
#include "app/win_proc.h"
#include "app/win_os_fake.h"
#include "app/workers.h"
#include "core/market.h"
#include "ladder/panel.h"
#include "marketdata/combo_warmup.h"
#include "marketdata/mark_prices.h"
#include "marketdata/watch_list.h"
#include "settings/settings_hooks.h"
#include "settings/settings_values.h"
#include "temp_data_dir.h"
#include "ui/display_settings.h"

namespace {
// The tick with the market hooks start-up installs, over fake windows, a fake
// clock and recorded requests.
struct MarketRig {
    TempDataDir dir;
    ShellState shell;
    std::uint64_t tick = 5'000'000;
    std::vector<Conn> savedConns = conns;
    struct Asked {
        std::mutex mu;
        std::vector<std::string> hosts;
    };
    std::shared_ptr<Asked> asked = std::make_shared<Asked>();

    MarketRig() {
        resetTickState();
        tickHooks() = TickHooks{};
        setShellClock({[this] { return tick; }, [] { return std::int64_t{1'800'000'000'000}; }});
        conns.clear();
        WorkerNet n;
        n.get = [a = asked](const std::string& host, const std::string&) {
            std::lock_guard<std::mutex> lock(a->mu);
            a->hosts.push_back(host);
            return std::string();
        };
        setWorkerNet(n);
        installMarketHooks();
        installMarketTickHooks();
    }
    ~MarketRig() {
        while (watchPollRunning()) std::this_thread::yield();
        workers().stopAll();
        setWorkerNet({});
        tickHooks() = TickHooks{};
        setShellClock({});
        resetTickState();
        comboBinds.clear();
        comboWatches.clear();
        conns = savedConns;
        std::lock_guard<std::mutex> lock(markList().mu);
        markList().markets.clear();
    }
    std::vector<std::string> hosts() {
        std::lock_guard<std::mutex> lock(asked->mu);
        return asked->hosts;
    }
};
}  // namespace

// The combo step binds a queued ladder; the marking step then hands the mark
// loop the futures ladders (not spot ones, not charts), each market once.
TEST(ShellHooks, TickPublishesFuturesLaddersAndBindsComboPanels) {
    MarketRig rig;
    Panel* fut = panelCreate("BNF:BTCUSDT");
    Panel* twin = panelCreate("BNF:BTCUSDT");
    panelCreate("BNS:BTCUSDT");
    Panel* chart = panelCreate("BYF:ETHUSDT");
    chart->kind = chartPanel;
    Panel* empty = panelCreate("");
    comboBinds.push_back({empty->id, "BYF:SOLUSDT"});
    ASSERT_TRUE(fut->market);
    ASSERT_EQ(fut->market, twin->market);
    appTick();
    EXPECT_EQ(empty->key, "BYF:SOLUSDT");
    ASSERT_TRUE(empty->market);
    {
        // The combo step runs first: its ladder is marked in the same tick.
        std::lock_guard<std::mutex> lock(markList().mu);
        EXPECT_EQ(markList().markets, (std::vector<std::shared_ptr<Market>>{fut->market, empty->market}));
    }
    EXPECT_TRUE(layoutDirty);
    EXPECT_TRUE(comboBinds.empty());
}

// The watch-list step polls the tickers of the switched-on connections only,
// on its own thread through the workers' requests.
TEST(ShellHooks, WatchPollAsksTheSwitchedOnConnectionsOnly) {
    for (bool on : {true, false}) {
        MarketRig rig;
        Conn c;
        c.exch = 0;   // Binance futures
        c.name = L"Binance";
        c.enabled = on;
        conns.push_back(c);
        appTick();
        while (watchPollRunning()) std::this_thread::yield();
        EXPECT_EQ(rig.hosts().empty(), !on) << on;
    }
}

// Escape over the watch-list panel whose market chips are open closes them;
// over another panel it stays with the hot keys.
TEST(ShellHooks, EscapeClosesTheMarketChipsOfTheHoveredWatchList) {
    MarketRig rig;
    for (const int hovered : {7, 8}) {
        SCOPED_TRACE(hovered);
        hoverPanelId = hovered;
        watchEditOpen(7, 0);
        EXPECT_EQ(watchEditKey(vkEscape), hovered == 7);
        EXPECT_EQ(watchEdit().panel, hovered == 7 ? 0 : 7);
        watchEdit().close();
    }
    hoverPanelId = 0;
}

// A font size step of the display settings gives every ladder the new row
// height and has the layout saved.
TEST(ShellHooks, DisplayRowHeightReachesEveryLadder) {
    TempDataDir dir;
    ShellState shell;
    settings::values = settings::Values{};
    installUiHooks();
    Panel* a = panelCreate("");
    Panel* b = panelCreate("");
    Panel* chart = panelCreate("");
    chart->kind = chartPanel;
    const float chartRow = chart->rowHeight;
    fontSizeStep(true);
    EXPECT_EQ(a->rowHeight, settings::values.rowh);
    EXPECT_EQ(b->rowHeight, settings::values.rowh);
    EXPECT_NE(a->rowHeight, 11.0f);
    EXPECT_EQ(chart->rowHeight, chartRow);
    EXPECT_TRUE(layoutDirty);
    settingsHooks = {};
    displayHooks = {};
    settings::values = settings::Values{};
}

// The display page's button reaches every panel through the installed hook.
TEST(ShellHooks, RowHeightGoesToEveryPanel) {
    const float savedRowh = settings::values.rowh;
    const bool savedDirty = layoutDirty;
    Panel* ladder = panelCreate("");
    Panel* chart = panelCreate("");
    chart->kind = chartPanel;
    ladder->rowHeight = 11;
    chart->rowHeight = 14;
    settings::values.rowh = 19;
    layoutDirty = false;
    const DisplayHooks savedHooks = displayHooks;
    installUiHooks();
    applyRowHeightToAll();
    displayHooks = savedHooks;
    EXPECT_EQ(ladder->rowHeight, 19);
    EXPECT_EQ(chart->rowHeight, 19);
    EXPECT_TRUE(layoutDirty);
    panelRegistry.erase(ladder->id);
    panelRegistry.erase(chart->id);
    settings::values.rowh = savedRowh;
    layoutDirty = savedDirty;
}
