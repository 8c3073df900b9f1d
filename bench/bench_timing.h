// What the benchmarks time with: a small deterministic generator (the same
// data on every run) and the best of a few runs of a body, in ms.
#pragma once
#include <algorithm>
#include <chrono>

struct BenchRng {
    unsigned long long s = 88172645463325252ull;
    unsigned long long next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    double unit() { return double(next() % 1000000) / 1000000.0; }
};

inline double benchMs(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

template <class F>
double benchBest(int runs, F f) {
    double b = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        b = std::min(b, benchMs(std::chrono::steady_clock::now() - t0));
    }
    return b;
}
