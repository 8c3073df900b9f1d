#include "app/hot_key_actions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "temp_data_dir.h"   // before the rig, which uses it
#include "recording_acc.h"
#include "stored_keys.h"   // before the rig, which uses it
#include "app/hot_key_rig.h"
#include "app/layout_file.h"
#include "app/windows.h"
#include "accounts/conns.h"
#include "core/format.h"
#include "marketdata/proto.h"
#include "net/host_limits.h"
#include "settings/state_files.h"

namespace {
std::vector<JournalEntry> journal() {
    std::lock_guard lock(appJournal.mu);
    return {appJournal.entries.begin(), appJournal.entries.end()};
}
}  // namespace

TEST(CompressStep, MultiplesAboveAndBelow) {
    struct Case {
        int from, n, to;
    } cases[] = {{25, 10, 30}, {30, 10, 40}, {25, -10, 20}, {20, -10, 10}, {5, -10, 1},  {1, -100, 1},
                 {1, 100, 100}, {150, 100, 200}, {100000, 100, 100000}, {99999, 10, 100000}, {7, 1, 8}};
    for (const Case& c : cases) {
        Panel p;
        p.compression = c.from;
        layoutDirty = false;
        compressStep(p, c.n);
        EXPECT_EQ(p.compression, c.to) << c.from << " " << c.n;
        EXPECT_TRUE(layoutDirty);
    }
    layoutDirty = false;
}

TEST(CompressStep, CycleOfActionFortyOne) {
    EXPECT_EQ(nextCompression(1000), 1);
    EXPECT_EQ(nextCompression(7), 10);
    EXPECT_EQ(nextCompression(1), 2);
    EXPECT_EQ(nextCompression(5000), 1);
    HotKeyRig rig;
    Panel& p = rig.ladder("BTCUSDT", 100, 100.02);
    p.compression = 1000;
    doAct(nullptr, &p, 41);
    EXPECT_EQ(p.compression, 1);
    EXPECT_TRUE(layoutDirty);
}

TEST(HotKeyLimits, JoiningTheBestPricesKeepsATickFromTheOtherSide) {
    HotKeyRig rig;
    struct Case {
        double bid, ask;
        int action;
        const char* call;
    } cases[] = {
        {100, 100.02, 26, "limit BNF:BTCUSDT buy 100.01 x 0.499"},
        {100, 100.01, 26, "limit BNF:BTCUSDT buy 100 x 0.5"},
        {100, 100.02, 25, "limit BNF:BTCUSDT buy 100 x 0.5"},
        {100, 100.02, 27, "limit BNF:BTCUSDT sell 100.02 x 0.499"},
        {100, 100.02, 28, "limit BNF:BTCUSDT sell 100.01 x 0.499"},
        {100, 100.01, 28, "limit BNF:BTCUSDT sell 100.01 x 0.499"},
    };
    for (const Case& c : cases) {
        HotKeyRig::reset();
        rig.demo.calls.clear();
        Panel& p = rig.ladder("BTCUSDT", c.bid, c.ask);   // working volume 50 $
        doAct(nullptr, &p, c.action);
        EXPECT_EQ(rig.demo.calls, (std::vector<std::string>{c.call})) << c.action << " " << c.ask;
    }
    EXPECT_DOUBLE_EQ(joinBidPrice(100, 100.02, 0.01), 100 + 0.01);
    EXPECT_EQ(joinBidPrice(100, 100.01, 0.01), 100);
}

TEST(HotKeyLimits, NoOrderWithoutBothSidesOfTheBook) {
    HotKeyRig rig;
    for (int action : {25, 26, 27, 28, 29}) {
        HotKeyRig::reset();
        Panel& p = rig.ladder("BTCUSDT", 100, NAN);
        rig.demo.posQty = 1;
        doAct(nullptr, &p, action);
    }
    EXPECT_TRUE(rig.demo.calls.empty());
}

TEST(HotKeyLimits, CloseModeSendsTheClosingOrderInstead) {
    HotKeyRig rig;
    Panel& p = rig.ladder("BTCUSDT", 100, 100.02);
    latchedModes[p.id] = {32, 1, p.id, 0};
    rig.demo.posQty = -2;            // short: a buy closes it
    doAct(nullptr, &p, 25);
    doAct(nullptr, &p, 27);          // a sell does not
    EXPECT_EQ(rig.demo.calls, (std::vector<std::string>{"limit BNF:BTCUSDT buy 100 x 2 reduce",
                                                        "limit BNF:BTCUSDT sell 100.02 x 0.499"}));
    EXPECT_EQ(lastCloseRequestKey, "BNF:BTCUSDT");
    lastCloseRequestKey.clear();
}

TEST(HotKeyLimits, ReverseDoublesThePosition) {
    HotKeyRig rig;
    Panel& p = rig.ladder("BTCUSDT", 100, 100.02);
    rig.demo.posQty = 0.0004;   // 0.4 steps: no position
    doAct(nullptr, &p, 29);
    EXPECT_TRUE(rig.demo.calls.empty());
    rig.demo.posQty = -3;
    doAct(nullptr, &p, 29);
    EXPECT_EQ(rig.demo.calls, (std::vector<std::string>{"market BNF:BTCUSDT buy 100.02 x 6"}));
}

// A broken book row, a quantity step of 0 or a position that is not a number
// gives no order: nothing that is not a finite number above 0 reaches the
// account as a price or a quantity. The first row shows the table works.
TEST(HotKeyOrders, NoUnusablePriceOrQuantityReachesTheAccount) {
    const double inf = INFINITY;
    struct Case {
        const char* name;
        double bid, ask, step, posQty, posEntry;
        int action;
        std::vector<std::string> calls;
    } cases[] = {
        {"sound book", 100, 100.02, 0.001, 0, NAN, 25, {"limit BNF:BTCUSDT buy 100 x 0.5"}},
        {"bid 0", 0, 100.02, 0.001, 0, NAN, 25, {}},
        {"bid 0, join", 0, 100.02, 0.001, 0, NAN, 26, {}},
        {"negative bid", -1, 100.02, 0.001, 0, NAN, 25, {}},
        {"negative bid, sell", -1, 100.02, 0.001, 0, NAN, 27, {}},
        {"ask infinite", 100, inf, 0.001, 0, NAN, 27, {}},
        {"ask infinite, join", 100, inf, 0.001, 0, NAN, 28, {}},
        {"bid NaN", NAN, 100.02, 0.001, 0, NAN, 26, {}},
        {"denormal bid: quantity infinite", 1e-320, 100.02, 0.001, 0, NAN, 25, {}},
        {"step 0: quantity 0", 100, 100.02, 0, 0, NAN, 27, {}},
        {"step NaN: quantity 0", 100, 100.02, NAN, 0, NAN, 28, {}},
        {"reverse, position NaN", 100, 100.02, 0.001, NAN, 100, 29, {}},
        {"reverse, position infinite", 100, 100.02, 0.001, -inf, 100, 29, {}},
        {"reverse, ask 0", 100, 0, 0.001, -3, 100, 29, {}},
        {"reverse, bid negative", -100, 100.02, 0.001, 3, 100, 29, {}},
        {"break-even, entry infinite", 100, 100.02, 0.001, 2, inf, 56, {}},
        {"break-even, position NaN", 100, 100.02, 0.001, NAN, 100, 56, {}},
        {"break-even, bid 0: no reference", 0, 100.02, 0.001, 2, 99, 56, {"positionSl BNF:BTCUSDT 99 nan"}},
    };
    HotKeyRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HotKeyRig::reset();
        rig.demo.calls.clear();
        rig.demo.posQty = c.posQty;
        rig.demo.posEntry = c.posEntry;
        Panel& p = rig.ladder("BTCUSDT", c.bid, c.ask);   // working volume 50 $
        {
            std::lock_guard lock(p.market->mu);
            p.market->info.step = c.step;
        }
        doAct(nullptr, &p, c.action);
        EXPECT_EQ(rig.demo.calls, c.calls);
    }
}

// The close price function hands the account NaN, never a broken price, for a
// side it cannot close at; a close-mode order needs a usable price too.
TEST(HotKeyOrders, CloseGetsNoUnusableBookPrice) {
    HotKeyRig rig;
    Panel& p = rig.ladder("BTCUSDT", 0, INFINITY);
    doAct(nullptr, &p, 55);
    ASSERT_TRUE(rig.demo.closePrice);
    EXPECT_TRUE(std::isnan(rig.demo.closePrice(true)));
    EXPECT_TRUE(std::isnan(rig.demo.closePrice(false)));
    {
        std::lock_guard lock(p.market->mu);
        p.market->bids.clear();
        p.market->bids[-2] = 1;
        p.market->asks.clear();
        p.market->asks[100.02] = 1;
    }
    EXPECT_EQ(rig.demo.closePrice(true), 100.02);
    EXPECT_TRUE(std::isnan(rig.demo.closePrice(false)));

    latchedModes[p.id] = {32, 1, p.id, 0};
    rig.demo.posQty = -2;   // short: a buy at the bid would close it
    rig.demo.calls.clear();
    doAct(nullptr, &p, 25);
    doAct(nullptr, &p, 26);
    EXPECT_TRUE(rig.demo.calls.empty());   // no closing order at a bid below 0
}

UOrder restingLimit() {
    UOrder o;
    o.id = "7";
    o.buy = true;
    o.price = 99;
    o.qty = 1;
    return o;
}

// Cancelling every symbol reaches the demo and replay symbols too, each on the
// account that serves it.
TEST(HotKeyCancel, EverySymbolInUseOnItsOwnAccount) {
    HotKeyRig rig;
    rig.live.resting = rig.demo.resting = rig.retro.resting = {restingLimit()};
    const std::vector<Conn> savedConns = conns;
    Conn byf;
    byf.exch = 2;
    byf.enabled = true;
    conns = {byf};
    setLiveAccountExists(true);
    StoredKeys keys{"BYBIT"};
    rig.ladder("BTCUSDT", 100, 101);                    // BNF: demo
    rig.ladder("ETHUSDT", 100, 101, 0.01, 2);           // BYF: live
    rig.ladder("SOLUSDT", 100, 101, 0.01, 0, 3);        // a replay
    struct Case {
        int action;
        const char* op;
    } cases[] = {{1, "cancelLimits"}, {2, "cancelStops"}, {3, "cancelAll"}};
    for (const Case& c : cases) {
        rig.live.calls.clear();
        rig.demo.calls.clear();
        rig.retro.calls.clear();
        doAct(nullptr, nullptr, c.action);
        const std::string op = c.op;
        EXPECT_EQ(rig.demo.calls, (std::vector<std::string>{op + " BNF:BTCUSDT"}));
        EXPECT_EQ(rig.live.calls, (std::vector<std::string>{op + " BYF:ETHUSDT"}));
        EXPECT_EQ(rig.retro.calls, (std::vector<std::string>{op + " BNF:SOLUSDT"}));
    }
    conns = savedConns;
    setLiveAccountExists(false);
}

TEST(HotKeyCancel, ReplaySymbolKnownOnlyByItsKey) {
    HotKeyRig rig;
    rig.demo.resting = rig.retro.resting = {restingLimit()};
    Panel& p = rig.ladder("SOLUSDT", 100, 101, 0.01, 0, 2);
    {
        std::lock_guard lock(p.market->mu);
        p.market->info.replay = 0;   // an instrument record without the number
    }
    doAct(nullptr, nullptr, 3);
    doAct(nullptr, &p, 35);
    EXPECT_TRUE(rig.demo.calls.empty());
    EXPECT_EQ(rig.retro.calls, (std::vector<std::string>{"cancelAll BNF:SOLUSDT", "cancelLimits BNF:SOLUSDT"}));
}

// The cancel-everything keys send cancels only for the symbols whose account
// lists orders of them (a stop alone counts), not for every market in use.
TEST(HotKeyCancel, OnlySymbolsThatHoldOrders) {
    struct KeyedAcc : RecordingAcc {
        std::map<std::string, std::vector<UOrder>> byKey;
        std::vector<UOrder> orders(const SymbolInfo& s) override { return byKey[s.key()]; }
    };
    HotKeyRig rig;
    KeyedAcc demo;
    setAccounts({&rig.live, &demo, &rig.retro});
    rig.ladder("BTCUSDT", 100, 101);
    rig.ladder("ETHUSDT", 100, 101);
    rig.ladder("SOLUSDT", 100, 101);
    UOrder stop = restingLimit();
    stop.stop = true;
    demo.byKey["BNF:BTCUSDT"] = {restingLimit()};
    demo.byKey["BNF:SOLUSDT"] = {stop};
    for (int action : {1, 2, 3}) doAct(nullptr, nullptr, action);
    EXPECT_EQ(demo.calls, (std::vector<std::string>{"cancelLimits BNF:BTCUSDT", "cancelLimits BNF:SOLUSDT",
                                                    "cancelStops BNF:BTCUSDT", "cancelStops BNF:SOLUSDT",
                                                    "cancelAll BNF:BTCUSDT", "cancelAll BNF:SOLUSDT"}));
    demo.byKey.clear();
    demo.calls.clear();
    doAct(nullptr, nullptr, 3);
    EXPECT_TRUE(demo.calls.empty());
    EXPECT_TRUE(rig.live.calls.empty());
    EXPECT_TRUE(rig.retro.calls.empty());
}

TEST(HotKeyLevels, SamePriceTwiceLeavesNoLevel) {
    HotKeyRig rig;
    Panel& p = rig.ladder("BTCUSDT", 100, 100.02);
    p.compression = 10;   // levels within half a row (0.05) are the same
    double at = 100.5;
    hotKeyHooks.priceUnderMouse = [&](Win*, const Panel&) { return at; };
    doAct(nullptr, &p, 37);
    at = 100.54;
    doAct(nullptr, &p, 37);
    EXPECT_TRUE(hotKeyState().levels[p.key].empty());
    at = 100.5;
    doAct(nullptr, &p, 37);
    at = 100.56;
    doAct(nullptr, &p, 37);
    EXPECT_EQ(hotKeyState().levels[p.key], (std::vector<double>{100.5, 100.56}));
    at = NAN;   // no row under the mouse
    doAct(nullptr, &p, 37);
    doAct(nullptr, &p, 40);
    EXPECT_EQ(hotKeyState().levels[p.key].size(), 2u);
    EXPECT_EQ(hotKeyState().rulerPanel, 0);
    at = 100.2;
    doAct(nullptr, &p, 40);
    EXPECT_EQ(hotKeyState().rulerPanel, p.id);
    doAct(nullptr, nullptr, 39);
    EXPECT_TRUE(hotKeyState().levels.empty());
    EXPECT_EQ(hotKeyState().rulerPanel, 0);
    ASSERT_FALSE(journal().empty());
    EXPECT_EQ(journal().back().text, "Уровни стёрты");
}

TEST(HotKeyPanels, EmptyingALadderKeepsItsSymbol) {
    HotKeyRig rig;
    Panel& p = rig.ladder("BTCUSDT", 100, 100.02);
    Panel* chart = panelCreate("BNF:BTCUSDT");
    chart->kind = chartPanel;
    doAct(nullptr, chart, 18);
    EXPECT_EQ(chart->key, "BNF:BTCUSDT");
    bool allow = false;
    hotKeyHooks.closeLadderAsk = [&](Win*, const std::vector<std::int32_t>& ids) {
        EXPECT_EQ(ids, (std::vector<std::int32_t>{p.id}));
        return allow;
    };
    doAct(nullptr, &p, 18);
    EXPECT_EQ(p.key, "BNF:BTCUSDT");   // the user said no
    allow = true;
    doAct(nullptr, &p, 18);
    EXPECT_EQ(p.key, "");
    EXPECT_FALSE(p.market);
    EXPECT_EQ(hotKeyState().keptSymbol[p.id], "BNF:BTCUSDT");
    EXPECT_TRUE(layoutDirty);
    ASSERT_EQ(journal().size(), 1u);
    EXPECT_EQ(journal()[0].text, "Стакан очищен — Ctrl+Z вернёт монету");
    EXPECT_TRUE(journal()[0].quiet);
    doAct(nullptr, &p, 18);   // already empty
    EXPECT_EQ(journal().size(), 1u);
}

TEST(HotKeyPanels, WorkingVolumeAndItsMemo) {
    HotKeyRig rig;
    Panel& p = rig.ladder("BTCUSDT", 100, 100.02);
    doAct(nullptr, &p, 52);
    EXPECT_EQ(p.volumeIndex, 3);
    EXPECT_EQ(panelMemos[p.key].volIdx, 3);
    doAct(nullptr, &p, 26);   // 500 $ at 100.01
    EXPECT_EQ(rig.demo.calls, (std::vector<std::string>{"limit BNF:BTCUSDT buy 100.01 x 4.999"}));
    panelMemos.clear();
}

TEST(HotKeyPanels, CloseBreakEvenSyncAndHide) {
    HotKeyRig rig;
    Panel& p = rig.ladder("BTCUSDT", 100, 100.02);
    std::vector<std::string> resets;
    hotKeyHooks.spotEntryReset = [&](const SymbolInfo& s) { resets.push_back(s.key()); };
    doAct(nullptr, &p, 55);
    ASSERT_TRUE(rig.demo.closePrice);
    EXPECT_EQ(rig.demo.closePrice(true), 100.02);
    EXPECT_EQ(rig.demo.closePrice(false), 100);
    {
        std::lock_guard lock(p.market->mu);
        p.market->asks.clear();
    }
    EXPECT_TRUE(std::isnan(rig.demo.closePrice(true)));
    rig.demo.posQty = 2;
    rig.demo.posEntry = 99.5;
    doAct(nullptr, &p, 56);   // one side empty: no reference price
    p.market->resubscribe = false;
    doAct(nullptr, &p, 46);
    EXPECT_TRUE(p.market->resubscribe.load());
    p.market->resubscribe = false;
    doAct(nullptr, &p, 46);   // within 3 s: the account syncs, the book is not reloaded again
    EXPECT_FALSE(p.market->resubscribe.load());
    doAct(nullptr, &p, 47);
    EXPECT_EQ(rig.demo.calls, (std::vector<std::string>{"close BNF:BTCUSDT", "positionSl BNF:BTCUSDT 99.5 nan",
                                                        "sync BNF:BTCUSDT", "sync BNF:BTCUSDT",
                                                        "hidePosition BNF:BTCUSDT"}));
    EXPECT_EQ(resets.size(), 3u);
}

TEST(HotKeyWindows, TabsCycleBothWays) {
    HotKeyRig rig;
    ASSERT_TRUE(openWin(true, {0, 0, 800, 600}, false, tradingWin, L"t"));
    Win* w = winList.back();
    w->tabs = {nullptr, makeLayoutNode(), makeLayoutNode()};
    w->activeTab = 0;
    doAct(w, nullptr, 15);
    EXPECT_EQ(w->activeTab, 2);
    doAct(w, nullptr, 14);
    EXPECT_EQ(w->activeTab, 0);
    doAct(w, nullptr, 14);
    EXPECT_EQ(w->activeTab, 1);
    EXPECT_TRUE(layoutDirty);
    doAct(nullptr, nullptr, 14);   // no window: nothing
}

namespace {
SymbolInfo row(Exch m, const char* symbol, const char* base, const char* quote) {
    SymbolInfo s;
    s.market = m;
    s.symbol = symbol;
    s.base = base;
    s.quote = quote;
    return s;
}
struct PasteRig : HotKeyRig {
    std::string clip;
    PasteRig() {
        replaceMarketRows(0, {row(0, "ETHUSDT", "ETH", "USDT"), row(0, "BTCUSDT", "BTC", "USDT")});
        replaceMarketRows(2, {row(2, "BTCUSDT", "BTC", "USDT")});
        conns = {{0, L"b", true}, {2, L"y", true}};
        hotKeyHooks.clipboardText = [this] { return clip; };
    }
    ~PasteRig() {
        replaceMarketRows(0, {});
        replaceMarketRows(2, {});
        conns.clear();
    }
};
}  // namespace

TEST(HotKeyPaste, TickersInBothForms) {
    PasteRig rig;
    Panel* p = panelCreate("");
    struct Case {
        const char* text;
        const char* key;
    } cases[] = {
        {"BNF:F:BTCUSDT", "BNF:BTCUSDT"},
        {" byf : f : btc usdt\n", "BYF:BTCUSDT"},
        {"btc/usdt", "BNF:BTCUSDT"},        // the first market in catalogue order
        {"eth.", "BNF:ETHUSDT"},            // the base alone
        {"ETH is up", "BNF:ETHUSDT"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE", ""},   // 31 characters
        {"", ""},
    };
    for (const Case& c : cases) {
        panelSetSymbol(*p, "");
        rig.clip = c.text;
        doAct(nullptr, p, 17);
        EXPECT_EQ(p->key, c.key) << c.text;
    }
    EXPECT_TRUE(journal().empty());
}

TEST(HotKeyPaste, OwnMarketFirstAndSwitchedOffConnectionsRefused) {
    PasteRig rig;
    Panel& p = rig.ladder("ETHUSDT", 1, 2, 0.01, 2);   // BYF
    rig.clip = "btc";
    doAct(nullptr, &p, 17);
    EXPECT_EQ(p.key, "BYF:BTCUSDT");
    conns[0].enabled = false;
    rig.clip = "BNF:F:ETHUSDT";
    doAct(nullptr, &p, 17);
    EXPECT_EQ(p.key, "BYF:BTCUSDT");
    ASSERT_EQ(journal().size(), 1u);
    EXPECT_EQ(journal()[0].text, "Вставка: BNF:F:ETHUSDT — подключение не включено или рынка нет");
    EXPECT_TRUE(journal()[0].error);
    // The user may keep the panel where it is.
    hotKeyHooks.panelLeaveOk = [](Panel&, const std::string&) { return false; };
    conns[0].enabled = true;
    doAct(nullptr, &p, 17);
    EXPECT_EQ(p.key, "BYF:BTCUSDT");
}

TEST(HotKeySync, BookReloadWaitsWhileTheExchangeLimitsTheHost) {
    HotKeyRig rig;
    Panel& p = rig.ladder("BTCUSDT", 100, 100.02);
    std::unique_ptr<Proto> proto = makeProto(0);
    ASSERT_TRUE(proto);
    Market copy(p.market->info);
    const std::string host = proto->snapshotUrl(copy).host;
    ASSERT_FALSE(host.empty());
    // The ban's notice goes nowhere: the hook start-up installs is not ours to call.
    auto notice = std::exchange(hostNoticeHook, nullptr);
    HostLimits::instance().ban(host, 4200, "test");
    doAct(nullptr, &p, 46);
    HostLimits::instance().forgetAll();
    hostNoticeHook = std::move(notice);
    EXPECT_FALSE(p.market->resubscribe.load());
    ASSERT_EQ(journal().size(), 1u);
    EXPECT_EQ(journal()[0].text, "BTC/USDT: биржа ограничила запросы — стакан обновится после паузы (5 с)");
    EXPECT_TRUE(journal()[0].error);
    EXPECT_EQ(rig.demo.calls, (std::vector<std::string>{"sync BNF:BTCUSDT"}));
    {
        std::lock_guard lock(pendingSyncPriceMu);
        EXPECT_DOUBLE_EQ(pendingSyncPrice["BNF:BTCUSDT"], 100.01);
    }
}

TEST(HotKeyCompressAll, LaddersOfTheSameCoinGetTheSameRowStep) {
    HotKeyRig rig;
    Panel& src = rig.ladder("BTCUSDT", 100, 100.02);
    src.centre = 100;
    src.compression = 10;   // rows of 0.1
    Panel& near = rig.ladder("BTCUSDT", 100, 101, 0.1, 2);   // BYF
    near.centre = 101;
    Panel& unknown = rig.ladder("BTCUSDC", 100, 101);        // no centre yet
    Panel& far = rig.ladder("BTCUSDT", 100, 101, 0.01, 3);   // BYS, twice the price
    far.centre = 200;
    Panel& renamed = rig.ladder("BTCBUSDT", 100, 101, 0.01, 6);
    {
        std::lock_guard lock(renamed.market->mu);
        renamed.market->info.base = "BTCB";
    }
    renamed.centre = 101;
    Panel& other = rig.ladder("ETHUSDT", 100, 101, 0.01, 6);
    other.centre = 100;
    for (Panel* p : {&near, &unknown, &far, &renamed, &other}) p->compression = 3;
    doAct(nullptr, &src, 48);
    EXPECT_EQ(near.compression, 1);        // 0.1 / 100 x 101 / 0.1
    EXPECT_EQ(unknown.compression, 10);
    EXPECT_EQ(far.compression, 3);
    EXPECT_EQ(renamed.compression, 10);   // round(10.1)
    EXPECT_EQ(other.compression, 3);
    ASSERT_EQ(journal().size(), 1u);
    EXPECT_EQ(journal()[0].text, "Сжатие: шаг " + priceText(0.01, false, 6, 0.1) + " — на 4 стакан(ов) BTC");
    EXPECT_EQ(journal()[0].key, "BNF:BTCUSDT");
    // A coin pair group joins names that share nothing.
    comboPairs = {"BTC = XBT"};
    Panel& kraken = rig.ladder("XBTUSD", 100, 101, 0.1, 22);
    {
        std::lock_guard lock(kraken.market->mu);
        kraken.market->info.base = "XBT";
    }
    kraken.centre = 160;
    doAct(nullptr, &src, 48);
    comboPairs.clear();
    EXPECT_EQ(kraken.compression, 2);   // 0.1 / 100 x 160 / 0.1 = 1.6
}

TEST(HotKeyCombo, ExcludingACoinRemovesItsLadders) {
    HotKeyRig rig;
    ASSERT_TRUE(openWin(true, {0, 0, 800, 600}, false, tradingWin, L"t"));
    Win* w = winList.back();
    Panel& a = rig.ladder("BTCUSDT", 100, 101);
    Panel* twin = panelCreate("BNF:BTCUSDT");
    Panel& b = rig.ladder("ETHUSDT", 100, 101);
    w->tree->ids = {a.id, twin->id, b.id};
    w->expandedPanel = twin->id;
    doAct(w, &a, 62);   // not a combination window
    EXPECT_EQ(w->tree->ids.size(), 3u);
    ASSERT_EQ(journal().size(), 1u);
    EXPECT_EQ(journal()[0].text, "End — исключение работает над стаканом комбо-окна");
    doAct(w, nullptr, 62);
    EXPECT_EQ(journal().size(), 2u);
    w->combo = 1;
    std::vector<std::int32_t> followed;
    panelCloseHook = [&](std::int32_t id) { followed.push_back(id); };
    doAct(w, &a, 62);
    panelCloseHook = nullptr;
    EXPECT_EQ(w->tree->ids, (std::vector<std::int32_t>{b.id}));
    EXPECT_EQ(w->expandedPanel, 0);
    EXPECT_EQ(followed.size(), 2u);
    EXPECT_EQ(comboExcluded.count("BNF:BTCUSDT"), 1u);
    EXPECT_EQ(journal().back().text, "Исключено из комбо: BNF:BTCUSDT (вернуть — Настройки → Комбо-окно)");
    EXPECT_TRUE(layoutDirty);
    comboExcluded.clear();
}
