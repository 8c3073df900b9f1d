#include "marketdata/trade_streams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/symbols.h"
#include "marketdata/book_snapshot.h"
#include "marketdata/feed_clock.h"
#include "marketdata/proto_log.h"
#include "marketdata/pub_trades.h"
#include "net/clock.h"
#include "proto_rig.h"
#include "ws_script.h"

namespace {

constexpr int64_t t0 = 1700000000000;   // the exchange's time in these tests

Exch mk(const char* code) {
    Exch e = -1;
    EXPECT_TRUE(parseMarket(code, e)) << code;
    return e;
}

struct Got {
    std::string symbol;
    int64_t nowMs;
    double price, qty, quoteUsd;
    int side;
};

struct Sink final : TradeSink {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Got> trades, prices;
    int tickerCalls = 0;
    std::size_t tickerRows = 0;

    void addTrade(const SymbolInfo& row, int64_t now, double price, double qty, double rate, int side) override {
        std::lock_guard lock(mu);
        trades.push_back({row.symbol, now, price, qty, rate, side});
        cv.notify_all();
    }
    void addPrice(const SymbolInfo& row, int64_t now, double last, double rate) override {
        std::lock_guard lock(mu);
        prices.push_back({row.symbol, now, last, 0, rate, 0});
        cv.notify_all();
    }
    void addTickers(Exch, int64_t, const Tickers24& t, const std::vector<SymbolInfo>& rows) override {
        std::lock_guard lock(mu);
        ++tickerCalls;
        tickerRows = rows.size();
        cv.notify_all();
    }
    template <class P>
    bool waitFor(P pred) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::milliseconds(eventWaitMs), [&] { return pred(*this); });
    }
};

bool eventually(const std::function<bool()>& pred) { return waitUntil(pred); }

// Scripted sockets, a feed clock whose sleeps pass at once (so the 3 s
// reconnect and the 60 s ticker period run without waiting), the local clock
// `localAheadMs` ahead of the exchange's, and the market's catalogue rows.
class TradeStreams : public ::testing::Test {
protected:
    ScriptedLinks links;
    std::atomic<int64_t> tick{1};
    std::mutex linesMu;
    std::vector<std::string> lines;
    std::vector<Exch> filled;

    void SetUp() override {
        setFeedClock({[this] { return tick.load(); },
                      [this](int64_t ms) {
                          tick += ms;
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      },
                      {}});
        feedLogHook = [this](const std::string& l) {
            std::lock_guard lock(linesMu);
            lines.push_back(l);
        };
        clock(0);
    }
    void TearDown() override {
        setFeedClock({});
        feedLogHook = nullptr;
        systemMsHook = nullptr;
        clockOffsetMs = 0;
        for (Exch m : filled) replaceMarketRows(m, {});
    }
    void clock(int64_t localAheadMs) {
        systemMsHook = [localAheadMs] { return t0 + localAheadMs; };
        clockOffsetMs = -localAheadMs;
    }
    void rows(Exch m, std::vector<SymbolInfo> r) {
        for (SymbolInfo& s : r) s.market = m;
        replaceMarketRows(m, std::move(r));
        filled.push_back(m);
    }
    bool logged(const std::string& part) {
        std::lock_guard lock(linesMu);
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    static SymbolInfo row(const std::string& symbol, const std::string& base, const std::string& quote,
                          double mult = 1, double last = 0) {
        SymbolInfo s;
        s.symbol = symbol;
        s.base = base;
        s.quote = quote;
        s.multiplier = mult;
        s.lastPrice = last;
        return s;
    }
    // Stops the scan and waits until its threads have ended.
    static void finish(std::unique_ptr<MarketScan>& scan) {
        MarketScan* raw = scan.get();
        raw->want(false);
        EXPECT_TRUE(eventually([&] { return !raw->running(); }));
        scan.reset();
    }
};

std::string okxTrade(const char* inst, const char* sz, const char* side, int64_t ts) {
    return std::string(R"({"arg":{"channel":"trades","instId":")") + inst + R"("},"data":[{"instId":")" + inst +
           R"(","tradeId":"1","px":"42000.5","sz":")" + sz + R"(","side":")" + side + R"(","ts":")" +
           std::to_string(ts) + R"("}]})";
}

TEST_F(TradeStreams, AgeIsMeasuredOnTheExchangeClockWhenThePcClockRunsFast) {
    clock(60000);   // the PC's clock is a minute fast
    const Exch okf = mk("OKF");
    rows(okf, {row("BTC-USDT-SWAP", "BTC", "USDT", 0.01)});
    auto sink = std::make_shared<Sink>();
    auto scan = std::make_unique<MarketScan>(okf, sink);
    scan->want(true);
    ASSERT_TRUE(scan->start());
    EXPECT_FALSE(scan->start()) << "one set of threads per market";
    ASSERT_TRUE(links.s->waitFor([](Script& s) { return !s.sent.empty(); }));
    EXPECT_EQ(links.s->sent[0], R"({"op":"subscribe","args":[{"channel":"trades","instId":"BTC-USDT-SWAP"}]})");

    links.s->push(WsRead::Message, okxTrade("BTC-USDT-SWAP", "5", "sell", t0 - 10001));   // too old
    links.s->push(WsRead::Message, okxTrade("ETH-USDT-SWAP", "1", "buy", t0));           // not in the list
    links.s->push(WsRead::Message, okxTrade("BTC-USDT-SWAP", "3", "buy", t0 - 10000));   // just in time
    ASSERT_TRUE(sink->waitFor([](Sink& k) { return !k.trades.empty(); }));
    finish(scan);
    ASSERT_EQ(sink->trades.size(), 1u);
    const Got& g = sink->trades[0];
    EXPECT_EQ(g.symbol, "BTC-USDT-SWAP");
    EXPECT_DOUBLE_EQ(g.qty, 0.03) << "contracts times the multiplier";
    EXPECT_EQ(g.side, 1);
    EXPECT_EQ(g.nowMs, t0 + 60000) << "the screener's times are local";
    EXPECT_DOUBLE_EQ(g.quoteUsd, 1);
}

TEST_F(TradeStreams, SpotQuantitiesStayAsSentAndQuotesConvertToDollars) {
    const Exch oks = mk("OKS");
    rows(oks, {row("BTC-USDT", "BTC", "USDT", 0.01, 50000), row("ETH-BTC", "ETH", "BTC")});
    auto sink = std::make_shared<Sink>();
    auto scan = std::make_unique<MarketScan>(oks, sink);
    scan->want(true);
    ASSERT_TRUE(scan->start());
    links.s->push(WsRead::Message, okxTrade("ETH-BTC", "3", "sell", t0));
    ASSERT_TRUE(sink->waitFor([](Sink& k) { return !k.trades.empty(); }));
    finish(scan);
    EXPECT_DOUBLE_EQ(sink->trades[0].qty, 3);
    EXPECT_EQ(sink->trades[0].side, 2);
    EXPECT_DOUBLE_EQ(sink->trades[0].quoteUsd, 50000);
}

TEST_F(TradeStreams, BingxPingsAreAnsweredPlainAndGzipped) {
    const Exch bxs = mk("BXS");
    rows(bxs, {row("BTC-USDT", "BTC", "USDT")});
    auto sink = std::make_shared<Sink>();
    auto scan = std::make_unique<MarketScan>(bxs, sink);
    scan->want(true);
    ASSERT_TRUE(scan->start());
    links.s->push(WsRead::Message, "Ping");
    links.s->push(WsRead::Message, prototest::gzipOf("Ping"));
    EXPECT_TRUE(links.s->waitFor([](Script& s) { return std::count(s.sent.begin(), s.sent.end(), "Pong") == 2; }));
    finish(scan);
    EXPECT_TRUE(sink->trades.empty());
    EXPECT_FALSE(logged(pubWhyNotGzip)) << "a ping is no bad frame";
}

TEST_F(TradeStreams, BadFramesGetALineAndTheStreamGoesOn) {
    const Exch bys = mk("BYS");
    rows(bys, {row("BTCUSDT", "BTC", "USDT")});
    auto sink = std::make_shared<Sink>();
    auto scan = std::make_unique<MarketScan>(bys, sink);
    scan->want(true);
    ASSERT_TRUE(scan->start());
    links.s->push(WsRead::Message, R"({"topic":"publicTrade.BTCUSDT","data":[{"T":1,)");
    links.s->push(WsRead::Message,
                  R"({"topic":"publicTrade.BTCUSDT","data":[{"T":0,"s":"BTCUSDT","S":"Buy","v":"1","p":"nan"}]})");
    links.s->push(WsRead::Message,
                  R"({"topic":"publicTrade.BTCUSDT","data":[{"T":0,"s":"BTCUSDT","S":"Sell","v":"2","p":"7"}]})");
    ASSERT_TRUE(sink->waitFor([](Sink& k) { return !k.trades.empty(); }));
    finish(scan);
    ASSERT_EQ(sink->trades.size(), 1u);
    EXPECT_DOUBLE_EQ(sink->trades[0].price, 7);
    EXPECT_TRUE(logged(std::string("BYS (поток сделок): ") + pubWhyNotJson));
    EXPECT_TRUE(logged(protoWhyTrade));
}

TEST_F(TradeStreams, ADroppedConnectionComesBackWithItsSubscription) {
    const Exch gts = mk("GTS");
    rows(gts, {row("BTC_USDT", "BTC", "USDT")});
    auto sink = std::make_shared<Sink>();
    auto scan = std::make_unique<MarketScan>(gts, sink);
    scan->want(true);
    ASSERT_TRUE(scan->start());
    ASSERT_TRUE(links.s->waitFor([](Script& s) { return s.sent.size() >= 1; }));
    const int64_t before = tick.load();
    links.s->push(WsRead::Close, "");
    ASSERT_TRUE(links.s->waitFor([](Script& s) { return s.opens == 2 && s.sent.size() >= 2; }));
    EXPECT_GE(tick.load() - before, tradeReconnectMs);
    EXPECT_EQ(links.s->sent[1], links.s->sent[0]);
    // Let go without a stop: the threads end by themselves and close the socket.
    scan.reset();
    EXPECT_TRUE(links.s->waitFor([](Script& s) { return s.isShut; }));
    EXPECT_TRUE(eventually([&] { return sink.use_count() == 1; })) << "the threads let go of the store";
}

TEST_F(TradeStreams, KrakenTradesHaveNoAgeAndFindTheirPair) {
    const Exch krs = mk("KRS");
    rows(krs, {row("XBTUSD", "BTC", "USD")});
    auto sink = std::make_shared<Sink>();
    auto scan = std::make_unique<MarketScan>(krs, sink);
    scan->want(true);
    ASSERT_TRUE(scan->start());
    links.s->push(WsRead::Message,
                  R"({"channel":"trade","type":"update","data":[{"symbol":"BTC/USD","side":"buy","price":60000,"qty":0.5},{"symbol":"XBT/USD","side":"buy","price":1,"qty":1}]})");
    ASSERT_TRUE(sink->waitFor([](Sink& k) { return !k.trades.empty(); }));
    finish(scan);
    ASSERT_EQ(sink->trades.size(), 1u);
    EXPECT_EQ(sink->trades[0].symbol, "XBTUSD");
}

TEST_F(TradeStreams, KucoinEndpointWithoutWssIsRetriedWithANewToken) {
    const Exch kcs = mk("KCS");
    rows(kcs, {row("BTC-USDT", "BTC", "USDT")});
    auto sink = std::make_shared<Sink>();
    std::atomic<int> tokens{0};
    ScanHooks hooks;
    hooks.post = [&](const std::string&, const std::string& path, const std::string&) {
        EXPECT_EQ(path, "/api/v1/bullet-public");
        ++tokens;
        return std::string(R"({"code":"200000","data":{"token":"t","instanceServers":[{"endpoint":"ws-api-spot.example/"}]}})");
    };
    auto scan = std::make_unique<MarketScan>(kcs, sink, hooks);
    scan->want(true);
    ASSERT_TRUE(scan->start());
    EXPECT_TRUE(eventually([&] { return tokens.load() >= 2; }));
    finish(scan);
    EXPECT_EQ(links.s->opens, 0);
    EXPECT_TRUE(logged("жетон подключения не получен"));
}

TEST_F(TradeStreams, KucoinTokenGivesTheAddress) {
    const Exch kcf = mk("KCF");
    rows(kcf, {row("XBTUSDTM", "XBT", "USDT", 0.001)});
    auto sink = std::make_shared<Sink>();
    ScanHooks hooks;
    hooks.post = [](const std::string&, const std::string&, const std::string&) {
        return std::string(R"({"data":{"token":"tok","instanceServers":[{"endpoint":"wss://ws-api-futures.example/"}]}})");
    };
    auto scan = std::make_unique<MarketScan>(kcf, sink, hooks);
    scan->want(true);
    ASSERT_TRUE(scan->start());
    ASSERT_TRUE(links.s->waitFor([](Script& s) { return !s.sent.empty(); }));
    EXPECT_EQ(links.s->sent[0],
              R"({"id":"1","type":"subscribe","topic":"/contractMarket/execution:XBTUSDTM","response":true})");
    links.s->push(WsRead::Message,
                  R"({"type":"message","subject":"match","data":{"symbol":"XBTUSDTM","side":"sell","size":4,"price":67000,"ts":1700000000000000000}})");
    ASSERT_TRUE(sink->waitFor([](Sink& k) { return !k.trades.empty(); }));
    finish(scan);
    EXPECT_DOUBLE_EQ(sink->trades[0].qty, 0.004);
}

TEST_F(TradeStreams, LastPricesComeFromTheTickersEveryMinute) {
    const Exch bns = mk("BNS");
    rows(bns, {row("BTCUSDT", "BTC", "USDT", 1, 50000), row("ETHBTC", "ETH", "BTC")});
    auto sink = std::make_shared<Sink>();
    std::atomic<int> polls{0};
    ScanHooks hooks;
    hooks.tickers = [&](Exch) {
        ++polls;
        return Tickers24{{"ETHBTC", {0.05, 10, 0}}, {"XRPUSDT", {1, 1, 0}}};
    };
    auto scan = std::make_unique<MarketScan>(bns, sink, hooks);
    scan->want(true);
    ASSERT_TRUE(scan->start());
    ASSERT_TRUE(sink->waitFor([](Sink& k) { return k.prices.size() >= 2; }));
    const int64_t span = tick.load();
    finish(scan);
    EXPECT_EQ(sink->prices[0].symbol, "ETHBTC");
    EXPECT_DOUBLE_EQ(sink->prices[0].price, 0.05);
    EXPECT_DOUBLE_EQ(sink->prices[0].quoteUsd, 50000);
    EXPECT_GE(span, tickerPollMs) << "the second poll waits a minute";
}

TEST_F(TradeStreams, HtxIsPolledForTickers) {
    const Exch hxs = mk("HXS");
    rows(hxs, {row("btcusdt", "BTC", "USDT")});
    auto sink = std::make_shared<Sink>();
    ScanHooks hooks;
    hooks.tickers = [](Exch) { return Tickers24{{"btcusdt", {50000, 1e6, 0}}}; };
    auto scan = std::make_unique<MarketScan>(hxs, sink, hooks);
    EXPECT_TRUE(scan->polled());
    scan->want(true);
    ASSERT_TRUE(scan->start());
    ASSERT_TRUE(sink->waitFor([](Sink& k) { return k.tickerCalls >= 2; }));
    finish(scan);
    EXPECT_EQ(sink->tickerRows, 1u);
    EXPECT_EQ(links.s->opens, 0);
}

TEST_F(TradeStreams, NotWantedNothingStarts) {
    auto scan = std::make_unique<MarketScan>(mk("BNF"), std::make_shared<Sink>());
    EXPECT_FALSE(scan->start());
    EXPECT_FALSE(scan->running());
    EXPECT_FALSE(MarketScan(-1, std::make_shared<Sink>()).start());
}

}  // namespace
