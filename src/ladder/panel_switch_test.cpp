/*
 * Checks the question asked before a coin drops out of sight, the futures and spot pairing, and
 * the market badge that moves a ladder to the other market. The LeaveAsk fixture points the global
 * accounts, connections, catalogue rows, feed clock and hooks at test objects, then clears or
 * restores them after the test. A test opens ladders, puts orders or a position on an account, and
 * calls closeLadderAsk, panelLeaveOk or moveToMarket. It then compares the recorded questions, the
 * journal lines, the panel's key and the count of layout changes.
 */
#include "ladder/panel_switch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "journal_lines.h"
#include "recording_acc.h"
#include "replay_mark.h"
#include "stored_keys.h"
#include "accounts/conns.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/symbols.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "marketdata/feed_clock.h"
#include "marketdata/feed_starter.h"
#include "marketdata/instrument_lists.h"

namespace {

struct LiveRecordingAcc : RecordingAcc {
    bool isLive() const override { return true; }
};

// Starts from -1, the value pairedMarket gives for no market, so m is never read uninitialised.
Exch code(const char* c) {
    Exch m = -1;
    parseMarket(c, m);
    return m;
}

SymbolInfo coin(Exch market, const std::string& base, const std::string& quote) {
    SymbolInfo s;
    s.market = market;
    s.symbol = base + quote;
    s.base = base;
    s.quote = quote;
    s.step = 0.01;
    return s;
}

Conn conn(Exch market, bool demo = true) {
    Conn c;
    c.exch = market;
    c.enabled = true;
    c.demo = demo;
    return c;
}

// Orders built here share the id "1", so a list of three counts as 3 only if orders are not merged
// by id.
UOrder order(double price) {
    UOrder o;
    o.id = "1";
    o.buy = true;
    o.price = price;
    o.qty = 1;
    return o;
}

// Opens with a line break of its own: each coin line already ends with one, so a blank line
// separates the list from this sentence.
const std::wstring tail =
    L"\nДругого стакана этой монеты нет — заявки и позиция пропадут из виду (на бирже останутся).\n\nПродолжить?";

// Ladders of catalogue coins on recording accounts; the question is answered
// by the test and every question asked is kept.
class LeaveAsk : public ::testing::Test {
protected:
    LiveRecordingAcc live;
    RecordingAcc demo, retro;
    // Copied while the fixture is constructed, before SetUp clears conns; TearDown puts the copy
    // back.
    std::vector<Conn> savedConns = conns;
    std::vector<std::wstring> asked;
    std::vector<void*> owners;
    // No by default, so a test that expects to go on after a question must set this first.
    bool answer = false;
    int layoutChanges = 0;
    std::atomic<std::int64_t> now{100000};
    const Exch bnf = code("BNF"), hxf = code("HXF"), hxs = code("HXS");

    void SetUp() override {
        setAccounts({&live, &demo, &retro});
        setFeedClock(FeedClock{[this] { return now.load(); }, {}, {}});
        conns.clear();
        replaceMarketRows(bnf, {coin(bnf, "BTC", "USDT"), coin(bnf, "ETH", "USDT")});
        leaveHooks().ask = [this](void* owner, const std::wstring& text, const std::wstring& caption) {
            // Checked inside the hook, so the caption is verified for every question of every
            // test.
            EXPECT_EQ(caption, L"Позиция и заявки");
            owners.push_back(owner);
            asked.push_back(text);
            return answer;
        };
        leaveHooks().layoutChanged = [this] { ++layoutChanges; };
        // The journal is global; lines left from before the test would break the exact
        // comparisons.
        clearJournal();
    }
    // The hooks and the feed clock hold lambdas that capture this fixture, so they have to be
    // replaced before it is destroyed.
    void TearDown() override {
        panelRegistry.clear();
        marketSlots.clear();
        leaveHooks() = {};
        setAccounts({});
        setLiveAccountExists(false);
        setFeedClock(FeedClock{});
        conns = savedConns;
        // The list flags go back as well: a busy flag left set would make a later test take the
        // list for one still loading.
        for (Exch m : {bnf, hxf, hxs}) {
            replaceMarketRows(m, {});
            listLoaded[static_cast<std::size_t>(m)] = false;
            listBusy[static_cast<std::size_t>(m)] = false;
        }
        clearJournal();
    }
    // "text|quiet|key" of every journal entry, oldest first.
    static std::vector<std::string> journal() { return journalLines(JournalFlag::quiet); }
    // With bid 0 the book is left alone, which gives the cases without a price. Ladders of one key
    // share a market, so a second call with the same bid writes the same level again.
    static Panel* ladder(const std::string& key, double bid = 0) {
        Panel* p = panelCreate(key);
        if (bid > 0) {
            std::lock_guard lock(p->market->mu);
            p->market->bids[bid] = 1;
        }
        return p;
    }
};

TEST_F(LeaveAsk, OnlyTheLastLadderOfACoinWithOrdersAndAPositionAsks) {
    Panel* a = ladder("BNF:BTCUSDT", 100);
    Panel* b = ladder("BNF:BTCUSDT", 100);
    // The question values the position at the bid, not at the entry: 12.34 * 100 = 1234, where the
    // entry of 90 would give 1110.6.
    demo.posQty = 12.34;
    demo.posEntry = 90;
    demo.resting = {order(95), order(96), order(97)};

    // b is not in the list and still shows the coin, so nothing is asked.
    EXPECT_TRUE(closeLadderAsk(nullptr, {a->id}));
    EXPECT_TRUE(asked.empty());

    // Both leave: the coin is listed once; No keeps the ladders.
    int fakeOwner = 0;
    EXPECT_FALSE(closeLadderAsk(&fakeOwner, {a->id, b->id}));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], L"На монете остаются:\nBTC/USDT: позиция 1234 $, заявок 3\n" + tail);
    EXPECT_EQ(owners[0], &fakeOwner);
    answer = true;
    EXPECT_TRUE(closeLadderAsk(nullptr, {a->id, b->id}));
}

TEST_F(LeaveAsk, EachLineSaysWhatTheCoinKeeps) {
    struct Case {
        const char* name;
        double qty, entry, bid;
        int orders;
        std::wstring line;   // empty: no question
    };
    // The amount is the absolute quantity times the bid, or times the entry without a bid: 2 * 100
    // = 200, then 2 * 80 = 160. With neither price the bare quantity is shown and keeps its sign.
    // The 0.004 is under half the step of 0.01, so no question comes.
    const Case cases[] = {
        {"orders only, no comma", 0, NAN, 100, 2, L"BTC/USDT: заявок 2\n"},
        {"position priced at the bid", -2, 80, 100, 0, L"BTC/USDT: позиция 200 $\n"},
        {"no bid: the entry prices it", -2, 80, 0, 0, L"BTC/USDT: позиция 160 $\n"},
        {"no price at all: the signed quantity", -0.5, NAN, 0, 0, L"BTC/USDT: позиция -0.5\n"},
        {"below half a step counts as flat", 0.004, 80, 100, 0, L""},
        {"nothing kept", 0, NAN, 100, 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        // A ladder left from the previous case would still show the coin from outside the list,
        // and no question would be asked.
        panelRegistry.clear();
        marketSlots.clear();   // a fresh book each time
        Panel* p = ladder("BNF:BTCUSDT", c.bid);
        demo.posQty = c.qty;
        demo.posEntry = c.entry;
        demo.resting.assign(static_cast<std::size_t>(c.orders), order(95));
        answer = false;
        // The answer is No here, so the result is true exactly when no question was needed.
        EXPECT_EQ(closeLadderAsk(nullptr, {p->id}), c.line.empty());
        if (c.line.empty()) {
            EXPECT_TRUE(asked.empty());
        } else {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0], L"На монете остаются:\n" + c.line + tail);
        }
    }
}

// Charts, replay ladders and panels without a symbol never hold a coin in
// view, and a replay ladder of the same coin does not keep it visible.
TEST_F(LeaveAsk, ChartsReplaysAndEmptyPanelsAreSkipped) {
    // Both accounts hold an order, so a chart or replay panel that was not skipped would bring up
    // a question.
    demo.resting = {order(95)};
    retro.resting = {order(95)};
    Panel* chart = ladder("BNF:BTCUSDT", 100);
    chart->kind = chartPanel;
    Panel* replay = ladder("BNF:BTCUSDT", 100);
    replay->retro = replayMark();
    Panel* empty = ladder("");
    // No panel has the id 9999; it stands for a ladder already gone.
    EXPECT_TRUE(closeLadderAsk(nullptr, {chart->id, replay->id, empty->id, 9999}));
    EXPECT_TRUE(asked.empty());

    // The chart and the first replay ladder of this coin are still open outside the list, yet the
    // question comes: neither counts as showing the coin.
    Panel* real = ladder("BNF:BTCUSDT", 100);
    EXPECT_FALSE(closeLadderAsk(nullptr, {real->id}));
    EXPECT_EQ(asked.size(), 1u);
}

// On a live market the demo account's orders of the coin (algorithms that
// trade demo) are counted with the live ones.
TEST_F(LeaveAsk, ALiveLadderCountsTheDemoOrdersToo) {
    StoredKeys keys{"BINANCE"};
    // The connection has demo off; with the stored keys and the live account flag it makes BNF a
    // live market for this test.
    conns = {conn(bnf, false)};
    setLiveAccountExists(true);
    live.resting = {order(95), order(96)};
    demo.resting = {order(90)};
    Panel* p = ladder("BNF:BTCUSDT", 100);
    EXPECT_FALSE(closeLadderAsk(nullptr, {p->id}));
    ASSERT_EQ(asked.size(), 1u);
    // Two live orders and one demo order give 3.
    EXPECT_EQ(asked[0], L"На монете остаются:\nBTC/USDT: заявок 3\n" + tail);
}

TEST_F(LeaveAsk, PanelLeaveOkAsksOnlyWhenTheKeyChanges) {
    demo.resting = {order(95)};
    Panel* p = ladder("BNF:BTCUSDT", 100);
    Panel* none = ladder("");
    EXPECT_TRUE(panelLeaveOk(nullptr, "BNF:ETHUSDT"));
    EXPECT_TRUE(panelLeaveOk(none, "BNF:ETHUSDT"));
    EXPECT_TRUE(panelLeaveOk(p, "BNF:BTCUSDT"));
    EXPECT_TRUE(asked.empty());
    // The first real change of key: the order would drop out of sight and the answer is No, so the
    // ladder must keep its coin.
    EXPECT_FALSE(panelLeaveOk(p, "BNF:ETHUSDT"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(owners[0], nullptr);   // the active window
    leaveHooks().ask = nullptr;      // nobody to answer: the ladder stays
    EXPECT_FALSE(panelLeaveOk(p, "BNF:ETHUSDT"));
}

TEST(MarketPairs, FuturesAndSpotOfOneExchange) {
    const std::pair<const char*, const char*> pairs[] = {
        {"BNF", "BNS"}, {"BYF", "BYS"}, {"HLF", "HLS"}, {"OKF", "OKS"}, {"BGF", "BGS"}, {"GTF", "GTS"},
        {"MXF", "MXS"}, {"BXF", "BXS"}, {"KCF", "KCS"}, {"ASF", "ASS"}, {"LTF", "LTS"}, {"HXF", "HXS"},
    };
    for (const auto& [f, s] : pairs) {
        SCOPED_TRACE(f);
        EXPECT_EQ(pairedMarket(code(f)), code(s));
        EXPECT_EQ(pairedMarket(code(s)), code(f));
    }
    EXPECT_EQ(pairedMarket(code("KRS")), -1);
    EXPECT_EQ(pairedMarket(code("PLS")), -1);
    EXPECT_EQ(pairedMarket(-1), -1);
    // marketCount is one past the last market id, so this checks the upper bound as -1 checks the
    // lower.
    EXPECT_EQ(pairedMarket(marketCount), -1);
}

TEST_F(LeaveAsk, TheBadgeOnASpotOnlyExchangeOnlySaysSo) {
    for (const char* c : {"KRS", "PLS"}) {
        const Exch m = code(c);
        replaceMarketRows(m, {coin(m, "BTC", "USD")});
    }
    Panel* kraken = ladder("KRS:BTCUSD");
    Panel* polo = ladder("PLS:BTCUSD");
    kraken->moveToMarket();
    polo->moveToMarket();
    // Both lines are quiet and carry no key, hence the 1 and the empty last field.
    EXPECT_EQ(journal(), (std::vector<std::string>{"Kraken: только спот|1|", "Poloniex: только спот|1|"}));
    EXPECT_EQ(kraken->key, "KRS:BTCUSD");
    // TearDown empties only the BNF, HXF and HXS rows, so these two markets are cleared here.
    for (const char* c : {"KRS", "PLS"}) replaceMarketRows(code(c), {});
}

// Four presses of the badge, each one obstacle further: no connection, list still loading, coin
// missing from the list, and at last the switch.
TEST_F(LeaveAsk, TheBadgeSwitchesOnceThePairedListHasArrived) {
    replaceMarketRows(hxf, {coin(hxf, "BTC", "USDT")});
    Panel* p = ladder("HXF:BTCUSDT");

    p->moveToMarket();   // no connection of HTX spot
    conns = {conn(hxf), conn(hxs)};
    // The list is being loaded already: ensureList starts no thread here.
    listBusy[static_cast<std::size_t>(hxs)] = true;
    p->moveToMarket();
    EXPECT_EQ(journal(), (std::vector<std::string>{"Нет подключения HTX: Spot|1|",
                                                   "Загрузка списка HTX: Spot… нажмите ещё раз|0|HXF:BTCUSDT"}));
    EXPECT_EQ(p->key, "HXF:BTCUSDT");

    clearJournal();
    replaceMarketRows(hxs, {coin(hxs, "ETH", "USDT")});
    // Marks the list as arrived, so the missing coin is reported as absent rather than as still
    // loading.
    listLoaded[static_cast<std::size_t>(hxs)] = true;
    p->moveToMarket();
    EXPECT_EQ(journal(), (std::vector<std::string>{"BTC: нет на HTX: Spot|1|"}));

    replaceMarketRows(hxs, {coin(hxs, "ETH", "USDT"), coin(hxs, "BTC", "USDT")});
    p->moveToMarket();
    EXPECT_EQ(p->key, "HXS:BTCUSDT");
    // One change for four presses: the three refusals must not report a new layout.
    EXPECT_EQ(layoutChanges, 1);
}

// Connections, list and coin are all in place, so only the answer No can hold the switch back; the
// key and the layout must then stay untouched.
TEST_F(LeaveAsk, TheBadgeAsksBeforeTheCoinLeaves) {
    replaceMarketRows(hxf, {coin(hxf, "BTC", "USDT")});
    replaceMarketRows(hxs, {coin(hxs, "BTC", "USDT")});
    listLoaded[static_cast<std::size_t>(hxs)] = true;
    conns = {conn(hxf), conn(hxs)};
    demo.resting = {order(95)};
    Panel* p = ladder("HXF:BTCUSDT");
    p->moveToMarket();
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(p->key, "HXF:BTCUSDT");
    EXPECT_EQ(layoutChanges, 0);
}

}  // namespace
