// Time and chance of the feed threads and the shared socket groups: the
// monotonic tick, sleeps and the jitter source. Tests install fakes so that
// back-off, idle release and watchdog rules run without real waiting; empty
// members fall back to uptimeMs, a real sleep and a seeded generator.
// Any thread; the installed functions must be callable from any thread.
#pragma once
#include <cstdint>
#include <functional>

struct FeedClock {
    std::function<int64_t()> nowMs;
    std::function<void(int64_t ms)> sleepMs;
    std::function<uint32_t()> rand;
};
// Tests: install before the first feed and restore (an empty FeedClock) after.
void setFeedClock(FeedClock c);
int64_t feedNowMs();
// feedNowMs at the system tick's resolution (a few ms): for what is stamped
// with every frame, such as the ages of kept book updates.
int64_t feedCoarseNowMs();
void feedSleepMs(int64_t ms);
uint32_t feedRand();
// True while an installed sleep replaces the real one (tests).
bool feedSleepIsFake();
