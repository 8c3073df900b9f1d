#include "app/status_sources.h"

#include <cmath>
#include <mutex>

#include "app/app_tick.h"
#include "app/hot_keys.h"
#include "app/layout_tree.h"
#include "app/win_proc.h"
#include "core/format.h"
#include "core/market.h"
#include "ladder/panel.h"
#include "ui/panel_formulas.h"

namespace {

bool shellLadderOf(const LayoutNode& leaf, StatusLadder& out) {
    Panel* p = activePanel(&leaf);
    if (!p || p->kind != ladderPanel) return false;
    out.id = p->id;
    out.key = p->key;
    out.modeAction = clickModeOf(p->id).action;
    if (out.modeAction >= 0) out.modeName = orderKindName(out.modeAction);
    out.down = tickState().announcedDown.count(p->key) != 0;
    out.positionFade = p->posBar;
    out.barFade = p->clockBand;
    if (Market* m = p->market.get()) {
        out.hasMarket = true;
        BookTop top;
        {
            std::lock_guard<std::mutex> lock(m->mu);
            out.pair = toWide(m->info.base + "/" + m->info.quote);
            top.bid = m->bids.empty() ? NAN : m->bids.begin()->first;
            top.ask = m->asks.empty() ? NAN : m->asks.begin()->first;
            top.last = m->tape.empty() ? m->info.lastPrice : m->tape.back().price;
            top.tick = m->info.tick;
        }
        out.bookStale = bookStale(p, m->state.load(), top);
    }
    return true;
}

}  // namespace

const StatusSources& shellStatusSources() {
    static const StatusSources sources = [] {
        StatusSources s;
        s.ladderOf = shellLadderOf;
        s.hoverWin = [] { return isOpenWindow(hoverWin) ? hoverWin : nullptr; };
        return s;
    }();
    return sources;
}
