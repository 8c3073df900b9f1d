/*
 * Walks the split trees of the open windows to find, change, measure, mark or hash the panels in
 * their leaves. Many operations rest on two walkers, one over leaves and one over distinct ladder
 * panels; lining up recurses over the splits itself because it rewrites their ratios. A jump only
 * stamps a blink deadline on the panels, which the frame painter later compares with the shell
 * clock. Geometry comes from the rectangles of the last placement, so a tree has to be placed
 * before it is lined up, framed or measured for a video.
 */
#include "app/layout_tools.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "app/hot_keys.h"
#include "app/layout_file.h"
#include "app/layout_tree.h"
#include "app/main_loop.h"
#include "app/pointer_os.h"
#include "app/redraw.h"
#include "app/win_proc.h"
#include "app/windows.h"
#include "core/step_timer.h"
#include "ladder/panel.h"
#include "settings/settings_values.h"
#include "ui/edit_state.h"
#include "ui/input_box.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

namespace {

// The tree of tab n: the active tab's is the window's tree.
LayoutNode* tabTree(Win& w, std::size_t n) {
    // Tested before the range check, so the active tab never reads its slot in the tab list. Any
    // other number out of range gives null, which the walkers accept.
    if (static_cast<std::int32_t>(n) == w.activeTab) return w.tree;
    return n < w.tabs.size() ? w.tabs[n] : nullptr;
}

// Depth first, `a` before `b`, which fixes what "first match" means for the searches below. The
// callback is handed down as an lvalue, so one stateful lambda serves the whole walk.
template <class F>
void eachLeaf(LayoutNode* node, F&& f) {
    if (!node) return;
    if (node->isSplit) {
        eachLeaf(node->a, f);
        eachLeaf(node->b, f);
        return;
    }
    f(*node);
}

template <class F>
void eachLadder(LayoutNode* tree, F&& f) {
    std::set<std::int32_t> seen;   // an id listed twice is changed once
    eachLeaf(tree, [&](LayoutNode& leaf) {
        for (std::int32_t id : leaf.ids) {
            Panel* p = panelOf(id);
            // The insert stands last, so only ids that resolve to a ladder enter the set. Tabs
            // hidden behind the active one are reached too.
            if (p && p->kind == ladderPanel && seen.insert(id).second) f(*p);
        }
    });
}

std::int32_t activeKind(const LayoutNode* leaf) {
    const Panel* p = activePanel(leaf);
    return p ? p->kind : -1;
}

// A ladder with a chart below it: lined up as one ladder.
bool isPair(const LayoutNode* n) {
    return n->isSplit && n->dir == 1 && n->a && n->b && !n->a->isSplit && !n->b->isSplit &&
           activeKind(n->a) == ladderPanel && activeKind(n->b) == chartPanel;
}

// An empty leaf has no active panel and answers false, so lining up treats it like a ladder and
// gives it a share.
bool noLadder(const LayoutNode* n) {
    if (isPair(n)) return false;
    if (n->isSplit) return noLadder(n->a) && noLadder(n->b);
    const Panel* p = activePanel(n);
    return p && p->kind != ladderPanel;
}

bool hasNonLadder(const LayoutNode* n) {
    if (isPair(n)) return false;
    if (n->isSplit) return hasNonLadder(n->a) || hasNonLadder(n->b);
    return noLadder(n);
}

bool sharesAxis(const LayoutNode* n, Axis axis) { return n->dir == (axis == Axis::Widths ? 0 : 1); }

float sizeAlong(const LayoutNode* n, Axis axis) {
    return axis == Axis::Widths ? n->rect.right - n->rect.left : n->rect.bottom - n->rect.top;
}

// Number of equal shares the node needs. Shares add up along the axis, and across it the larger
// side decides: two stacked ladders need one share of width, not two. A crossing split that holds
// another kind of panel counts 0 and keeps its size as a block.
float ladderCount(const LayoutNode* n, Axis axis) {
    if (isPair(n)) return 1;
    if (!n->isSplit) return noLadder(n) ? 0 : 1;
    if (hasNonLadder(n) && !sharesAxis(n, axis)) return 0;
    const float a = ladderCount(n->a, axis), b = ladderCount(n->b, axis);
    return sharesAxis(n, axis) ? a + b : std::max(a, b);
}

// Counterpart of ladderCount: the length to set aside before the rest is shared out. Each fixed
// block brings one split gap with it.
float fixedSize(const LayoutNode* n, Axis axis) {
    if (isPair(n)) return 0;
    if (!n->isSplit) return noLadder(n) ? sizeAlong(n, axis) + splitGap() : 0;
    if (hasNonLadder(n) && !sharesAxis(n, axis)) return sizeAlong(n, axis) + splitGap();
    const float a = fixedSize(n->a, axis), b = fixedSize(n->b, axis);
    return sharesAxis(n, axis) ? a + b : std::max(a, b);
}

}  // namespace

bool showPanel(const std::string& key, std::int32_t except) {
    const std::uint64_t until = shellTickMs() + highlightMs;
    Win* tw = nullptr;
    int tabNo = -1, k = -1;
    LayoutNode* tleaf = nullptr;
    for (Win* w : winList) {
        if (w->kind != tradingWin) continue;
        for (std::size_t t = 0; t < w->tabs.size(); ++t) {
            eachLeaf(tabTree(*w, t), [&](LayoutNode& leaf) {
                for (std::size_t i = 0; i < leaf.ids.size(); ++i) {
                    Panel* p = panelOf(leaf.ids[i]);
                    if (!p || p->key != key || p->id == except) continue;
                    // Stamped before the test of tw, so later matches blink too while the first
                    // one stays the jump target.
                    p->flashUntil = until;
                    if (tw) continue;
                    tw = w;
                    tabNo = static_cast<int>(t);
                    tleaf = &leaf;
                    k = static_cast<int>(i);
                }
            });
        }
    }
    if (!tw) return false;
    // The leaf belongs to the tab's tree, which switchTab only moves.
    if (tabNo != tw->activeTab) tw->switchTab(tabNo);
    tleaf->active = k;
    PointerOs& os = pointerOs();
    if (winOs().isIconic(tw->hwnd)) os.restore(tw->hwnd);
    os.setForeground(tw->hwnd);

    // Placed again before the tab is measured, as a tree that was hidden until now may hold
    // rectangles from an earlier window size.
    if (LayoutNode* shown = tw->shownTree()) shown->place(tw->clientRect);
    const RectF tab = tabRect(*tleaf, k);
    const float scale = tw->dpi / 96.0f;
    // Aims at the middle of the tab's first 90 units, or of the whole tab when it is narrower,
    // then scales to device pixels.
    const PointL client{static_cast<long>((tab.left + std::min(tab.left + 90, tab.right)) / 2 * scale),
                        static_cast<long>((tab.top + tab.bottom) / 2 * scale)};
    os.setCursorPos(os.clientToScreen(tw->hwnd, client));

    tw->fullRedraw = 1;
    for (Win* w : winList) w->invalidate();
    // Timers at 250, 500 and so on up to 2000 ms repaint the window for each blink phase; the last
    // falls due as the highlight ends.
    for (int i = 0; i < blinkTimers; ++i)
        os.repaintTimer(tw->hwnd, blinkTimerFirstId + static_cast<std::uintptr_t>(i), 250u * static_cast<unsigned>(i + 1));
    return true;
}

std::wstring openWhereText(const std::string& key) {
    std::wstring out;
    for (Win* w : winList) {
        for (std::size_t t = 0; t < w->tabs.size(); ++t) {
            const int n = keyPanelCount(tabTree(*w, t), key);
            if (n < 1) continue;
            if (!out.empty()) out += L", ";
            if (!w->main) out += L"окно, ";
            out += tabCaption(*w, static_cast<int>(t));
            if (n >= 2) out += L" ×" + std::to_wstring(n);
        }
    }
    return out;
}

Panel* hoveredPanel() {
    Panel* p = panelOf(hoverPanelId);
    // The procedure's hover window: the widgets' hover record follows tool windows only.
    if (!p || !hoverWin || !isOpenWindow(hoverWin)) return nullptr;
    PointerOs& os = pointerOs();
    // The hover record can be out of date, so the window under the cursor is looked up afresh.
    return winOf(os.rootWindowAt(os.cursorPos())) == hoverWin ? p : nullptr;
}

// Works top down, recursing into `a` and looping on `b`. Only ratios are written: fixed sizes are
// still read from the old rectangles, and the new ratios show after the next placement.
void equaliseLadders(LayoutNode* n, float size, Axis axis) {
    while (n && n->isSplit && n->a && n->b && !isPair(n)) {
        // Children across the axis both span the full size, so this split's own ratio stays.
        if (!sharesAxis(n, axis)) {
            equaliseLadders(n->a, size, axis);
            n = n->b;
            continue;
        }
        const float c = ladderCount(n, axis);
        // Example with a gap of 2: a ladder beside a split of a ladder and a chart 200 wide, size
        // 1000. Fixed is 202, each share (1000 - 202) / 2 = 399, so this ratio is 0.399; the inner
        // split gets 601 and the ratio 399 / 601.
        float d = c > 0 ? std::max(size - fixedSize(n, axis), 1.0f) / c * ladderCount(n->a, axis) + fixedSize(n->a, axis)
                        : fixedSize(n->a, axis);
        if (size > 1) d /= size;
        n->ratio = std::clamp(d, 0.03f, 0.97f);
        equaliseLadders(n->a, n->ratio * size, axis);
        size = (1 - n->ratio) * size;
        n = n->b;
    }
}

void resetLadderColumns(LayoutNode* tree) {
    eachLadder(tree, [](Panel& p) {
        p.autoColumns = true;
        const float fr[4] = {0.22f, 0.3f, 0.22f, 0.26f};
        std::copy(std::begin(fr), std::end(fr), p.columnFractions);
    });
}

void Win::zoomRows(int steps) {
    // The float nearest 1/1.1, as the zoom has always used.
    const float factor = steps <= 0 ? 1 / 1.1f : 1.1f;
    eachLadder(tree, [&](Panel& p) {
        // Doubling before rounding keeps half units: 13 * 1.1 = 14.3 becomes 28.6, then 29, then
        // 14.5.
        p.rowHeight = std::clamp(std::round(p.rowHeight * factor * 2) / 2, minRowHeight, maxRowHeight);
    });
    layoutDirty = true;
    zoomHintUntil = shellTickMs() + zoomHintMs;
}

// Gives the sum, not the mean; the count is 0 for a tree without ladders, so check it before
// dividing. The const_cast only satisfies the walker, nothing is written.
std::pair<float, int> panelRowStats(const LayoutNode* tree) {
    std::pair<float, int> out{0, 0};
    eachLadder(const_cast<LayoutNode*>(tree), [&](Panel& p) {
        out.first += p.rowHeight;
        ++out.second;
    });
    return out;
}

std::map<std::string, int> ladderKeyCounts() {
    std::map<std::string, int> counts;
    for (Win* w : winList) {
        if (w->kind != tradingWin) continue;
        eachLeaf(w->shownTree(), [&](LayoutNode& leaf) {
            const Panel* p = activePanel(&leaf);
            if (p && p->kind == ladderPanel && !p->key.empty()) ++counts[p->key];
        });
    }
    return counts;
}

VideoPanel videoPanelFind(LayoutNode* tree, const std::string& key, bool replayWanted, const Win& w) {
    VideoPanel out;
    eachLeaf(tree, [&](LayoutNode& leaf) {
        // Only a large enough match ends the search. After a match that is too small the walk goes
        // on, and its size stays in the result with found false.
        if (out.found) return;
        const Panel* p = activePanel(&leaf);
        if (!p || p->kind != ladderPanel || !p->market || p->key != key || (p->retro != nullptr) != replayWanted)
            return;
        out.scale = std::max(1.0f, w.dpi / 96.0f);
        auto even = [&](float extent) {
            const long v = std::lround(extent * out.scale);
            return static_cast<int>(v + (v & 1));
        };
        out.width = even(leaf.rect.right - leaf.rect.left);
        out.height = even(leaf.rect.bottom - leaf.rect.top);
        out.found = out.height > 198 && out.width >= 120;
    });
    return out;
}

void drawLeafFrame(Win& w, const LayoutNode& leaf, const std::map<std::string, int>& counts) {
    const Panel* p = activePanel(&leaf);
    if (!p || p->kind != ladderPanel || p->key.empty()) return;
    const RectF& r = leaf.rect;
    const std::uint64_t now = shellTickMs();
    if (now < p->flashUntil && (now / blinkPhaseMs) % 2 == 0)
        w.fill({r.left, r.top, r.right, r.top + tabStripHeight}, th::loc_blink, 0.6f);

    const settings::Values& v = settings::values;
    std::int32_t rgb = 0;
    float width = 0;
    bool glow = false;
    // The ladder's own mark wins; with it switched off or unset, the duplicate mark gets its turn.
    if (v.hl[2] && p->scrMark != 0) {
        rgb = p->scrMark == 2 ? v.hl2.fall2 : v.hl2.rise2;
        width = std::max(1.0f, p->scrMarkWidth);
        glow = p->scrMarkGlow;
    } else if (v.hl[1]) {
        const auto it = counts.find(p->key);
        if (it == counts.end() || it->second < 2) return;
        rgb = v.hl2.rgb1;
        width = static_cast<float>(v.hl2.width1);
        glow = v.hl2.grad1;
    } else {
        return;
    }
    if (!w.cv) return;
    if (!glow) {
        // A stroke is centred on its path, so moving in by half the width keeps its outer edge on
        // the leaf's edge.
        const float h = width / 2;
        w.cv->strokeRound({r.left + h, r.top + h, r.right - h, r.bottom - h}, 0, colorF(rgb, 1), width, nullptr);
        return;
    }
    // The glow is a set of one-unit rings, each one further in and fainter, from 0.9 down to 0.9 /
    // n.
    const int n = std::max(4, static_cast<int>(width * 3));
    for (int i = 0; i < n; ++i) {
        const float in = static_cast<float>(i) + 0.5f;
        const float opacity = (1 - static_cast<float>(i) / static_cast<float>(n)) * 0.9f;
        w.cv->strokeRound({r.left + in, r.top + in, r.right - in, r.bottom - in}, 0, colorF(rgb, opacity), 1, nullptr);
    }
}

void drawLeafFrames(Win& w, LayoutNode* tree, const std::map<std::string, int>& counts) {
    eachLeaf(tree, [&](LayoutNode& leaf) { drawLeafFrame(w, leaf, counts); });
}

std::uint64_t frameHash(Win& w) {
    const std::uint64_t now = shellTickMs();
    // Bit 1 of the phase count flips every second phase, so the caret value changes every 530 ms.
    // It is mixed in only while a caret counts, or an idle window would get a new hash at each
    // flip.
    const double blink = ((now / caretPhaseMs) & 2) ? 2.0 : 1.0;
    HashMix mix;
    mix.num(w.clientRect.right - w.clientRect.left);
    mix.num(w.clientRect.bottom - w.clientRect.top);
    mix.num(static_cast<double>(w.tabs.size()));
    mix.num(w.activeTab);
    mix.num(w.expandedPanel);
    for (std::size_t i = 0; i < w.tabs.size(); ++i) {
        std::uint64_t k = hashBasis;
        if (i < w.tabNames.size())
            for (wchar_t c : w.tabNames[i]) k = (k ^ static_cast<std::uint64_t>(c)) * hashPrime;
        mix.word(k);
    }
    mix.num(tabRename.win == &w ? 1.0 : 0.0);
    if (inputBox.kind != 0 && inputBox.owner == &w) mix.num(blink);
    const EditState& e = editState;
    if (e.focused && e.text && (e.owner == &w || (w.hwnd && e.hwnd == w.hwnd)) &&
        diagTickMs() - e.lastKeyMs < caretFreshMs) {
        mix.num(static_cast<double>(e.caret) * 4096 + e.anchor);
        mix.num(static_cast<double>(e.text->size()));
        mix.num(blink);
    }
    mix.num(static_cast<double>(heldMode.latched) + 2.0 * heldMode.action);
    for (const auto& [id, mode] : latchedModes)
        if (mode.action >= 0) mix.num(static_cast<double>(id) * 64 + mode.action);
    layoutHash(w.shownTree(), mix.h);
    for (const auto& [key, n] : ladderKeyCounts()) {
        // The count itself stays out: two or three ladders of a symbol draw the same frame. The
        // map's sorted order keeps the hash stable.
        if (n < 2) continue;
        std::uint64_t k = hashBasis;
        for (unsigned char c : key) k = (k ^ c) * hashPrime;
        mix.word(k);
    }
    return mix.h;
}
