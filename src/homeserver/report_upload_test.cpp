/*
 * Checks the percentage arithmetic at its extremes and the time limit on a clock the test moves by
 * hand, so no real time passes.
 */
#include "homeserver/report_upload.h"

#include <gtest/gtest.h>

#include <climits>

TEST(ReportUpload, UploadPercentOfSentAndTotal) {
    struct Case {
        std::uint64_t sent, total;
        int percent;
    };
    const Case cases[] = {
        {0, 0, 0},       {0, 1000, 0},     {999, 1000, 99},  {1000, 1000, 100},
        {1, 3, 33},      {5, 0, 500},      // a total of 0 counts as 1
        {std::uint64_t(1) << 62, std::uint64_t(1) << 62, 100},
        {(std::uint64_t(1) << 62) - 1, std::uint64_t(1) << 62, 99},
        {~std::uint64_t(0), ~std::uint64_t(0), 100},
        {~std::uint64_t(0), 1, INT_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(uploadPercent(c.sent, c.total), c.percent) << c.sent << "/" << c.total;
}

// An upload that reports progress after 300000 ms is stopped, with the
// percentage it reached in the uploader's error.
TEST(ReportUpload, SlowUploadIsStoppedAfterFiveMinutes) {
    int64_t nowMs = 1'000'000;
    std::atomic<int> percent{-1};
    // The clock lambda reads nowMs by reference, so each change below is what the callback sees
    // next.
    auto progress = uploadProgress(percent, [&] { return nowMs; });
    EXPECT_TRUE(progress(0, 4000));
    EXPECT_EQ(percent.load(), 0);
    nowMs += 120'000;
    EXPECT_TRUE(progress(1000, 4000));
    EXPECT_EQ(percent.load(), 25);
    // One millisecond short of the limit still goes on; exactly at the limit the callback says
    // stop.
    nowMs = 1'000'000 + uploadLimitMs - 1;
    EXPECT_TRUE(progress(1500, 4000));
    nowMs = 1'000'000 + uploadLimitMs;
    EXPECT_FALSE(progress(1680, 4000));
    EXPECT_EQ(percent.load(), 42);   // the last report is still published
    EXPECT_EQ(uploadSlowText(percent.load()),
              "отправка идёт больше 5 минут — связь слишком медленная (отправлено 42%)");
    nowMs += 60'000;
    // Even a complete upload is refused once the time is up: only the clock decides, not the
    // percentage.
    EXPECT_FALSE(progress(4000, 4000));
}
