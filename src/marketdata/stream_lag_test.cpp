#include "marketdata/stream_lag.h"

#include <gtest/gtest.h>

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

}  // namespace
