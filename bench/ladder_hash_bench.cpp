// The paint hash of one 600 x 1000 ladder (row height 11, 1000 levels a side,
// 1500 trades, 24 cluster bars, 20 own orders, a position, the mouse over it)
// with warm caches, as the partial repaint computes it for every leaf on every
// paint. Prints the cost in µs per hash against the target of 1 µs, and
// against a baseline measured in the same run: a plain FNV-1a fold of the same
// number of 64-bit inputs.
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/ladder_routes.h"
#include "app/win_proc.h"
#include "core/market.h"
#include "ladder/ladder_hash.h"
#include "ladder/panel.h"
#include "ui/win.h"

namespace {

constexpr int rounds = 200000;
// What the ladder folds in this set-up: head 6, status 2, view 29, market 2,
// 20 orders of 3, position 3, pointer 3.
constexpr int inputs = 6 + 2 + 29 + 2 + 20 * 3 + 3 + 3;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
    installLadderRoutes();
    auto owned = std::make_unique<Panel>();
    Panel& p = *owned;
    p.id = 1;
    p.key = "BNF:BTCUSDT";
    p.rowHeight = 11;
    p.centre = 50000;
    p.posBar = 1;
    p.market = std::make_shared<Market>();
    Market& m = *p.market;
    for (int i = 1; i <= 1000; ++i) {
        m.bids[50000 - 0.1 * i] = i;
        m.asks[50000 + 0.1 * i] = i;
    }
    for (int i = 0; i < 1500; ++i) m.tape.push_back({50000 + (i % 40) * 0.1, 0.5, i % 2 == 0, 1000 + i, 1000 + i, i});
    m.state.store(1);
    p.clusterBars.resize(24);
    for (int i = 0; i < 20; ++i) p.ordersCache.push_back({"o" + std::to_string(i), i % 2 == 0, 49990.0 + i, 0.01});
    p.posCache = {0.02, 49950, NAN, 0, true, 50001, 49960};
    panelRegistry[1] = std::move(owned);

    Win win;
    LayoutNode leaf;
    leaf.rect = {0, 0, 600, 1000};
    leaf.ids = {1};
    hoverWin = &win;
    hoverX = 300;
    hoverY = 500;

    std::uint64_t sink = ladderStateHash(win, leaf);   // warm
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        hoverX = 300 + static_cast<float>(i & 7);
        sink ^= ladderStateHash(win, leaf);
    }
    const double hashTime = seconds(std::chrono::steady_clock::now() - t0);

    std::vector<double> values(inputs, 1.0);
    const auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        values[static_cast<std::size_t>(i) % values.size()] += 1;
        std::uint64_t h = 0x14650fb0739d0383ull;
        for (double v : values) h = (h ^ std::bit_cast<std::uint64_t>(v)) * 0x100000001b3ull;
        sink ^= h;
    }
    const double baseTime = seconds(std::chrono::steady_clock::now() - t1);

    const double hashUs = hashTime * 1e6 / rounds, baseUs = baseTime * 1e6 / rounds;
    std::printf("ladder paint hash: %.3f us per hash (target under 1 us), %d inputs\n", hashUs, inputs);
    std::printf("plain FNV-1a fold of %d 64-bit inputs: %.3f us (sink %llx)\n", inputs, baseUs,
                static_cast<unsigned long long>(sink & 0xF));
    std::printf("ladder paint hash / plain fold: %.2f\n", baseUs > 0 ? hashUs / baseUs : 0.0);
    std::printf("ladder paint hash / target: %.4f\n", hashUs / 1.0);
    hoverWin = nullptr;
    panelRegistry.clear();
    return 0;
}
