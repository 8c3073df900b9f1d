// The bot's results text over 10000 closed deals of the last 30 days on 40
// coins, each explained by an algorithm mark, against one pass over the same
// deals that names each deal's algorithms through the same index of the marks
// and sums the three period buckets of each name (target: under 5 ms, at
// most 3x). A benchmark: it never fails on speed.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "core/dates.h"
#include "features/deals/algo_marks.h"
#include "features/deals/deal_stats.h"
#include "features/telegram/tg_reports.h"

namespace {

constexpr int dealCount = 10000;
constexpr int coinCount = 40;

std::vector<Deal> makeDeals(std::int64_t now) {
    BenchRng r;
    std::vector<Deal> out;
    out.reserve(dealCount);
    for (int i = 0; i < dealCount; ++i) {
        Deal d;
        d.key = "BNF:C" + std::to_string(i % coinCount) + "USDT";
        d.closeTime = now - static_cast<std::int64_t>(r.next() % 2'500'000'000ull);
        d.openTime = d.closeTime - 60'000;
        d.isLong = r.next() % 2 == 0;
        d.pnl = r.unit() * 20 - 10;
        d.fees = 0.1;
        d.entryQty = d.exitQty = d.ownExitQty = 1;
        d.entryValue = 100;
        d.exitValue = 100 + d.pnl;
        const double price = 100 + i * 0.01;
        d.legs.push_back({d.openTime, d.isLong, true, price, 1, price, 0, false, {}, false});
        d.legs.push_back({d.closeTime, !d.isLong, false, price + 1, 1, price + 1, 0, false, {}, false});
        const DealLeg& marked = d.legs[i % 5 == 0 ? 1 : 0];
        algoMarks[d.key].push_back({marked.time, marked.buy, marked.price, static_cast<int>(r.next() % 3)});
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace

int main() {
    const std::int64_t now = nowMs();
    const std::vector<Deal> deals = makeDeals(now);
    std::size_t bytes = 0;
    const double text = benchBest(5, [&] { bytes = tgAlgoResultsOf(deals, false, now).size(); });
    const std::int64_t starts[3] = {tgLocalDayStartMs(now), now - 604'800'000, now - 2'592'000'000};
    double sink = 0;
    const double pass = benchBest(5, [&] {
        std::map<std::string, DealGroup[3]> byName;
        const AlgoMarkIndex marks;
        for (const Deal& d : deals) {
            bool entered = false;
            DealGroup* b = byName[dealAlgoText(d, &entered, &marks)];
            for (int p = 0; p < 3; ++p)
                if (d.closeTime >= starts[p]) {
                    ++b[p].count;
                    b[p].sum += dealNet(d);
                    b[p].wins += dealNet(d) > 0;
                }
        }
        for (const auto& [name, b] : byName) sink += b[2].sum;
    });
    std::printf("tgAlgoResults, %d deals (%zu bytes of text): %.2f ms (target 5), one pass summing the buckets "
                "%.2f ms, ratio %.2f (target 3)%s\n",
                dealCount, bytes, text, pass, text / pass, sink == 12345.678 ? " " : "");
    return 0;
}
