#include "core/hook_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "wait_until.h"

namespace {

// Counts the functions alive: each installed function holds one.
struct Alive {
    std::atomic<int>* count;
    explicit Alive(std::atomic<int>* c) : count(c) { ++*count; }
    Alive(const Alive& o) : count(o.count) { ++*count; }
    ~Alive() { --*count; }
};

TEST(HookSlot, AnswersWithTheInstalledFunction) {
    HookSlot<int(int)> slot;
    EXPECT_FALSE(slot);
    EXPECT_EQ(slot(3), 0);
    int out = -1;
    EXPECT_FALSE(slot.call(out, 3));
    EXPECT_EQ(out, -1);
    slot = [](int x) { return x * 2; };
    EXPECT_TRUE(slot);
    EXPECT_EQ(slot(3), 6);
    EXPECT_TRUE(slot.call(out, 4));
    EXPECT_EQ(out, 8);
    HookSlot<int(int)> copy(slot);
    slot = [](int x) { return x + 1; };
    EXPECT_EQ(copy(3), 6);
    EXPECT_EQ(slot(3), 4);
    copy = slot;
    EXPECT_EQ(copy(3), 4);
    slot = nullptr;
    EXPECT_FALSE(slot);
    EXPECT_EQ(slot(3), 0);
    EXPECT_EQ(copy(3), 4);
}

// A function replaced while a call of it runs lives until that call
// returns, and goes when it does; one replaced while no call runs goes at once.
TEST(HookSlot, AReplacedFunctionLivesUntilItsCallsReturn) {
    std::atomic<int> alive{0};
    HookSlot<int()> slot;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inside{false};
    slot = [a = Alive(&alive), released, &inside] {
        inside = true;
        released.wait();
        return *a.count > 0 ? 1 : -1;
    };
    EXPECT_EQ(alive.load(), 1);
    std::atomic<int> answer{0};
    std::thread caller([&] { answer = slot(); });
    ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
    slot = [a = Alive(&alive)] { return 2; };
    EXPECT_EQ(alive.load(), 2) << "the running function is kept";
    EXPECT_EQ(slot(), 2);
    release.set_value();
    caller.join();
    EXPECT_EQ(answer.load(), 1);
    EXPECT_EQ(alive.load(), 1) << "the last call out lets it go";
    slot = [a = Alive(&alive)] { return 3; };
    EXPECT_EQ(alive.load(), 1) << "no call ran: the one replaced went at once";
    slot = nullptr;
    EXPECT_EQ(alive.load(), 0);
}

// Threads call while another thread replaces the function again and again:
// every call answers with one of the functions, none runs destroyed (the
// sanitizer builds see any), and at the end only the last one lives.
TEST(HookSlot, CallsRunWhileAnotherThreadReplacesIt) {
    std::atomic<int> alive{0};
    HookSlot<int(int)> slot;
    slot = [a = Alive(&alive)](int x) { return *a.count > 0 ? x : -1; };
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, calls{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            while (!stop) {
                const int v = slot(7);
                if (v != 7 && v != 0) ++wrong;
                ++calls;
            }
        });
    for (int i = 0; i < 2000; ++i) {
        if (i % 100 == 99) slot = nullptr;
        else slot = [a = Alive(&alive)](int x) { return *a.count > 0 ? x : -1; };
    }
    ASSERT_TRUE(waitUntil([&] { return calls.load() > 1000; }));
    slot = [a = Alive(&alive)](int x) { return *a.count > 0 ? x : -1; };
    stop = true;
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(slot(7), 7);
    EXPECT_EQ(alive.load(), 1);
}

}  // namespace
