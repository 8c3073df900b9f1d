#include "marketdata/snapshot_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "temp_data_dir.h"
#include "wait_until.h"

namespace {

// What the loads did, in order; the test waits on it.
struct Board {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> events;

    void note(std::string e) {
        {
            std::lock_guard lock(mu);
            events.push_back(std::move(e));
        }
        cv.notify_all();
    }
    bool waitFor(std::size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::milliseconds(eventWaitMs), [&] { return events.size() >= n; });
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mu);
        return events;
    }
};

// Stays in the load until it is stale, as the loader does between its steps.
void holdWhileCurrent(const std::function<bool()>& current) {
    while (current()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Loads never overlap; requests that came while one ran give one more load,
// and the running one learns it is stale.
TEST(SnapshotDriver, RequestsWhileALoadRunsMakeItStaleAndGiveOneMore) {
    Board board;
    std::atomic<int> count{0};
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    {
        SnapshotDriver driver([&](const std::function<bool()>& current) {
            const int n = ++count;
            if (++running > 1) overlapped = true;
            board.note("start " + std::to_string(n));
            if (n == 1) holdWhileCurrent(current);
            board.note("end " + std::to_string(n) + (current() ? " current" : " stale"));
            --running;
        });
        driver.request();
        ASSERT_TRUE(board.waitFor(1));
        driver.request();
        driver.request();
        driver.request();
        ASSERT_TRUE(board.waitFor(4));
    }
    EXPECT_EQ(board.seen(), (std::vector<std::string>{"start 1", "end 1 stale", "start 2", "end 2 current"}));
    EXPECT_FALSE(overlapped.load());
}

// The owner lets go while a load runs: the load turns stale and the thread
// ends. Neither request nor end waits for the load, so an owner may call them
// holding the mutex the load takes next; a request after the end runs nothing.
TEST(SnapshotDriver, LettingGoWhileALoadRunsEndsIt) {
    struct Case {
        const char* name;
        bool endFirst;
    };
    const Case cases[] = {{"end, then let go", true}, {"let go", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        std::mutex feedMu;
        auto driver = std::make_unique<SnapshotDriver>([&](const std::function<bool()>& current) {
            board.note("start");
            holdWhileCurrent(current);
            std::lock_guard lock(feedMu);
            board.note("stale");
        });
        driver->request();
        ASSERT_TRUE(board.waitFor(1));
        if (c.endFirst) {
            {
                std::lock_guard lock(feedMu);
                driver->request();   // stale at once, and one more queued ...
                driver->end();       // ... that the end drops
            }
            ASSERT_TRUE(board.waitFor(2));
            driver->request();
        }
        driver.reset();
        EXPECT_EQ(board.seen(), (std::vector<std::string>{"start", "stale"}));
    }
}

// An exception leaves no load's thread: it becomes a line of the daily log,
// and the next request gets its load all the same.
TEST(SnapshotDriver, ExceptionOfALoadIsLoggedAndTheNextRequestStillLoads) {
    TempDataDir tmp;
    Board board;
    std::atomic<int> count{0};
    {
        SnapshotDriver driver([&](const std::function<bool()>&) {
            const int n = ++count;
            board.note("load " + std::to_string(n));
            if (n == 1) throw std::runtime_error("ответ не разобран");
            if (n == 2) throw 42;
        });
        for (std::size_t n = 1; n <= 3; ++n) {
            driver.request();
            ASSERT_TRUE(board.waitFor(n));
        }
    }
    EXPECT_EQ(board.seen(), (std::vector<std::string>{"load 1", "load 2", "load 3"}));
    const std::string log = tmp.logText();
    EXPECT_NE(log.find("! снимок стакана: поток остановлен: ответ не разобран\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("! снимок стакана: поток остановлен\r\n"), std::string::npos) << log;
}

}  // namespace
