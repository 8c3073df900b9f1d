#include "app/panel_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "app/layout_tree.h"
#include "app/paint.h"
#include "app/redraw.h"
#include "core/format.h"
#include "core/market.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "features/screener/scr_template.h"
#include "ladder/panel.h"
#include "net/clock.h"
#include "settings/settings_values.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

ExportMode exportMode;
std::map<std::int32_t, RectF> tickerRects;
PanelDrawer panelDrawers[4];
std::function<std::uint64_t(Win&, const LayoutNode& leaf)> ladderStateHash;

namespace {

constexpr float closeGlyphRoom = 18;
const wchar_t* const emptyLeafText = L"Пусто. «+» у вкладок окна → «Стакан», или перетащите сюда вкладку.";

std::int32_t nextEmptyKey = -1;

// What a tab shows of a panel's market: copied under the market's lock.
struct TabMarket {
    bool present = false;
    std::wstring pair;
    std::string status;
    bool st = false;
    Exch exch = -1;
    std::int32_t state = 0;
    bool rebuilt = false;   // FIXME: the market keeps no rebuild time yet
};

TabMarket tabMarket(const Panel& p) {
    TabMarket m;
    if (!p.market) return m;
    m.present = true;
    {
        std::lock_guard<std::mutex> lock(p.market->mu);
        m.pair = toWide(p.market->info.pair());
        m.status = p.market->info.status;
        m.st = p.market->info.st;
        m.exch = p.market->info.market;
    }
    m.state = p.market->state.load(std::memory_order_relaxed);
    return m;
}

bool isBookPanel(const Panel& p) { return p.kind == ladderPanel || p.kind == chartPanel; }

ThemeColor rgbColour(std::uint32_t rgb) { return {static_cast<std::int32_t>(rgb & 0xFFFFFF), -1}; }

// A tab's tint: a strip of the market's colour along the tab's bottom.
void tabTint(Win& w, const RectF& tab, const TabMarket& m, bool active) {
    if (!settings::values.hl[0] || m.exch < 0 || m.exch >= marketCount) return;
    const float strip = static_cast<float>(std::clamp(settings::values.hl2.width0, 1, 12));
    w.fill({tab.left + 1, tab.bottom - strip, tab.right - 1, tab.bottom}, rgbColour(marketTable[m.exch].color),
           active ? 0.9f : 0.6f);
}

void drawBookTab(Win& w, const Panel& p, const RectF& tab, bool active, float x, float end) {
    const TabMarket m = tabMarket(p);
    if (!m.present) {
        if (end - x > 60) {
            w.fillRound({x, tab.top + 4, x + 38, tab.bottom - 3}, 3, th::hdr_empty_pct_bg, 1);
            drawText(w, L"0.0%", {x, tab.top + 4, x + 38, tab.bottom - 3}, th::hdr_empty_pct_text, smallText,
                     alignCentre);
            x += 42;
        }
        drawText(w, L"Ticker", {x, tab.top, end, tab.bottom}, active ? th::hdr_name : th::hdr_name_off, uiBold,
                 alignLeading);
        return;
    }
    tabTint(w, tab, m, active);
    std::wstring ticker;
    if (m.rebuilt) ticker += L"⟳ ";
    if (p.kind == chartPanel) ticker += L"График ";
    if (p.replay && !exportMode.on) ticker += L"⏪ РЕТРО ";
    ticker += m.pair;
    const float room = end - x;
    const float size = tickerFontSize(ticker, room, [&](float s) { return measureText(ticker, boldFont(s)); });
    TextFormat* f = boldFont(size);
    ThemeColor c = m.rebuilt ? th::hdr_rebuild
                   : m.st    ? th::hdr_st
                   : active  ? (m.state >= 0 ? th::hdr_name : th::hdr_offline)
                             : th::hdr_name_off;
    drawText(w, ticker, {x, tab.top, end, tab.bottom}, c, f, alignLeading);
    const float textEnd = x + measureText(ticker, f);
    if (active) tickerRects[p.id] = {x, tab.top, std::min(textEnd, end), tab.bottom};
    if (!m.status.empty()) {
        const std::wstring tag = toWide(m.status);
        const float tagW = measureText(tag, smallText) + 8;
        const float left = textEnd + 6;
        if (left + tagW <= end) {
            const RectF pill{left, tab.top + 6, left + tagW, tab.bottom - 6};
            w.fillRound(pill, 3, m.status == "CO" ? th::hdr_mode_co : th::hdr_mode_po, 1);
            drawText(w, tag, pill, th::hdr_mode_text, smallText, alignCentre);
        }
    }
}

void drawListTab(Win& w, const Panel& p, const RectF& tab, bool active, float x, float end) {
    float nameEnd = end;
    if (p.kind == screenerPanel) {
        const RectF gear{tab.right - 66, tab.top + 2, tab.right - 44, tab.bottom - 2};
        const RectF run{tab.right - 42, tab.top + 2, tab.right - 20, tab.bottom - 2};
        w.fillRound(gear, 4, th::scr_tab_gear, 1);
        drawText(w, L"⚙", gear, th::scr_tab_gear_text, smallText, alignCentre);
        w.fillRound(run, 4, p.scrRunning ? th::scr_stop : th::scr_run, 1);
        drawText(w, p.scrRunning ? L"■" : L"▶", run, th::scr_run_text, smallText, alignCentre);
        nameEnd = std::max(x, gear.left - 4);
    }
    const std::wstring name = panelName(p);
    drawText(w, name, {x, tab.top, nameEnd, tab.bottom}, active ? th::hdr_name : th::hdr_name_off, uiBold,
             alignLeading);
    if (p.kind != screenerPanel) return;
    const float infoLeft = x + measureText(name, uiBold) + 12;
    for (bool compact : {false, true}) {
        const std::wstring info = scrTemplateLabel(p, compact);
        if (infoLeft + measureText(info, smallText) > nameEnd) continue;
        drawText(w, info, {infoLeft, tab.top, nameEnd, tab.bottom}, th::scr_tab_info, smallText, alignLeading);
        break;
    }
}

void drawTab(Win& w, LayoutNode& leaf, std::size_t i) {
    const std::int32_t id = leaf.ids[i];
    Panel* p = panelOf(id);
    if (!p) {
        // A tab whose panel is gone gets one with the defaults.
        auto made = std::make_unique<Panel>();
        made->id = id;
        p = made.get();
        panelMap[id] = std::move(made);
    }
    const RectF tab = tabRect(leaf, static_cast<int>(i));
    const bool active = static_cast<std::int32_t>(i) == leaf.active;
    w.fillRound({tab.left + 1, tab.top + 2, tab.right - 1, tab.bottom + 4}, 4, active ? th::hdr_tab_on : th::hdr_tab_off,
                1);
    const float x = tab.left + 4;
    const float end = tab.right - (exportMode.on ? exportMode.margin : closeGlyphRoom);
    if (isBookPanel(*p))
        drawBookTab(w, *p, tab, active, x, end);
    else
        drawListTab(w, *p, tab, active, x, end);
    if (!isBookPanel(*p) || !exportMode.on)
        drawText(w, L"✕", {tab.right - 17, tab.top + 3, tab.right - 2, tab.bottom - 3}, th::hdr_close, smallText,
                 alignCentre);
}

std::wstring delayNoticeOf(const Market& m) {
    return delayNoticeText(m.bookDelayMs.load(std::memory_order_relaxed), m.tradeDelayMs.load(std::memory_order_relaxed),
                           systemNowMs() - m.delayAtMs.load(std::memory_order_relaxed));
}

// A notice pill at the leaf's top right, below the tab strip.
void noticePill(Win& w, const RectF& leaf, float top, const std::wstring& text, ThemeColor c, float opacity) {
    const float width = measureText(text, smallText) + 14;
    const float right = leaf.right - 4;
    const RectF r{std::max(leaf.left + 2, right - width), top, right, top + 18};
    w.fillRound(r, 4, c, opacity);
    drawText(w, text, r, {0xFFFFFF, -1}, smallText, alignCentre);
}

void mixText(HashMix& mix, const std::wstring& s) {
    mix.num(static_cast<double>(s.size()));
    for (wchar_t c : s) mix.word(static_cast<std::uint64_t>(c));
}

}  // namespace

float tickerFontSize(const std::wstring& text, float room, const std::function<float(float size)>& widthAt) {
    float size = 14;
    while (size > 9 && widthAt(size) > room - 10) size -= 1;
    (void)text;
    return size;
}

std::wstring panelName(const Panel& p) {
    if (p.kind == watchPanel) return L"Вочлист";
    if (p.kind == screenerPanel) return L"Скринер · " + toWide(p.scrTemplate);
    if (!p.market) return L"Ticker";
    std::lock_guard<std::mutex> lock(p.market->mu);
    return toWide(p.market->info.pair());
}

void drawStandIn(Win& w, const RectF& r, const std::wstring& name) {
    if (r.right - r.left < 1 || r.bottom - r.top < 1) return;
    w.fill(r, th::panel, 1);
    w.strokeRound({r.left + 0.5f, r.top + 0.5f, r.right - 0.5f, r.bottom - 0.5f}, 0, th::head, 1, nullptr);
    drawText(w, name, {r.left + 12, r.top, r.right - 12, r.bottom}, th::dim, uiText, alignCentre);
}

void drawPanel(Win& w, LayoutNode& leaf) {
    const RectF r = leaf.rect;
    w.fill(r, th::leaf_bg, 1);
    w.fill({r.left, r.top, r.right, r.top + tabStripHeight}, th::hdr_bg, 1);
    for (std::size_t i = 0; i < leaf.ids.size(); ++i) drawTab(w, leaf, i);
    Panel* p = activePanel(&leaf);
    const RectF content{r.left, r.top + tabStripHeight, r.right, r.bottom};
    if (!p) {
        drawText(w, emptyLeafText, {r.left + 12, r.top + tabStripHeight, r.right - 12, r.bottom}, th::empty_leaf_text,
                 uiText, alignCentre);
        return;
    }
    const std::size_t kind = static_cast<std::size_t>(std::clamp(p->kind, 0, 3));
    if (panelDrawers[kind])
        panelDrawers[kind](w, leaf, *p);
    else
        drawStandIn(w, content, panelName(*p));
    // FIXME: the server-route notice comes with the home-server routes.
    if (p->kind == ladderPanel && p->market && !p->replay) {
        const std::wstring late = delayNoticeOf(*p->market);
        if (!late.empty()) noticePill(w, r, r.top + 25, late, th::red, 0.92f);
    }
}

std::wstring delayNoticeText(std::int32_t bookDelayMs, std::int32_t tradeDelayMs, std::int64_t measuredAgoMs) {
    if (bookDelayMs < 500 || measuredAgoMs >= 3000) return {};
    char b[96];
    if (tradeDelayMs < 500)
        std::snprintf(b, sizeof b, "стакан опаздывает на %.1f с", bookDelayMs / 1000.0);
    else
        std::snprintf(b, sizeof b, "опаздывают: стакан %.1f с, сделки %.1f с", bookDelayMs / 1000.0,
                      tradeDelayMs / 1000.0);
    return toWide(b);
}

std::int32_t leafKey(LayoutNode& leaf) {
    if (const Panel* p = activePanel(&leaf)) return p->id;
    if (leaf.emptyKey >= 0) leaf.emptyKey = nextEmptyKey--;
    return leaf.emptyKey;
}

std::uint64_t leafHash(Win& w, const LayoutNode& leaf) {
    HashMix mix;
    mix.num(leaf.rect.left);
    mix.num(leaf.rect.top);
    mix.num(leaf.rect.right);
    mix.num(leaf.rect.bottom);
    mix.num(leaf.active);
    mix.num(exportMode.on ? exportMode.margin + 1 : 0);
    for (std::int32_t id : leaf.ids) {
        mix.num(id);
        const Panel* p = panelOf(id);
        if (!p) continue;
        mix.num(p->kind);
        mix.num(p->scrRunning ? 1 : 0);
        mixText(mix, panelName(*p));
        if (p->market) {
            mix.num(p->market->state.load(std::memory_order_relaxed));
            if (p->kind == ladderPanel && !p->replay) mixText(mix, delayNoticeOf(*p->market));
            std::lock_guard<std::mutex> lock(p->market->mu);
            mix.num(p->market->info.st ? 1 : 0);
            mixText(mix, toWide(p->market->info.status));
        }
        if (p->kind == screenerPanel) {
            mixText(mix, scrTemplateLabel(*p, false));
        }
    }
    if (ladderStateHash) mix.word(ladderStateHash(w, leaf));
    return mix.h;
}

void drawAllPanels(LayoutNode* tree, Win& w) {
    if (!tree) return;
    if (tree->isSplit) {
        drawAllPanels(tree->a, w);
        drawAllPanels(tree->b, w);
        return;
    }
    drawPanel(w, *tree);
    w.panelHashes[leafKey(*tree)] = leafHash(w, *tree);
}

void drawChangedPanels(LayoutNode* tree, PaintWalk& walk) {
    if (!tree) return;
    if (tree->isSplit) {
        drawChangedPanels(tree->a, walk);
        drawChangedPanels(tree->b, walk);
        return;
    }
    drawPaneIfChanged(walk, *tree);
}

void drawPaneIfChanged(PaintWalk& walk, LayoutNode& leaf) {
    Win& w = *walk.win;
    const std::int32_t key = leafKey(leaf);
    const std::uint64_t h = leafHash(w, leaf);
    (*walk.hashes)[key] = h;
    const auto old = w.panelHashes.find(key);
    if (old != w.panelHashes.end() && old->second == h) return;
    const RectF r = leaf.rect;
    if (w.cv) w.cv->pushClip(r);
    w.fill(r, th::bg, 1);
    drawPanel(w, leaf);
    if (paintHooks.drawLeafFrame) paintHooks.drawLeafFrame(w, leaf);
    if (w.cv) w.cv->popClip();
    const float s = walk.scale;
    walk.dirty->push_back({static_cast<std::int32_t>(std::floor(r.left * s)),
                           static_cast<std::int32_t>(std::floor(r.top * s)),
                           static_cast<std::int32_t>(std::ceil(r.right * s)),
                           static_cast<std::int32_t>(std::ceil(r.bottom * s))});
}
