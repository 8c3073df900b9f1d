#include "marketdata/feed_clock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "core/mono_clock.h"

namespace {

std::mutex clockMu;
FeedClock installed;
// Whether a fake time is installed: the book road asks for the time with
// every frame, and without a fake it needs neither the mutex nor a copy.
std::atomic<bool> fakeNow{false};

FeedClock current() {
    std::lock_guard lock(clockMu);
    return installed;
}

}  // namespace

void setFeedClock(FeedClock c) {
    std::lock_guard lock(clockMu);
    fakeNow.store(static_cast<bool>(c.nowMs));
    installed = std::move(c);
}

int64_t feedNowMs() {
    if (!fakeNow.load(std::memory_order_acquire)) return uptimeMs();
    FeedClock c = current();
    return c.nowMs ? c.nowMs() : uptimeMs();
}

int64_t feedCoarseNowMs() {
    if (!fakeNow.load(std::memory_order_acquire)) return coarseUptimeMs();
    return feedNowMs();
}

void feedSleepMs(int64_t ms) {
    FeedClock c = current();
    if (c.sleepMs) {
        c.sleepMs(ms);
        return;
    }
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t feedRand() {
    FeedClock c = current();
    if (c.rand) return c.rand();
    thread_local std::minstd_rand gen(std::random_device{}());
    return static_cast<uint32_t>(gen());
}

bool feedSleepIsFake() { return static_cast<bool>(current().sleepMs); }
