#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "accounts/live_acc.h"
#include "live_orders_rig.h"
#include "net/clock.h"

namespace live_stops_tests {

using O = OrdersRig;

std::vector<KeptOrder> keptStops(O& r) {
    std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
    return r.acc.keptStops;
}
std::vector<KeptOrder> keptTakes(O& r) {
    std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
    return r.acc.keptTakes;
}
void setCfg(O& r, StopCfg c) {
    std::lock_guard<std::mutex> lock(r.acc.stopCfgMu);
    r.acc.stopCfgByKey[r.sym.key()] = c;
}
void setSl(O& r, double price) {
    std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
    r.acc.slPriceByKey[r.sym.key()] = price;
    r.acc.slSentAt[r.sym.key()] = r.now;
}

TEST(LiveKept, SellStopFiresAtItsPriceNotAboveItAndStopsFireInTheirOrder) {
    O r("BNF");
    r.keepStop("local1", false, 100, 1);
    r.keepStop("local2", false, 100.5, 2);
    r.acc.onPrice(r.sym, 100.51);
    r.acc.onPrice(r.sym, 100.01);
    EXPECT_EQ(keptStops(r).size(), 1u);   // 100.5 fired at 100.01
    r.acc.onPrice(r.sym, 100);
    EXPECT_TRUE(keptStops(r).empty());
    r.drain();
    const std::vector<std::string> calls = r.v.calls();
    std::vector<std::string> markets;
    for (const std::string& c : calls)
        if (c.rfind("market", 0) == 0) markets.push_back(c);
    EXPECT_EQ(markets, (std::vector<std::string>{"market SELL 2", "market SELL 1"}));
    EXPECT_EQ(r.countText("Стоп сработал @ 100 BNF BTC/USDT"), 1);
    EXPECT_EQ(r.countText("Стоп сработал @ 100.5 BNF BTC/USDT"), 1);
}

TEST(LiveKept, WholeStopLossOnFuturesIsAReduceOnlyMarketForTheCachedSizeAfterTheCoinsOrdersGo) {
    O r("BNF");
    r.seed({O::order("x", true, 90)}, 2);
    r.keepStop("local1", false, 100, 1, true);
    setSl(r, 100);
    r.acc.onPrice(r.sym, 99.9);
    EXPECT_EQ(r.countText("SL сработал @ 100: позиция BNF BTC/USDT закрывается, заявки по монете снимаются"), 1);
    EXPECT_TRUE(r.listed().empty());   // the coin's orders went at once
    r.drain();
    EXPECT_EQ(r.v.count("cancel x"), 1);
    EXPECT_EQ(r.v.count("cancelAll"), 0);
    EXPECT_EQ(r.v.count("market SELL 2 reduce"), 1);
    std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
    EXPECT_FALSE(r.acc.slPriceByKey.count(r.sym.key()));
}

// The exchange handles every cancel 30 ms after it arrives, the closing
// order at once. A cancel-all handled after the closing order took that too
// and left the position open with no stop; on spot a close sent beside the
// cancel of a resting sell found its coins still held.
TEST(LiveKept, FiredStopLossIsNotUndoneByTheCancelOfTheCoinsOrders) {
    struct Case {
        const char* code;
        StopCfg cfg;
    };
    const Case cases[] = {
        {"BNF", {false, false, 0.5, -1}},   // fires as a limit that rests until the market reaches it
        {"BNS", {false, false, 0, -1}},     // fires as a market sell of coins a resting sell holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        O r(c.code);
        r.acc.stopKeep = true;
        setCfg(r, c.cfg);
        auto late = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
        auto drop = [&r](auto gone) {
            std::lock_guard<std::mutex> lock(r.ex->mu);   // cancels arrive side by side
            std::erase_if(r.ex->book, gone);
        };
        r.v.onCancel = [&](const SymbolInfo&, const UOrder& o) {
            late();
            drop([&](const UOrder& x) { return x.id == o.id; });
        };
        r.v.onCancelAll = [&](const SymbolInfo&) {
            late();
            drop([](const UOrder&) { return true; });
        };
        r.v.onLimit = [&r](const SymbolInfo&, bool buy, double price, double qty, bool) {
            std::lock_guard<std::mutex> lock(r.ex->mu);
            r.ex->book.push_back(O::order("close1", buy, price, qty));
            return std::string("close1");
        };
        r.v.onMarket = [&r](const SymbolInfo&, bool, double, bool, double) {
            for (const UOrder& o : r.onBook())
                if (!o.buy) throw LiveError("insufficient balance");
            r.setQty(0);
        };
        r.seed({O::order("entry1", true, 90), O::order("take1", false, 110, 2)}, 2);
        r.keepStop("local1", false, 100, 2, true);
        setSl(r, 100);
        r.acc.onPrice(r.sym, 99.9);
        r.drain();
        // The market trades down through whatever closing limit rests.
        for (const UOrder& o : r.onBook())
            if (o.id == "close1") r.setQty(0);
        EXPECT_EQ(r.ex->qty.load(), 0) << r.dump();
        EXPECT_EQ(r.v.count("cancelAll"), 0);
        EXPECT_EQ(r.v.count("cancel entry1"), 1);
        EXPECT_EQ(r.v.count("cancel take1"), 1);
        EXPECT_EQ(r.countContaining("ОШИБКА"), 0) << r.dump();
    }
}

TEST(LiveKept, StopWithSlippageIsALimitOnTheGridAndItsRestGoesAfterwards) {
    struct Case {
        bool buy;
        double tick, slip;
        const char* limit;
    };
    for (const Case c : {Case{false, 0.01, 0.5, "limit SELL 1 @ 99.5"}, Case{true, 0.5, 1.95, "limit BUY 1 @ 101.5"}}) {
        SCOPED_TRACE(c.limit);
        O r("BNF", c.tick);
        setCfg(r, StopCfg{false, false, -1, c.slip});
        r.keepStop("local1", c.buy, 100, 1);
        r.acc.onPrice(r.sym, c.buy ? 100 : 99);
        r.drain();
        EXPECT_EQ(r.v.count(c.limit), 1);
        if (c.buy) continue;
        // 1500 ms later the unfilled sell limits within 0.006 of 99.50 go.
        r.setBook({O::order("a", false, 99.5), O::order("b", false, 99.505), O::order("c", false, 99.51),
                   O::order("d", true, 99.5), O::order("e", false, 99.5, 1, true)});
        r.advance(1499);
        r.settleTimers();
        EXPECT_EQ(r.v.count("cancel"), 0);
        r.advance(1);
        r.settleTimers();
        EXPECT_EQ(r.v.count("cancel a"), 1);
        EXPECT_EQ(r.v.count("cancel b"), 1);
        EXPECT_EQ(r.v.count("cancel"), 2);
        EXPECT_EQ(r.countContaining("исполнено"), 0);   // the removed rest is no fill
    }
}

TEST(LiveKept, KeptRestStaysWithStopKeep) {
    O r("BNF");
    r.acc.stopKeep = true;
    setCfg(r, StopCfg{false, false, -1, 0.5});
    r.keepStop("local1", false, 100, 1);
    r.acc.onPrice(r.sym, 100);
    r.setBook({O::order("a", false, 99.5)});
    r.advance(1500);
    r.settleTimers();
    EXPECT_EQ(r.v.count("cancel"), 0);
}

TEST(LiveKept, SpotStopsAreNeverReduceOnly) {
    O r("BNS");
    r.seed({}, 3);
    r.keepStop("local1", false, 100, 1);
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        r.acc.keptStops[0].order.reduce = true;
    }
    r.keepStop("local2", false, 99, 1, true);
    r.acc.onPrice(r.sym, 98);
    r.drain();
    EXPECT_EQ(r.v.count("market SELL 1"), 1);
    EXPECT_EQ(r.v.count("market SELL 3"), 1);
    EXPECT_EQ(r.v.count("market SELL 1 reduce") + r.v.count("market SELL 3 reduce"), 0);
}

// The stop-loss fired as a limit and the price gapped past it: once the
// unfilled rest is removed the position stands without any stop, which the
// user must read as an error.
TEST(LiveKept, StopLossLimitThatDidNotFillSaysThePositionIsStillOpen) {
    for (double rest : {2.0, 0.0}) {
        SCOPED_TRACE(rest);
        O r("BNF");
        setCfg(r, StopCfg{false, false, 0.5, -1});
        r.seed({}, 2);
        r.keepStop("local1", false, 100, 2, true);
        setSl(r, 100);
        r.acc.onPrice(r.sym, 97);
        r.drain();
        EXPECT_EQ(r.v.count("limit SELL 2 @ 99.5 reduce"), 1);
        r.setBook({O::order("a", false, 99.5, 2)});
        r.setQty(rest);
        r.advance(1500);
        r.settleTimers();
        EXPECT_EQ(r.v.count("cancel a"), 1);
        const std::string warning =
            "⚠ SL BNF BTC/USDT сработал @ 100, но позиция не закрыта: остаток 2 — лимит не исполнился, стопа больше нет";
        EXPECT_EQ(r.countText(warning), rest > 0 ? 1 : 0) << r.dump();
        if (rest > 0) {
            EXPECT_EQ(r.find(warning)->error, 1);
        }
    }
}

TEST(LiveKept, TakeJobClosesByTheTakeOrPutsTheStopBackOrGoesToMarket) {
    enum Kind { Fills, Rests, Passed };
    for (Kind k : {Fills, Rests, Passed}) {
        SCOPED_TRACE(k);
        O r("BNS");
        r.seed({O::order("s1", false, 95, 1, true)}, 1);
        r.v.onStop = [](const SymbolInfo&, bool, double, double, bool) { return true; };
        r.v.onLimit = [&r, k](const SymbolInfo&, bool, double price, double, bool) {
            if (k == Fills)
                r.setQty(0);
            else
                r.setBook({O::order("t1", false, price)});
            return std::string("t1");
        };
        r.keepTake("take1", false, 110, 1);
        r.keepTake("take2", false, 109, 1);
        Gate hold;
        r.holdMain(hold);
        r.acc.onPrice(r.sym, 110);
        EXPECT_EQ(keptTakes(r).size(), 1u);   // one take per trade
        EXPECT_EQ(r.countText("Тейк @ 110 BNS BTC/USDT: стоп снимается с биржи, ставится заявка на закрытие"), 1);
        if (k == Passed) {
            {
                std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
                r.acc.keptTakes.clear();
            }
            r.acc.onPrice(r.sym, 94);   // the trade that races the take job
        }
        hold.open();
        r.drain();
        EXPECT_EQ(r.v.count("cancel s1"), 1);
        switch (k) {
        case Fills:
            EXPECT_EQ(r.v.count("limit SELL 1 @ 110"), 1);
            EXPECT_EQ(r.countText("BNS BTC/USDT: тейк исполнен"), 1);
            EXPECT_EQ(r.v.count("stop"), 0);
            break;
        case Rests:
            EXPECT_EQ(r.v.count("cancel t1"), 1);
            EXPECT_EQ(r.v.count("stop SELL 1 @ 95"), 1);
            EXPECT_EQ(r.countText("BNS BTC/USDT: тейк не исполнился — стоп возвращён на биржу, тейк снова у программы"),
                      1);
            EXPECT_EQ(keptTakes(r).size(), 2u);
            break;
        case Passed:
            EXPECT_EQ(r.v.count("limit"), 0);
            EXPECT_EQ(r.v.count("market SELL 1"), 1);
            EXPECT_EQ(r.find("цена ушла за стоп во время перестановки — вся позиция по рынку")->error, 1);
            break;
        }
        EXPECT_EQ(r.countContaining("исполнено SELL"), 0);   // the program's own cancels are no fills
    }
}

// The take job has cancelled the exchange stop when its limit fails: the
// stop goes back for the position's size (kept by the program when the
// exchange takes none), the take goes back to the program unless its limit
// rests on the exchange, and the error entry says which.
TEST(LiveKept, FailedTakeLimitPutsTheStopAndTheTakeBack) {
    struct Case {
        const char* name;
        const char* limitError;   // a refusal, or an answer whose outcome is unknown
        bool stopTaken, limitRests;
        const char* tail;
        std::size_t takes, localStops;
    };
    const Case cases[] = {
        {"refused", "insufficient balance", true, false, "; стоп возвращён на биржу; тейк снова у программы", 2, 0},
        {"stop refused too", "insufficient balance", false, false,
         "; стоп у программы — биржа его не приняла, следит программа (пока она открыта); тейк снова у программы", 2, 1},
        {"answer lost, resting", "HTTP 503: busy", true, true, "; стоп возвращён на биржу; тейк стоит лимиткой на бирже",
         1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        O r("BNS");
        r.seed({O::order("s1", false, 95, 1, true)}, 0.8);
        r.v.onCancel = [&r](const SymbolInfo&, const UOrder&) { r.setBook({}); };
        r.v.onStop = [&c](const SymbolInfo&, bool, double, double, bool) -> bool {
            if (!c.stopTaken) throw LiveError("stop rejected");
            return true;
        };
        r.v.onLimit = [&r, &c](const SymbolInfo&, bool buy, double price, double qty, bool) -> std::string {
            if (c.limitRests) r.setBook({O::order("t1", buy, price, qty)});
            throw LiveError(c.limitError);
        };
        r.keepTake("take1", false, 110, 1);
        r.keepTake("take2", false, 109, 1);
        r.acc.onPrice(r.sym, 110);
        r.drain();
        EXPECT_EQ(r.v.count("cancel s1"), 1);
        EXPECT_EQ(r.v.count("limit SELL 0.8 @ 110"), 1);
        EXPECT_EQ(r.v.count("stop SELL 0.8 @ 95"), 1);   // for the position, not the stop's old 1
        const std::string text = std::string("ОШИБКА BNS BTC/USDT: тейк — ") + c.limitError + c.tail;
        ASSERT_EQ(r.countText(text), 1) << r.dump();
        EXPECT_EQ(r.find(text)->error, 1);
        EXPECT_EQ(keptTakes(r).size(), c.takes);
        if (c.takes == 2) {
            // The take back does not fire again at once: the refusal may stay.
            r.acc.onPrice(r.sym, 110);
            EXPECT_EQ(r.countContaining("Тейк @ 110"), 1);
            r.advance(10000);
            r.acc.onPrice(r.sym, 110);
            EXPECT_EQ(r.countContaining("Тейк @ 110"), 2);
            r.drain();
        }
        const std::vector<KeptOrder> local = keptStops(r);
        ASSERT_EQ(local.size(), c.localStops);
        if (c.localStops) {
            EXPECT_TRUE(local[0].order.stop && local[0].order.local);
            EXPECT_EQ(local[0].order.price, 95);
            EXPECT_EQ(local[0].order.qty, 0.8);
        }
    }
}

TEST(LiveStop, ExchangeStopOrOneKeptByTheProgram) {
    struct Case {
        const char* name;
        StopCfg cfg;
        int answer;   // 1 taken, 0 not through the interface, -1 refused
        const char* text;
        bool kept;
    };
    const Case cases[] = {
        {"taken", {}, 1, "BNF BTC/USDT: стоп SELL 1 @ 95 — 0 мс", false},
        {"no interface", {}, 0,
         "BNF BTC/USDT: стоп SELL 1 @ 95 — биржа не принимает стоп через API, следит программа (пока она открыта)", true},
        {"slippage", {false, false, -1, 1.95}, 1,
         "BNF BTC/USDT: стоп SELL 1 @ 95 — биржа не принимает стоп через API, следит программа (пока она открыта)", true},
        {"refused", {}, -1, "ОШИБКА BNF BTC/USDT: стоп SELL 1 @ 95 — rejected", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        O r("BNF");
        setCfg(r, c.cfg);
        r.v.onStop = [&c](const SymbolInfo&, bool, double, double, bool) {
            if (c.answer < 0) throw LiveError("rejected");
            return c.answer == 1;
        };
        int kinds = 0;
        r.acc.onSend = [&](const SymbolInfo&, bool, double, int kind) { kinds += kind; };
        r.acc.stop(r.sym, false, 95, 1, 100, Reduce::Yes);
        r.drain();
        EXPECT_EQ(kinds, 2);
        EXPECT_EQ(r.countText(c.text), 1) << r.dump();
        const std::vector<KeptOrder> kept = keptStops(r);
        ASSERT_EQ(kept.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ(kept[0].order.id.rfind("local", 0), 0u);
            EXPECT_TRUE(kept[0].order.stop && kept[0].order.local && kept[0].order.reduce && !kept[0].order.whole);
        }
        EXPECT_EQ(r.v.count("stop"), c.cfg.pendSlip > 0 ? 0 : 1);
    }
}

// A stop whose answer leaves its outcome unknown is looked for among the
// exchange's orders: found, it is the stop; missing, the error says so and
// nothing is sent again or kept by the program (the exchange may list it late).
TEST(LiveStop, UnclearAnswerIsReadBackNeverSentAgain) {
    for (const bool rests : {true, false}) {
        SCOPED_TRACE(rests);
        O r("BNF");
        r.v.onStop = [&r, rests](const SymbolInfo&, bool buy, double trigger, double qty, bool) -> bool {
            // The exchange rounds the trigger to its own grid.
            if (rests) r.setBook({O::order("st", buy, trigger + 0.004, qty, true)});
            throw OutcomeUnknown("HTTP 408: Timeout waiting for response from backend server.");
        };
        r.acc.stop(r.sym, false, 95, 1, 100, Reduce::Yes);
        r.drain();
        const char* text = rests ? "BNF BTC/USDT: стоп SELL 1 @ 95 — ответ биржи неясен (HTTP 408: Timeout waiting "
                                   "for response from backend server.), стоп стоит на бирже"
                                 : "ОШИБКА BNF BTC/USDT: стоп SELL 1 @ 95 — HTTP 408: Timeout waiting for response "
                                   "from backend server.; среди заявок биржи его нет — проверьте заявки";
        ASSERT_EQ(r.countText(text), 1) << r.dump();
        EXPECT_EQ(r.find(text)->error, rests ? 0 : 1);
        EXPECT_EQ(r.v.count("stop"), 1);
        EXPECT_TRUE(keptStops(r).empty());
    }
}

// A read back whose stop list failed cannot tell that the stop is missing.
TEST(LiveStop, UnclearAnswerReadBackWithoutTheStopListSaysSo) {
    O r("BNF");
    r.v.onStopsMissing = [](const SymbolInfo&) { return std::string("Binance -1001: Internal error"); };
    r.v.onStop = [](const SymbolInfo&, bool, double, double, bool) -> bool {
        throw OutcomeUnknown("HTTP 408: Timeout waiting for response from backend server.");
    };
    r.acc.stop(r.sym, false, 95, 1, 100, Reduce::Yes);
    r.drain();
    const char* text = "ОШИБКА BNF BTC/USDT: стоп SELL 1 @ 95 — HTTP 408: Timeout waiting for response from backend "
                       "server.; стоп-заявки не прочитаны (Binance -1001: Internal error)";
    ASSERT_EQ(r.countText(text), 1) << r.dump();
    EXPECT_EQ(r.v.count("stop"), 1);
    EXPECT_TRUE(keptStops(r).empty());
}

TEST(LiveStop, SpotStopTakesTheClosingOrdersIntoTheProgram) {
    O r("BNS");
    r.v.onStop = [](const SymbolInfo&, bool, double, double, bool) { return true; };
    r.seed({O::order("a", false, 110), O::order("b", false, 111, 2), O::order("c", true, 90)}, 3);
    r.acc.stop(r.sym, false, 95, 3, 100, Reduce::No);
    ASSERT_TRUE(r.waitFor("BNS BTC/USDT: заявки на закрытие — у программы, на бирже стоп (монет не хватит на обе)"));
    r.drain();
    EXPECT_EQ(r.v.count("cancel a"), 1);
    EXPECT_EQ(r.v.count("cancel b"), 1);
    EXPECT_EQ(r.v.count("cancel c"), 0);
    EXPECT_EQ(r.v.count("stop SELL 3 @ 95"), 1);
    EXPECT_GE(r.ex->slept.load(), 150);
    const std::vector<KeptOrder> takes = keptTakes(r);
    ASSERT_EQ(takes.size(), 2u);
    EXPECT_EQ(takes[0].order.id.rfind("take", 0), 0u);
    EXPECT_EQ(takes[1].order.price, 111);
    EXPECT_EQ(takes[1].order.qty, 2);
    EXPECT_EQ(r.countContaining("исполнено"), 0);
}

TEST(LiveStopLoss, ReplacesTheClosingStopsWithOneForThePosition) {
    struct Case {
        PositionStop answer;
        StopCfg cfg;
        const char* text;
        bool quiet;
    };
    const Case cases[] = {
        {{true, false}, {}, "SL @ 89 — на всю позицию BNF BTC/USDT (на бирже, 0 мс)", true},
        {{true, true}, {}, "SL @ 89 — на всю позицию BNF BTC/USDT (на бирже, вся позиция, 0 мс)", true},
        {{}, {false, false, 0.5, -1}, "SL @ 89 — на всю позицию BNF BTC/USDT (следит программа)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        O r("BNF");
        setCfg(r, c.cfg);
        r.v.onPositionStop = [&c](const SymbolInfo&, bool, double, double) { return c.answer; };
        r.seed({O::order("s1", false, 90, 1, true), O::order("s2", false, 91, 1, true),
                O::order("b1", true, 120, 1, true)},
               2);
        r.acc.positionSl(r.sym, 89, 100);
        r.drain();
        EXPECT_EQ(r.v.count("cancel s1"), 1);
        EXPECT_EQ(r.v.count("cancel s2"), 1);
        EXPECT_EQ(r.v.count("cancel b1"), 0);
        EXPECT_EQ(r.v.count("positionStop SELL 2 @ 89"), c.cfg.slSlip > 0 ? 0 : 1);
        ASSERT_EQ(r.countText(c.text), 1) << r.dump();
        EXPECT_EQ(r.find(c.text)->quiet, c.quiet ? 1 : 0);
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        EXPECT_EQ(r.acc.slWholeByKey[r.sym.key()], c.answer.wholePosition);
        EXPECT_EQ(r.acc.keptStops.size(), c.answer.placed ? 0u : 1u);
    }
    O r("BNF");
    r.seed({}, 0.0004);   // 0.4 steps
    r.acc.positionSl(r.sym, 89, 100);
    EXPECT_EQ(r.countText("SL: нет позиции"), 1);
}

TEST(LiveStopLoss, ThreeRefusalsThenTheAttemptsStop) {
    O r("BNF");
    r.v.onPositionStop = [](const SymbolInfo&, bool, double, double) -> PositionStop { throw LiveError("no margin"); };
    r.seed({}, 2);
    r.acc.positionSl(r.sym, 89, 100);
    ASSERT_TRUE(r.waitFor("ОШИБКА SL BNF BTC/USDT: no margin — повтор через 30 с (попытка 1 из 3)"));
    r.drain();
    r.advance(30000);
    r.acc.keepSl(r.sym, false);
    ASSERT_TRUE(r.waitFor("ОШИБКА SL BNF BTC/USDT: no margin — повтор через 30 с (попытка 2 из 3)"));
    r.drain();
    r.advance(30000);
    r.acc.keepSl(r.sym, false);
    ASSERT_TRUE(
        r.waitFor("⚠ SL НЕ СТОИТ на бирже BNF BTC/USDT: no margin. Попытки остановлены — поставьте SL заново"));
    r.drain();
    r.advance(30000);
    r.acc.keepSl(r.sym, false);
    r.settleTimers();
    EXPECT_EQ(r.v.count("positionStop"), 3);
    EXPECT_EQ(r.countContaining("SL поставлен, но его нет"), 0);
    EXPECT_EQ(r.find("попытка 1 из 3")->error, 1);
}

// The stop-loss after an unclear answer: the exchange's orders tell whether
// it stands; when it does not, the attempt counts as failed and the next one
// waits for the upkeep, which reads the orders first.
TEST(LiveStopLoss, UnclearAnswerIsReadBackNeverSentAgainOnAGuess) {
    for (const bool rests : {true, false}) {
        SCOPED_TRACE(rests);
        O r("BNF");
        r.v.onPositionStop = [&r, rests](const SymbolInfo&, bool buy, double trigger, double qty) -> PositionStop {
            if (rests) r.setBook({O::order("sl", buy, trigger, qty, true)});
            throw OutcomeUnknown("Bybit 10000: Server Timeout");
        };
        r.seed({}, 2);
        r.acc.positionSl(r.sym, 89, 100);
        r.drain();
        EXPECT_EQ(r.v.count("positionStop SELL 2 @ 89"), 1);
        if (rests) {
            const char* unclear = "SL BNF BTC/USDT: ответ биржи неясен (Bybit 10000: Server Timeout), стоп стоит на бирже";
            EXPECT_EQ(r.countText(unclear), 1) << r.dump();
            EXPECT_EQ(r.countText("SL @ 89 — на всю позицию BNF BTC/USDT (на бирже, 0 мс)"), 1) << r.dump();
        } else {
            EXPECT_EQ(r.countText("ОШИБКА SL BNF BTC/USDT: Bybit 10000: Server Timeout; среди заявок биржи стопа нет — "
                                  "повтор через 30 с (попытка 1 из 3)"),
                      1)
                << r.dump();
        }
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        EXPECT_TRUE(r.acc.keptStops.empty());
        EXPECT_EQ(r.acc.slTriesByKey.count(r.sym.key()), rests ? 0u : 1u);
    }
}

TEST(LiveStopLoss, GrownPositionIsRefittedTenSecondsAfterTheRequest) {
    O r("BNF");
    r.v.onPositionStop = [](const SymbolInfo&, bool, double, double) { return PositionStop{true, false}; };
    r.seed({O::order("s1", false, 90, 1, true)}, 3);   // the stop covers 1 of 3
    setSl(r, 90);
    r.advance(9999);
    r.acc.keepSl(r.sym, false);
    r.drain();
    EXPECT_EQ(r.v.count("positionStop"), 0);
    r.advance(1);
    r.acc.keepSl(r.sym, false);
    r.acc.keepSl(r.sym, false);   // a second upkeep while the refit waits adds nothing
    r.drain();
    EXPECT_EQ(r.v.count("cancel s1"), 1);
    EXPECT_EQ(r.v.count("positionStop SELL 3 @ 90"), 1);
    EXPECT_EQ(r.countContaining("SL @"), 0);
    std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
    EXPECT_TRUE(r.acc.slRefitKeys.empty());
}

// A flat read after the stop-loss, the stop fired or not: only the SL's own
// stops go; the entry order and the stop the SL is not made of stay.
TEST(LiveStopLoss, FlatPositionDropsTheStopLossAndOnlyItsOwnStops) {
    struct Case {
        bool stopGone, slListed;
    };
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, false}, Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << c.stopGone << c.slListed);
        O r("BNF");
        r.v.onCancelAll = [](const SymbolInfo&) {};
        std::vector<UOrder> list{O::order("x", true, 80), O::order("s2", false, 70, 1, true)};
        if (c.slListed) list.push_back(O::order("s1", false, 90, 1, true));
        r.seed(list, 0);
        setSl(r, 90);
        r.acc.keepSl(r.sym, c.stopGone);
        r.drain();
        EXPECT_EQ(r.v.count("cancelAll"), 0);
        EXPECT_EQ(r.v.count("cancel s1"), c.slListed ? 1 : 0);
        EXPECT_EQ(r.v.count("cancel x"), 0);
        EXPECT_EQ(r.v.count("cancel s2"), 0);
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        EXPECT_FALSE(r.acc.slPriceByKey.count(r.sym.key()));
    }
}

}  // namespace live_stops_tests
