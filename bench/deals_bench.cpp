// The deals journal's costs in one run, each against a baseline measured in
// the same run: the deals built from 200000 fills on 300 keys (futures, and
// spot coins on two quotes each) against a plain stable sort of the same
// fills by time (target: under 150 ms, at most 3x); a warm dealsFor copy of
// the list; one fill added to a key of 20000 fills (target: under 50 µs);
// the text of deals.txt for 200000 fills against a bare "%.15g" loop over
// the same numbers (target: under 150 ms, at most 2x). A benchmark: it never
// fails on speed.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "features/deals/deal_build.h"
#include "features/deals/deals_journal.h"

namespace {

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A small deterministic generator, the same fills on every run.
struct Rng {
    unsigned long long s = 88172645463325252ull;
    unsigned long long next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    double unit() { return double(next() % 1000000) / 1000000.0; }
};

constexpr int fillCount = 200000;
constexpr int keyCount = 300;   // 150 futures keys, 75 spot coins on two quotes

std::string keyOf(int k) {
    if (k < 150) return "BNF:C" + std::to_string(k) + "USDT";
    const int coin = (k - 150) / 2;
    return "BNS:S" + std::to_string(coin) + ((k - 150) % 2 ? "USDC" : "USDT");
}

void rig(DealsJournal& j) {
    j.isSpotKey = [](const std::string& k) { return k[2] == 'S'; };
    j.coinOf = [](const std::string& k) { return k.substr(0, k.size() - 4); };
    j.isDust = [](const std::string&, double qty, double) { return qty < 1e-6; };
}

void fillJournal(DealsJournal& j) {
    Rng r;
    for (int i = 0; i < fillCount; ++i) {
        DealFill f;
        f.time = 1'700'000'000'000 + std::int64_t(i) * 500;
        f.buy = r.next() % 2 == 0;
        f.price = 10 + r.unit() * 90;
        f.qty = 0.1 + r.unit() * 2;
        f.fee = f.price * f.qty * 0.0004;
        f.rate = 1;
        f.id = "t" + std::to_string(i);
        j.fills[keyOf(int(r.next() % keyCount))].push_back(std::move(f));
    }
    ++j.changes;
}

// The best of a few runs.
template <class F>
double best(int runs, F f) {
    double b = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        b = std::min(b, ms(Clock::now() - t0));
    }
    return b;
}

}  // namespace

int main() {
    DealsJournal j;
    rig(j);
    fillJournal(j);
    std::size_t deals = 0;
    const double build = best(5, [&] {
        std::lock_guard<std::mutex> lock(j.mu);
        deals = dealsBuild(j, true).size();
    });
    const double sort = best(5, [&] {
        std::vector<std::pair<std::int64_t, const DealFill*>> v;
        v.reserve(fillCount);
        for (const auto& [key, list] : j.fills)
            for (const DealFill& f : list) v.push_back({f.time, &f});
        std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    });
    std::printf("dealsBuild, %d fills on %d keys (%zu deals): %.1f ms (target 150), stable sort %.1f ms, ratio %.2f (target 3)\n",
                fillCount, keyCount, deals, build, sort, build / sort);

    // dealsFor on 20000 round trips of three legs each (two buys, a sell).
    DealsJournal trips;
    rig(trips);
    for (int i = 0; i < 20000; ++i) {
        const std::string key = keyOf(i % keyCount);
        for (int leg = 0; leg < 3; ++leg) {
            DealFill f;
            f.time = 1'700'000'000'000 + std::int64_t(i) * 3000 + leg * 1000;
            f.buy = leg < 2;
            f.price = 100 + leg;
            f.qty = leg < 2 ? 1 : 2;
            f.id = "r" + std::to_string(i * 3 + leg);
            trips.fills[key].push_back(std::move(f));
        }
    }
    ++trips.changes;
    std::size_t tripDeals = dealsFor(trips, false).size();
    const double warm = best(20, [&] { tripDeals = dealsFor(trips, false).size(); });
    // Baseline: one copy of a plain array of as many 3-leg records.
    std::vector<std::array<double, 36>> plainRows(tripDeals);
    const double plainCopy = best(20, [&] {
        std::vector<std::array<double, 36>> c = plainRows;
        tripDeals += c.empty() ? 1 : 0;
    });
    std::printf("dealsFor, warm cache, %zu deals of 3 legs: %.2f ms (target 2), a flat copy of as many rows %.2f ms, ratio %.2f\n",
                tripDeals, warm, plainCopy, warm / plainCopy);

    // add: a key of 20000 fills with ids; the new fills are the newest.
    DealsJournal one;
    rig(one);
    Rng r;
    for (int i = 0; i < 20000; ++i) {
        DealFill f;
        f.time = 1'700'000'000'000 + std::int64_t(i) * 1000;
        f.buy = i % 2 == 0;
        f.price = 100 + r.unit();
        f.qty = 1;
        f.id = "h" + std::to_string(i);
        one.fills["BNF:BTCUSDT"].push_back(std::move(f));
    }
    constexpr int adds = 200;
    auto addAt = [&](std::int64_t base, const char* tag) {
        const auto t0 = Clock::now();
        for (int i = 0; i < adds; ++i) {
            DealFill f;
            f.time = base + std::int64_t(i) * 1000 + 7;
            f.buy = true;
            f.price = 50;
            f.qty = 1;
            f.id = tag + std::to_string(i);
            one.add("BNF:BTCUSDT", std::move(f));
        }
        return ms(Clock::now() - t0) * 1000 / adds;
    };
    const double newest = addAt(1'700'000'000'000 + 20'000'000, "n");
    const double middle = addAt(1'700'000'000'000 + 10'000'000, "m");
    // Baseline: one walk over the key's fills comparing each id.
    const std::string probes[3] = {"zz0", "zz1", "zz2"};
    const std::vector<DealFill>& held = one.fills["BNF:BTCUSDT"];
    const auto t1 = Clock::now();
    std::size_t same = 0;
    for (int i = 0; i < adds; ++i)
        for (const DealFill& e : held) same += e.id == probes[i % 3] ? 1 : 0;
    const double scanUs = ms(Clock::now() - t1) * 1000 / adds;
    std::printf("DealsJournal::add into a key of 20000 fills: newest %.1f µs, in the middle %.1f µs (target 50), "
                "a walk over the key's ids %.1f µs, ratio %.2f (%zu)\n",
                newest, middle, scanUs, newest / scanUs, same);

    std::size_t bytes = 0;
    const double text = best(5, [&] {
        std::lock_guard<std::mutex> lock(j.mu);
        bytes = j.textLocked().size();
    });
    std::size_t plainBytes = 0;
    const double plain = best(5, [&] {
        char b[32];
        std::size_t n = 0;
        for (const auto& [key, list] : j.fills)
            for (const DealFill& f : list)
                for (const double v : {double(f.time), f.price, f.qty, f.fee, f.rate})
                    n += std::size_t(std::snprintf(b, sizeof b, "%.15g", v));
        plainBytes = n;
    });
    std::printf("deals.txt text of %d fills (%zu bytes): %.1f ms (target 150), bare %%.15g loop %.1f ms (%zu bytes), ratio %.2f (target 2)\n",
                fillCount, bytes, text, plain, plainBytes, text / plain);
    return 0;
}
