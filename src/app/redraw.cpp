#include "app/redraw.h"

#include <cstring>

#include "app/clipboard.h"
#include "app/hot_keys.h"
#include "app/layout_tree.h"
#include "app/windows.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/step_timer.h"
#include "ladder/panel.h"
#include "ladder/pos_view.h"
#include "settings/settings_values.h"
#include "ui/edit_state.h"
#include "ui/input_box.h"
#include "ui/render_device.h"

RedrawTick redrawTick;
std::uint32_t viewGeneration = 0;
bool sizeMoveActive = false;
std::uint64_t statusPickUntilMs = 0;

void HashMix::num(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    word(bits);
}

namespace {

bool strictlyInside01(float f) { return f > 0 && f < 1; }

// A slide-in that has not reached its target repaints at every decision: the
// position bar between its ends, or the clock band on its way in or out. A
// value at exactly 0 or 1 that is where it should be keeps nothing going.
bool inTransition(const Panel& p) {
    const bool target = p.posBarTarget || p.clockBandTarget;
    const float band = p.clockBand;
    return strictlyInside01(p.posBar) || strictlyInside01(band) || (!(band > 0) && target) || (band >= 1 && !target);
}

// Windows repaint at least once a second (their hash holds the clock's
// second), tool windows at every caret tick too; not the PnL window, which
// shows no clock: it repaints on a change (its tick step repaints it when a
// read finished) or an action, and on the caret timer only while one of its
// fields is edited.
bool timedRepaints(const Win& w) { return w.kind != finWin; }

bool fieldShownIn(const Win& w, std::uint64_t now) {
    if (!editState.focused || now - editState.drawnMs >= fieldDrawnMs) return false;
    return !w.hwnd || editState.owner == &w;
}

}  // namespace

void Panel::hashInto(HashMix& mix, const LayoutNode& leaf) {
    Panel* p = activePanel(&leaf);
    if (!p) return;
    mix.num(p->id);
    mix.num(p->clusterVersion);
    if (inTransition(*p)) mix.keepRedrawing = true;
    if (!p->market) return;
    mix.num(p->market->version.load(std::memory_order_relaxed));
    mix.num(p->market->state.load(std::memory_order_relaxed));
    const AccPos pos = posViewCached(*p);
    mix.num(pos.qty);
    mix.num(pos.entry);
    mix.num(pos.breakEven);
    for (const UOrder& o : p->ordersCached()) {
        mix.num(o.price);
        mix.num(o.qty);
        mix.num(o.stop ? 1.0 : 0.0);
    }
}

void hashTree(const LayoutNode* node, HashMix& mix) {
    // The first branch by recursion, the second by the loop: a deep chain of
    // splits on one side does not deepen the stack.
    while (node && node->isSplit) {
        hashTree(node->a, mix);
        node = node->b;
    }
    if (node) Panel::hashInto(mix, *node);
}

std::uint64_t Win::contentHash() {
    const std::uint64_t now = diagTickMs();
    HashMix mix;
    if (timedRepaints(*this)) mix.num(static_cast<double>(now / 1000));
    if (fieldShownIn(*this, now)) {
        mix.num(static_cast<double>(editState.caret) * 4096 + editState.anchor);
        mix.num(editState.text ? static_cast<double>(editState.text->size()) : 0.0);
        mix.num(((now / 265) & 2) ? 2.0 : 1.0);
    }
    mix.num(appJournal.changes.load(std::memory_order_relaxed));
    mix.num(2.0 * heldMode.action + heldMode.latched);
    for (const auto& [id, mode] : latchedModes) mix.num(64.0 * id + mode.action);
    mix.num(static_cast<double>(redrawTick.marketsDown));
    mix.num(0);
    mix.num(now < clipNotice.untilMs ? 1.0 : 0.0);
    mix.num(now < statusPickUntilMs ? 1.0 : 0.0);
    if (kind != tradingWin) return mix.h;
    hashTree(shownTree(), mix);
    return mix.keepRedrawing ? mix.h ^ now : mix.h;
}

void redrawDecision(const RedrawTick& tick) {
    redrawTick = tick;
    WinOs& os = winOs();
    const std::uint64_t now = diagTickMs();
    for (Win* w : winList) {
        if (!w->hwnd || os.isIconic(w->hwnd)) continue;
        if (settings::values.gpumon && w->swapChain && !w->moving &&
            checkWindowAdapter(*w, os.monitorOf(w->hwnd))) {
            os.invalidate(w->hwnd);   // rebuilt on the monitor's adapter at the next paint
            continue;
        }
        const std::uint64_t since = now - w->lastInvalidate;
        int leaves = 0;
        countLeaves(w->shownTree(), leaves);
        if (leaves >= manyLeaves && since <= manyLeavesGapMs && !tick.forced) continue;
        if (sizeMoveActive) {
            if (!w->moving) {
                if (settings::values.dragfreeze) continue;
                if (since <= moveGapMs && !tick.forced) continue;
            } else if (!w->sizedWhileMoving) {
                continue;   // a pure move never repaints the moved window
            }
        }
        const std::uint64_t h = w->contentHash();
        if (h == w->shownContentHash) continue;
        w->shownContentHash = h;
        w->lastInvalidate = now;
        os.invalidate(w->hwnd);
    }
}

void invalidateAll() {
    ++viewGeneration;
    WinOs& os = winOs();
    for (Win* w : winList)
        if (w->hwnd) os.invalidate(w->hwnd);
}

void invalidateMain() {
    WinOs& os = winOs();
    for (Win* w : winList) {
        if (!w->main) continue;
        w->fullRedraw = 1;
        if (w->hwnd) os.invalidate(w->hwnd);
    }
}

void caretTimer() {
    WinOs& os = winOs();
    Win* w = winOf(os.foreground());
    if (!w) return;
    const std::uint64_t now = diagTickMs();
    const bool caret = (w->kind != tradingWin && timedRepaints(*w)) || tabRename.win == w ||
                       (inputBox.kind != 0 && inputBox.owner == w) ||
                       (editState.focused && now - editState.drawnMs < fieldDrawnMs && editState.owner == w);
    if (caret) os.invalidate(w->hwnd);
}
