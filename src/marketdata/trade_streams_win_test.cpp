// The screener's trade streams through WinHTTP against the replay WebSocket
// role: the streams in the path (Binance spot) and subscribe texts (Bybit
// spot) reach the server, trades of canned frames reach the store, and a
// dropped connection comes back with its subscription.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/symbols.h"
#include "marketdata/trade_streams.h"
#include "net/clock.h"
#include "net/exchanges.h"
#include "net/hosts.h"
#include "temp_data_dir.h"
#include "test_servers.h"

namespace {

bool waitUntil(const std::function<bool()>& pred, int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct Sink final : TradeSink {
    std::mutex mu;
    std::vector<std::pair<std::string, double>> trades;   // symbol, quantity
    void addTrade(const SymbolInfo& row, int64_t, double, double qty, double, int) override {
        std::lock_guard lock(mu);
        trades.emplace_back(row.symbol, qty);
    }
    void addPrice(const SymbolInfo&, int64_t, double, double) override {}
    void addTickers(Exch, int64_t, const Tickers24&, const std::vector<SymbolInfo>&) override {}
    std::size_t count() {
        std::lock_guard lock(mu);
        return trades.size();
    }
};

std::size_t countHaving(const std::vector<std::string>& texts, const std::string& part) {
    std::size_t n = 0;
    for (const std::string& t : texts) n += t.find(part) != std::string::npos;
    return n;
}

struct Case {
    const char* code;
    const char* path;      // the stream path without query
    const char* awaitText; // "" when the streams are in the path
    std::string frame;
};

class TradeStreamsWin : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (testsrv::envPort("VD_WS_PORT") == 0 || testsrv::wsControl() == 0)
            GTEST_SKIP() << "local test servers not running (run under the harness)";
        dir = std::make_unique<TempDataDir>();
        Exch m = -1;
        ASSERT_TRUE(parseMarket(GetParam().code, m));
        market = m;
        setHostMapText(exchangeHost(m, HostRole::PublicStream) + " localhost:" +
                       std::to_string(testsrv::envPort("VD_WS_PORT")) + "\n");
        // Trades stamped now by the exchange's clock.
        systemMsHook = [] { return int64_t(1700000005000); };
    }
    void TearDown() override {
        systemMsHook = nullptr;
        if (market >= 0) replaceMarketRows(market, {});
        setHostMapText("");
        dir.reset();
    }
    std::unique_ptr<TempDataDir> dir;
    Exch market = -1;
};

TEST_P(TradeStreamsWin, TradesReachTheStoreAndADropReconnects) {
    const Case& c = GetParam();
    SymbolInfo row;
    row.market = market;
    row.symbol = "BTCUSDT";
    row.base = "BTC";
    row.quote = "USDT";
    replaceMarketRows(market, {row});
    const std::string tag = std::string("trades-") + c.code;
    const std::string step = *c.awaitText ? "{\"await\":" + jsonQuote(c.awaitText) + "}," : "";
    const std::string conn = "[" + step + "{\"text\":" + jsonQuote(c.frame) + "},{\"hold\":\"drop\"},{\"drop\":1}]";
    const std::string again = "[" + step + "{\"text\":" + jsonQuote(c.frame) + "}]";
    ASSERT_TRUE(testsrv::wsPlay("{\"tag\":" + jsonQuote(tag) + ",\"path\":" + jsonQuote(c.path) + ",\"conns\":[" +
                                conn + "," + again + "]}"));

    auto sink = std::make_shared<Sink>();
    auto scan = std::make_unique<MarketScan>(market, sink);
    scan->want(true);
    ASSERT_TRUE(scan->start());
    EXPECT_TRUE(waitUntil([&] { return sink->count() == 1; }));
    ASSERT_TRUE(testsrv::wsRelease(tag, "drop"));
    EXPECT_TRUE(waitUntil([&] { return sink->count() == 2; }));
    const auto log = testsrv::wsLog(tag);
    EXPECT_EQ(countHaving(log, "<open>"), 2u);
    if (*c.awaitText) EXPECT_EQ(countHaving(log, c.awaitText), 2u);
    MarketScan* raw = scan.get();
    raw->want(false);
    EXPECT_TRUE(waitUntil([&] { return !raw->running(); }));
    scan.reset();
    std::lock_guard lock(sink->mu);
    ASSERT_EQ(sink->trades.size(), 2u);
    EXPECT_EQ(sink->trades[0].first, "BTCUSDT");
    EXPECT_DOUBLE_EQ(sink->trades[0].second, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Markets, TradeStreamsWin,
    ::testing::Values(
        Case{"BNS", "/stream", "",
             R"({"stream":"btcusdt@aggTrade","data":{"e":"aggTrade","E":1700000005000,"s":"BTCUSDT","a":1,"p":"42000.5","q":"0.5","f":1,"l":1,"T":1700000004000,"m":false}})"},
        Case{"BYS", "/v5/public/spot", R"({"op":"subscribe","args":["publicTrade.BTCUSDT"]})",
             R"({"topic":"publicTrade.BTCUSDT","type":"snapshot","ts":1700000004000,"data":[{"T":1700000004000,"s":"BTCUSDT","S":"Buy","v":"0.5","p":"42000.5","L":"PlusTick","i":"1","BT":false}]})"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.code); });

}  // namespace
