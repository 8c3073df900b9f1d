#include "marketdata/stream_lag.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/market.h"
#include "core/markets.h"
#include "marketdata/binance_proto.h"
#include "net/clock.h"
#include "proto_rig.h"

namespace {

struct Forget {
    Forget() { forgetStreamDelays(); }
    ~Forget() { forgetStreamDelays(); }
};

// The floor is the smallest delay of the last minute of the exchange market;
// each sample stores what it takes beyond it.
TEST(StreamLag, ExcessOverTheMinutesFloor) {
    Forget forget;
    struct Step {
        const char* name;
        int64_t atMs;
        int market;
        bool book;
        int64_t delayMs;
        int32_t excess;
    };
    const int64_t t = 1'700'000'000'000;
    const Step steps[] = {
        {"first sample is its own floor", t, 1, true, 300, 0},
        {"later and slower", t + 500, 1, true, 1800, 1500},
        {"faster lowers the floor", t + 20'000, 1, true, 200, 0},
        {"trades keep a floor of their own", t + 20'100, 1, false, 900, 0},
        {"another market likewise", t + 20'200, 2, true, 5000, 0},
        {"within the minute", t + 79'000, 1, true, 1200, 1000},
        {"the old floor aged out", t + 81'000, 1, true, 1200, 0},
    };
    Market a, b;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        Market& m = s.market == 1 ? a : b;
        noteStreamDelay(s.market, m, s.delayMs, s.book, s.atMs);
        EXPECT_EQ((s.book ? m.bookDelayMs : m.tradeDelayMs).load(), s.excess);
        EXPECT_EQ(m.delayAtMs.load(), s.atMs);
    }
}

// The frames themselves write the delays: a Binance book that falls behind
// its trades shows as a late book (the shared socket's watchdog reads it).
TEST(StreamLag, BinanceFramesWriteTheMarketsDelays) {
    Forget forget;
    Exch bns = -1;
    ASSERT_TRUE(parseMarket("BNS", bns));
    prototest::Rig rig(bns, "BTCUSDT");
    rig.open();
    const auto depth = [](int64_t eventMs, int64_t id) {
        return R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","E":)" + std::to_string(eventMs) +
               R"(,"s":"BTCUSDT","U":)" + std::to_string(id) + R"(,"u":)" + std::to_string(id) +
               R"(,"b":[],"a":[]}})";
    };
    const auto trade = [](int64_t eventMs) {
        return R"({"stream":"btcusdt@trade","data":{"e":"trade","E":)" + std::to_string(eventMs) +
               R"(,"s":"BTCUSDT","p":"1","q":"1","T":)" + std::to_string(eventMs) + "}}";
    };
    EXPECT_EQ(rig.m().bookDelayMs.load(), -1);
    const int64_t now = systemNowMs();
    rig.frame(depth(now - 50, 1));
    rig.frame(trade(now - 50));
    rig.frame(depth(now - 2050, 2));   // two seconds behind
    rig.frame(trade(now - 60));
    EXPECT_GE(rig.m().bookDelayMs.load(), 1900);
    EXPECT_LE(rig.m().tradeDelayMs.load(), 499);
    EXPECT_GE(rig.m().delayAtMs.load(), now);
}

// Every protocol of the shared sockets gives the lag watchdog its frames'
// exchange times, read from the exchanges' own messages; frames without one
// give no sample.
TEST(StreamLag, SharedProtocolsReportTheirFramesTimes) {
    Forget forget;
    struct Sample {
        int64_t delayMs;
        bool book;
    };
    std::vector<Sample> samples;
    streamLagHook = [&](MarketLag&, Market&, int64_t delayMs, bool book) { samples.push_back({delayMs, book}); };
    struct Case {
        const char* name;
        const char* code;
        const char* symbol;
        const char* frame;
        int64_t exchangeMs;   // 0: no sample
        bool book;
    };
    const Case cases[] = {
        {"Bybit futures trade", "BYF", "BTCUSDT",
         R"({"topic":"publicTrade.BTCUSDT","type":"snapshot","ts":1672304486868,"data":[{"T":1672304486865,"s":"BTCUSDT","S":"Buy","v":"0.001","p":"16578.50","L":"PlusTick","i":"20f43950-d8dd-5b31-9112-a178eb6023af","BT":false,"seq":1783284617}]})",
         1672304486868, false},
        {"Bybit spot best level", "BYS", "BTCUSDT",
         R"({"topic":"orderbook.1.BTCUSDT","ts":1680652806615,"type":"delta","data":{"s":"BTCUSDT","b":[["28165.07","0.166754"]],"a":[],"u":20404755,"seq":4281281875}})",
         1680652806615, true},
        {"Bybit spot trade", "BYS", "BTCUSDC",
         R"({"topic":"publicTrade.BTCUSDC","ts":1680688980000,"type":"snapshot","data":[{"i":"2240000000041223438","T":1680688979998,"p":"28528.98","v":"0.00433","S":"Buy","s":"BTCUSDC","BT":false}]})",
         1680688980000, false},
        {"Bybit answer", "BYF", "BTCUSDT", R"({"success":true,"ret_msg":"","conn_id":"a1","op":"subscribe"})", 0, false},
        {"OKX futures book", "OKF", "UNI-USD-SWAP",
         R"({"arg":{"channel":"books","instId":"UNI-USD-SWAP"},"action":"update","data":[{"asks":[["5.158","129","0","2"],["5.233","240","0","1"]],"bids":[["5.14","427","0","4"],["5.138","26","0","2"],["5.117","0","0","0"]],"ts":"1652459225464","checksum":1361161687}]})",
         1652459225464, true},
        {"OKX spot trade", "OKS", "BTC-USDT",
         R"({"arg":{"channel":"trades","instId":"BTC-USDT"},"data":[{"instId":"BTC-USDT","tradeId":"338476307","px":"30236","sz":"0.0002","side":"buy","ts":"1652459224818"}]})",
         1652459224818, false},
        {"OKX event", "OKS", "BTC-USDT", R"({"event":"subscribe","arg":{"channel":"books","instId":"BTC-USDT"}})", 0,
         false},
        {"Bitget futures book: the push time", "BGF", "USDT-FUTURES:AXSUSDT",
         R"({"action":"update","arg":{"instType":"USDT-FUTURES","channel":"books","instId":"AXSUSDT"},"data":[{"asks":[["5.085","144.6"]],"bids":[["5.081","536.2"]],"checksum":-1258619028,"ts":"1730332859988"}],"ts":1730332859991})",
         1730332859991, true},
        {"Bitget spot trade", "BGS", "BTCUSDT",
         R"({"action":"update","arg":{"instType":"SPOT","channel":"trade","instId":"BTCUSDT"},"data":[{"ts":"1730332858796","price":"72389.99","size":"0.001373","side":"buy","tradeId":"1235671058980749319"}],"ts":1730332858805})",
         1730332858805, false},
        {"Gate futures book: time_ms before the result's t", "GTF", "OMG_USDT",
         R"({"time":1684930165,"time_ms":1684930165559,"channel":"futures.order_book_update","event":"update","result":{"U":3132789248,"a":[],"b":[{"p":"0.7696","s":1056}],"s":"OMG_USDT","t":1684930165498,"u":3132789248}})",
         1684930165559, true},
        {"Gate spot book without time_ms", "GTS", "BTC_USDT",
         R"({"time":1747054611,"channel":"spot.obu","event":"update","result":{"t":1747054611673,"full":true,"s":"ob.BTC_USDT.50","u":10,"b":[["100","1"]],"a":[["101","1"]]}})",
         1747054611673, true},
        {"Gate spot trade", "GTS", "DIS_USDT",
         R"({"time":1619093543,"channel":"spot.trades","event":"update","result":{"id":816995772,"create_time":1619093543,"create_time_ms":"1619093543708.2642","side":"sell","currency_pair":"DIS_USDT","amount":"0.2010000000","price":"121.5800000000"}})",
         1619093543708, false},
        {"Poloniex book", "PLS", "BTC_USDT",
         R"({"channel":"book_lv2","data":[{"symbol":"BTC_USDT","createTime":1661123517832,"asks":[["21617.15","0.34"]],"bids":[],"lastId":4485675,"id":4485676,"ts":1661123517837}],"action":"update"})",
         1661123517837, true},
        {"Poloniex trade", "PLS", "BTC_USDT",
         R"({"channel":"trades","data":[{"symbol":"BTC_USDT","amount":"248.3516391","quantity":"0.01149","takerSide":"sell","createTime":1661123520381,"price":"21614.59","id":"60184114","ts":1661123520386}]})",
         1661123520386, false},
        {"Kraken book update", "KRS", "MATICUSD",
         R"({"channel":"book","type":"update","data":[{"symbol":"MATIC/USD","bids":[{"price":0.5657,"qty":1098.3947558}],"asks":[],"checksum":2114181697,"timestamp":"2023-10-06T17:35:55.440295Z"}]})",
         1696613755440, true},
        {"Kraken trades: the newest", "KRS", "MATICUSD",
         R"({"channel":"trade","type":"snapshot","data":[{"symbol":"MATIC/USD","side":"buy","price":0.5147,"qty":6423.46326,"ord_type":"limit","trade_id":4665846,"timestamp":"2023-09-25T07:48:36.925533Z"},{"symbol":"MATIC/USD","side":"buy","price":0.5147,"qty":1136.19677815,"ord_type":"limit","trade_id":4665847,"timestamp":"2023-09-25T07:49:36.925603Z"}]})",
         1695628176925, false},
        {"Kraken book snapshot: no time", "KRS", "MATICUSD",
         R"({"channel":"book","type":"snapshot","data":[{"symbol":"MATIC/USD","bids":[{"price":0.5666,"qty":4831.75496356}],"asks":[{"price":0.5667,"qty":4410.45}],"checksum":1}]})",
         0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exch market = -1;
        ASSERT_TRUE(parseMarket(c.code, market));
        prototest::Rig rig(market, c.symbol);
        rig.open();
        samples.clear();
        const int64_t before = systemNowMs();
        rig.frame(c.frame);
        const int64_t after = systemNowMs();
        if (c.exchangeMs == 0) {
            EXPECT_TRUE(samples.empty());
            EXPECT_EQ(rig.m().delayAtMs.load(), 0);
            continue;
        }
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(samples[0].book, c.book);
        // The sample is now minus the frame's time, now lying in [before, after].
        EXPECT_GE(samples[0].delayMs, before - c.exchangeMs);
        EXPECT_LE(samples[0].delayMs, after - c.exchangeMs);
        EXPECT_GE(rig.m().delayAtMs.load(), before);
        EXPECT_GE((c.book ? rig.m().bookDelayMs : rig.m().tradeDelayMs).load(), 0);
    }
    streamLagHook = nullptr;
}

}  // namespace
