#include "accounts/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "wait_until.h"
#include "core/dates.h"

namespace {

// Long enough for a loaded sanitizer run, far shorter than the timer's
// longest wait, so a lost wake fails the test instead of passing late.
constexpr auto patience = std::chrono::milliseconds(eventWaitMs);

// What the jobs did, in order; the test waits on it.
struct Trail {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> steps;
    void add(const std::string& s) {
        {
            std::lock_guard lock(mu);
            steps.push_back(s);
        }
        cv.notify_all();
    }
    bool waitFor(std::size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, patience, [&] { return steps.size() >= n; });
    }
    std::vector<std::string> copy() {
        std::lock_guard lock(mu);
        return steps;
    }
};

struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    void release() {
        {
            std::lock_guard lock(mu);
            open = true;
        }
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return open; });
    }
};

// A wall clock the test sets; it counts how often the timer thread read it.
struct FakeClock {
    std::atomic<std::int64_t> ms{0};
    std::mutex mu;
    std::condition_variable cv;
    int reads = 0;
    Timed::Clock fn() {
        return [this] {
            {
                std::lock_guard lock(mu);
                ++reads;
            }
            cv.notify_all();
            return ms.load();
        };
    }
    int readCount() {
        std::lock_guard lock(mu);
        return reads;
    }
    bool waitReads(int n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, patience, [&] { return reads >= n; });
    }
};

TEST(Worker, JobsRunInPostOrderEvenWhenOneThrows) {
    Trail trail;
    Gate start;
    Worker w;
    w.post([&] { start.wait(); });   // A, B and C are all queued before A runs
    w.post([&] {
        trail.add("A");
        w.post([&] { trail.add("D"); });   // from a job of its own: after C
        throw std::runtime_error("refused");
    });
    w.post([&] {
        trail.add("B");
        throw 7;   // not even a std::exception
    });
    w.post([&] { trail.add("C"); });
    w.post(std::function<void()>());   // an empty job throws when called: dropped too
    start.release();
    ASSERT_TRUE(trail.waitFor(4));
    EXPECT_EQ(trail.copy(), (std::vector<std::string>{"A", "B", "C", "D"}));
}

TEST(Worker, JobsOfEachPosterKeepTheirOrderAcrossThreads) {
    Trail trail;
    {
        Worker w;
        std::vector<std::thread> posters;
        for (int t = 0; t < 4; ++t)
            posters.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i) w.post([&, t, i] { trail.add(std::to_string(t) + ":" + std::to_string(i)); });
            });
        for (std::thread& p : posters) p.join();
    }
    const std::vector<std::string> steps = trail.copy();
    ASSERT_EQ(steps.size(), 200u);
    int next[4] = {0, 0, 0, 0};
    for (const std::string& s : steps) {
        const int t = s[0] - '0', i = std::stoi(s.substr(2));
        EXPECT_EQ(i, next[t]) << s;
        next[t] = i + 1;
    }
}

// The first job holds the thread until the destructor has been entered, so
// the three behind it are still queued when the worker is told to stop.
TEST(Worker, DestroyingRunsTheJobsStillQueued) {
    Trail trail;
    auto w = std::make_unique<Worker>();
    std::atomic<bool> destroying{false};
    Gate blocked;
    w->post([&] {
        blocked.release();
        while (!destroying.load()) std::this_thread::yield();
    });
    blocked.wait();
    for (const char* name : {"1", "2", "3"}) w->post([&trail, name] { trail.add(name); });
    std::thread killer([&] {
        destroying = true;
        w.reset();
    });
    killer.join();
    EXPECT_EQ(trail.copy(), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(Worker, StopTwiceAndAJobPostedAfterItNeverRuns) {
    auto ran = std::make_shared<int>(0);
    Worker w;
    w.post([ran] { ++*ran; });
    w.stop();
    EXPECT_EQ(*ran, 1);
    w.post([ran] { ++*ran; });
    w.stop();
    EXPECT_EQ(*ran, 1);
}

TEST(Timed, DueJobsRunByDeadlineThenByAddOrder) {
    FakeClock clock;
    Trail trail;
    Timed t(clock.fn());
    t.add(300, [&] { trail.add("300"); });
    t.add(100, [&] { trail.add("100a"); });
    t.add(200, [&] { trail.add("200"); });
    t.add(100, [&] { trail.add("100b"); });
    t.add(100, [&] { trail.add("100c"); });
    clock.ms = 150;
    t.recheck();
    ASSERT_TRUE(trail.waitFor(3));
    clock.ms = 1000;
    t.recheck();
    ASSERT_TRUE(trail.waitFor(5));
    EXPECT_EQ(trail.copy(), (std::vector<std::string>{"100a", "100b", "100c", "200", "300"}));
}

TEST(Timed, PastDeadlineRunsAtOnceAndAThrowingJobLosesOnlyItself) {
    FakeClock clock;
    clock.ms = 5000;
    Trail trail;
    Timed t(clock.fn());
    t.add(4000, [&] {
        trail.add("late");
        throw std::runtime_error("x");
    });
    t.add(5000, [&] {
        trail.add("now");
        t.add(0, [&] { trail.add("added by a job"); });   // no deadlock on its own lock
    });
    ASSERT_TRUE(trail.waitFor(3));
    EXPECT_EQ(trail.copy(), (std::vector<std::string>{"late", "now", "added by a job"}));
}

// The thread reads the clock only with a job waiting, and holds the lock from
// that read into its wait; once the read is seen, the next add reaches it
// while it waits an hour for the first job.
TEST(Timed, AnEarlierJobWakesTheWaitingThread) {
    FakeClock clock;
    clock.ms = 1000;
    Trail trail;
    Timed t(clock.fn());
    t.add(1000 + 3'600'000, [&] { trail.add("later"); });
    ASSERT_TRUE(clock.waitReads(1));
    t.add(1000, [&] { trail.add("earlier"); });
    ASSERT_TRUE(trail.waitFor(1));
    EXPECT_EQ(trail.copy(), std::vector<std::string>{"earlier"});
    clock.ms = 1000 + 3'600'000;
    t.recheck();
    ASSERT_TRUE(trail.waitFor(2));
    EXPECT_EQ(trail.copy(), (std::vector<std::string>{"earlier", "later"}));
}

TEST(Timed, DestroyingDropsWaitingJobsWithoutRunningThem) {
    FakeClock clock;
    auto held = std::make_shared<int>(0);
    {
        Timed t(clock.fn());
        t.add(10, [held] { ++*held; });
        t.add(10, [held] { ++*held; });
        t.add(std::numeric_limits<std::int64_t>::max(), [held] { ++*held; });
        ASSERT_TRUE(clock.waitReads(1));
        EXPECT_EQ(held.use_count(), 4);
    }
    EXPECT_EQ(*held, 0);
    EXPECT_EQ(held.use_count(), 1);   // their captures are freed
}

// A clock before 1970 and the largest deadline: the wait is still computed
// without overflow (UBSan), and the far job waits while the lowest one runs.
TEST(Timed, ExtremeDeadlinesNeitherOverflowNorMisorder) {
    FakeClock clock;
    clock.ms = -5;
    Trail trail;
    Timed t(clock.fn());
    t.add(std::numeric_limits<std::int64_t>::max(), [&] { trail.add("never"); });
    ASSERT_TRUE(clock.waitReads(1));
    t.add(std::numeric_limits<std::int64_t>::min(), [&] { trail.add("min"); });
    ASSERT_TRUE(trail.waitFor(1));
    const int reads = clock.readCount();
    t.recheck();
    ASSERT_TRUE(clock.waitReads(reads + 1));
    EXPECT_EQ(trail.copy(), std::vector<std::string>{"min"});
}

TEST(Timed, DefaultClockIsTheWallClock) {
    Trail trail;
    Timed t;
    t.add(nowMs() - 1, [&] { trail.add("due"); });
    ASSERT_TRUE(trail.waitFor(1));
}

}  // namespace
