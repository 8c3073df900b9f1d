#include "app/latched_modes.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/hot_keys.h"
#include "app/redraw.h"
#include "core/market.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"

namespace {
constexpr int closeBuyMode = 31, closeSellMode = 32;

// Open: at least half a quantity step, and on spot more than dust at the price.
bool positionOpen(const SymbolInfo& s, double price) {
    const double qty = servingAccount(s).position(s).qty;
    return std::fabs(qty) >= 0.5 * s.step && !isDust(s, qty, price);
}

// Whether the entry has done its work. A close mode on a panel waits until it
// has seen the position open, so one latched before the fill stays.
bool finished(ClickMode& mode) {
    if (mode.panel != 0 && !panelOf(mode.panel)) return true;
    if (mode.action != closeBuyMode && mode.action != closeSellMode) return false;
    if (mode.panel == 0) {
        // No panel: it follows the symbol of the last closing order sent.
        if (lastCloseRequestKey.empty()) return false;
        const SymbolInfo s = symbolByKey(lastCloseRequestKey);
        if (positionOpen(s, s.lastPrice)) return false;
        lastCloseRequestKey.clear();
        return true;
    }
    const Panel& p = *panelOf(mode.panel);
    if (!p.market) return false;
    SymbolInfo s;
    double bid = NAN;
    {
        std::lock_guard lock(p.market->mu);
        s = p.market->info;
        if (!p.market->bids.empty()) bid = p.market->bids.begin()->first;
    }
    if (s.replay == 0 && p.retro) s.replay = p.id;
    if (positionOpen(s, bid)) {
        mode.seen = 1;
        return false;
    }
    return mode.seen != 0;
}
}  // namespace

void latchedModesStep() {
    bool dropped = false;
    for (auto it = latchedModes.begin(); it != latchedModes.end();) {
        if (finished(it->second)) {
            it = latchedModes.erase(it);
            dropped = true;
        } else {
            ++it;
        }
    }
    if (dropped) invalidateAll();
}
