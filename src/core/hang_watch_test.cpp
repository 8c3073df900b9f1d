#include "core/hang_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "core/step_timer.h"

namespace {
int reports = 0;
std::string reportedStep;
void countReport(HangWatch& w) {
    ++reports;
    reportedStep = w.stepAtHang;
}

struct WatchFixture : ::testing::Test {
    HangWatch w;
    std::vector<std::pair<std::string, bool>> lines;
    void SetUp() override {
        reports = 0;
        w.reportFn = countReport;
        diagHooks().log = [this](const std::string& t, bool imp) { lines.emplace_back(t, imp); };
    }
    void TearDown() override { diagHooks() = DiagHooks{}; }
};
}  // namespace

TEST_F(WatchFixture, HeartbeatOf4999MsIsHealthyAnd5000IsAHang) {
    EXPECT_FALSE(w.check(false, 10000, 14999));
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(w.check(false, 10000, 15000));
    EXPECT_EQ(reports, 1);
}

TEST_F(WatchFixture, OneReportPerHangAndRecoveryInWholeSeconds) {
    static const char step[] = "такт: скринер";
    w.step = step;
    bool inHang = false;
    // Checks once a second from the last heartbeat at 20000 ms.
    std::uint64_t now = 20000;
    for (int i = 0; i < 12; ++i) inHang = w.check(inHang, 20000, now += 1000);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(reportedStep, step);
    EXPECT_TRUE(lines.empty());
    // The UI thread comes back 12.7 s after its last heartbeat.
    inHang = w.check(inHang, 32650, 32700);
    EXPECT_FALSE(inHang);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, "Зависание прошло (12 с, шаг: такт: скринер)");
    EXPECT_EQ(w.recovered.load(), 1);
    EXPECT_FALSE(lines[0].second);
    // Healthy checks write nothing more.
    w.check(inHang, 33650, 33700);
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(WatchFixture, TwoHangsGiveTwoReports) {
    bool inHang = w.check(false, 0, 6000);
    inHang = w.check(inHang, 6500, 7000);
    inHang = w.check(inHang, 7000, 13000);
    EXPECT_TRUE(inHang);
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(w.hangStart, 7000u);
}

TEST_F(WatchFixture, HangOutsideAnyStepNamesTheDash) {
    w.check(false, 0, 5000);
    EXPECT_EQ(reportedStep, "—");
}

TEST_F(WatchFixture, HeartbeatNewerThanNowIsFresh) {
    // The heartbeat is read before the clock; the UI thread may stamp in between.
    EXPECT_FALSE(w.check(false, 9000, 8999));
    EXPECT_EQ(reports, 0);
}

TEST(HangReport, Texts) {
    EXPECT_EQ(hangReportHead("0.99.1", 1234, 0x140000000ull),
              "Vantrel Dovarin 0.99.1 hang: the screen's thread 1234, exe base 0x140000000\r\n");
    const std::uint64_t base = 0x140000000ull;
    const std::uint64_t frames[] = {base + 0x1a2b, base + 0x0FFFFFFF, base + 0x10000000, 0x7ffb0000};
    EXPECT_EQ(hangThreadLine(7, true, frames, 4, base),
              "thread 7 (screen): +0x1a2b +0xfffffff 0x150000000 0x7ffb0000\r\n");
    EXPECT_EQ(hangThreadLine(8, false, nullptr, 0, base), "thread 8:\r\n");
    EXPECT_EQ(hangReportName(2025, 3, 7, 4, 5, 6), "hang-2025-03-07-040506.txt");
    EXPECT_EQ(hangLogLine("—"),
              "ЗАВИСАНИЕ: окно не отвечает 5 с (шаг: —) — снимок сохранён в папке логов (hang-….txt, hang.dmp)");
}

// The watchdog thread used to capture a bare pointer: a record released by
// its owner was read by the thread after it was freed.
TEST(HangWatchThread, ThreadKeepsItsRecordAliveUntilStopped) {
    auto owner = std::make_shared<HangWatch>();
    std::weak_ptr<HangWatch> watched = owner;
    owner->start("0.0.0");
    owner.reset();
    ASSERT_FALSE(watched.expired());
    watched.lock()->stop();
    // The thread sees the stop after its current sleep and lets go.
    for (int i = 0; i < 3000 && !watched.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(watched.expired());
}

TEST(HangWatchThread, RecordWithoutSharedOwnerIsNotWatched) {
    std::vector<std::pair<std::string, bool>> lines;
    diagHooks().log = [&](const std::string& t, bool imp) { lines.emplace_back(t, imp); };
    HangWatch plain;
    plain.start("0.0.0");
    diagHooks() = DiagHooks{};
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].second);
}
