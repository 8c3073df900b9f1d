// The paint hash of the busy ladder of the benchmark fixture (600 x 1000 px,
// row height 11, 1000 levels a side, 1500 trades, 24 cluster bars, 20 own
// orders, a position, the mouse over it) with warm caches, as the partial repaint computes it for every leaf on every
// paint. Prints the cost in µs per hash against the target of 1 µs, and
// against a baseline measured in the same run: a plain FNV-1a fold of the same
// number of 64-bit inputs.
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ladder_scene.h"

#include "app/ladder_routes.h"
#include "app/win_proc.h"
#include "ladder/ladder_hash.h"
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
    Win win;
    LadderScene scene;
    scene.build(win);
    LayoutNode& leaf = scene.leaf;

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
    scene.tearDown();
    return 0;
}
