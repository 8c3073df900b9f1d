#include "features/telegram/tg_notices.h"

#include <gtest/gtest.h>

namespace {

// notifyOnce fills the process-wide queue: it is put back as it was, so a
// failed assertion leaves no text queued for later tests.
class NotifyOnce : public ::testing::Test {
protected:
    void SetUp() override { saved_ = tgNotifyQueue(); }
    void TearDown() override { tgNotifyQueue() = saved_; }

private:
    TgNotifyQueue saved_;
};

TEST(TgNotifyQueue, SameTextOncePerFiveMinutes) {
    TgNotifyQueue q;
    const int64_t t0 = 5'000'000;
    q.add("⏹ <b>Перекидка</b> выкл.", t0);
    q.add("⏹ <b>Перекидка</b> выкл.", t0 + 299'999);
    ASSERT_EQ(q.texts.size(), 1u);
    EXPECT_EQ(q.tgNotifySince, t0);
    q.add("⏹ <b>Перекидка</b> выкл.", t0 + 301'000);
    EXPECT_EQ(q.texts.size(), 2u);
    EXPECT_EQ(q.tgNotifySince, t0);   // stays at the first text since the list was emptied
    q.add("другое", t0 + 301'001);
    EXPECT_EQ(q.texts.size(), 3u);
}

TEST(TgNotifyQueue, The41stTextIsDroppedButStillStamped) {
    TgNotifyQueue q;
    for (int i = 0; i < 41; ++i) q.add("n" + std::to_string(i), 1000 + i);
    ASSERT_EQ(q.texts.size(), 40u);
    EXPECT_EQ(q.texts.back(), "n39");
    // The Telegram step sends and empties the list ...
    q.texts.clear();
    q.tgNotifySince = 0;
    // ... and the dropped text stays held back for its five minutes.
    q.add("n40", 5000);
    EXPECT_TRUE(q.texts.empty());
    EXPECT_EQ(q.tgNotifySince, 0);
    q.add("n40", 1040 + 300'000);
    ASSERT_EQ(q.texts.size(), 1u);
    EXPECT_EQ(q.tgNotifySince, 1040 + 300'000);
}

TEST(TgNotifyQueue, MapIsPrunedAbove500Texts) {
    TgNotifyQueue q;
    for (int i = 0; i < 500; ++i) q.add("old" + std::to_string(i), 1000);
    EXPECT_EQ(q.lastQueued.size(), 500u);
    q.add("fresh", 1000 + 299'999);   // 501 entries, none old enough
    EXPECT_EQ(q.lastQueued.size(), 501u);
    q.add("fresh2", 1000 + 300'001);  // the 500 old ones are 300001 ms old
    EXPECT_EQ(q.lastQueued.size(), 2u);
}

TEST_F(NotifyOnce, QueuesIntoTheProcessQueue) {
    const std::size_t before = tgNotifyQueue().texts.size();
    notifyOnce("notify-once-test");
    notifyOnce("notify-once-test");
    EXPECT_EQ(tgNotifyQueue().texts.size(), before + 1);
}

}  // namespace
