// Replay of a busy recording: three compacted hour files of the recordings'
// synthetic market (50-level book samples 4 times a second, 20 trades a
// second), each against a baseline measured in the same run. Prints, never
// fails on speed:
//   - a seek to the last hour with the 3-hour look-back (one-hour cluster
//     bars) against decoding the same blocks alone (at most 1.5x, under
//     250 ms);
//   - one tick at x16 (1600 ms of market) against decoding its records alone:
//     the decoding of each block the ticks of a round play into, for the
//     share of its span they play, shared out over the ticks (at most 2x,
//     under 1 ms); and the longest time another thread waited for the Market
//     mutex meanwhile (under 100 us).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/data_folder.h"
#include "core/format.h"
#include "core/market.h"
#include "core/markets.h"
#include "features/replay/retro_play.h"
#include "features/replay/retro_store.h"
#include "features/replay/rtr_reader.h"
#include "features/replay/rtr_writer.h"
#include "ladder/panel.h"
#include "busy_hour.h"
#include "paired_timing.h"

namespace {

constexpr std::int64_t dayStart = 1700006400000;   // 2023-11-15 00:00 UTC
constexpr std::int64_t hourMs = 3600000;

// One hour of the moving market from `from`, written plain and compacted
// into groups as housekeeping leaves a finished hour.
bool busyHour(const std::string& dir, std::int64_t from, const std::string& name, std::uint64_t seed) {
    const std::string plain = dir + "\\" + name + "-plain.rtr", packed = dir + "\\" + name;
    writeBusyHour(plain, from, seed);
    std::uint64_t before = 0, after = 0;
    return rtrCompact(plain, packed, 19, before, after, 30);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The blocks of the replay that overlap [from, to].
std::vector<std::int32_t> blocksOver(const RetroState& st, std::int64_t from, std::int64_t to) {
    std::vector<std::int32_t> out;
    for (std::size_t i = 0; i < st.blocks.size(); ++i)
        if (st.blocks[i].t1 >= from && st.blocks[i].t0 <= to) out.push_back(static_cast<std::int32_t>(i));
    return out;
}

void run(const std::string& dir) {
    RetroRec rec;
    rec.day = L"2023-11-15";
    rec.market = L"BNF";
    rec.symbol = L"BTCUSDT";
    for (int h = 0; h < 3; ++h) {
        const std::string name = "BNF_BTCUSDT_" + std::to_string(10 + h) + ".rtr";
        if (!busyHour(dir, dayStart + (10 + h) * hourMs, name, 88172645463325252ull + h)) {
            std::printf("replay bench: the hour files could not be written\n");
            return;
        }
        rec.files.push_back(toWide(dir + "\\" + name));
    }
    SymbolInfo s;
    std::shared_ptr<RetroState> st = retroLoad(rec, s);
    if (!st) {
        std::printf("replay bench: the recording did not load\n");
        return;
    }
    Panel* p = panelCreate("");
    s.replay = p->id;
    p->market = std::make_shared<Market>(s);
    p->retro = st;
    p->key = retroKey(s);
    p->clusterMinutes = 60;   // the look-back of three hours
    RetroState& r = *st;

    // The seek near the end: the look-back reaches the first hour.
    const std::int64_t to = r.endMs - 60000;
    const std::vector<std::int32_t> seekBlocks = blocksOver(r, to - 10800000, to);
    std::vector<RtrRec> recs;
    std::size_t records = 0;
    const auto decodeSeek = [&](int) {
        records = 0;
        for (std::int32_t b : seekBlocks) {
            rtrIndexLoad(r, b, recs);
            records += recs.size();
        }
    };
    const auto seek = [&](int) { retroSeekAt(*p, to, to, 0); };
    decodeSeek(0);
    seek(0);
    const Paired sk = timePaired(decodeSeek, seek, 1, wallNs);
    std::printf("retroSeek with a 3-hour look-back (%zu blocks, %zu records): %.1f ms (under 250), decoding the same "
                "blocks %.1f ms, ratio %.2f (at most 1.5)\n",
                seekBlocks.size(), records, sk.work / 1e6, sk.base / 1e6, sk.ratio);

    // Ticks at x16 from the middle hour: each round plays 100 ticks on from
    // where the last one stopped; its baseline decodes the blocks they cross.
    constexpr int ticks = 100;
    constexpr std::int64_t tickMarketMs = 1600;
    retroSeekAt(*p, dayStart + 11 * hourMs + 60000, dayStart, 0);
    r.playing = true;
    Market& m = *p->market;
    std::atomic<bool> watching{true};
    std::atomic<double> longestWaitNs{0};
    // Another thread tries the mutex over and over: a try that finds it held
    // spins until it is free (no sleep, whose wake-up would count), waiting
    // out the rest of the tick's hold.
    std::thread watcher([&] {
        while (watching.load()) {
            if (!m.mu.try_lock()) {
                const double t0 = wallNs();
                while (!m.mu.try_lock()) {
                }
                const double waited = wallNs() - t0;
                if (waited > longestWaitNs.load()) longestWaitNs.store(waited);
            }
            m.mu.unlock();
            std::this_thread::yield();
        }
    });
    std::vector<double> tickNs, decodeNs, ratios, worst;
    for (int round = 0; round < 15; ++round) {
        const std::int64_t from = r.nowMs, to = from + ticks * tickMarketMs;
        // Each block the round plays into is decoded, and counts for the share
        // of its span the round plays.
        double decoded = 0;
        for (std::int32_t b : blocksOver(r, from, to)) {
            const RetroBlockRef& ref = r.blocks[static_cast<std::size_t>(b)];
            const double a = threadCpuNs();
            rtrIndexLoad(r, b, recs);
            const double span = static_cast<double>(std::max<std::int64_t>(ref.t1 - ref.t0, 1));
            const double played = static_cast<double>(std::min(to, ref.t1) - std::max(from, ref.t0));
            decoded += (threadCpuNs() - a) * std::clamp(played / span, 0.0, 1.0);
        }
        const double t1 = threadCpuNs();
        double longest = 0;
        for (int i = 0; i < ticks; ++i) {
            const double a = threadCpuNs();
            p->retroPlayTo(r.nowMs + tickMarketMs);
            longest = std::max(longest, threadCpuNs() - a);
        }
        const double t2 = threadCpuNs();
        decodeNs.push_back(decoded / ticks);
        tickNs.push_back((t2 - t1) / ticks);
        ratios.push_back(tickNs.back() / std::max(decodeNs.back(), 1.0));
        worst.push_back(longest);
    }
    watching = false;
    watcher.join();
    std::printf("retroPlayTo, one tick at x16 (1600 ms of market): %.1f us (under 1000), decoding its records %.1f us, "
                "ratio %.2f (at most 2); the slowest tick of a round %.1f us (it decodes the next block)\n",
                median(tickNs) / 1e3, median(decodeNs) / 1e3, median(ratios), median(worst) / 1e3);
    std::printf("Market mutex: the longest wait of another thread while the ticks ran %.1f us (under 100)\n",
                longestWaitNs.load() / 1e3);
    p->retro.reset();
    panelRegistry.erase(p->id);
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / ("vd-retro-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    setDataDirOverride(dir.wstring());
    run(dir.string());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
