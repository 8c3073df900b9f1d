// Paired timing for the signing benchmarks: the baseline and the measured
// work run in alternating rounds, so that a load on the machine weighs on
// both alike, each round timed in the thread's CPU time, so that the time
// other loads take the core away counts against neither side.
#pragma once
#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

// The CPU time of this thread, ns (the steady clock where there is none).
inline double threadCpuNs() {
#ifdef CLOCK_THREAD_CPUTIME_ID
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0) return ts.tv_sec * 1e9 + ts.tv_nsec;
#endif
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The steady clock, ns: for work that waits on another process, whose time
// this thread's CPU time would not see.
inline double wallNs() {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Times per call (ns) of the baseline and the measured work; the medians of
// each and of the per-round ratios. `clock` is threadCpuNs unless the work
// waits on another process (wallNs).
struct Paired {
    double base, work, ratio;
};
template <class B, class W>
Paired timePaired(B&& base, W&& work, int callsPerRound, double (*clock)() = threadCpuNs) {
    std::vector<double> bases, works, ratios;
    for (int r = 0; r < 15; ++r) {
        const double t0 = clock();
        for (int i = 0; i < callsPerRound; ++i) base(i);
        const double t1 = clock();
        for (int i = 0; i < callsPerRound; ++i) work(i);
        const double t2 = clock();
        bases.push_back((t1 - t0) / callsPerRound);
        works.push_back((t2 - t1) / callsPerRound);
        ratios.push_back(works.back() / bases.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {median(bases), median(works), median(ratios)};
}
