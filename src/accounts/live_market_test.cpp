#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "accounts/live_acc.h"
#include "core/texts.h"
#include "live_reads_rig.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::thread::id readerThread(LiveRig& r) {
    auto id = std::make_shared<std::thread::id>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    r.acc.reader.post([id, done] {
        *id = std::this_thread::get_id();
        *done = true;
    });
    EXPECT_TRUE(eventually([done] { return done->load(); }));
    return *id;
}

// ---- market orders -----------------------------------------------------------

TEST(LiveMarket, OrderWithoutVolumeIsRefusedBeforeAnyJob) {
    const double bad[] = {0, -1, nan, inf};
    for (double qty : bad) {
        SCOPED_TRACE(numStr(qty));
        LiveRig r;
        const SymbolInfo s = liveSymbol();
        std::atomic<int> sends{0};
        r.acc.onSend = [&](const SymbolInfo&, bool, double, int) { ++sends; };
        r.acc.market(s, true, qty, 100, Reduce::No);
        const std::vector<JournalEntry> e = r.entries();
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].text, "ОШИБКА BNF BTC/USDT: BUY рынок — нет объёма (" + numStr(qty) + "); заявка не отправлена");
        EXPECT_TRUE(e[0].error);
        EXPECT_EQ(sends, 0);
        // A good order queued behind it is the only one the exchange sees.
        r.acc.market(s, false, 1, 100, Reduce::No);
        ASSERT_TRUE(eventually([&] { return r.v.count("market") == 1; }));
        EXPECT_EQ(r.v.count("market SELL 1"), 1);
        EXPECT_EQ(sends, 1);
        r.acc.onSend = nullptr;
    }
}

TEST(LiveMarket, OrderMarksItsSendWithoutPriceThenQueues) {
    LiveRig r;
    const SymbolInfo s = liveSymbol();
    std::mutex mu;
    std::vector<std::string> seen;
    double sentPrice = 0;
    int sentKind = -1;
    std::atomic<double> ref{0};
    r.acc.onSend = [&](const SymbolInfo& x, bool buy, double price, int kind) {
        std::lock_guard<std::mutex> lock(mu);
        seen.push_back(std::string("send ") + (buy ? "BUY " : "SELL ") + x.key());
        sentPrice = price;
        sentKind = kind;
    };
    r.v.onMarket = [&](const SymbolInfo&, bool, double, bool, double refPrice) {
        ref = refPrice;
        std::lock_guard<std::mutex> lock(mu);
        seen.push_back("exchange");
    };
    r.acc.market(s, false, 0.5, 101.5, Reduce::Yes);
    ASSERT_TRUE(eventually([&] { return r.v.count("market SELL 0.5 reduce") == 1; }));
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{"send SELL BNF:BTCUSDT", "exchange"}));
    EXPECT_TRUE(std::isnan(sentPrice));
    EXPECT_EQ(sentKind, 1);
    EXPECT_EQ(ref, 101.5);
    r.acc.onSend = nullptr;
}

TEST(LiveMarket, RefusedOrderIsJournalledUnderItsLabel) {
    LiveRig r;
    const SymbolInfo s = liveSymbol();
    r.v.onMarket = [](const SymbolInfo&, bool, double, bool, double) { throw LiveError("insufficient balance"); };
    r.acc.market(s, false, 0.5, 100, Reduce::No);
    EXPECT_TRUE(r.waitText("ОШИБКА BNF BTC/USDT: SELL рынок 0.5 BNF BTC/USDT — insufficient balance")) << r.dump();
}

// ---- leverage ----------------------------------------------------------------

TEST(LiveMarket, NewLeverageAnswersUntilAReadReplacesIt) {
    LiveRig r;
    const SymbolInfo s = liveSymbol();
    r.v.onSetLeverage = [](const SymbolInfo&, int) { throw LiveError("leverage not modified"); };
    std::atomic<int> lev{0};
    r.v.onLeverage = [&](const SymbolInfo&) { return lev.load(); };
    r.acc.setLeverage(s, 20);
    EXPECT_EQ(r.acc.leverage(s), 20);   // at once, before the exchange answers
    ASSERT_TRUE(r.waitText("ОШИБКА BNF BTC/USDT: Плечо BNF BTC/USDT: 20x — leverage not modified")) << r.dump();
    EXPECT_EQ(r.v.count("setLeverage 20"), 1);
    EXPECT_EQ(r.acc.leverage(s), 20);
    r.acc.fetchLeverage(s);   // the exchange gives none: the stored value stays
    r.drainReader();
    EXPECT_EQ(r.acc.leverage(s), 20);
    lev = 10;
    r.acc.fetchLeverage(s);
    r.drainReader();
    EXPECT_EQ(r.acc.leverage(s), 10);
}

TEST(LiveMarket, FailedLeverageReadsKeepTheValues) {
    LiveRig r;
    const SymbolInfo s = liveSymbol();
    r.v.onLeverage = [](const SymbolInfo&) -> int { throw LiveError("HTTP 500: internal error"); };
    r.v.onMaxLeverage = [](const SymbolInfo&) -> int { throw LiveError("HTTP 500: max"); };
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        r.acc.levByKey[s.key()] = 5;
        r.acc.maxLevByKey[s.key()] = 50;
    }
    r.acc.fetchLeverage(s);
    r.drainReader();
    EXPECT_EQ(r.countText("BNF BTC/USDT: плечо не прочитано — HTTP 500: internal error"), 1) << r.dump();
    EXPECT_EQ(r.countContaining("max"), 0) << r.dump();   // the maximum's failure is silent
    EXPECT_EQ(r.v.count("maxLeverage"), 1);               // and still asked after the first failed
    EXPECT_EQ(r.acc.leverage(s), 5);
    EXPECT_EQ(r.acc.maxLeverage(s), 50);
}

TEST(LiveMarket, LeverageReadWithoutConnectorSaysWhy) {
    LiveRig r;
    r.acc.venueMaker = [](const KeySpec&, KeyStore&) -> std::unique_ptr<Venue> { throw LiveError("нет ключей"); };
    const SymbolInfo s = liveSymbol();
    r.acc.fetchLeverage(s);
    r.drainReader();
    EXPECT_EQ(r.countText("BNF BTC/USDT: плечо не прочитано — нет ключей"), 1) << r.dump();
    EXPECT_EQ(r.acc.leverage(s), 0);
}

// ---- markets in use ------------------------------------------------------------

TEST(LiveMarket, SpotSymbolIsStoredWithoutLeverageRead) {
    LiveRig r;
    const SymbolInfo spot = liveSymbol(1);   // BNS
    r.acc.useMarkets({spot});
    r.drainReader();
    std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
    EXPECT_EQ(r.acc.symbols.count(spot.key()), 1u);
    EXPECT_EQ(r.v.count("leverage"), 0);
    EXPECT_EQ(r.v.count("maxLeverage"), 0);
}

TEST(LiveMarket, NewFuturesSymbolReadsLeverageOnceOnTheReader) {
    LiveRig r;
    const SymbolInfo s = liveSymbol();
    const std::thread::id reader = readerThread(r);
    std::mutex mu;
    std::vector<std::thread::id> on;
    r.v.onLeverage = [&](const SymbolInfo&) {
        std::lock_guard<std::mutex> lock(mu);
        on.push_back(std::this_thread::get_id());
        return 25;
    };
    r.v.onMaxLeverage = [&](const SymbolInfo&) {
        std::lock_guard<std::mutex> lock(mu);
        on.push_back(std::this_thread::get_id());
        return 125;
    };
    r.acc.useMarkets({s});
    r.acc.useMarkets({s});   // listed again: known, no new read
    r.drainReader();
    EXPECT_EQ(r.v.count("leverage"), 1);
    EXPECT_EQ(r.v.count("maxLeverage"), 1);
    EXPECT_EQ(r.acc.leverage(s), 25);
    EXPECT_EQ(r.acc.maxLeverage(s), 125);
    EXPECT_GE(r.changes, 2);
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(on, (std::vector<std::thread::id>{reader, reader}));
}

TEST(LiveMarket, KnownSymbolCopyFollowsTheCatalogue) {
    struct Case {
        const char* name;
        void (*edit)(SymbolInfo&);
        bool replaced;
    };
    const Case cases[] = {
        {"another tick", [](SymbolInfo& x) { x.tick = 0.1; }, true},
        {"another quantity step", [](SymbolInfo& x) { x.step = 0.01; }, true},
        {"another base coin", [](SymbolInfo& x) { x.base = "XBT"; }, true},
        {"only the last price moved", [](SymbolInfo& x) { x.lastPrice = 123; }, false},
        {"a copy without base coin", [](SymbolInfo& x) {
             x.base.clear();
             x.tick = 0.1;
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveRig r;
        const SymbolInfo s = liveSymbol();
        SymbolInfo listed = s;
        c.edit(listed);
        r.acc.useMarkets({s});
        r.acc.useMarkets({listed});
        r.drainReader();
        EXPECT_EQ(r.v.count("leverage"), 1);   // never a second read
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        const SymbolInfo& held = r.acc.symbols.at(s.key());
        const SymbolInfo& want = c.replaced ? listed : s;
        EXPECT_EQ(held.tick, want.tick);
        EXPECT_EQ(held.step, want.step);
        EXPECT_EQ(held.base, want.base);
        EXPECT_EQ(held.lastPrice, want.lastPrice);
    }
}

TEST(LiveMarket, SymbolsLeaveWhenUnlistedAndReadAgainOnReturn) {
    LiveRig r;
    const SymbolInfo a = liveSymbol(0, "BTCUSDT");
    const SymbolInfo b = liveSymbol(0, "ETHUSDT");
    const SymbolInfo c = liveSymbol(1, "BTCUSDT");
    r.acc.useMarkets({a, b, c});
    r.acc.useMarkets({b});
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        ASSERT_EQ(r.acc.symbols.size(), 1u);
        EXPECT_EQ(r.acc.symbols.begin()->first, b.key());
    }
    r.acc.useMarkets({});
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        EXPECT_TRUE(r.acc.symbols.empty());
    }
    r.acc.useMarkets({a});
    r.drainReader();
    EXPECT_EQ(r.v.count("leverage"), 3);   // a, b, then a again
}

// ---- deal break-even -----------------------------------------------------------

constexpr std::int64_t opened = 1'700'000'000'000;

StreamDeal fastFill(std::int64_t ms, bool buy, double price, double qty, double fee = 0, std::string coin = "USDT") {
    StreamDeal f;
    f.ms = ms;
    f.buy = buy;
    f.price = price;
    f.qty = qty;
    f.fee = fee;
    f.feeAsset = std::move(coin);
    return f;
}

// The symbol's cached position, its opening time and an old break-even.
void openPosition(LiveRig& r, const SymbolInfo& s, double qty, double oldBe = 95) {
    std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
    AccPos p;
    p.qty = qty;
    p.valid = true;
    p.breakEven = oldBe;
    r.acc.posByKey[s.key()] = p;
    r.acc.openedAt[s.key()] = opened;
}

double breakEven(LiveRig& r, const SymbolInfo& s) {
    std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
    return r.acc.posByKey.at(s.key()).breakEven;
}

TEST(LiveBreakeven, SocketFillsGiveTheDealsBreakEven) {
    const std::int64_t t = opened;
    struct Case {
        const char* name;
        double qty;
        std::vector<StreamDeal> fills;
        double want;   // NaN: the old value (95) stays
    };
    const Case cases[] = {
        {"bought 2 at 100, sold 1 at 110", 1, {fastFill(t + 1, true, 100, 2), fastFill(t + 2, false, 110, 1)}, 90},
        {"fee in quote money", 1, {fastFill(t + 1, true, 100, 1, 0.05)}, 100.05},
        {"fee in the base coin at the fill price", 1, {fastFill(t + 1, true, 100, 1, 0.001, "BTC")}, 100.1},
        {"fee in another coin counts nothing", 1, {fastFill(t + 1, true, 100, 1, 0.5, "BNB")}, 100},
        {"a flip counts the opening share only", -2,
         {fastFill(t + 1, true, 100, 1), fastFill(t + 2, false, 110, 3, 0.3)}, 109.9},
        {"fills before the opening are left out", 2,
         {fastFill(t - 1, true, 50, 1), fastFill(t + 1, true, 100, 1)}, nan},
        {"fewer fills than the position", 2, {fastFill(t + 1, true, 100, 1)}, nan},
        {"no fills of the symbol", 1, {}, nan},
        {"fills listed out of time order", 1, {fastFill(t + 2, false, 110, 1), fastFill(t + 1, true, 100, 2)}, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveRig r;
        SocketSlot slot(0);
        slot.edit([&](SocketView& x) {
            x.streamUp = x.ordersOk = true;
            x.dealsFrom = opened - 5000;
            if (!c.fills.empty()) x.deals["BTCUSDT"] = c.fills;
        });
        const SymbolInfo s = liveSymbol();
        openPosition(r, s, c.qty);
        r.acc.readBreakeven(s, c.qty, 0);
        // The socket path answers on the caller's thread.
        if (std::isnan(c.want)) {
            EXPECT_EQ(breakEven(r, s), 95);
        } else {
            EXPECT_NEAR(breakEven(r, s), c.want, 1e-9);
        }
        r.drainReader();
        EXPECT_EQ(r.v.count("fills"), 0);
        EXPECT_TRUE(r.entries().empty()) << r.dump();
    }
}

TEST(LiveBreakeven, ResultForAChangedPositionIsDropped) {
    LiveRig r;
    SocketSlot slot(0);
    slot.edit([](SocketView& x) {
        x.streamUp = x.ordersOk = true;
        x.dealsFrom = opened;
        x.deals["BTCUSDT"] = {fastFill(opened + 1, true, 100, 1)};
    });
    const SymbolInfo s = liveSymbol();
    openPosition(r, s, 2);   // the refresh already saw 2
    r.acc.readBreakeven(s, 1, 0);
    EXPECT_EQ(breakEven(r, s), 95);
}

TEST(LiveBreakeven, NothingIsReadWithoutOpeningTimeOrDuringTheRetryPause) {
    for (bool pause : {false, true}) {
        SCOPED_TRACE(pause ? "retry pause" : "no opening time");
        LiveRig r;
        const SymbolInfo s = liveSymbol();
        openPosition(r, s, 1);
        {
            std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
            if (pause) r.acc.dynRetryAt[s.key()] = r.now + 1;
            else r.acc.openedAt.clear();
        }
        r.acc.readBreakeven(s, 1, 0);
        r.drainReader();
        EXPECT_EQ(r.v.count("fills"), 0);
        EXPECT_TRUE(r.entries().empty()) << r.dump();
        EXPECT_EQ(breakEven(r, s), 95);
    }
}

// The socket model is skipped when it is off, down, or has not held the
// market's fills since the deal began; the exchange's list is read instead.
TEST(LiveBreakeven, RestReadWhenTheSocketCannotAnswer) {
    struct Case {
        const char* name;
        void (*edit)(SocketView&);
    };
    const Case cases[] = {
        {"stream down", [](SocketView& x) { x.streamUp = false; }},
        {"model disabled", [](SocketView& x) { x.disabled = true; }},
        {"fills unknown since when", [](SocketView& x) { x.dealsFrom = 0; }},
        {"fills held only after the opening", [](SocketView& x) { x.dealsFrom = opened + 1; }},
        {"a socket fill without quantity",
         [](SocketView& x) { x.deals["BTCUSDT"] = {fastFill(opened + 1, true, 100, nan)}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveRig r;
        SocketSlot slot(0);
        slot.edit([&](SocketView& x) {
            x.streamUp = x.ordersOk = true;
            x.dealsFrom = opened;
            x.deals["BTCUSDT"] = {fastFill(opened + 1, true, 50, 1)};
            c.edit(x);
        });
        const SymbolInfo s = liveSymbol();
        r.v.onFills = [](const SymbolInfo&, std::int64_t) {
            return std::vector<OwnFill>{{opened + 1, true, 100, 2, 0}, {opened + 2, false, 110, 1, 0}};
        };
        openPosition(r, s, 1);
        r.acc.readBreakeven(s, 1, 0);
        r.drainReader();
        EXPECT_EQ(r.v.count("fills " + std::to_string(opened)), 1);
        EXPECT_NEAR(breakEven(r, s), 90, 1e-9);
    }
}

TEST(LiveBreakeven, RestResultIsStoredEvenWhenUnknown) {
    LiveRig r;
    const SymbolInfo s = liveSymbol();
    const std::thread::id reader = readerThread(r);
    auto on = std::make_shared<std::thread::id>();
    r.v.onFills = [on](const SymbolInfo&, std::int64_t) {
        *on = std::this_thread::get_id();
        return std::vector<OwnFill>{{opened + 1, true, 100, 1, 0}};
    };
    openPosition(r, s, 2);
    r.acc.readBreakeven(s, 2, 0);
    r.drainReader();
    EXPECT_EQ(*on, reader);
    EXPECT_TRUE(std::isnan(breakEven(r, s)));
    EXPECT_TRUE(r.entries().empty()) << r.dump();
}

TEST(LiveBreakeven, NotFoundSuppressesReadsForHalfAnHour) {
    LiveRig r;
    const SymbolInfo s = liveSymbol();   // the scripted venue answers "HTTP 404: no fills"
    openPosition(r, s, 1);
    const std::string entry = "BNF BTC/USDT: сделки для Dyn не прочитаны — HTTP 404: no fills";
    r.acc.readBreakeven(s, 1, 0);
    r.acc.readBreakeven(s, 1, 0);   // queued before the answer: not sent
    r.drainReader();
    EXPECT_EQ(r.v.count("fills"), 1);
    EXPECT_EQ(r.countText(entry), 1) << r.dump();
    EXPECT_EQ(breakEven(r, s), 95);
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        EXPECT_EQ(r.acc.dynRetryAt[s.key()], r.now + 1800000);
    }
    r.now += 1799999;
    r.acc.readBreakeven(s, 1, 0);
    r.drainReader();
    EXPECT_EQ(r.v.count("fills"), 1);
    r.now += 1;
    r.acc.readBreakeven(s, 1, 0);
    r.drainReader();
    EXPECT_EQ(r.v.count("fills"), 2);
    EXPECT_EQ(r.countText(entry), 2);
}

TEST(LiveBreakeven, FailedRestReadKeepsTheOldValue) {
    struct Case {
        const char* name;
        std::vector<OwnFill> fills;   // empty: the read throws
        const char* entry;
    };
    const Case cases[] = {
        {"exchange error", {}, "BNF BTC/USDT: сделки для Dyn не прочитаны — HTTP 500: internal error"},
        {"a fill without quantity",
         {{opened + 1, true, 100, nan, 0}},
         "BNF BTC/USDT: сделки для Dyn не прочитаны — в ответе биржи сделка без цены, объёма или комиссии"},
        {"a fill with a negative price",
         {{opened + 1, true, -100, 1, 0}},
         "BNF BTC/USDT: сделки для Dyn не прочитаны — в ответе биржи сделка без цены, объёма или комиссии"},
        {"a fill with an endless fee",
         {{opened + 1, true, 100, 1, inf}},
         "BNF BTC/USDT: сделки для Dyn не прочитаны — в ответе биржи сделка без цены, объёма или комиссии"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveRig r;
        const SymbolInfo s = liveSymbol();
        r.v.onFills = [&c](const SymbolInfo&, std::int64_t) -> std::vector<OwnFill> {
            if (c.fills.empty()) throw LiveError("HTTP 500: internal error");
            return c.fills;
        };
        openPosition(r, s, 1);
        r.acc.readBreakeven(s, 1, 0);
        r.drainReader();
        EXPECT_EQ(r.countText(c.entry), 1) << r.dump();
        EXPECT_EQ(breakEven(r, s), 95);
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        EXPECT_EQ(r.acc.dynRetryAt.count(s.key()), 0u);   // asked again at the next refresh
    }
}

}  // namespace
