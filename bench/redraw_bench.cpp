// The redraw decision over 20 trading windows of 8 panels each, every market
// changing at every tick (the worst case: every window is hashed in full and
// invalidated). Prints the cost in µs per window per tick against the target
// of 100 µs, and against a baseline measured in the same run: the same number
// of values mixed straight from an array.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/layout_tree.h"
#include "app/redraw.h"
#include "app/win_os_fake.h"
#include "core/market.h"
#include "core/step_timer.h"
#include "ladder/panel.h"

namespace {

constexpr int windowCount = 20;
constexpr int panelsPerWindow = 8;
constexpr int ticks = 20000;

LayoutNode* grid(std::vector<Panel*>& panels, int n, LayoutNode* parent) {
    LayoutNode* node = makeLayoutNode();
    node->parent = parent;
    if (n == 1) {
        Panel* p = panelCreate("BNF:BENCH" + std::to_string(panelRegistry.size()));
        panels.push_back(p);
        node->ids = {p->id};
        return node;
    }
    node->isSplit = 1;
    node->a = grid(panels, n / 2, node);
    node->b = grid(panels, n - n / 2, node);
    return node;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
    ShellState shell;
    std::uint64_t now = 1000000;
    diagHooks().tickMs = [&] { return now; };
    std::vector<Panel*> panels;
    for (int i = 0; i < windowCount; ++i) {
        openWin(i == 0, {0, 0, 800, 600}, false, tradingWin, nullptr);
        Win* w = winList.back();
        freeLayout(w->tree);
        w->tree = grid(panels, panelsPerWindow, nullptr);
    }
    shell.os.invalidated.reserve(static_cast<std::size_t>(ticks) * windowCount + 16);

    const auto t0 = std::chrono::steady_clock::now();
    for (int t = 0; t < ticks; ++t) {
        now += 100;
        for (Panel* p : panels) p->market->version.fetch_add(1, std::memory_order_relaxed);
        redrawDecision({false, 0});
    }
    const double decision = seconds(std::chrono::steady_clock::now() - t0);
    const std::size_t repaints = shell.os.invalidated.size();

    // Baseline: the values one window's hash takes (about 12 global inputs and
    // 4 per panel), mixed from an array.
    std::vector<double> values(12 + 4 * panelsPerWindow, 1.0);
    std::uint64_t sink = 0;
    const auto t1 = std::chrono::steady_clock::now();
    for (int t = 0; t < ticks; ++t)
        for (int w = 0; w < windowCount; ++w) {
            values[static_cast<std::size_t>(w) % values.size()] += 1;
            HashMix mix;
            for (double v : values) mix.num(v);
            sink ^= mix.h;
        }
    const double baseline = seconds(std::chrono::steady_clock::now() - t1);

    const double perWindowUs = decision * 1e6 / (static_cast<double>(ticks) * windowCount);
    const double basePerWindowUs = baseline * 1e6 / (static_cast<double>(ticks) * windowCount);
    std::printf("redraw decision: %.3f us per window per tick (target under 100 us), %zu repaints\n", perWindowUs,
                repaints);
    std::printf("plain mixing of the same values: %.3f us per window (sink %llx)\n", basePerWindowUs,
                static_cast<unsigned long long>(sink & 0xF));
    std::printf("redraw decision / plain mixing: %.2f\n", basePerWindowUs > 0 ? perWindowUs / basePerWindowUs : 0.0);
    std::printf("redraw decision / target: %.4f\n", perWindowUs / 100.0);
    diagHooks() = DiagHooks{};
    return 0;
}
