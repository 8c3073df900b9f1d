#include "marketdata/snapshot_driver.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "core/thread_guard.h"

struct SnapshotDriver::State {
    Load load;
    std::mutex mu;                   // guards wanted; with wake
    std::condition_variable wake;
    bool wanted = false;
    // Read by `current` without the mutex: a load asks it under the feed's
    // mutex, which a request may never wait behind.
    std::atomic<uint64_t> gen{0};    // bumped by every request
    std::atomic<bool> ended{false};
};

namespace {

constexpr char loadWhat[] = "снимок стакана";

}  // namespace

SnapshotDriver::SnapshotDriver(Load load) : state_(std::make_shared<State>()) {
    state_->load = std::move(load);
    thread_ = std::thread([s = state_] {
        runGuarded(loadWhat, [&] {
            for (;;) {
                uint64_t gen = 0;
                {
                    std::unique_lock lock(s->mu);
                    s->wake.wait(lock, [&] { return s->ended.load() || s->wanted; });
                    if (s->ended.load()) return;
                    s->wanted = false;
                    gen = s->gen.load();
                }
                const auto current = [&s, gen] { return !s->ended.load() && s->gen.load() == gen; };
                // A load that throws is logged; the next request gets a load all the same.
                runGuarded(loadWhat, [&] { s->load(current); });
            }
        });
    });
}

SnapshotDriver::~SnapshotDriver() {
    end();
    if (thread_.joinable()) thread_.join();
}

void SnapshotDriver::request() {
    {
        // With wanted, under the mutex: the thread takes the generation of
        // the request it answers, never an older one.
        std::lock_guard lock(state_->mu);
        state_->gen.fetch_add(1);
        state_->wanted = true;
    }
    state_->wake.notify_one();
}

void SnapshotDriver::end() {
    {
        std::lock_guard lock(state_->mu);
        state_->ended = true;
    }
    state_->wake.notify_one();
}
