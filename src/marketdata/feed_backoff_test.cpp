#include "marketdata/feed_backoff.h"

#include <gtest/gtest.h>

#include "marketdata/feed_clock.h"

namespace {

struct ClockRand {
    explicit ClockRand(uint32_t r) { setFeedClock({{}, {}, [r] { return r; }}); }
    ~ClockRand() { setFeedClock({}); }
};

TEST(Reconnects, DelaysAfterDrops) {
    struct Case {
        const char* name;
        const char* host;
        int step;
        int64_t lived;
        uint32_t rand;
        int64_t delay;
        int stepAfter;
    };
    const Case cases[] = {
        {"first failure", "ws.a.example", 0, 0, 25, 1000, 1},
        {"doubles", "ws.a.example", 3, 5000, 25, 8000, 4},
        {"capped", "ws.a.example", 4, 0, 25, 15000, 5},
        {"past five", "ws.a.example", 9, 0, 25, 15000, 9},
        {"30 s is not long", "ws.a.example", 2, 30000, 25, 4000, 3},
        {"long connection resets", "ws.a.example", 6, 30001, 25, 1000, 1},
        {"Kraken floor", "ws.kraken.com", 0, 0, 25, 5000, 1},
        {"Kraken above floor", "ws.kraken.com", 3, 0, 25, 8000, 4},
        {"jitter low", "ws.a.example", 0, 0, 0, 750, 1},
        {"jitter high", "ws.a.example", 0, 0, 50, 1250, 1},
        {"jitter wraps", "ws.a.example", 0, 0, 51, 750, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClockRand r(c.rand);
        Reconnects d(c.step);
        EXPECT_EQ(d.afterDropJittered(c.host, c.lived), c.delay);
        EXPECT_EQ(d.step(), c.stepAfter);
    }
}

// A peer that breaks continuity on every connection gets one quick resync,
// then the back-off; a connection that lived 30 s starts a new run.
TEST(Reconnects, OnlyTheFirstResyncInARowIsQuick) {
    ClockRand r(25);
    Reconnects d;
    EXPECT_TRUE(d.quickResync(50));
    EXPECT_FALSE(d.quickResync(50));
    EXPECT_EQ(d.afterDrop("ws.a.example", 50), 1000);
    EXPECT_FALSE(d.quickResync(50));
    EXPECT_EQ(d.afterDrop("ws.a.example", 50), 2000);
    EXPECT_FALSE(d.quickResync(30000));   // 30 s is not long
    EXPECT_EQ(d.afterDrop("ws.a.example", 30000), 4000);
    EXPECT_TRUE(d.quickResync(30001));
    EXPECT_FALSE(d.quickResync(10));
    EXPECT_EQ(d.afterDrop("ws.a.example", 10), 1000);
    // A plain drop after a long life resets the run as well.
    EXPECT_EQ(d.afterDrop("ws.a.example", 40000), 1000);
    EXPECT_TRUE(d.quickResync(10));
}

}  // namespace
