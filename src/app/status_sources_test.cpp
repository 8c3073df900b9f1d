#include "app/status_sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "app/app_tick.h"
#include "app/hot_keys.h"
#include "app/win_os_fake.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/step_timer.h"
#include "ladder/panel.h"
#include "ui/notes_window.h"
#include "ui/panel_formulas.h"

namespace {

std::uint64_t nowMs = 100000;

struct StatusSourcesTest : ::testing::Test {
    ShellState shell;
    LayoutNode leaf;
    Panel* panel = nullptr;
    std::shared_ptr<Market> market;
    void SetUp() override {
        nowMs = 100000;
        diagHooks().tickMs = [] { return nowMs; };
        auto p = std::make_unique<Panel>();
        p->id = 7;
        p->key = "BNF:BTCUSDT";
        SymbolInfo s;
        s.base = "BTC";
        s.quote = "USDT";
        s.tick = 0.1;
        market = std::make_shared<Market>(s);
        p->market = market;
        panel = p.get();
        panelRegistry[7] = std::move(p);
        leaf.ids = {7};
        leaf.rect = {0, 30, 300, 600};
    }
    void TearDown() override {
        bookStaleForget(panel);
        panel->market.reset();
        tickState().announcedDown.clear();
        diagHooks().tickMs = nullptr;
    }
};

TEST_F(StatusSourcesTest, ReadsTheLeafsLadder) {
    const StatusSources& src = shellStatusSources();
    StatusLadder out;
    ASSERT_TRUE(src.ladderOf(leaf, out));
    EXPECT_EQ(out.id, 7);
    EXPECT_EQ(out.key, "BNF:BTCUSDT");
    EXPECT_TRUE(out.hasMarket);
    EXPECT_EQ(out.pair, L"BTC/USDT");
    EXPECT_EQ(out.modeAction, -1);
    EXPECT_FALSE(out.down);

    latchedModes[7] = ClickMode{30, 1, 7, 0};
    tickState().announcedDown.insert("BNF:BTCUSDT");
    panel->posBar = 0.25f;
    panel->clockBand = 1;
    out = StatusLadder{};
    ASSERT_TRUE(src.ladderOf(leaf, out));
    EXPECT_EQ(out.modeAction, 30);
    EXPECT_EQ(out.modeName, L"Отложенная заявка");
    EXPECT_TRUE(out.down);
    EXPECT_FLOAT_EQ(out.positionFade, 0.25f);
    EXPECT_FLOAT_EQ(out.barFade, 1);

    panel->kind = chartPanel;   // not a ladder
    EXPECT_FALSE(src.ladderOf(leaf, out));
    LayoutNode empty;
    EXPECT_FALSE(src.ladderOf(empty, out));
}

TEST_F(StatusSourcesTest, AConnectedEmptyBookIsStaleAfterFiveSeconds) {
    const StatusSources& src = shellStatusSources();
    market->state = 1;
    market->info.lastPrice = 0;
    StatusLadder out;
    ASSERT_TRUE(src.ladderOf(leaf, out));
    EXPECT_FALSE(out.bookStale);   // the first sight starts the timer
    nowMs += bookStaleMs + 1;
    ASSERT_TRUE(src.ladderOf(leaf, out));
    EXPECT_TRUE(out.bookStale);
    {
        std::lock_guard<std::mutex> lock(market->mu);
        market->bids[100] = 1;
    }
    ASSERT_TRUE(src.ladderOf(leaf, out));
    EXPECT_FALSE(out.bookStale);
}

}  // namespace
