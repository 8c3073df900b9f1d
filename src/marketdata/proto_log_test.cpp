#include "marketdata/proto_log.h"

#include <gtest/gtest.h>

#include <cmath>

#include "marketdata/book_snapshot.h"
#include "marketdata/feed_clock.h"
#include "marketdata/proto.h"

namespace {

struct LogFixture : ::testing::Test {
    int64_t now = 5'000'000;
    std::vector<std::string> lines;
    Market m;
    void SetUp() override {
        setFeedClock({[this] { return now; }, nullptr, nullptr});
        feedLogHook = [this](const std::string& l) { lines.push_back(l); };
        m.info.market = 10;
        m.info.symbol = "BTC_USDT";
    }
    void TearDown() override {
        setFeedClock({});
        feedLogHook = nullptr;
    }
};

TEST_F(LogFixture, OneLinePerReasonAndMinute) {
    ProtoLog log;
    log.bad(m, "a");
    log.bad(m, "a");
    log.bad(m, "b");
    now += protoLogQuietMs - 1;
    log.bad(m, "a");
    now += 1;
    log.bad(m, "a");
    EXPECT_EQ(lines, (std::vector<std::string>{"GTF:BTC_USDT: a", "GTF:BTC_USDT: b", "GTF:BTC_USDT: a"}));
}

TEST_F(LogFixture, TradesWithoutPriceOrQuantityStayOffTheTape) {
    ProtoLog log;
    addTapeTrades(m, {{100, 1, true, 5}, {NAN, 1, true, 6}, {100, NAN, false, 7}, {100, 0, false, 8}, {INFINITY, 1, true, 9}},
                  log);
    ASSERT_EQ(m.tape.size(), 1u);
    EXPECT_EQ(m.tape[0].timeMs, 5);
    EXPECT_EQ(lines.size(), 1u);
    const uint32_t v = m.version;
    addTapeTrades(m, {}, log);
    EXPECT_EQ(m.version, v);   // nothing handed over, nothing changed
}

TEST(MakeProto, BuildsTheRowsOfThisGroup) {
    for (int i : {10, 11, 12, 13, 16, 17, 23, 24}) EXPECT_NE(makeProto(i), nullptr) << i;
    EXPECT_EQ(makeProto(26), nullptr);
    EXPECT_EQ(makeProto(-1), nullptr);
}

}  // namespace
