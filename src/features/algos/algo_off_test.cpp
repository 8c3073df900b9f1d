/*
 * Exercises switching off, moving between ladders and the question before closing, on a fixture
 * whose demo account records the calls it gets. fillRecords files a record of each kind under a
 * panel id, and recordsOf tells whether any is left there. Tests put ids into the global running
 * set, act through one entry point and compare calls, history, journal and queued notices.
 * Recorded calls are compared as exact strings in sequence, so changing the order in which
 * algoOffInto adds its cancels breaks them.
 */
#include "features/algos/algo_off.h"

#include <algorithm>

#include "core/globals.h"
#include "features/algos/algo_default.h"
#include "features/replay/retro_play.h"
#include "algo_rig.h"
#include "features/telegram/tg_notices.h"

namespace {

class AlgoOff : public AlgoRig {
protected:
    SymbolInfo btc = coin("BNF", "BTC"), eth = coin("BNF", "ETH");
    std::size_t noticesBefore = 0;

    // The rig is set up first and torn down last, so the Telegram state changes only while the rig
    // is in place. That state is global, which is why TearDown puts it back.
    void SetUp() override {
        AlgoRig::SetUp();
        tgActive = true;   // switched on with a token
        tgState.chat = 42;
        // notifyOff checks this switch together with the active flag and the chat; with any of the
        // three unset it returns early and no notice would be queued.
        tgState.notify[0] = 1;
        tgNotifyQueue() = TgNotifyQueue{};
    }
    void TearDown() override {
        tgState.chat = 0;
        tgActive = false;
        tgNotifyQueue() = TgNotifyQueue{};
        AlgoRig::TearDown();
    }
    // Every kind of record on panel id: an order in front of a density at
    // 100, a position stop at 95, a ladder level, an exit order at 110 and a
    // watched order at 101 on ETH.
    void fillRecords(std::int32_t id) {
        algoFrontOrders.push_back({id, btc, 100});
        algoFrontOrders.push_back({id + 1000, btc, 300});   // another panel's
        algoPositions[id] = {true, 95};
        // NAN stands for no second price, so only 99 can match an order.
        algoLadders[id].resting.push_back({true, 99, NAN});
        algoExits[id].price = 110;
        AlgoWatch w;
        w.symbol = eth;
        w.price = 101;
        // Not marked done, so switching off also goes through the release of its market state.
        w.watched.push_back({eth, false});
        algoWatches[id] = w;
        // Brings the watched symbols in line with the new watch; a test later expects them to be
        // empty again.
        algoWatchedRebuild();
        algoStartedAt[id] = 5;
        algoAux[id] = 6;
        algoHighlight[id] = 7;
    }
    // Has to look at the same records that algoOffInto clears, or a leftover would go unnoticed.
    bool recordsOf(std::int32_t id) const {
        return algoPositions.count(id) || algoLadders.count(id) || algoExits.count(id) || algoWatches.count(id) ||
               algoStartedAt.count(id) || algoAux.count(id) || algoHighlight.count(id) ||
               std::any_of(algoFrontOrders.begin(), algoFrontOrders.end(),
                           [id](const AlgoFrontOrder& o) { return o.panelId == id; });
    }
};

TEST_F(AlgoOff, NotOnStillCancelsItsRecordsButWritesNoHistoryOrNotice) {
    // The panel exists but its id is not in algoOnSet, so wasOn is false while the panel's symbol
    // is still available for the cancels.
    panel(5, &btc);
    fillRecords(5);
    algoOff(5, "Алгоритм: выкл.");
    EXPECT_TRUE(algoHistory.empty());
    EXPECT_TRUE(tgNotifyQueue().texts.empty());
    EXPECT_FALSE(recordsOf(5));
    EXPECT_EQ(algoFrontOrders.size(), 1u);   // the other panel's stays
    EXPECT_TRUE(algoWatchedSymbols.empty());
    // Half a step is 0.05 here, so 100 becomes 99.95 to 100.05 and 95 becomes 94.95 to 95.05. The
    // list cancel names no order because none matched the level at 99, yet it is still sent.
    EXPECT_EQ(demo.calls, (std::vector<std::string>{"cancelRange BNF:BTCUSDT 99.95 100.05",
                                                    "cancelRange BNF:BTCUSDT 94.95 95.05 stops",
                                                    "cancelList BNF:BTCUSDT", "cancelRange BNF:BTCUSDT 109.95 110.05",
                                                    "cancelRange BNF:ETHUSDT 100.95 101.05"}));
    EXPECT_EQ(journal(JournalFlag::quiet), (std::vector<std::string>{"Алгоритм: выкл.|1|"}));
}

TEST_F(AlgoOff, OnWritesHistoryAndTheNoticeUnlessTheBotAsked) {
    panel(5, &btc);
    panel(6, &eth);
    algoOnSet = {5, 6};
    algoOff(5, "Алгоритм выключен из списка");
    ASSERT_EQ(algoHistory.size(), 1u);
    EXPECT_FALSE(algoHistory[0].on);
    EXPECT_EQ(algoHistory[0].coinKey, "BNF:BTCUSDT");
    EXPECT_EQ(algoHistory[0].reason, "Алгоритм выключен из списка");
    ASSERT_EQ(tgNotifyQueue().texts.size(), 1u);
    EXPECT_EQ(tgNotifyQueue().texts[0], "⏹ <b>Перекидка</b> выкл. · BNF BTC/USDT — Алгоритм выключен из списка");
    // From here the switch-off counts as the bot's own: the history grows to two entries while the
    // queue stays at one text.
    tgBot.ownOff = true;
    algoOff(6, "Алгоритм выключен из Telegram");
    EXPECT_EQ(algoHistory.size(), 2u);
    EXPECT_EQ(tgNotifyQueue().texts.size(), 1u);
    EXPECT_TRUE(algoOnSet.empty());
}

// A ladder's orders go only when they sit on a level of their own side,
// strictly within half a step (0.25 here); stops and whole-position stops
// never.
TEST_F(AlgoOff, LadderLevelsMatchOnTheirSideWithinHalfAStep) {
    SymbolInfo coarse = btc;
    // A step of 0.5 makes half a step 0.25. Both 0.25 and 100.25 are exact in binary, so the edge
    // case does not hang on rounding.
    coarse.tick = 0.5;
    panel(5, &coarse);
    AlgoLadder& l = algoLadders[5];
    l.resting.push_back({true, 100, 98});
    l.filled.push_back({false, 105});
    // Traced: a is 0.2 from the level at 100 and is taken, edge is exactly 0.25 away and is not.
    // second matches the second price 98, filled matches the sell level at 105, and filledBuy
    // fails there on its side.
    demo.resting = {order("a", true, 100.2),         order("edge", true, 100.25), order("side", false, 100),
                    order("stop", true, 100, true),  order("whole", true, 100, false, true),
                    order("second", true, 98),      order("filled", false, 105), order("filledBuy", true, 105)};
    algoOff(5, "x");
    ASSERT_EQ(demo.calls.size(), 1u);
    // The ids come out in the order the account lists its orders, not in level order.
    EXPECT_EQ(demo.calls[0], "cancelList BNF:BTCUSDT a second filled");
}

TEST_F(AlgoOff, AGonePanelLeavesEverythingButCancelsOnlyItsOwnCopies) {
    // No panel is created, so panelOf finds nothing for this id.
    fillRecords(5);
    algoOnSet = {5};
    algoOff(5, "Алгоритм выключен — его стакана нет");
    EXPECT_FALSE(recordsOf(5));
    EXPECT_TRUE(algoOnSet.empty());
    // The id was on, but a history entry needs the panel.
    EXPECT_TRUE(algoHistory.empty());
    // Only the front order and the watch carry a symbol of their own; the position, ladder and
    // exit records are dropped without a cancel.
    EXPECT_EQ(demo.calls, (std::vector<std::string>{"cancelRange BNF:BTCUSDT 99.95 100.05",
                                                    "cancelRange BNF:ETHUSDT 100.95 101.05"}));
    EXPECT_EQ(journal(JournalFlag::quiet), (std::vector<std::string>{"Алгоритм выключен — его стакана нет|1|"}));
}

TEST_F(AlgoOff, ClosingOneOfTwoLaddersMovesTheAlgorithmClosingTheLastSwitchesItOff) {
    SymbolInfo replayed = btc;
    panel(3, &btc, chartPanel);                       // a chart of the coin never takes it
    Panel& r = panel(4, &btc);
    r.retro = std::make_shared<RetroState>();        // nor a replay ladder
    panel(5, &btc);
    panel(9, &btc);
    algoOnSet = {5};
    fillRecords(5);
    algoFollowCoin(5);
    EXPECT_EQ(panelOf(5), nullptr);
    EXPECT_EQ(algoOnSet, (std::set<std::int32_t>{9}));
    EXPECT_FALSE(recordsOf(5));
    EXPECT_EQ(algoStartedAt.at(9), 5u);
    EXPECT_TRUE(algoPositions.at(9).inPosition);
    EXPECT_EQ(algoExits.at(9).price, 110);
    // Just the one order that belonged to panel 5 is relabelled; the one filed under 1005 keeps
    // its id.
    EXPECT_EQ(std::count_if(algoFrontOrders.begin(), algoFrontOrders.end(),
                            [](const AlgoFrontOrder& o) { return o.panelId == 9; }),
              1);
    EXPECT_TRUE(algoHistory.empty());
    // Moving leaves the orders on the exchange, so the account sees no call.
    EXPECT_TRUE(demo.calls.empty());
    EXPECT_EQ(journal(JournalFlag::quiet), (std::vector<std::string>{"Алгоритм перешёл на другой стакан монеты|1|"}));

    clearJournal();
    // Panel 9 now holds the records and no other plain ladder of the coin is left, so this close
    // goes through algoOff.
    algoFollowCoin(9);
    EXPECT_TRUE(algoOnSet.empty());
    ASSERT_EQ(algoHistory.size(), 1u);
    EXPECT_EQ(algoHistory[0].reason, "Алгоритм выключен — закрыт последний стакан монеты");
    EXPECT_FALSE(demo.calls.empty());
    // The chart and the replay ladder could not take the algorithm over, but they stay registered.
    EXPECT_NE(panelOf(3), nullptr);
    EXPECT_NE(panelOf(4), nullptr);
    algoFollowCoin(77);   // no such panel: nothing
}

TEST_F(AlgoOff, TheQuestionComesOnlyForACoinLosingItsLastLadder) {
    std::vector<std::wstring> asked;
    bool answer = false;
    // Captures by reference, so changing answer later changes the reply without installing the
    // hook again.
    algoAskHook = [&](void*, const std::wstring& text, const std::wstring&) {
        asked.push_back(text);
        return answer;
    };
    panel(5, &btc);
    panel(6, &btc);
    panel(7, &eth);
    algoOnSet = {5, 7};
    EXPECT_TRUE(algoCloseLadderAsk(nullptr, {5}));   // 6 stays open
    EXPECT_TRUE(asked.empty());
    // With 5 and 6 both closing, BTC has no ladder left, and ETH has only 7, so one question names
    // both coins. Panel 6 runs nothing and adds no name.
    EXPECT_FALSE(algoCloseLadderAsk(nullptr, {5, 6, 7}));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], L"Работает алгоритм: BTC/USDT, ETH/USDT.\nДругого стакана этой монеты нет.\n\nЗакрыть, "
                        L"выключить алгоритм и снять его заявки?");
    answer = true;
    // The order of the ids does not matter: 5 still finds 6 among the closing ones.
    EXPECT_TRUE(algoCloseLadderAsk(nullptr, {6, 5}));
    algoAskHook = nullptr;   // nobody to answer: the ladders stay
    EXPECT_FALSE(algoCloseLadderAsk(nullptr, {7}));
    // Asking changes nothing, even after a Yes; switching off is left to the close itself.
    EXPECT_EQ(algoOnSet, (std::set<std::int32_t>{5, 7}));
}

// A change of a market default concerns the coins of that market without an
// entry of their own; the algorithms of other markets keep running.
TEST_F(AlgoOff, AMarketDefaultChangeSwitchesOffOnlyThatMarketsCoins) {
    const SymbolInfo bybit = coin("BYF", "BTC"), own = coin("BNF", "SOL");
    panel(1, &btc);
    panel(2, &bybit);
    panel(3, &own);
    // An entry of its own shields SOL from changes to the market default.
    algoCfgs["BNF:SOLUSDT"] = defaultAlgoCfg();
    algoOnSet = {1, 2, 3};
    // Of the three running coins only BTC on BNF reads this default, so only panel 1 goes off.
    algoDemoToggle("def:0");
    EXPECT_EQ(algoOnSet, (std::set<std::int32_t>{2, 3}));
    EXPECT_EQ(algoCfgs.at("def:0").demo, 1);
    EXPECT_EQ(algoCfgByKey("BYF:BTCUSDT").demo, 0);

    struct Case {
        const char* edited;
        const char* coin;
        bool concerns;
    };
    // In these rows BNF coins follow def:0 and BYF coins def:2. A suffix such as #R2 does not
    // detach a coin from its market default, an entry of its own does, and a key with an unknown
    // prefix is not concerned.
    const Case cases[] = {
        {"BNF:BTCUSDT", "BNF:BTCUSDT", true},    {"BNF:BTCUSDT", "BNF:ETHUSDT", false},
        {"def:0", "BNF:ETHUSDT", true},          {"def:0", "BNF:ETHUSDT#R2", true},
        {"def:0", "BYF:BTCUSDT", false},         {"def:0", "BNF:SOLUSDT", false},
        {"def:2", "BYF:BTCUSDT", true},          {"def:0", "XYZ:BTC", false},
    };
    for (const Case& c : cases) EXPECT_EQ(algoCfgConcerns(c.edited, c.coin), c.concerns) << c.edited << " " << c.coin;
}

TEST_F(AlgoOff, TheKindMenuSwitchesOffOnlyForAnotherKind) {
    panel(1, &btc);
    algoOnSet = {1};
    std::vector<AlgoMenuItem> offered;
    // Commands are the kind plus one: 1 picks kind 0, which the coin already has, and 2 picks kind
    // 1.
    int32_t pick = 1;
    algoMenuHook = [&](const std::vector<AlgoMenuItem>& items, MenuButton b) {
        offered = items;
        EXPECT_EQ(b, MenuButton::Right);
        return pick;
    };
    algoKindMenu("BNF:BTCUSDT");   // "Перекидка", the kind it has
    ASSERT_EQ(offered.size(), 3u);
    EXPECT_EQ(offered[2].text, L"Выход");
    EXPECT_EQ(offered[2].command, 3);
    EXPECT_EQ(algoOnSet.size(), 1u);
    // Picking the current kind must not create an entry for the coin either.
    EXPECT_EQ(algoCfgs.count("BNF:BTCUSDT"), 0u);
    pick = 2;
    algoKindMenu("BNF:BTCUSDT");
    EXPECT_TRUE(algoOnSet.empty());
    EXPECT_EQ(algoCfgs.at("BNF:BTCUSDT").kind, 1);
    EXPECT_EQ(algoHistory.back().reason, "Алгоритм выключен — сменён на другой");
}

TEST_F(AlgoOff, UseDefaultSwitchesOffTheCoinAndDropsItsEntry) {
    panel(1, &btc);
    panel(2, &eth);
    algoOnSet = {1, 2};
    algoCfgs["BNF:BTCUSDT"] = defaultAlgoCfg();
    // algoUseDefault takes no argument and acts on the coin selected on the page.
    algoPage.coinKey = "BNF:BTCUSDT";
    algoUseDefault();
    EXPECT_EQ(algoOnSet, (std::set<std::int32_t>{2}));
    EXPECT_EQ(algoCfgs.count("BNF:BTCUSDT"), 0u);
    EXPECT_EQ(algoHistory.back().reason, "Алгоритм выключен — монета берёт «По умолчанию»");
}

TEST_F(AlgoOff, OtherLadderSkipsItselfTheExcludedAndOtherKinds) {
    // This panel has the lowest id, so a search that ignored the panel kind would return 2.
    panel(2, &btc, watchPanel);
    panel(4, &btc);
    panel(6, &btc);
    panel(8, &eth);
    panel(9, nullptr);
    EXPECT_EQ(otherLadderOf(4), 6);
    EXPECT_EQ(otherLadderOf(6), 4);
    // With 6 excluded only the watch panel still shows BTC, and it does not count.
    EXPECT_EQ(otherLadderOf(4, {6}), 0);
    EXPECT_EQ(otherLadderOf(8), 0);
    // A panel without a market has no coin to look for.
    EXPECT_EQ(otherLadderOf(9), 0);
    EXPECT_EQ(otherLadderOf(99), 0);
}

}  // namespace
