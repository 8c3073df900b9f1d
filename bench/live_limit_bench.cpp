// The caller's side of a live limit order: LiveAcc::limit from the call until
// its send job is queued (checks, the in-flight record, the label, the post),
// beside a bare Worker::post of an empty job. Both queues are held shut by a
// gate while timed, so no job runs and no worker wakes to compete; the jobs
// run between passes. Prints ns per call of both and the ratio. A benchmark:
// it never fails on speed.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "accounts/live_acc.h"
#include "bench_symbols.h"
#include "core/journal.h"
#include "core/markets.h"
#include "scripted_venue.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int callsPerPass = 2000;
constexpr int passes = 6;

double nsSince(Clock::time_point t0) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
}

// Opens the gate and waits until the worker ran everything queued.
void release(Worker& w, Gate& gate) {
    std::atomic<bool> done{false};
    w.post([&done] { done = true; });
    gate.open();
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

double timeLimits(LiveAcc& acc, const SymbolInfo& s) {
    Worker& w = *acc.workerFor(s.market);
    Gate gate;
    w.post([&gate] { gate.wait(); });
    gate.arrived();
    const auto t0 = Clock::now();
    for (int i = 0; i < callsPerPass; ++i) acc.limit(s, i % 2 == 0, 100 + (i % 50) * 0.1, 0.5, Reduce::No);
    const double ns = nsSince(t0) / callsPerPass;
    release(w, gate);
    // The records stay until a refresh settles them; none runs here.
    std::lock_guard<std::recursive_mutex> lock(acc.mu);
    acc.pends.clear();
    return ns;
}

double timePosts(Worker& w) {
    Gate gate;
    w.post([&gate] { gate.wait(); });
    gate.arrived();
    const auto t0 = Clock::now();
    for (int i = 0; i < callsPerPass; ++i) w.post([] {});
    const double ns = nsSince(t0) / callsPerPass;
    release(w, gate);
    return ns;
}

}  // namespace

int main() {
    const SymbolInfo s = bnfBtcUsdt();

    Journal journal;
    auto acc = std::make_unique<LiveAcc>(KeyStore{});
    acc->journal = &journal;
    acc->venueMaker = [](const KeySpec&, KeyStore&) -> std::unique_ptr<Venue> {
        return std::make_unique<ScriptedVenue>();
    };
    Worker bare;

    // Alternate passes, the fastest of each: the machine's other load then
    // weighs on both alike. The first pass also builds the queue and the
    // connector.
    double limitNs = 1e300, postNs = 1e300;
    for (int pass = 0; pass < passes; ++pass) {
        limitNs = std::min(limitNs, timeLimits(*acc, s));
        postNs = std::min(postNs, timePosts(bare));
    }
    std::printf("%-40s %10.1f ns\n", "LiveAcc::limit, call to queued job", limitNs);
    std::printf("%-40s %10.1f ns\n", "Worker::post of an empty job", postNs);
    std::printf("%-40s %9.2fx  (target: limit under 10000 ns)\n", "ratio limit / bare post", limitNs / postNs);
    acc.reset();
    return 0;
}
