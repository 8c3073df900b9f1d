#include "core/thread_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "wait_until.h"

namespace {

// Many short threads, each started as the one before may be ending: every
// one runs, and runs its own callable (a thread library that reused an ended
// thread's record for the next thread lost some and gave others no argument).
TEST(StartDetached, EveryShortThreadRunsItsOwnCallable) {
    constexpr int count = 1000;
    auto ran = std::make_shared<std::atomic<int>>(0);
    auto sum = std::make_shared<std::atomic<std::int64_t>>(0);
    for (int i = 1; i <= count; ++i)
        startDetached([ran, sum, i] {
            *sum += i;
            ++*ran;
        });
    ASSERT_TRUE(waitUntil([&] { return ran->load() == count; })) << ran->load() << " of " << count << " ran";
    EXPECT_EQ(sum->load(), std::int64_t{count} * (count + 1) / 2);
}

TEST(StartDetached, TakesCallablesThatOnlyMove) {
    auto seen = std::make_shared<std::atomic<int>>(0);
    auto value = std::make_unique<int>(42);
    startDetached([seen, value = std::move(value)]() mutable { *seen = *value; });
    ASSERT_TRUE(waitUntil([&] { return seen->load() != 0; }));
    EXPECT_EQ(seen->load(), 42);
}

// An exception the body lets out ends its thread, not the program.
TEST(StartDetached, AnEscapedExceptionEndsOnlyItsThread) {
    auto after = std::make_shared<std::atomic<bool>>(false);
    startDetached([] { throw std::runtime_error("x"); });
    startDetached([after] { *after = true; });
    EXPECT_TRUE(waitUntil([&] { return after->load(); }));
}

}  // namespace
