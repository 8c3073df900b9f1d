// The cluster store's costs in one run, each against a baseline measured in
// the same run: a live add (target: under 300 ns); clusterFlush of 200
// symbols x 60 minutes x 300 prices against the bare ZSTD_compress of the
// same raw data (target: at most 1.3x); the trim of a 300-minute ladder over
// 5 days of day files of a busy symbol (400 prices a minute) on a cold cache
// (target: under 30 ms) and with nothing new written (target: under 3 ms).
// A benchmark: it never fails on speed.
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "core/data_folder.h"
#include "core/format.h"
#include "core/market.h"
#include "features/clusters/cls_day_cache.h"
#include "features/clusters/cls_store.h"
#include "features/clusters/cluster_history.h"
#include "ladder/panel.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return benchMs(d); }

constexpr std::uint32_t minute0 = 28333440;   // a UTC midnight
constexpr int symbols = 200, minutes = 60, prices = 300;

std::string keyOf(int i) { return "BNF:C" + std::to_string(i) + "USDT"; }

}  // namespace

int main() {
    const fs::path tmp = fs::temp_directory_path() / ("vd-clusters-bench-" + std::to_string(::getpid()));
    fs::create_directories(tmp / "clusters");
    setDataDirOverride(tmp.wstring());
    ClsStore& s = clsStore();
    s.setFolder(tmp.string() + "/clusters");

    // Live adds.
    constexpr int adds = 2000000;
    const auto a0 = Clock::now();
    for (int i = 0; i < adds; ++i)
        clsAddTrade(keyOf(i % symbols), std::int64_t(minute0 + (i / 40000) % minutes) * 60000,
                    100 + 0.1 * (i % prices), 1, 1, i % 2 == 0);
    const double addNs = ms(Clock::now() - a0) * 1e6 / adds;
    std::printf("clsAddTrade: %.0f ns a trade (target 300)\n", addNs);

    // The flush of a full hour of 200 symbols, and the bare compression of
    // the same raw blocks.
    {
        std::lock_guard lock(s.mu);
        s.live.clear();
        for (int k = 0; k < symbols; ++k)
            for (int m = 0; m < minutes; ++m)
                for (int p = 0; p < prices; ++p) s.live[keyOf(k)][minute0 + m][100 + 0.1 * p] = {float(p), float(m)};
    }
    std::vector<std::string> raws;
    {
        std::lock_guard lock(s.mu);
        for (const auto& [key, mins] : s.live) {
            std::string raw;
            for (const auto& [m, cells] : mins) {
                raw.append(reinterpret_cast<const char*>(&m), 4);
                const std::uint32_t n = static_cast<std::uint32_t>(cells.size());
                raw.append(reinterpret_cast<const char*>(&n), 4);
                for (const auto& [price, c] : cells) {
                    raw.append(reinterpret_cast<const char*>(&price), 8);
                    raw.append(reinterpret_cast<const char*>(c.data()), 8);
                }
            }
            raws.push_back(std::move(raw));
        }
    }
    const auto f0 = Clock::now();
    clusterFlush(minute0 + minutes);
    const double flush = ms(Clock::now() - f0);
    const auto z0 = Clock::now();
    std::size_t packed = 0;
    for (const std::string& raw : raws) {
        std::string out(ZSTD_compressBound(raw.size()), '\0');
        packed += ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), clsLevel);
    }
    const double bare = ms(Clock::now() - z0);
    std::printf("clusterFlush of %d symbols x %d minutes x %d prices: %.0f ms, bare ZSTD_compress %.0f ms (%zu bytes), "
                "ratio %.2f (target 1.3)\n",
                symbols, minutes, prices, flush, bare, packed, flush / bare);

    // Five days of a busy symbol, 400 prices a minute, and a 300-minute ladder on it.
    const std::string busy = "BNF:BUSYUSDT";
    const std::uint32_t days = 5;
    for (std::uint32_t d = 0; d < days; ++d) {
        ClsMinutes day;
        for (std::uint32_t m = 0; m < clsDayMinutes; ++m)
            for (int p = 0; p < 400; ++p) day[minute0 + d * clsDayMinutes + m][1000 + 0.5 * (p + int(m % 97))] = {1, 2};
        clsAppendDay(busy, day);
    }
    const std::int64_t now = std::int64_t(minute0 + days * clsDayMinutes) * 60000 - 1;
    SymbolInfo info;
    info.market = 0;
    info.symbol = "BUSYUSDT";
    info.tick = 0.5;
    Panel p;
    p.key = busy;
    p.market = std::make_shared<Market>(info);
    p.clusterMinutes = 300;
    clsCacheClear();
    const auto c0 = Clock::now();
    clusterTrim(p, now);
    const double cold = ms(Clock::now() - c0);
    double warm = 1e300;
    for (int i = 0; i < 5; ++i) {
        const auto w0 = Clock::now();
        clusterTrim(p, now);
        warm = std::min(warm, ms(Clock::now() - w0));
    }
    std::printf("clusterTrim of a 300-minute ladder over %u days of 400 prices a minute (%zu bars): cold %.1f ms "
                "(target 30), nothing new written %.2f ms (target 3), cache %zu MB\n",
                days, p.clusterBars.size(), cold, warm, clsCacheBytes() >> 20);
    p.market.reset();
    s.setFolder("");
    std::error_code ec;
    if (!std::getenv("VD_BENCH_KEEP")) fs::remove_all(tmp, ec);
    return 0;
}
