#include "marketdata/feed_day_open.h"

#include <cmath>
#include <memory>
#include <mutex>

#include "core/dates.h"
#include "core/market.h"
#include "marketdata/candles_rest.h"
#include "marketdata/feed.h"
#include "net/http.h"

namespace {

std::mutex hooksMu;
DayOpenHooks hooks;   // under hooksMu

}  // namespace

DayOpenHooks dayOpenHooks() {
    std::lock_guard lock(hooksMu);
    return hooks;
}

int64_t dayOpenWallMs() {
    const DayOpenHooks h = dayOpenHooks();
    return h.wallMs ? h.wallMs() : nowMs();
}

double dayOpenFetch(const SymbolInfo& s) {
    const DayOpenHooks h = dayOpenHooks();
    return h.price ? h.price(s) : dayOpenPrice(s, winGet, winPost);
}

void setDayOpenHooks(DayOpenHooks h) {
    std::lock_guard lock(hooksMu);
    hooks = std::move(h);
}

int dayOpenWaitSteps(int attempt) {
    if (attempt < 2) return 50;
    if (attempt < 4) return 300;
    return 600;
}

void dayOpenLoop(Feed& f) {
    const DayOpenHooks h = dayOpenHooks();
    auto wall = [&] { return h.wallMs ? h.wallMs() : nowMs(); };
    auto day = [&] { return wall() / dayMs; };
    auto step = [&](int64_t ms) {
        if (h.sleepMs) {
            h.sleepMs(ms);
        } else {
            f.waitStop(ms);
        }
    };
    auto fetch = [&]() -> double {
        SymbolInfo info;
        {
            std::lock_guard lock(f.market->mu);
            info = f.market->info;
        }
        try {
            return h.price ? h.price(info) : dayOpenPrice(info, winGet, winPost);
        } catch (...) {
            return NAN;
        }
    };

    while (!f.stop.load()) {
        const int64_t today = day();
        double price = NAN;
        for (int attempt = 0; !f.stop.load() && day() == today; ++attempt) {
            const double p = fetch();
            // A zero or negative open would make every day change infinite
            // or negative beyond -100 %; it counts as not found.
            if (std::isfinite(p) && p > 0) {
                // A price found across midnight belongs to the day before.
                if (day() == today) price = p;
                break;
            }
            // A day change ends the wait: the new day's search starts at once.
            const int steps = dayOpenWaitSteps(attempt);
            for (int i = 0; i < steps && !f.stop.load() && day() == today; ++i) step(dayOpenStepMs);
        }
        {
            std::lock_guard lock(f.market->mu);
            f.market->dayOpen = price;
        }
        while (!f.stop.load() && day() == today) step(dayOpenIdleStepMs);
    }
}
