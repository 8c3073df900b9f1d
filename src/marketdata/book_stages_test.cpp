/*
 * Checks the stage stamps from both ends: how they are written once, and how they are read back as
 * offsets and as the log line. Two tests share process-wide state, the feed clock and the UI's
 * tick request, so they set it themselves before relying on it.
 */
#include "marketdata/book_stages.h"

#include <gtest/gtest.h>

#include "core/market.h"
#include "core/ui_wake.h"
#include "marketdata/feed_clock.h"

namespace {

TEST(BookStages, ReadyLineNamesTheStagesThatCame) {
    struct Case {
        const char* name;
        int64_t total;
        StageTimes t;
        const char* line;
    };
    const Case cases[] = {
        {"every stage", 412, {40, 130, 35, 160, 170},
         "BNF BTC/USDT: стакан готов за 412 мс: снимок 130, подписка 35, первый кадр 160, запрос снимка 40, стакан 170"},
        {"a stream's own book (no snapshot)", 90, {-1, -1, 5, 60, 61},
         "BNF BTC/USDT: стакан готов за 90 мс: подписка 5, первый кадр 60, стакан 61"},
        {"stages at the switch itself", 3, {0, 0, 0, 0, 0},
         "BNF BTC/USDT: стакан готов за 3 мс: снимок 0, подписка 0, первый кадр 0, запрос снимка 0, стакан 0"},
        {"a book loaded before the switch", 16, {},
         "BNF BTC/USDT: стакан готов за 16 мс"},
    };
    for (const Case& c : cases) EXPECT_EQ(bookReadyLine("BNF BTC/USDT", c.total, c.t), c.line) << c.name;
}

TEST(BookStages, TimesCountFromTheSwitchAndLeaveOutEarlierStages) {
    BookStages s;
    s.snapAsked = 1000;       // before the switch: another ladder's load
    s.snapAnswered = 1200;
    s.subscribed = 1300;
    s.firstFrame = 0;         // not yet
    s.seeded = 1450;
    // Counting from 1100, the stamp 1000 is too early and gives -1, 1200 gives 100 and 1450 gives
    // 350; the 0 is a stage not come.
    const StageTimes t = stageTimesSince(s, 1100);
    EXPECT_EQ(t.snapAsked, -1);
    EXPECT_EQ(t.snapAnswered, 100);
    EXPECT_EQ(t.subscribed, 200);
    EXPECT_EQ(t.firstFrame, -1);
    EXPECT_EQ(t.seeded, 350);
}

TEST(BookStages, AStageKeepsItsFirstTime) {
    int64_t now = 0;
    // The clock reads the local by reference, so moving `now` moves the feed's time. For the same
    // reason the clock must be replaced before this test returns.
    setFeedClock({[&now] { return now; }, {}, {}});
    BookStages s;
    stampStage(s.firstFrame);   // at a clock's zero: still marked as come
    EXPECT_EQ(s.firstFrame.load(), 1);
    now = 500;
    stampStage(s.subscribed);
    now = 900;
    stampStage(s.subscribed);
    stampStage(s.firstFrame);
    EXPECT_EQ(s.subscribed.load(), 500);
    EXPECT_EQ(s.firstFrame.load(), 1);
    setFeedClock({});
}

// The first whole book asks for the UI's tick at once; the books after it
// (a resync's) are the ordinary ticks' business.
TEST(BookStages, TheFirstBookWakesTheUiOnce) {
    BookStages s;
    tickRequest = 0;
    stampSeeded(s);
    EXPECT_NE(s.seeded.load(), 0);
    EXPECT_EQ(tickRequest.load(), 1);
    // Cleared so that a second request would show: the stage is already stamped, stampStage
    // returns false and wakeUi is not called.
    tickRequest = 0;
    stampSeeded(s);
    EXPECT_EQ(tickRequest.load(), 0);
}

}  // namespace
