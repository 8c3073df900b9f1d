// Costs on the ladder's paint path: one price text per visible row (numText,
// fmtFixed against snprintf) and one catalogue lookup per panel (symbolByKey
// through the hash index against a walk of the rows).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/symbols.h"

namespace {

std::vector<double> ladderPrices() {
    std::vector<double> v;
    for (int i = 0; i < 64; ++i) v.push_back(43125.5 + i * 0.1);
    for (int i = 0; i < 64; ++i) v.push_back(0.000123 + i * 0.000001);
    return v;
}

void BM_numText(benchmark::State& st) {
    const auto prices = ladderPrices();
    for (auto _ : st)
        for (double p : prices) benchmark::DoNotOptimize(numText(p, 6));
    st.SetItemsProcessed(st.iterations() * int64_t(prices.size()));
}
BENCHMARK(BM_numText);

void BM_snprintfBaseline(benchmark::State& st) {
    const auto prices = ladderPrices();
    for (auto _ : st)
        for (double p : prices) {
            char buf[64];
            int n = std::snprintf(buf, sizeof buf, "%.*f", 6, p);
            benchmark::DoNotOptimize(std::wstring(buf, buf + n));
        }
    st.SetItemsProcessed(st.iterations() * int64_t(prices.size()));
}
BENCHMARK(BM_snprintfBaseline);

void BM_fmtFixed(benchmark::State& st) {
    const auto prices = ladderPrices();
    for (auto _ : st)
        for (double p : prices) benchmark::DoNotOptimize(fmtFixed(p, 0.000001));
    st.SetItemsProcessed(st.iterations() * int64_t(prices.size()));
}
BENCHMARK(BM_fmtFixed);

void fillCatalogue(int perMarket) {
    for (Exch m = 0; m < marketCount; ++m) {
        std::vector<SymbolInfo> rows;
        for (int i = 0; i < perMarket; ++i) {
            SymbolInfo s;
            s.market = m;
            s.symbol = "C" + std::to_string(i) + "USDT";
            s.base = "C" + std::to_string(i);
            s.quote = "USDT";
            rows.push_back(std::move(s));
        }
        replaceMarketRows(m, std::move(rows));
    }
}

void BM_symbolByKey(benchmark::State& st) {
    fillCatalogue(int(st.range(0)));
    const std::string key = "PLS:C" + std::to_string(st.range(0) - 1) + "USDT";
    for (auto _ : st) benchmark::DoNotOptimize(symbolByKey(key));
}
BENCHMARK(BM_symbolByKey)->Arg(100)->Arg(1000);

// What a lookup would cost without the index.
void BM_linearWalkBaseline(benchmark::State& st) {
    fillCatalogue(int(st.range(0)));
    const std::string key = "PLS:C" + std::to_string(st.range(0) - 1) + "USDT";
    SymbolCatalogue& c = symbolCatalogue();
    for (auto _ : st) {
        std::lock_guard lk(c.mu);
        SymbolInfo hit;
        for (const SymbolInfo& s : c.rows)
            if (s.key() == key) {
                hit = s;
                break;
            }
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BM_linearWalkBaseline)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
