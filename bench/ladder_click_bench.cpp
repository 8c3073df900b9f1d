// The click-to-order path in-process: a left click on a book row below the
// ask (no mode) through clickLadder, against a direct call of the same limit
// on the same account, on the demo account (the order in its list with its
// journal entry) and on a recording live account (up to its limit call).
// Prints ns per click, per direct call and the difference of both pairs. A
// benchmark: it never fails on speed.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "accounts/demo_acc.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "ladder/ladder_click.h"
#include "ladder/ladder_geom.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ui/win.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int clicksPerPass = 20000;
constexpr int passes = 5;
constexpr float panelRight = 400, panelBottom = 600;

// A live account that keeps the last limit call and nothing else.
struct LiveRecorder : Acc {
    double lastPrice = 0, lastQty = 0;
    long limits = 0;
    bool isLive() const override { return true; }
    std::vector<UOrder> orders(const SymbolInfo&) override { return {}; }
    AccPos position(const SymbolInfo&) override { return {}; }
    void limit(const SymbolInfo&, bool, double price, double qty, Reduce) override {
        lastPrice = price;
        lastQty = qty;
        ++limits;
        nextMarketable = false;
    }
    void market(const SymbolInfo&, bool, double, double, Reduce) override {}
    void stop(const SymbolInfo&, bool, double, double, double, Reduce) override {}
    void positionSl(const SymbolInfo&, double, double) override {}
    void cancelRange(const SymbolInfo&, double, double, bool) override {}
    void cancelAll(const SymbolInfo&) override {}
    void close(const SymbolInfo&, std::function<double(bool)>) override {}
    void onPrice(const SymbolInfo&, double) override {}
    AccEquity equity(Exch) override { return {}; }
    void setLeverage(const SymbolInfo&, int) override {}
    int leverage(const SymbolInfo&) override { return 0; }
};

float measureChars(const TextFormat*, const std::wstring& s) { return 7.0f * static_cast<float>(s.size()); }

double nsSince(Clock::time_point t0) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
}

// The y of the middle of the row holding price.
float rowY(Panel& p, double price) {
    LadderGeom g;
    ladderGeometry(g, 0, 0, panelRight, panelBottom, p);
    float first = NAN, last = NAN;
    for (float y = g.body.top; y < g.body.bottom; y += 0.25f)
        if (std::fabs(p.priceAtY(g.body.top, g.body.bottom, y) - price) < 1e-9) {
            if (std::isnan(first)) first = y;
            last = y;
        }
    return (first + last) / 2;
}

// Per order: the click (timed), then the account emptied (untimed) so the
// list never grows.
template <class Emptied>
double runClicks(Win& w, Panel& p, float x, float y, Emptied emptied) {
    double ns = 0;
    for (int i = 0; i < clicksPerPass; ++i) {
        const auto t0 = Clock::now();
        clickLadder(w, 0, 0, panelRight, panelBottom, p, x, y, clickLeft);
        ns += nsSince(t0);
        emptied();
    }
    return ns / clicksPerPass;
}

template <class Emptied>
double runDirect(Acc& acc, const SymbolInfo& s, double price, double qty, Emptied emptied) {
    double ns = 0;
    for (int i = 0; i < clicksPerPass; ++i) {
        const auto t0 = Clock::now();
        acc.limit(s, true, price, qty, Reduce::No);
        ns += nsSince(t0);
        emptied();
    }
    return ns / clicksPerPass;
}

void report(const char* what, double click, double direct, const char* target) {
    std::printf("%-40s %10.1f ns\n", (std::string(what) + ", click").c_str(), click);
    std::printf("%-40s %10.1f ns\n", (std::string(what) + ", direct limit").c_str(), direct);
    std::printf("%-40s %10.1f ns  (%.2fx; target: %s)\n", (std::string(what) + ", difference").c_str(),
                click - direct, direct > 0 ? click / direct : 0.0, target);
}

}  // namespace

int main() {
    ladderMeasureHook = measureChars;
    Journal journal;
    DemoAcc demo;
    demo.journal = &journal;
    LiveRecorder live;
    setAccounts({&live, &demo, nullptr});
    setLiveAccountExists(false);

    auto panel = std::make_unique<Panel>();
    panel->id = 1;
    panel->market = std::make_shared<Market>();
    SymbolInfo& info = panel->market->info;
    info.market = 0;
    info.symbol = "BTCUSDT";
    info.base = "BTC";
    info.quote = "USDT";
    info.tick = 0.01;
    info.step = 0.001;
    panel->key = info.key();
    panel->market->bids[100.00] = 1;
    panel->market->asks[100.01] = 1;
    panel->centre = 100.00;
    panel->volumeIndex = 1;
    const SymbolInfo s = info;
    Win w;

    LadderGeom g;
    ladderGeometry(g, 0, 0, panelRight, panelBottom, *panel);
    const float x = (g.bookCol.left + g.bookCol.right) / 2, y = rowY(*panel, 99.95);
    const double qty = roundToStep(s, panel->volumes[1], 99.95);
    const auto demoEmptied = [&] {
        demo.cancelAll(s);
        std::lock_guard lock(journal.mu);
        journal.entries.clear();
    };

    // The demo account serves the panel: no keys are stored.
    double click = 1e300, direct = 1e300;
    for (int k = 0; k < passes; ++k) {
        click = std::min(click, runClicks(w, *panel, x, y, demoEmptied));
        direct = std::min(direct, runDirect(demo, s, 99.95, qty, demoEmptied));
    }
    report("demo account", click, direct, "under 10000 ns more");

    // A recording live account as the demo slot: the click sees isLive.
    setAccounts({&live, &live, nullptr});
    click = direct = 1e300;
    for (int k = 0; k < passes; ++k) {
        click = std::min(click, runClicks(w, *panel, x, y, [] {}));
        direct = std::min(direct, runDirect(live, s, 99.95, qty, [] {}));
    }
    report("recording live account", click, direct, "under 5000 ns more");
    std::printf("limit calls on the live recorder: %ld (last %.2f x %.3f)\n", live.limits, live.lastPrice,
                live.lastQty);
    setAccounts({});
    return 0;
}
