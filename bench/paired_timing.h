// Alternating rounds of a baseline and the work measured against it, for the
// signing benchmarks that print a ratio.
#pragma once
#include <algorithm>
#include <chrono>
#include <vector>

// Times per call (ns) of the baseline and the measured work in alternating
// rounds, so that a load on the machine weighs on both alike; the medians of
// each and of the per-round ratios.
struct Paired {
    double base, work, ratio;
};
template <class B, class W>
Paired timePaired(B&& base, W&& work, int callsPerRound) {
    std::vector<double> bases, works, ratios;
    for (int r = 0; r < 15; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < callsPerRound; ++i) base(i);
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < callsPerRound; ++i) work(i);
        auto t2 = std::chrono::steady_clock::now();
        bases.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / callsPerRound);
        works.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / callsPerRound);
        ratios.push_back(works.back() / bases.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {median(bases), median(works), median(ratios)};
}
