// The main tick's own cost with every subsystem step on a stand-in: the tick
// (step markers, periods, the trade pass, ladder watchdog, network and online
// checks over 20 markets in use) against a baseline of calling the same
// stand-in step functions directly. Prints ns per tick and the ratio.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_tick.h"
#include "app/main_loop.h"
#include "core/data_folder.h"
#include "core/market.h"
#include "marketdata/feed_starter.h"

namespace {
volatile int sink = 0;

std::vector<std::function<void()>*> standIns(TickHooks& h) {
    return {&h.krakenModes, &h.retroTick, &h.videoTick, &h.replayRepaint, &h.scanRepaint, &h.limitWinRepaint,
            &h.algoRestoreTick, &h.newsTick, &h.screenerTick, &h.finTick, &h.updTick, &h.dealsTick,
            &h.keysRejected, &h.eyeDropTick, &h.orphanAlgos, &h.trailingStop, &h.tgUpdates, &h.keyCheck,
            &h.coinHeaderHover, &h.panelUpkeep, &h.layoutSave, &h.krakenLines, &h.sessionsStep, &h.crossSpread,
            &h.latchedModes, &h.dealToast, &h.privStreams, &h.trackSymbols, &h.clusterHistory, &h.comboWarmup,
            &h.publishMarkList, &h.panelClusters, &h.redrawDecision};
}

void addMarkets(int n, std::int64_t nowMs) {
    for (int i = 0; i < n; ++i) {
        SymbolInfo s;
        s.market = i % 26;
        s.symbol = "C" + std::to_string(i) + "USDT";
        s.base = "C" + std::to_string(i);
        s.quote = "USDT";
        auto m = std::make_shared<Market>(s);
        m->state = 1;
        for (int l = 0; l < 50; ++l) {
            m->bids[100 - l] = 1;
            m->asks[101 + l] = 1;
        }
        m->bookMs = nowMs;
        for (int t = 0; t < 200; ++t) {
            Trade x;
            x.price = 100.5;
            x.qty = 1;
            x.timeMs = nowMs - 200 + t;
            m->tape.push_back(x);
        }
        MarketSlot& slot = marketSlots[s.key()];
        slot.market = m;
        slot.users = 1;
    }
}
}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / "vd-tick-bench";
    std::filesystem::create_directories(dir);
    setDataDirOverride(dir.wstring());
    std::uint64_t tick = 10'000'000;
    std::int64_t wall = 1'800'000'000'000;
    setShellClock({[&] { return tick; }, [&] { return wall; }});
    addMarkets(20, wall);

    TickHooks& h = tickHooks();
    const auto slots = standIns(h);
    for (auto* f : slots) *f = [] { sink = sink + 1; };
    h.liveAccExists = [] { return true; };
    h.layoutDirty = [] { return false; };
    h.anyWatchList = [] { return false; };
    h.watchPoll = [](bool) { sink = sink + 1; };
    h.onTrades = h.retroRecordStep = [](const std::string&, Market&, const std::vector<Trade>&) { sink = sink + 1; };

    constexpr int ticks = 20000;
    for (int i = 0; i < 200; ++i) appTick();   // warm-up
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < ticks; ++i) {
        tick += 33;
        wall += 33;
        appTick();
    }
    const double tickNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / ticks;

    // Baseline: the stand-ins themselves, called once each per tick, plus the
    // per-market calls the trade pass makes.
    const auto t1 = std::chrono::steady_clock::now();
    Market dummy;
    std::vector<Trade> none;
    for (int i = 0; i < ticks; ++i) {
        for (auto* f : slots) (*f)();
        for (int m = 0; m < 20; ++m) h.retroRecordStep("k", dummy, none);
    }
    const double baseNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t1).count() / ticks;

    std::printf("tick with stand-ins, 20 markets: %.0f ns per tick\n", tickNs);
    std::printf("stand-in calls alone (baseline): %.0f ns per tick\n", baseNs);
    std::printf("ratio: %.1fx (the tick's own cost per tick: %.0f ns)\n", tickNs / baseNs, tickNs - baseNs);
    marketSlots.clear();
    std::filesystem::remove_all(dir);
    return 0;
}
