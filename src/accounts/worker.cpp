#include "accounts/worker.h"

#include <chrono>
#include <utility>

#include "core/dates.h"
#include "core/thread_guard.h"

namespace {
// One wait never runs longer than this: a deadline hours away, or a wall
// clock set back, is looked at again after it.
constexpr std::int64_t maxWaitMs = 60'000;

void runDropping(std::function<void()>& job) noexcept {
    try {
        job();
    } catch (...) {
        // The job's own wrapper has reported what it could; the thread goes on.
    }
}
}  // namespace

Worker::Worker() {
    thread = std::thread([this] { runGuarded("очередь заявок", [this] { loop(); }); });
}

Worker::~Worker() { stop(); }

void Worker::post(std::function<void()> job) {
    {
        std::lock_guard lock(mu);
        jobs.push_back(std::move(job));
    }
    cv.notify_one();
}

void Worker::stop() {
    {
        std::lock_guard lock(mu);
        stopping = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
}

void Worker::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mu);
            cv.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (jobs.empty()) return;   // stopping, and nothing left to run
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        runDropping(job);
    }
}

Timed::Timed(Clock clock) : now(clock ? std::move(clock) : Clock(nowMs)) {
    thread = std::thread([this] { runGuarded("таймер заявок", [this] { loop(); }); });
}

Timed::~Timed() { stop(); }

void Timed::stop() {
    {
        std::lock_guard lock(mu);
        stopping = true;
    }
    cv.notify_all();
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    std::multimap<std::int64_t, std::function<void()>> dropped;
    {
        std::lock_guard lock(mu);
        dropped.swap(jobs);   // waiting jobs are dropped, not run
    }
}

void Timed::add(std::int64_t deadlineMs, std::function<void()> job) {
    {
        std::lock_guard lock(mu);
        if (stopping) return;
        jobs.emplace_hint(jobs.upper_bound(deadlineMs), deadlineMs, std::move(job));
    }
    cv.notify_one();
}

void Timed::recheck() {
    // Taking the lock orders this wake after the thread's read of the clock:
    // it is either already waiting (and wakes) or reads the clock afresh.
    { std::lock_guard lock(mu); }
    cv.notify_all();
}

void Timed::loop() {
    std::unique_lock lock(mu);
    while (!stopping) {
        if (jobs.empty()) {
            cv.wait(lock);
            continue;
        }
        const std::int64_t first = jobs.begin()->first;
        const std::int64_t t = now();
        if (first > t) {
            // first - t in unsigned arithmetic: exact for any pair of deadlines.
            const auto left = static_cast<std::uint64_t>(first) - static_cast<std::uint64_t>(t);
            const std::int64_t waitMs = left < static_cast<std::uint64_t>(maxWaitMs) ? static_cast<std::int64_t>(left)
                                                                                     : maxWaitMs;
            cv.wait_for(lock, std::chrono::milliseconds(waitMs));
            continue;   // a new earlier job, a recheck or a spurious wake: look again
        }
        std::function<void()> job = std::move(jobs.begin()->second);
        jobs.erase(jobs.begin());
        lock.unlock();
        runDropping(job);
        job = nullptr;   // its captures go before the lock is taken again
        lock.lock();
    }
}
