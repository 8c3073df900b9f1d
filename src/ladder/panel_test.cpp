#include "ladder/panel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <string>

#include "replay_mark.h"
#include "core/market.h"
#include "marketdata/feed_clock.h"
#include "marketdata/feed_starter.h"
#include "settings/lad_cfg.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"

namespace {

// The registry, the markets in use and the per-coin tables start empty; the
// feed starter runs on a fake tick with every connection off.
class Binding : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        setFeedClock(FeedClock{[this] { return now.load(); }, {}, {}});
        panelCoinTables = {&scales, &chartTfs};
    }
    void TearDown() override {
        reset();
        setFeedClock(FeedClock{});
        panelCoinTables = {};
    }
    void reset() {
        panelRegistry.clear();
        marketSlots.clear();
        panelIdCounter = 1;
        linkCounter = 1;
        panelMemos.clear();
        clusterMinutes.clear();
        ladApplied.clear();
        ++ladGeneration;
        settings::values = settings::Values{};
    }
    static std::uint32_t users(const std::string& key) {
        const auto it = marketSlots.find(key);
        return it == marketSlots.end() ? 0 : it->second.users;
    }
    static Panel* make(std::int32_t kind, const std::string& key) {
        Panel* p = panelCreate(key);
        p->kind = kind;
        return p;
    }
    std::atomic<std::int64_t> now{100000};
    std::map<std::string, std::int32_t> scales, chartTfs;
};

TEST_F(Binding, TwoLaddersShareOneMarketUntilFiveSecondsAfterBothLeft) {
    const std::string key = "MXF:BTC_USDT";
    Panel* a = make(ladderPanel, key);
    Panel* b = make(ladderPanel, key);
    ASSERT_NE(a->market, nullptr);
    EXPECT_EQ(a->market, b->market);
    EXPECT_EQ(users(key), 2u);
    const Market* shared = a->market.get();

    panelSetSymbol(*a, "MXF:ETH_USDT");
    now += 60000;
    startFeeds();
    ASSERT_EQ(marketSlots.count(key), 1u);   // b still shows it
    EXPECT_EQ(users(key), 1u);

    panelSetSymbol(*b, "MXF:ETH_USDT");
    EXPECT_EQ(a->market, b->market);
    EXPECT_NE(a->market.get(), shared);
    const std::int64_t leftAt = now;
    now = leftAt + marketIdleReleaseMs;
    startFeeds();
    EXPECT_EQ(marketSlots.count(key), 1u);
    now = leftAt + marketIdleReleaseMs + 1;
    startFeeds();
    EXPECT_EQ(marketSlots.count(key), 0u);
    EXPECT_EQ(users("MXF:ETH_USDT"), 2u);
}

// One ready line per switch: at the first paint with a book, its stages
// counted from the switch on the feed clock; a chart or a switch to no
// symbol waits for none.
TEST_F(Binding, ALadderSwitchGivesOneReadyLineAtItsFirstPaintWithTheBook) {
    Panel* p = make(ladderPanel, "");
    now = 200000;
    panelSetSymbol(*p, "BNF:BTCUSDT");
    EXPECT_EQ(p->switchFeedMs, 200000);
    Market& m = *p->market;
    m.info.market = 0;
    m.info.base = "BTC";
    m.info.quote = "USDT";
    m.stages.subscribed = 200010;
    m.stages.firstFrame = 200050;
    m.stages.snapAsked = 200020;
    m.stages.snapAnswered = 200090;
    EXPECT_EQ(ladderReadyLine(*p, 200100), "");   // painted without a book: still waiting
    EXPECT_EQ(p->switchFeedMs, 200000);
    m.bids[99.9] = 3;
    m.stages.seeded = 200095;
    EXPECT_EQ(ladderReadyLine(*p, 200120),
              "BNF BTC/USDT: стакан готов за 120 мс: снимок 90, подписка 10, первый кадр 50, запрос снимка 20, "
              "стакан 95");
    EXPECT_EQ(p->switchFeedMs, 0);
    EXPECT_EQ(ladderReadyLine(*p, 200200), "");   // the next paint: the line was given

    // Back to a book already loaded: the line has the total only.
    panelSetSymbol(*p, "");
    EXPECT_EQ(p->switchFeedMs, 0);
    now = 201000;
    panelSetSymbol(*p, "BNF:BTCUSDT");
    EXPECT_EQ(ladderReadyLine(*p, 201016), "BNF BTC/USDT: стакан готов за 16 мс");

    Panel* chart = make(chartPanel, "");
    panelSetSymbol(*chart, "BNF:BTCUSDT");
    EXPECT_EQ(chart->switchFeedMs, 0);
    EXPECT_EQ(ladderReadyLine(*chart, 201100), "");
}

// The old symbol's price width would hold for the shrink delay and then
// move every column (and lay every row's text out again).
TEST_F(Binding, AnotherSymbolTakesItsOwnPriceWidthWithItsFirstCentre) {
    Panel* p = make(ladderPanel, "BNF:BTCUSDT");
    p->priceDigits = 12;
    p->priceDigitsAt = 5;
    panelSetSymbol(*p, "BNF:BTCUSDT");   // the same key: the view stays
    EXPECT_EQ(p->priceDigits, 12);
    panelSetSymbol(*p, "BNF:ETHUSDT");
    EXPECT_EQ(p->priceDigits, 0);
    EXPECT_EQ(p->priceDigitsAt, 0);
}

TEST_F(Binding, TheSameKeyChangesNothingAndTheEmptyKeyLetsGo) {
    const std::string key = "BNF:BTCUSDT";
    Panel* p = make(ladderPanel, key);
    p->centre = 101.5;
    p->compression = 4;
    scales[key] = 9;
    const auto market = p->market;
    panelSetSymbol(*p, key);
    EXPECT_EQ(p->market, market);
    EXPECT_EQ(users(key), 1u);
    EXPECT_EQ(p->centre, 101.5);   // the view of the symbol stays
    EXPECT_EQ(p->compression, 4);

    p->clusterBars.push_back({});
    p->clsKey = key;
    p->clsLastTrade = 5;
    panelSetSymbol(*p, "");
    EXPECT_EQ(p->market, nullptr);
    EXPECT_TRUE(p->key.empty());
    EXPECT_EQ(users(key), 0u);
    EXPECT_TRUE(std::isnan(p->centre));
    EXPECT_TRUE(p->clusterBars.empty());
    EXPECT_TRUE(p->clsKey.empty());
    EXPECT_EQ(p->clsLastTrade, 0);
    now += marketIdleReleaseMs + 1;
    startFeeds();
    EXPECT_EQ(marketSlots.count(key), 0u);
}

TEST_F(Binding, ALinkedChartFollowsTheLadderWithTheCoinsTimeFrame) {
    Panel* ladder = make(ladderPanel, "BNF:BTCUSDT");
    Panel* chart = make(chartPanel, "BNF:BTCUSDT");
    Panel* other = make(ladderPanel, "BNF:BTCUSDT");   // not in the group
    ladder->link = chart->link = linkCounter++;
    chart->chartScroll = 30;
    chartTfs["BNF:ETHUSDT"] = 60;

    panelSetSymbol(*ladder, "BNF:ETHUSDT");
    EXPECT_EQ(chart->key, "BNF:ETHUSDT");
    EXPECT_EQ(chart->market, ladder->market);
    EXPECT_EQ(chart->chartTf, 60);
    EXPECT_EQ(chart->chartScroll, 0);
    EXPECT_EQ(other->key, "BNF:BTCUSDT");
    EXPECT_EQ(users("BNF:BTCUSDT"), 1u);

    // From the chart's side, to a coin without a stored time frame.
    panelSetSymbol(*chart, "BNF:SOLUSDT");
    EXPECT_EQ(ladder->key, "BNF:SOLUSDT");
    EXPECT_EQ(chart->chartTf, 5);
    EXPECT_EQ(users("BNF:SOLUSDT"), 2u);
    EXPECT_EQ(users("BNF:ETHUSDT"), 0u);
}

TEST_F(Binding, ListsAndReplayPanelsKeepTheirSymbol) {
    Panel* watch = make(watchPanel, "");
    Panel* screener = make(screenerPanel, "");
    Panel* replay = make(ladderPanel, "BNF:BTCUSDT#R3");
    replay->retro = replayMark();
    const auto market = replay->market;
    // A link group shared with a ladder does not reach them either.
    Panel* ladder = make(ladderPanel, "");
    watch->link = replay->link = ladder->link = linkCounter++;
    panelSetSymbol(*ladder, "BNF:ETHUSDT");
    for (Panel* p : {watch, screener}) {
        panelSetSymbol(*p, "BNF:ETHUSDT");
        EXPECT_TRUE(p->key.empty());
        EXPECT_EQ(p->market, nullptr);
    }
    panelSetSymbol(*replay, "BNF:ETHUSDT");
    EXPECT_EQ(replay->key, "BNF:BTCUSDT#R3");
    EXPECT_EQ(replay->market, market);
    EXPECT_EQ(users("BNF:ETHUSDT"), 1u);
}

TEST_F(Binding, TheCoinsStoredValuesComeWithTheSymbol) {
    const std::string key = "BNF:BTCUSDT";
    scales[key] = 25;
    clusterMinutes[key] = 60;
    PanelMemo memo;
    memo.vols = {1, 2, 3, 4, 5};
    memo.volIdx = 3;
    memo.dyn = 2;
    panelMemos[key] = memo;
    Panel* p = make(ladderPanel, "");
    panelSetSymbol(*p, key);
    EXPECT_EQ(p->compression, 25);
    EXPECT_EQ(p->clusterMinutes, 60);
    EXPECT_EQ(p->volumes[4], 5);
    EXPECT_EQ(p->volumeIndex, 3);
    EXPECT_EQ(p->avgMode, 2);

    // A coin with nothing stored keeps the compression and volumes it had;
    // the cluster minutes and averaging mode come from the ladder settings.
    ladApplied["*"]["clMin"] = 5;
    ++ladGeneration;
    panelSetSymbol(*p, "BNF:ETHUSDT");
    EXPECT_EQ(p->compression, 25);
    EXPECT_EQ(p->clusterMinutes, 5);
    EXPECT_EQ(p->volumes[4], 5);
    EXPECT_EQ(p->volumeIndex, 3);
    EXPECT_EQ(p->avgMode, 0);
}

TEST_F(Binding, ANewPanelTakesTheRowHeightSettingAndTheNextId) {
    settings::values.rowh = 17;
    panelIdCounter = 41;
    Panel* p = panelCreate("");
    EXPECT_EQ(p->id, 41);
    EXPECT_EQ(panelIdCounter, 42);
    EXPECT_EQ(p->rowHeight, 17);
    EXPECT_EQ(p->barWidth, 7);
    EXPECT_EQ(p->watchSort, 3);
    EXPECT_TRUE(p->scrOn);
    EXPECT_EQ(p->scrMarkWidth, 2);
    EXPECT_EQ(p->scrFrom, -1);
    EXPECT_FALSE(p->posCache.valid);   // nothing known of the position yet
    EXPECT_TRUE(std::isnan(p->posCache.entry));
    EXPECT_TRUE(p->ordersCache.empty());
    EXPECT_EQ(panelOf(41), p);
}

TEST(PanelInputNumber, Cases) {
    struct Case {
        const wchar_t* text;
        double want;
    } cases[] = {{L"1,5", 1.5}, {L"2.25", 2.25}, {L"abc", 0}, {L"-3", -3}, {L"7x", 7}, {L"1,000", 1.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(panelInputNumber(c.text), c.want);
    EXPECT_TRUE(std::isnan(panelInputNumber(L"")));
}

TEST(Labels, OrderKinds) {
    struct Case {
        int kind;
        const wchar_t* name;
    } kinds[] = {{30, L"Отложенная заявка"}, {31, L"Заявка на закрытие 1"}, {32, L"Заявка на закрытие 2"},
                 {33, L""}, {34, L"Стоп  —  SL / тейк"}, {38, L"Сигнальный уровень"}, {0, L""}, {-1, L""}};
    for (const auto& c : kinds) EXPECT_EQ(orderKindName(c.kind), c.name) << c.kind;
}

}  // namespace
