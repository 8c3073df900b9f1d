#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "accounts/live_acc.h"
#include "core/markets.h"
#include "live_reads_rig.h"

namespace {

UOrder order(std::string id, bool buy, double price, bool stop = false) {
    UOrder o;
    o.id = std::move(id);
    o.buy = buy;
    o.price = price;
    o.qty = 1;
    o.stop = stop;
    return o;
}

const UOrder* byId(const std::vector<UOrder>& list, const std::string& id) {
    for (const UOrder& o : list)
        if (o.id == id) return &o;
    return nullptr;
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(LiveReads, NeverReadSymbolAnswersUnknown) {
    LiveRig r;
    const SymbolInfo s = liveSymbol();
    EXPECT_EQ(r.acc.orderCount(s), -1);
    EXPECT_FALSE(r.acc.ordersRead(s));
    EXPECT_EQ(r.acc.readAt(s), 0);
    EXPECT_FALSE(r.acc.position(s).valid);
    EXPECT_FALSE(r.acc.posChecked(s));
    EXPECT_EQ(r.acc.leverage(s), 0);
    EXPECT_EQ(r.acc.maxLeverage(s), 0);
    EXPECT_EQ(r.acc.lastError(s).ms, 0);
    EXPECT_TRUE(r.acc.lastError(s).text.empty());
    const AccEquity e = r.acc.equity(s.market);
    EXPECT_TRUE(std::isnan(e.equity) && std::isnan(e.available));
    EXPECT_TRUE(r.acc.orders(s).empty());
    EXPECT_TRUE(r.acc.cancelling(s).empty());
    EXPECT_FALSE(r.acc.busy(s));
}

// Tick 0.5 keeps the half-unit bounds exact in binary.
TEST(LiveReads, ReduceMarksFollowTheSendsOfTheirSide) {
    struct Case {
        const char* name;
        std::int64_t ageMs;
        double sendPrice;
        UOrder listed;
        bool marked;
        bool kept;
    };
    const Case cases[] = {
        {"fresh, same price", 0, 100, order("1", true, 100), true, true},
        {"half a unit away", 0, 100, order("1", true, 100.25), true, true},
        {"0.6 unit away", 1000, 100, order("1", true, 100.3), false, true},
        {"the other side", 1000, 100, order("1", false, 100), false, true},
        {"a stop is never marked", 1000, 100, order("1", true, 100, true), false, true},
        {"unmatched at 30000 ms stays", 30000, 100, order("1", true, 101), false, true},
        {"unmatched at 30001 ms goes", 30001, 100, order("1", true, 101), false, false},
        {"unmatched 31 s old goes", 31000, 100, order("1", true, 101), false, false},
        {"matched 31 s old keeps marking", 31000, 100, order("1", true, 100), true, true},
        {"a send without a price marks nothing", 31000, nan, order("1", true, 100), false, false},
        {"an order without a price is not marked", 1000, 100, order("1", true, nan), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveRig r;
        const SymbolInfo s = liveSymbol(0, "BTCUSDT", 0.5);
        {
            std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
            r.acc.ordersByKey[s.key()] = {c.listed};
            r.acc.reduceSends[s.key()] = {{true, c.sendPrice, r.now - c.ageMs}};
        }
        const std::vector<UOrder> got = r.acc.orders(s);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].reduce, c.marked);
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        EXPECT_EQ(r.acc.reduceSends.count(s.key()), c.kept ? 1u : 0u);
        // The cache itself keeps the exchange's flags.
        EXPECT_FALSE(r.acc.ordersByKey[s.key()][0].reduce);
    }
}

TEST(LiveReads, MatchedReduceSendEndsOnceItsOrderIsGone) {
    LiveRig r;
    const SymbolInfo s = liveSymbol();
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        r.acc.ordersByKey[s.key()] = {order("7", false, 105)};
        r.acc.reduceSends[s.key()] = {{false, 105, r.now - 60000}, {false, 110, r.now - 100}};
    }
    EXPECT_TRUE(r.acc.orders(s)[0].reduce);
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        r.acc.ordersByKey[s.key()].clear();
    }
    r.acc.orders(s);   // the old send finds nothing and goes; the fresh one waits
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        ASSERT_EQ(r.acc.reduceSends[s.key()].size(), 1u);
        EXPECT_EQ(r.acc.reduceSends[s.key()][0].price, 110);
        r.acc.ordersByKey[s.key()] = {order("8", false, 105), order("9", false, 110)};
    }
    const std::vector<UOrder> got = r.acc.orders(s);
    EXPECT_FALSE(byId(got, "8")->reduce);
    EXPECT_TRUE(byId(got, "9")->reduce);
}

TEST(LiveReads, OrderListAppendsKeptStopsTakesAndShownPends) {
    LiveRig r;
    const SymbolInfo s = liveSymbol();
    const SymbolInfo other = liveSymbol(0, "ETHUSDT");
    auto pend = [](std::string key, std::string id, bool cancelWanted, bool marketable) {
        LiveAcc::Pend p;
        p.key = std::move(key);
        p.order = order(std::move(id), true, 99);
        p.order.pending = true;
        p.cancelWanted = cancelWanted;
        p.marketable = marketable;
        return p;
    };
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        r.acc.ordersByKey[s.key()] = {order("e1", true, 98), order("e2", false, 102)};
        r.acc.keptStops = {{s.key(), order("local1", false, 90, true)},
                           {other.key(), order("local2", false, 90, true)},
                           {s.key(), order("local3", false, 91, true)}};
        r.acc.keptTakes = {{s.key(), order("take4", false, 110)}};
        r.acc.pends = {pend(s.key(), "pending5", false, false), pend(s.key(), "pending6", true, false),
                       pend(s.key(), "pending7", false, true), pend(other.key(), "pending8", false, false),
                       pend(s.key(), "pending9", false, false)};
    }
    std::vector<std::string> ids;
    for (const UOrder& o : r.acc.orders(s)) ids.push_back(o.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"e1", "e2", "local1", "local3", "take4", "pending5", "pending9"}));
}

TEST(LiveReads, WholePositionStopIsTheClosingSideNearTheStoredPrice) {
    struct Case {
        const char* name;
        double posQty;   // NaN: no position cached
        UOrder listed;
        bool whole;
    };
    const Case cases[] = {
        {"long: sell stop one tick above", 1, order("1", false, 100.01, true), true},
        {"long: buy stop at the price", 1, order("1", true, 100.00, true), false},
        {"long: sell stop two ticks off", 1, order("1", false, 100.02, true), false},
        {"long: sell limit at the price", 1, order("1", false, 100.00), false},
        {"short: buy stop one tick below", -1, order("1", true, 99.99, true), true},
        {"short: sell stop at the price", -1, order("1", false, 100.00, true), false},
        {"no position counts as long", nan, order("1", false, 100.00, true), true},
        {"a stop without a price", 1, order("1", false, nan, true), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveRig r;
        const SymbolInfo s = liveSymbol();
        {
            std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
            r.acc.ordersByKey[s.key()] = {c.listed};
            r.acc.slPriceByKey[s.key()] = 100.00;
            if (!std::isnan(c.posQty)) {
                AccPos p;
                p.qty = c.posQty;
                p.valid = true;
                r.acc.posByKey[s.key()] = p;
            }
        }
        EXPECT_EQ(r.acc.orders(s)[0].whole, c.whole);
    }
}

TEST(LiveReads, WholeStopMarkUsesTheSignificantDigitsUnit) {
    LiveRig r;
    SymbolInfo s = liveSymbol();
    s.sigDigits = true;   // at 25000 the unit is 1
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        r.acc.ordersByKey[s.key()] = {order("a", false, 25001, true), order("b", false, 25002, true)};
        r.acc.keptStops = {{s.key(), order("local1", false, 24999, true)}};
        r.acc.slPriceByKey[s.key()] = 25000;
    }
    const std::vector<UOrder> got = r.acc.orders(s);
    EXPECT_TRUE(byId(got, "a")->whole);
    EXPECT_FALSE(byId(got, "b")->whole);
    EXPECT_TRUE(byId(got, "local1")->whole);
}

TEST(LiveReads, LatenciesAreTheNewestThree) {
    LiveRig r;
    const SymbolInfo s = liveSymbol();
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        r.acc.latencyLog[s.key()] = {10, 20, 30, 40, 50};
    }
    EXPECT_EQ(r.acc.latencies(s), (std::vector<int>{30, 40, 50}));
}

TEST(LiveReads, BusyKeepsSymbolsWithAlikeKeysApart) {
    const SymbolInfo a = liveSymbol(0, "BTCUSDT");
    const SymbolInfo b = liveSymbol(0, "BTCUSDT_PERP");   // its key begins with a's
    struct Case {
        const char* name;
        std::string inFlight, wanted;
        std::string pendKey;
        double pendMove;
        bool busyA, busyB;
    };
    const Case cases[] = {
        {"a move of a queued", a.key() + "|17", "", "", nan, true, false},
        {"a move of b queued", b.key() + "|17", "", "", nan, false, true},
        {"a wanted target of a", "", a.key() + "|3", "", nan, true, false},
        {"a wanted target of b", "", b.key() + "|3", "", nan, false, true},
        {"a move asked before a's answer", "", "", a.key(), 101, true, false},
        {"a pend without a move", "", "", a.key(), nan, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveRig r;
        {
            std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
            if (!c.inFlight.empty()) r.acc.movesInFlight.insert(c.inFlight);
            if (!c.wanted.empty()) r.acc.moveWanted[c.wanted] = {false, 1, 100};
            if (!c.pendKey.empty()) {
                LiveAcc::Pend p;
                p.key = c.pendKey;
                p.movePrice = c.pendMove;
                r.acc.pends.push_back(p);
            }
        }
        EXPECT_EQ(r.acc.busy(a), c.busyA);
        EXPECT_EQ(r.acc.busy(b), c.busyB);
    }
}

TEST(LiveReads, CanAmendOnlyWhereOrdersChangeInPlace) {
    LiveRig r;
    for (Exch m = 0; m < marketCount; ++m) {
        const std::string code = marketTable[m].code;
        const bool inPlace = code == "HLF" || code == "HLS" || code == "LTF" || code == "LTS" || code == "KRS";
        EXPECT_EQ(r.acc.canAmend(m), inPlace) << code;
    }
    EXPECT_FALSE(r.acc.canAmend(-1));
    EXPECT_FALSE(r.acc.canAmend(marketCount));
}

TEST(LiveReads, StreamFreshForTenSecondsAfterAChange) {
    LiveRig r;
    EXPECT_FALSE(r.acc.streamFresh(2));   // never up since start
    r.acc.streamSeen[2] = true;
    r.acc.streamSince[2] = r.now - 9999;
    EXPECT_TRUE(r.acc.streamFresh(2));
    r.acc.streamSince[2] = r.now - 10000;
    EXPECT_FALSE(r.acc.streamFresh(2));
    EXPECT_FALSE(r.acc.streamFresh(-1));
    EXPECT_FALSE(r.acc.streamFresh(marketCount));
}

TEST(LiveReads, HiddenPositionIsFlatUntilSync) {
    LiveRig r;
    const SymbolInfo s = liveSymbol();
    r.v.onPosition = [](const SymbolInfo&) {
        VenuePos p;
        p.qty = 2;
        p.entry = 100;
        return p;
    };
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        AccPos p;
        p.qty = 2;
        p.entry = 100;
        p.valid = true;
        r.acc.posByKey[s.key()] = p;
    }
    EXPECT_FALSE(r.acc.positionHidden(s));
    r.acc.hidePosition(s);
    EXPECT_TRUE(r.acc.positionHidden(s));
    const AccPos hidden = r.acc.position(s);
    EXPECT_TRUE(hidden.valid);
    EXPECT_EQ(hidden.qty, 0);
    EXPECT_TRUE(std::isnan(hidden.entry) && std::isnan(hidden.breakEven));
    {
        const std::vector<JournalEntry> e = r.entries();
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].text, "Позиция BNF BTC/USDT скрыта до «Синхр.»");
        EXPECT_TRUE(e[0].quiet);
        EXPECT_FALSE(e[0].error);
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        EXPECT_EQ(r.acc.posByKey[s.key()].qty, 2);   // refreshes go on underneath
    }

    std::atomic<int> synced{0};
    std::atomic<double> syncedQty{0};
    r.acc.onSynced = [&](const SymbolInfo& x, double qty) {
        EXPECT_EQ(x.key(), s.key());
        syncedQty = qty;
        ++synced;
    };
    r.acc.sync(s);
    EXPECT_FALSE(r.acc.positionHidden(s));
    EXPECT_EQ(r.acc.position(s).qty, 2);   // shown again at once, before the read
    ASSERT_TRUE(r.waitText("Синхронизировано: BNF BTC/USDT 2")) << r.dump();
    EXPECT_TRUE(eventually([&] { return synced == 1; }));
    EXPECT_EQ(syncedQty, 2);
    EXPECT_GE(r.v.count("openOrders"), 1);
    EXPECT_GE(r.v.count("position"), 1);
    r.acc.onSynced = nullptr;
}

TEST(LiveReads, SyncAddsTheBalanceNoteUnlessItFails) {
    for (bool noteFails : {false, true}) {
        SCOPED_TRACE(noteFails ? "note fails" : "note given");
        LiveRig r;
        const SymbolInfo s = liveSymbol();
        r.v.onPosition = [](const SymbolInfo&) {
            VenuePos p;
            p.qty = -0.5;
            return p;
        };
        r.v.onBalanceNote = [noteFails](const SymbolInfo&) -> std::string {
            if (noteFails) throw LiveError("balance read failed");
            return " (на бирже 0.5 BTC)";
        };
        r.acc.sync(s);
        const std::string want =
            std::string("Синхронизировано: BNF BTC/USDT -0.5") + (noteFails ? "" : " (на бирже 0.5 BTC)");
        ASSERT_TRUE(r.waitText(want)) << r.dump();
        for (const JournalEntry& e : r.entries())
            if (e.text == want) {
                EXPECT_FALSE(e.error);
            }
        EXPECT_GE(r.changes, 1);
    }
}

TEST(LiveReads, FailedSyncQuotesWhyTheReadFailed) {
    struct Case {
        const char* name;
        bool paused;
        const char* why;
    };
    const Case cases[] = {
        {"rate-limit pause", true, "пауза: биржа просит реже"},
        {"exchange error", false, "HTTP 500: internal error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveRig r;
        const SymbolInfo s = liveSymbol();
        std::atomic<int> synced{0};
        r.acc.onSynced = [&](const SymbolInfo&, double) { ++synced; };
        r.v.onOpenOrders = [](const SymbolInfo&) -> std::vector<UOrder> {
            throw LiveError("HTTP 500: internal error");
        };
        r.v.onPosition = [](const SymbolInfo&) -> VenuePos { throw LiveError("HTTP 500: internal error"); };
        if (c.paused) {
            std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
            r.acc.readPauseByExch[s.market] = r.now + 10000;
        }
        r.acc.sync(s);
        const std::string want = std::string("Синхронизация BNF BTC/USDT: позиция не прочитана — ") + c.why;
        ASSERT_TRUE(r.waitText(want)) << r.dump();
        r.drainReader();
        EXPECT_EQ(r.countText(want), 1);
        for (const JournalEntry& e : r.entries())
            if (e.text == want) {
                EXPECT_TRUE(e.error);
            }
        EXPECT_EQ(synced, 0);
        if (c.paused) {
            EXPECT_EQ(r.v.count("openOrders"), 0);   // a paused market is not asked
        }
        r.acc.onSynced = nullptr;
    }
}

TEST(LiveReads, PositionCheckComparesSocketAndExchange) {
    for (bool socket : {true, false}) {
        SCOPED_TRACE(socket ? "socket has the position" : "no socket model");
        LiveRig r;
        SocketSlot slot(0);
        if (socket)
            slot.edit([](SocketView& x) {
                x.streamUp = x.ordersOk = x.positionsOk = true;
                x.positions["BTCUSDT"].qty = 1.5;
                x.posKnown["BTCUSDT"] = 0;
            });
        const SymbolInfo s = liveSymbol();
        r.v.onPosition = [](const SymbolInfo&) {
            VenuePos p;
            p.qty = 2;
            return p;
        };
        r.acc.verifyPos(s);
        const std::string want =
            std::string("Сверка позиции BNF BTC/USDT: по сокету ") + (socket ? "1.5" : "—") + ", на бирже 2";
        ASSERT_TRUE(r.waitText(want)) << r.dump();
        EXPECT_FALSE(r.acc.posChecked(s));
    }
}

TEST(LiveReads, FailedPositionCheckIsRememberedUntilOneSucceeds) {
    LiveRig r;
    const SymbolInfo s = liveSymbol();
    std::atomic<bool> fail{true};
    r.v.onOpenOrders = [&](const SymbolInfo&) -> std::vector<UOrder> {
        if (fail) throw LiveError("HTTP 502: bad gateway");
        return {};
    };
    r.v.onPosition = [&](const SymbolInfo&) -> VenuePos {
        if (fail) throw LiveError("HTTP 502: bad gateway");
        VenuePos p;
        p.qty = 1;
        return p;
    };
    r.acc.verifyPos(s);
    ASSERT_TRUE(r.waitText("Сверка позиции BNF BTC/USDT: не прочитано — HTTP 502: bad gateway")) << r.dump();
    EXPECT_TRUE(r.acc.posChecked(s));
    fail = false;
    r.acc.verifyPos(s);
    ASSERT_TRUE(r.waitText("Сверка позиции BNF BTC/USDT: по сокету —, на бирже 1")) << r.dump();
    EXPECT_FALSE(r.acc.posChecked(s));
}

// A quantity the socket model does not know is NaN: the check says it has none.
TEST(LiveReads, PositionCheckNeverPrintsANan) {
    LiveRig r;
    SocketSlot slot(0);
    slot.edit([](SocketView& x) {
        x.streamUp = x.ordersOk = x.positionsOk = true;
        x.positions["BTCUSDT"].qty = std::numeric_limits<double>::quiet_NaN();
        x.posKnown["BTCUSDT"] = 0;
    });
    const SymbolInfo s = liveSymbol();
    r.acc.verifyPos(s);
    ASSERT_TRUE(eventually([&] { return r.countContaining("Сверка позиции BNF BTC/USDT") > 0; })) << r.dump();
    r.drainReader();
    EXPECT_EQ(r.countContaining("nan"), 0) << r.dump();
    EXPECT_EQ(r.countContaining("по сокету —"), 1) << r.dump();
}

// Whatever the refresh makes of a position without a number, «Синхр.» never
// shows "nan" nor hands it to the deals check.
TEST(LiveReads, SyncNeverPrintsANan) {
    LiveRig r;
    const SymbolInfo s = liveSymbol();
    std::atomic<int> synced{0};
    r.acc.onSynced = [&](const SymbolInfo&, double) { ++synced; };
    r.v.onPosition = [](const SymbolInfo&) {
        VenuePos p;
        p.qty = std::numeric_limits<double>::quiet_NaN();
        return p;
    };
    r.acc.sync(s);
    ASSERT_TRUE(eventually([&] { return r.countContaining("Синхрониз") > 0; })) << r.dump();
    r.drainReader();
    for (const JournalEntry& e : r.entries())
        if (e.text.rfind("Синхронизировано", 0) == 0) {
            EXPECT_EQ(e.text.find("nan"), std::string::npos) << e.text;
        }
    EXPECT_EQ(synced, 0);
    r.acc.onSynced = nullptr;
}

TEST(LiveReads, ReadOrdersHandsOnCountAndTime) {
    struct Case {
        const char* name;
        std::int64_t readAtOffset;   // ordersReadAt − now; 0: none
        bool fails;
        int count;
        std::int64_t msOffset;       // expected time − now; nullopt-like below
        bool zeroTime;
    };
    const Case cases[] = {
        {"fresh read", 0, false, 3, 0, false},
        {"cached list of the connector", -500, false, 3, -500, false},
        {"a cached time after the read counts as now", 5, false, 3, 0, false},
        {"read fails", 0, true, -1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveRig r;
        const SymbolInfo s = liveSymbol();
        {
            std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
            r.acc.ordersByKey[s.key()] = {order("old", true, 90)};
        }
        const std::int64_t t = r.now;
        r.v.onOpenOrders = [&c](const SymbolInfo&) -> std::vector<UOrder> {
            if (c.fails) throw LiveError("HTTP 500: internal error");
            return {order("1", true, 99), order("2", true, 98), order("3", false, 101)};
        };
        r.v.onOrdersReadAt = [&c, t](const SymbolInfo&) { return c.readAtOffset ? t + c.readAtOffset : 0; };
        auto got = std::make_shared<std::pair<std::atomic<int>, std::atomic<std::int64_t>>>();
        got->first = -2;
        r.acc.readOrders(s, [got](int count, std::int64_t ms) {
            got->second = ms;
            got->first = count;
        });
        ASSERT_TRUE(eventually([&] { return got->first != -2; }));
        EXPECT_EQ(got->first, c.count);
        EXPECT_EQ(got->second, c.zeroTime ? 0 : t + c.msOffset);
        // The count read leaves the caches alone.
        EXPECT_EQ(r.acc.orders(s).size(), 1u);
        EXPECT_EQ(r.acc.orderCount(s), -1);
    }
}

TEST(LiveReads, RecheckReadsOrdersOnlyAndSurvivesAFailure) {
    LiveRig r;
    const SymbolInfo s = liveSymbol();
    std::atomic<int> calls{0};
    r.v.onOpenOrders = [&](const SymbolInfo&) -> std::vector<UOrder> {
        if (++calls == 1) throw LiveError("HTTP 500: internal error");
        return {};
    };
    r.acc.recheckOrders(s);
    r.drainReader();
    EXPECT_FALSE(r.acc.ordersRead(s));   // a failed read tells nothing
    r.acc.recheckOrders(s);
    r.drainReader();
    EXPECT_EQ(r.v.count("openOrders"), 2);
    EXPECT_EQ(r.v.count("position"), 0);
    EXPECT_EQ(r.acc.orderCount(s), 0);
    EXPECT_TRUE(r.acc.ordersRead(s));    // none rest: that is known now
}

}  // namespace
