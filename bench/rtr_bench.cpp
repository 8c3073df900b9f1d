// The recorder on the UI thread and the reader of a busy hour, each against
// a baseline measured in the same run. Prints, never fails on speed:
//   - one retroRecordStep with a changed 50-level book (5 levels changed a
//     side) and 3 new trades, against the bare copy of the two 50-level sides
//     out of the Market under its mutex; and the time the step holds the
//     mutex against the same copy;
//   - closeBlock of a 20 s block against ZSTD_compress level 3 of its bytes;
//   - rtrIndex plus rtrReadBlock of every block of a compacted busy hour (4
//     book samples and 20 trades a second) against ZSTD_decompress of the
//     same payloads into buffers of their raw length, with records a second.

#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/data_folder.h"
#include "core/format.h"
#include "core/market.h"
#include "features/replay/rtr_reader.h"
#include "features/replay/rtr_recorder.h"
#include "busy_hour.h"
#include "paired_timing.h"

namespace {

constexpr std::int64_t hourStart = 1700042400000;

// A 50-level book around 100 whose 5 best levels a side take new quantities.
void fillBook(Market& m, int round) {
    std::lock_guard lock(m.mu);
    if (m.bids.empty())
        for (int i = 0; i < 50; ++i) {
            m.bids[100.0 - 0.1 * i] = 1 + i;
            m.asks[100.1 + 0.1 * i] = 1 + i;
        }
    int k = 0;
    for (auto it = m.bids.begin(); k < 5; ++it, ++k) it->second = 1 + (round + k) % 7;
    k = 0;
    for (auto it = m.asks.begin(); k < 5; ++it, ++k) it->second = 2 + (round + k) % 5;
    m.version++;
}

std::vector<Trade> threeTrades(std::int64_t now, int round) {
    std::vector<Trade> v(3);
    for (int i = 0; i < 3; ++i) {
        v[i].price = 100 + 0.1 * ((round + i) % 3);
        v[i].qty = 0.001 * (1 + (round * 7 + i) % 50);
        v[i].buy = (round + i) % 2;
        v[i].timeMs = now - 3;
        v[i].recvMs = now;
    }
    return v;
}

RtrWriter& newRecorder(const std::string& key, const std::string& path) {
    RecEntry& e = recorderTable()[key];
    e.writer = std::make_unique<RtrWriter>();
    RtrWriter& w = *e.writer;
    w.head.market = "BNF";
    w.head.symbol = "BTCUSDT";
    w.head.priceUnit = 0.01;
    w.head.qtyUnit = 0.00001;
    w.keepAround = false;
    w.ownState = false;
    w.pathOf = [path](std::int64_t) { return path; };
    return w;
}

void recordStep(const std::string& dir) {
    Market m;
    m.info.market = 0;
    m.info.symbol = "BTCUSDT";
    m.info.tick = 0.1;
    m.info.step = 0.001;
    const std::string key = "BNF:BTCUSDT";
    RtrWriter& w = newRecorder(key, dir + "\\step.rtr");
    std::vector<std::pair<double, double>> bids, asks;
    bids.reserve(50);
    asks.reserve(50);
    std::int64_t now = hourStart;
    int round = 0;
    // Both sides of each round change the book first, so that every measured
    // step samples it (a new version, the sample period passed).
    const auto base = [&](int) {
        fillBook(m, round);   // as the step's side does, so that both pay for it
        bids.clear();
        asks.clear();
        std::lock_guard lock(m.mu);
        for (auto b = m.bids.begin(); b != m.bids.end() && bids.size() < 50; ++b) bids.push_back(*b);
        for (auto a = m.asks.begin(); a != m.asks.end() && asks.size() < 50; ++a) asks.push_back(*a);
    };
    // The own-state pass (position, orders, fills) comes four times a second
    // at most, the book sample with every tick that has a new book: the step
    // is timed without the pass, then with it.
    bool ownPass = false;
    const auto work = [&](int) {
        const std::vector<Trade> t = threeTrades(now, round);
        if (!ownPass) recorderTable()[key].ownPassMs = now;
        retroRecordStepAt(key, m, t, now);
        now += 250;
        ++round;
        fillBook(m, round);
    };
    fillBook(m, 0);
    for (int i = 0; i < 20000; ++i) {   // warm: the file open, the buffers grown
        base(i);
        work(i);
    }
    const Paired p = timePaired(base, work, 2000);
    std::printf("retroRecordStep (50-level book, 5 levels a side changed, 3 trades): %.0f ns, bare copy %.0f ns, "
                "ratio %.2f (at most 3)\n",
                p.work, p.base, p.ratio);
    ownPass = true;
    const Paired o = timePaired(base, work, 2000);
    std::printf("the same step with the own-state pass: %.0f ns (under 10000), ratio %.2f\n", o.work, o.ratio);
    // The lock is held for the copy alone: the step's section under the
    // mutex, copied here as the step has it, against the bare copy.
    RecEntry& e = recorderTable()[key];
    const auto held = [&](int) {
        e.bids.clear();
        e.asks.clear();
        std::lock_guard lock(m.mu);
        e.bookVersion = m.version.load();
        for (auto b = m.bids.begin(); b != m.bids.end() && e.bids.size() < 50; ++b) e.bids.push_back(*b);
        for (auto a = m.asks.begin(); a != m.asks.end() && e.asks.size() < 50; ++a) e.asks.push_back(*a);
    };
    const Paired h = timePaired(base, held, 20000);
    std::printf("mutex held by the step: %.0f ns, bare copy %.0f ns, ratio %.2f (at most 1.2)\n", h.work, h.base,
                h.ratio);

    // closeBlock of a 20 s block against the bare compression of its bytes.
    w.closeBlock();
    std::string raw;
    std::string packed;
    const auto fillBlock = [&] {
        w.snapshot(now);
        for (int i = 0; i < 80; ++i) {
            fillBook(m, ++round);
            const std::vector<Trade> t = threeTrades(now, round);
            for (int k = 0; k < 5; ++k) retroRecordStepAt(key, m, {t[k % 3]}, now + 50 * k);
            now += 250;
            w.open = true;   // keep the block whole
            w.curBlockMs = 1 << 30;
        }
        raw = w.buf;
    };
    std::vector<double> closes, zstds;
    for (int r = 0; r < 15; ++r) {
        fillBlock();
        packed.resize(ZSTD_compressBound(raw.size()));
        const double t0 = threadCpuNs();
        const std::size_t n = ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 3);
        const double t1 = threadCpuNs();
        w.closeBlock();
        const double t2 = threadCpuNs();
        if (ZSTD_isError(n)) return;
        zstds.push_back(t1 - t0);
        closes.push_back(t2 - t1);
    }
    std::sort(closes.begin(), closes.end());
    std::sort(zstds.begin(), zstds.end());
    std::printf("closeBlock of a 20 s block (%zu bytes): %.0f us, ZSTD_compress level 3 %.0f us, ratio %.2f (at most "
                "1.1)\n",
                raw.size(), closes[7] / 1000, zstds[7] / 1000, closes[7] / zstds[7]);
    recorderTable().clear();
}

void readHour(const std::string& dir) {
    const std::string plain = dir + "\\hour.rtr", packed = dir + "\\hour-g.rtr";
    writeBusyHour(plain, hourStart);
    std::uint64_t before = 0, after = 0;
    if (!rtrCompact(plain, packed, 19, before, after, 30)) return;
    RtrReader r;
    rtrIndex(packed, r);
    std::vector<std::string> payloads;
    {
        const std::string bytes = readFile(utf8Path(packed));
        for (const RtrBlock& b : r.blocks) payloads.push_back(bytes.substr(b.offset + rtrBlockHeadBytes, b.packedLen));
    }
    std::vector<std::string> out(r.blocks.size());
    for (std::size_t i = 0; i < r.blocks.size(); ++i) out[i].resize(r.blocks[i].rawLen);
    std::size_t records = 0;
    std::vector<RtrRec> recs;
    const auto base = [&](int) {
        for (std::size_t i = 0; i < payloads.size(); ++i)
            ZSTD_decompress(out[i].data(), out[i].size(), payloads[i].data(), payloads[i].size());
    };
    const auto work = [&](int) {
        RtrReader x;
        rtrIndex(packed, x);
        records = 0;
        for (std::size_t i = 0; i < x.blocks.size(); ++i) {
            recs.clear();
            rtrReadBlock(x, i, recs);
            records += recs.size();
        }
    };
    const Paired p = timePaired(base, work, 1, wallNs);
    std::printf("busy hour (%zu bytes in %zu group blocks, %zu records): index and read %.1f ms, decompression %.1f "
                "ms, ratio %.2f (at most 3), %.1f M records/s\n",
                static_cast<std::size_t>(after), r.blocks.size(), records, p.work / 1e6, p.base / 1e6, p.ratio,
                records / (p.work / 1e9) / 1e6);
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / ("vd-rtr-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string d = dir.string();
    recordStep(d);
    readHour(d);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
