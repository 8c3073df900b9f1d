/*
 * Answers look-ups from copies taken under the market's mutex, so row and price arithmetic runs
 * without the lock; a caller must not already hold that mutex.
 */
#include "ladder/panel_lookups.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "core/market.h"

Panel* livePanel(std::int32_t id) {
    Panel* p = panelOf(id);
    if (!p || p->kind != ladderPanel || p->retro || !p->market) return nullptr;
    return p;
}

LadderRows ladderRowsOf(const Panel& panel) {
    LadderRows l;
    l.centre = panel.centre;
    l.compression = panel.compression;
    l.rowHeight = panel.rowHeight;
    if (panel.market) {
        std::lock_guard<std::mutex> lock(panel.market->mu);
        l.tick = panel.market->info.tick;
    }
    return l;
}

bool panelSymbol(const Panel& p, SymbolInfo& s) {
    if (!p.market) return false;
    {
        std::lock_guard<std::mutex> lock(p.market->mu);
        s = p.market->info;
    }
    // The number goes into the caller's copy only; the shared market record stays as it is.
    if (s.replay == 0 && p.retro) s.replay = p.id;
    return true;
}

std::int64_t Panel::topRow(float top, float bottom) const { return ladderTopRow(ladderRowsOf(*this), top, bottom); }

double Panel::priceAtY(float top, float bottom, float y) const {
    return ladderPriceAtY(ladderRowsOf(*this), top, bottom, y);
}

// The last "#R" counts and strtol stops at the first non-digit; "#R" without digits gives 0, like
// a live symbol.
std::int32_t replayOfKey(const std::string& key) {
    const auto at = key.rfind("#R");
    if (at == std::string::npos) return 0;
    return static_cast<std::int32_t>(std::strtol(key.c_str() + at + 2, nullptr, 10));
}
