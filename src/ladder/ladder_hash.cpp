#include "ladder/ladder_hash.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/market.h"
#include "core/mono_clock.h"
#include "ladder/ladder_buttons.h"
#include "ladder/ladder_geom.h"
#include "ladder/ladder_lines.h"
#include "ladder/order_drag.h"
#include "ladder/panel.h"
#include "ladder/pos_view.h"
#include "marketdata/feed_clock.h"
#include "marketdata/feed_starter.h"
#include "marketdata/ladder_marks.h"
#include "ui/notes_window.h"
#include "ui/panel_formulas.h"
#include "ui/win.h"

namespace {

constexpr std::int64_t latencyFreshMs = 3000;

std::uint64_t tickNow(const LadderHashHooks& k) {
    return k.tickMs ? k.tickMs() : static_cast<std::uint64_t>(uptimeMs());
}
std::int64_t wallNow(const LadderHashHooks& k) { return k.wallMs ? k.wallMs() : nowMs(); }

bool inside(const RectF& r, float x, float y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

double bit(bool b) { return b ? 1.0 : 0.0; }

// Inputs every kind shares after the head: the status value and the cluster version.
void foldStatus(LadderHashFold& f, const LadderHashHooks& k, const Panel& p) {
    double status = 0;
    if (p.kind == ladderPanel) {
        const int state = p.market ? p.market->state.load(std::memory_order_relaxed) : 0;
        if (bookStaleNow(&p, state)) status = 1;
        else if (!p.key.empty() && statusMsg.key == p.key && statusActive(tickNow(k)))
            status = static_cast<double>(statusMsg.seen) + 2;
    }
    f.num(status);
    f.num(p.clusterVersion);
}

void foldLadder(LadderHashFold& f, const LadderHashHooks& k, Win& w, const LayoutNode& leaf, Panel& p) {
    const std::uint64_t tick = tickNow(k);
    LadderPointer mouse;
    const bool mouseIn = k.pointer && k.pointer(w, mouse) && inside(leaf.rect, mouse.x, mouse.y);
    if (mouseIn && k.buttonAt) {
        LadderGeom g;
        ladderGeometry(g, leaf.rect.left, leaf.rect.top, leaf.rect.right, leaf.rect.bottom, p, tickUnknown);
        f.num(k.buttonAt(w, p, g, mouse) + 2);
    }
    f.num(static_cast<double>(wallNow(k) / 1000));
    f.num(p.id);
    f.bytes(p.key);
    f.num(k.algoBadge ? k.algoBadge(p) : 0);
    f.num(p.compression);
    f.num(p.rowHeight);
    for (float c : p.columnFractions) f.num(c);
    f.num(p.volumeIndex);
    for (double v : p.volumes) f.num(v);
    const Market* m = p.market.get();
    if (p.retro) {
        f.num(static_cast<double>((k.replayClockMs ? k.replayClockMs(p) : 0) / 50));
    } else if (m) {
        const std::int64_t at = m->delayAtMs.load(std::memory_order_relaxed);
        const std::int64_t trades = m->tradeDelayMs.load(std::memory_order_relaxed);
        const std::int64_t book = m->bookDelayMs.load(std::memory_order_relaxed);
        const bool fresh = at > 0 && wallNow(k) - at < latencyFreshMs;
        f.num(fresh ? static_cast<double>((trades / 100) * 7919 + book / 100) : -1.0);
    }
    if (m) {
        // The market index is set on the interface thread with the feed, as the relay deadlines are.
        const int index = static_cast<int>(m->info.market);
        const bool relayed = index >= 0 && index < static_cast<int>(serverRelayUntil.size()) &&
                             feedNowMs() < serverRelayUntil[static_cast<std::size_t>(index)];
        f.raw(relayed ? std::bit_cast<std::uint64_t>(1.0) : 0);
    }
    f.num(p.clusterMinutes);
    double flags = 2.0 * (p.avgMode + 2 * bit(p.pnlPercent) + 4 * bit(p.mergedColumns) +
                          8 * bit(p.showClock || p.showCountdown) + 16 * bit(p.autoColumns) +
                          256 * bit(p.showCountdown));
    if (p.scrMark > 0) flags += 64 + 256 * bit(p.scrMark == 2);
    f.num(flags);
    if (tick < p.flashUntil) f.num(static_cast<double>(tick / 250));
    f.num(p.clockBand);
    f.num(p.posBar);
    f.num(p.clusterBarWidth);
    f.num(p.centre);
    f.num(static_cast<double>(p.clusterBars.size()));
    f.num(static_cast<double>(p.clsLastTrade));
    if (k.marks) k.marks(p, f);
    if (m) {
        f.num(m->version.load(std::memory_order_relaxed));
        f.num(m->state.load(std::memory_order_relaxed));
        // Through the painter's own caches, so that a change of orders or
        // position reaches the hash even while nothing is repainted.
        for (const UOrder& o : p.ordersCached()) {
            f.num(o.price);
            f.num(o.qty);
            f.num(2.0 * (bit(o.stop) + 2 * bit(o.pending) + 4 * bit(o.local) + 8 * bit(o.whole)) + bit(o.buy));
        }
        const AccPos pos = posViewCached(p);
        f.num(pos.qty);
        f.num(pos.entry);
        f.num(pos.breakEven);
    }
    const auto sliding = [](float v) { return v > 0 && v < 1; };
    if (sliding(p.posBar) || sliding(p.clockBand)) f.h ^= tick;
    if (mouseIn) {
        f.num(mouse.x);
        f.num(mouse.y);
        f.num(mouse.keys);
    }
    // A dragged order label follows the mouse, which the pointer above does
    // not see while the drag holds it.
    if (orderDrag.panelId == p.id && orderDrag.moved) {
        f.num(orderDrag.x);
        f.num(orderDrag.y);
    }
}

// A price list of the symbol: its size, then each price (nothing without one).
void foldPrices(LadderHashFold& f, const std::map<std::string, std::vector<double>>& byKey, const std::string& key) {
    const auto it = byKey.find(key);
    if (it == byKey.end()) return;
    f.num(static_cast<double>(it->second.size()));
    for (double v : it->second) f.num(v);
}

}  // namespace

void foldLadderMarks(const Panel& p, LadderHashFold& f) {
    foldPrices(f, alertLevels, p.key);
    foldPrices(f, userLevels, p.key);
    if (ladderLineHooks().chartLevels && !p.key.empty())
        for (const LadderLevel& l : ladderLineHooks().chartLevels(p.key)) {
            f.num(l.price);
            f.num(l.rgb);
        }
    if (const auto m = spreadMarks.find(p.id); m != spreadMarks.end()) {
        f.num(m->second.spread);
        f.num(bit(m->second.buyHere));
    }
    if (const auto k = krakenLineMap.find(p.id); k != krakenLineMap.end()) {
        f.num(k->second.price);
        f.text(k->second.label);
        f.text(k->second.percent);
        f.num(static_cast<double>(k->second.tone));
    }
    f.raw(recordedKeys.count(p.key) ? std::bit_cast<std::uint64_t>(1.0) : 0);
}

namespace {

void foldChart(LadderHashFold& f, const LadderHashHooks& k, Win& w, const LayoutNode& leaf, const Panel& p) {
    LadderPointer mouse;
    const bool mouseIn = k.pointer && k.pointer(w, mouse) && inside(leaf.rect, mouse.x, mouse.y);
    if (mouseIn || (k.chartState && k.chartState(p, f))) {
        f.h ^= tickNow(k);
        return;
    }
    f.num(p.id);
    f.num(p.chartTf);
    f.num(p.chartScroll);
    f.num(p.barWidth);
    f.num(p.priceZoom);
    f.num(p.priceShift);
    f.num(p.volPane);
    f.num(p.chartScaleWidth);
    f.bytes(p.key);
    f.num(static_cast<double>(wallNow(k) / 1000));
    if (p.market) {
        f.num(p.market->version.load(std::memory_order_relaxed));
        f.num(p.market->state.load(std::memory_order_relaxed));
        f.num(p.market->markPrice.load(std::memory_order_relaxed));
    }
}

void foldList(LadderHashFold& f, const LadderHashHooks& k, const Panel& p) {
    f.num(p.id);
    f.num(static_cast<double>(wallNow(k) / 1000));
    f.num(p.listScroll);
    f.num(bit(p.watchAsc) + 2.0 * p.watchSort);
    f.num(bit(p.scrOn));
    f.num(static_cast<double>(p.signals.size()));
    for (const auto& [key, s] : p.signals) {
        f.bytes(key);
        f.num(static_cast<double>(s.firstSeenMs));
        f.num(s.changePct);
    }
    if (k.listState) k.listState(p, f);
    f.num(static_cast<double>(std::hash<std::string>{}(p.scrName) & 0xffff));
}

}  // namespace

void LadderHashFold::num(double v) { raw(std::bit_cast<std::uint64_t>(v)); }

void LadderHashFold::text(std::wstring_view s) {
    std::uint64_t x = basis;
    for (wchar_t c : s) x = (x ^ static_cast<std::uint64_t>(c)) * prime;
    raw(x);
}

void LadderHashFold::bytes(std::string_view s) {
    std::uint64_t x = basis;
    for (char c : s) x = (x ^ static_cast<unsigned char>(c)) * prime;
    raw(x);
}

LadderHashHooks& ladderHashHooks() {
    static LadderHashHooks hooks;
    return hooks;
}

std::uint64_t ladderStateHash(Win& w, const LayoutNode& leaf) {
    const LadderHashHooks& k = ladderHashHooks();
    LadderHashFold f;
    f.num(leaf.rect.left);
    f.num(leaf.rect.top);
    f.num(leaf.rect.right);
    f.num(leaf.rect.bottom);
    f.num(static_cast<double>(leaf.ids.size()));
    f.num(leaf.active);
    const bool hasTab = leaf.active >= 0 && static_cast<std::size_t>(leaf.active) < leaf.ids.size();
    Panel* p = hasTab ? panelOf(leaf.ids[static_cast<std::size_t>(leaf.active)]) : nullptr;
    if (!p) return f.h;
    foldStatus(f, k, *p);
    switch (p->kind) {
        case ladderPanel: foldLadder(f, k, w, leaf, *p); break;
        case chartPanel: foldChart(f, k, w, leaf, *p); break;
        default: foldList(f, k, *p); break;
    }
    return f.h;
}
