// The recordings' synthetic busy market: an hour of a 50-level book sampled
// 4 times a second and 20 trades a second, from a fixed random sequence,
// written as the recorder writes (20 s blocks) into one plain hour file.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "features/replay/rtr_writer.h"

inline void writeBusyHour(const std::string& path, std::int64_t from, std::uint64_t seed = 88172645463325252ull) {
    auto w = std::make_unique<RtrWriter>();
    w->head.market = "BNF";
    w->head.symbol = "BTCUSDT";
    w->head.base = "BTC";
    w->head.quote = "USDT";
    w->head.priceUnit = 0.01;
    w->head.qtyUnit = 0.00001;
    w->head.tick = 0.1;
    w->head.step = 0.001;
    w->keepAround = false;
    w->pathOf = [path](std::int64_t) { return path; };
    std::vector<std::pair<double, double>> bids, asks;
    const auto rnd = [&seed](int n) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return static_cast<int>(seed % static_cast<std::uint64_t>(n));
    };
    // The book drifts a tick now and then; most levels keep their quantity
    // between two samples.
    double mid = 100;
    for (std::int64_t t = from; t < from + 3600000; t += 50) {
        if (t % 250 == 0) {
            mid += 0.1 * (rnd(3) - 1);
            bids.clear();
            asks.clear();
            for (int i = 0; i < 50; ++i) {
                bids.push_back({mid - 0.1 * i, 0.001 * (1 + rnd(5000))});
                asks.push_back({mid + 0.1 + 0.1 * i, 0.001 * (1 + rnd(5000))});
            }
            for (int i = 10; i < 50; ++i) {
                bids[i].second = 0.001 * (1 + i * 37 % 500);
                asks[i].second = 0.001 * (1 + i * 53 % 500);
            }
            w->sample(t, bids, asks);
        }
        w->trade(t, mid + 0.1 * rnd(2), 0.001 * (1 + rnd(2000)), rnd(2), t - rnd(40));
        if (t - w->t0 >= 20000) w->closeBlock();
    }
    w->closeBlock();
    w->closeFile();
}
