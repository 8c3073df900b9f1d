// Three paths of the algorithms that run on every paint or tick:
// - the window content hash of a ladder leaf with 50 cached orders
//   (Panel::hashInto, caches warm), against a plain FNV-1a fold of the same
//   64-bit words measured in the same run (target: under 1 µs, at most 1.5x);
// - the state line of a running algorithm (algoStateText, target under 2 µs),
//   against copying a line of the same length;
// - the history window's list of 20000 entries filtered and sorted by coin
//   (ahListed, target under 5 ms), against a plain copy of the pointers.
// Each prints its time and its ratio to the baseline.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "paired_timing.h"
#include "recording_acc.h"

#include "app/layout_tree.h"
#include "app/redraw.h"
#include "core/market.h"
#include "features/algos/algo_hist_window.h"
#include "features/algos/algo_runtime.h"
#include "features/algos/algo_state.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/pos_view.h"
#include "ui/win.h"

namespace {

std::uint64_t sink = 0;

void report(const char* what, double workNs, double baseNs, double ratio, double targetNs) {
    std::printf("%s: %.3f us (target under %.3f us)\n", what, workNs / 1000, targetNs / 1000);
    std::printf("%s / baseline (%.3f us): %.2f\n", what, baseNs / 1000, ratio);
}

}  // namespace

int main() {
    RecordingAcc acc;
    for (int i = 0; i < 50; ++i) {
        UOrder o;
        o.id = std::to_string(i);
        o.buy = i % 2 == 0;
        o.price = 100 + 0.1 * i;
        o.qty = 1 + i;
        o.stop = i % 7 == 0;
        acc.resting.push_back(o);
    }
    acc.posQty = 2;
    acc.posEntry = 101;
    setAccounts({&acc, &acc, &acc});
    posViewClock = [] { return std::int64_t{1000}; };   // every cache stays warm

    SymbolInfo s;
    s.symbol = "BTCUSDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.1;
    auto owned = std::make_unique<Panel>();
    Panel& p = *owned;
    p.id = 7;
    p.key = s.key();
    p.market = std::make_shared<Market>(s);
    p.market->state.store(1);
    panelRegistry[p.id] = std::move(owned);
    LayoutNode* leaf = makeLayoutNode();
    leaf->ids = {p.id};

    // 1. The content hash of the leaf.
    {
        HashMix warm;
        Panel::hashInto(warm, *leaf);
        // What the leaf mixes: id, cluster version, market version and state,
        // the position's three values, three per order.
        const int words = 7 + 50 * 3;
        std::vector<std::uint64_t> values(static_cast<std::size_t>(words));
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::bit_cast<std::uint64_t>(1.0 + i);
        const Paired t = timePaired(
            [&](int i) {
                values[static_cast<std::size_t>(i) % values.size()] += 1;
                std::uint64_t h = hashBasis;
                for (std::uint64_t v : values) h = (h ^ v) * hashPrime;
                sink ^= h;
            },
            [&](int i) {
                p.market->version.store(static_cast<std::uint32_t>(i), std::memory_order_relaxed);
                HashMix mix;
                Panel::hashInto(mix, *leaf);
                sink ^= mix.h;
            },
            20000);
        report("Panel::hashInto, 50 orders", t.work, t.base, t.ratio, 1000);
    }

    // 2. The state line of a running "Прострелы" with resting levels.
    {
        algoOnSet = {p.id};
        AlgoLadder& l = algoLadders[p.id];
        l.resting = {{true, 99, NAN}, {true, 98, NAN}, {false, 103, NAN}};
        const std::wstring line = algoStateText(p.id);
        const Paired t = timePaired([&](int) { sink ^= std::wstring(line).size(); },
                                    [&](int) { sink ^= algoStateText(p.id).size(); }, 20000);
        report("algoStateText", t.work, t.base, t.ratio, 2000);
    }

    // 3. The history list: 20000 entries of 400 coins over the last 30 days.
    {
        const std::int64_t now = 1700000000000;
        for (int i = 0; i < 20000; ++i) {
            AlgoHistEntry e;
            e.timeMs = now - static_cast<std::int64_t>(i) * 120000;
            e.on = i % 2 == 0;
            e.coinKey = "BNF:C" + std::to_string((i * 7919) % 400) + "USDT";
            e.kind = i % 3;
            e.reason = "после запуска программы";
            algoHistory.push_back(std::move(e));
        }
        ahPeriod = 2;
        ahSortCol = 1;
        std::vector<const AlgoHistEntry*> copy;
        const Paired t = timePaired(
            [&](int) {
                copy.clear();
                for (const AlgoHistEntry& e : algoHistory) copy.push_back(&e);
                sink ^= copy.size();
            },
            [&](int) { sink ^= ahListed(algoHistory, now).size(); }, 5);
        report("history list of 20000, filtered and sorted", t.work, t.base, t.ratio, 5e6);
    }

    std::printf("(sink %llx)\n", static_cast<unsigned long long>(sink & 0xF));
    freeLayout(leaf);
    panelRegistry.clear();
    algoRuntimeClear();
    posViewClock = nullptr;
    setAccounts({});
    return 0;
}
