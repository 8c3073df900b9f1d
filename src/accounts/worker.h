// The live account's threads: a Worker runs posted jobs one after another in
// the order they came, a Timed runs jobs at given wall-clock times. Each owns
// its thread and joins it when destroyed, so its owner (the live account)
// keeps it for as long as the jobs may run. post and add: any thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

// A job thread with a first-in-first-out queue. A job may post to its own
// worker (the new job runs after it) or to any other. A job that throws loses
// only itself: the exception is dropped here, so a job reports its own
// failures. Never destroy a worker from one of its own jobs.
class Worker {
public:
    Worker();
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void post(std::function<void()> job);
    // Runs every job still queued (and those they post), then joins the
    // thread; the destructor's work. A job posted after it never runs.
    void stop();

private:
    void loop();

    std::mutex mu;                              // guards jobs and stopping
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;     // oldest first
    bool stopping = false;
    std::thread thread;
};

// A timer thread: due jobs run in deadline order, jobs of one deadline in the
// order they were added. Deadlines are wall-clock ms since 1970 read from
// `now`; the waits between them are measured on the monotonic clock, so a
// wall-clock jump is noticed at the next wake. Jobs run on the timer thread
// itself and should only hand their work on. Destruction drops the jobs still
// waiting without running them.
class Timed {
public:
    using Clock = std::function<std::int64_t()>;
    // now: the wall clock, nowMs when empty; it is read on the timer thread.
    explicit Timed(Clock now = {});
    ~Timed();
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;

    // deadline: absolute (now + delay).
    void add(std::int64_t deadlineMs, std::function<void()> job);
    // Ends the thread and drops the waiting jobs; jobs added afterwards are
    // dropped too. The destructor's work.
    void stop();
    // Makes the thread look at the first deadline again at once: a clock that
    // was set forward (a test's) is seen without waiting out the old wait.
    void recheck();

private:
    void loop();

    Clock now;
    std::mutex mu;                                             // guards jobs and stopping
    std::condition_variable cv;
    std::multimap<std::int64_t, std::function<void()>> jobs;   // deadline -> job
    bool stopping = false;
    std::thread thread;
};
