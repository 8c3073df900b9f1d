/*
 * Paints the leaves of a trading window, from tab strip to content, notices and coin header, and
 * decides which of them need painting again. drawAllPanels paints the whole tree and stores a hash
 * for each leaf; drawChangedPanels walks the same tree, repaints only leaves whose hash differs
 * and reports their pixel rectangles. Whatever a leaf shows must therefore also reach leafHash, or
 * the screen keeps the old picture. Painting the active tab records where its ticker lies, and
 * coinHeaderHoverStep tests the cursor against that to choose the panel whose header is drawn.
 */
#include "app/panel_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "accounts/conns.h"
#include "app/layout_tree.h"
#include "app/main_loop.h"
#include "app/paint.h"
#include "app/redraw.h"
#include "app/win_proc.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/market.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "features/screener/scr_template.h"
#include "ladder/coin_header.h"
#include "ladder/ladder_hash.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "marketdata/watch_list.h"
#include "net/clock.h"
#include "settings/settings_values.h"
#include "ui/measure_text.h"
#include "ui/color_edit.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

// While this is on, a book tab loses its close glyph and its retro mark, and the text ends at the
// given margin instead of at the glyph.
ExportMode exportMode;
// Keyed by panel id. drawBookTab writes an entry when it paints an active tab that has a market;
// the hover step and the placing of the coin header read it.
std::map<std::int32_t, RectF> tickerRects;
// 0 means that no header is shown. leafHash mixes this in, so a change repaints the leaves
// concerned.
std::int32_t coinHeaderPanel = 0;

namespace {
// The ticker now under the cursor, 0 for none, and the time the cursor came to it. It becomes
// coinHeaderPanel only after the rest time.
std::int32_t hoverCandidate = 0;
std::uint64_t hoverSince = 0;
}  // namespace

// Has to be called as time passes, not only on mouse moves, since the header appears while the
// cursor rests. A ticker entered at 1000 is shown by the first call at or after 1000 +
// coinHeaderRestMs; leaving it hides the header at once. The result is true only when the shown
// panel changed, which is when a repaint is due.
bool coinHeaderHoverStep(std::uint64_t nowMs) {
    std::int32_t candidate = 0;
    if (hoverWin) {
        const auto it = tickerRects.find(hoverPanelId);
        if (it != tickerRects.end()) {
            const RectF& r = it->second;
            if (hoverX >= r.left && hoverX < r.right && hoverY >= r.top && hoverY < r.bottom) candidate = hoverPanelId;
        }
    }
    // Going straight from one ticker to another restarts the wait, so the first header disappears
    // and the second needs its own rest.
    if (candidate != hoverCandidate) {
        hoverCandidate = candidate;
        hoverSince = nowMs;
    }
    // The times are unsigned, so nowMs must not run backwards between calls: a smaller value would
    // wrap round and count as a long rest.
    const std::int32_t shown = candidate != 0 && nowMs - hoverSince >= coinHeaderRestMs ? candidate : 0;
    if (shown == coinHeaderPanel) return false;
    coinHeaderPanel = shown;
    return true;
}
PanelDrawer panelDrawers[4];

// The object is built on the first call, so hooks can be installed whatever the order in which
// globals are initialised. A hook may stay empty; the callers here test each one before use.
PanelDrawHooks& panelDrawHooks() {
    static PanelDrawHooks hooks;
    return hooks;
}

namespace {

// The close glyph starts 17 from the tab's right edge, so text ending at 18 stays clear of it.
constexpr float closeGlyphRoom = 18;
const wchar_t* const emptyLeafText = L"Пусто. «+» у вкладок окна → «Стакан», или перетащите сюда вкладку.";

// Leaves without a panel take keys counting down from -1, which keeps them apart from panel ids in
// the same hash map.
std::int32_t nextEmptyKey = -1;

// What a tab shows of a panel's market: copied under the market's lock.
struct TabMarket {
    // When false the panel has no market and the other fields keep their defaults.
    bool present = false;
    SymbolInfo info;
    std::wstring pair;
    // Below zero the active tab's ticker is drawn in the offline colour.
    std::int32_t state = 0;
    bool rebuilt = false;
    bool live = false;
    std::int64_t pauseUntil = 0;     // live markets only
    bool working = false;            // a plain working order of the symbol
    bool routed = false;             // through the home server after an exchange limit
};

// Used by both the drawing and leafHash, so that the two judge a market by the same rules.
TabMarket tabMarket(const Panel& p) {
    TabMarket m;
    if (!p.market) return m;
    m.present = true;
    {
        // Only the copy of the info is made under the lock. The hooks below run after it is
        // released, so one that takes this mutex itself does not block.
        std::lock_guard<std::mutex> lock(p.market->mu);
        m.info = p.market->info;
    }
    m.pair = toWide(m.info.pair());
    // Relaxed loads are enough here: each value is shown on its own and no other data is read on
    // the strength of it.
    m.state = p.market->state.load(std::memory_order_relaxed);
    const std::int64_t now = shellWallMs();
    m.rebuilt = rebuiltLately(p.market->watchdogMs.load(std::memory_order_relaxed), now);
    const PanelDrawHooks& h = panelDrawHooks();
    m.live = liveMarket(m.info.market);
    if (m.live && h.pauseUntil) {
        const std::int64_t until = h.pauseUntil(m.info.market);
        // A pause that is over leaves 0, so the drawing only needs to test for a value above zero.
        if (until > now) m.pauseUntil = until;
    }
    m.working = h.hasWorkingOrders && h.hasWorkingOrders(m.info);
    m.routed = h.serverRouteUntil && h.serverRouteUntil(m.info) > now;
    return m;
}

bool isBookPanel(const Panel& p) { return p.kind == ladderPanel || p.kind == chartPanel; }

ThemeColor rgbColour(std::uint32_t rgb) { return {static_cast<std::int32_t>(rgb & 0xFFFFFF), -1}; }

// The colour of a market's connection, else the market table's.
std::uint32_t tintOf(Exch market) {
    // The first connection of that exchange decides the colour. The table lookup below needs a
    // market in range, which tabTint checks before it calls.
    for (const Conn& c : conns)
        if (c.exch == market) return static_cast<std::uint32_t>(c.color);
    return marketTable[market].color;
}

// A tab's tint in the market's colour: a gradient from clear at the tab's
// top to the colour at its bottom, or a strip along the bottom.
void tabTint(Win& w, const RectF& tab, Exch market, bool active) {
    if (!settings::values.hl[0] || market < 0 || market >= marketCount) return;
    const auto rgb = static_cast<std::int32_t>(tintOf(market) & 0xFFFFFF);
    if (settings::values.hl2.grad0) {
        const RectF r{tab.left + 1, tab.top + 2, tab.right - 1, tab.bottom};
        // Clear is transparent black: renderers that take the stops as
        // premultiplied would add a clear stop's colour over the tab.
        const GradientStop stops[2] = {{0, colorF(0, 0)}, {1, colorF(rgb, active ? 0.75f : 0.5f)}};
        gradientFill(w, r, {r.left, r.top}, {r.left, r.bottom}, stops);
        return;
    }
    // The clamp gives a strip of at least 1 even when the setting is 0, and of at most 12.
    const float strip = static_cast<float>(std::clamp(settings::values.hl2.width0, 1, 12));
    w.fill({tab.left + 1, tab.bottom - strip, tab.right - 1, tab.bottom}, rgbColour(tintOf(market)),
           active ? 0.9f : 0.6f);
}

// The marks come in a fixed order before the pair: rebuilt, chart, retro. They are part of the
// measured text, so they also make the font shrink sooner.
std::wstring tickerText(const Panel& p, const TabMarket& m) {
    std::wstring ticker;
    if (m.rebuilt) ticker += L"⟳ ";
    if (p.kind == chartPanel) ticker += L"График ";
    if (p.retro && !exportMode.on) ticker += L"⏪ РЕТРО ";
    return ticker + m.pair;
}

// Lays the pieces out from left to right, x moving past each one drawn, and leaves out what has no
// room. In a tab 98 wide at 0, x is 4 and end 80: the 76 between them allow the badge, x becomes
// 46, and the remaining 34 are too few for the day change, so the ticker takes them.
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
    tabTint(w, tab, m.info.market, active);
    if (end - x > 70) {
        exchBadge(w, m.info.market, x, tab.top + 1, tab.bottom - 1);
        x += 42;
    }
    if (active && end - x > 48) {
        const double pct = p.dayChange();
        // A day change that is not known as a finite number gets no pill, and the ticker moves
        // left into its place.
        if (std::isfinite(pct)) {
            const std::wstring text = dayChangeText(pct);
            TextFormat* f = boldFont(12);
            const float width = std::max(measureText(text, f) + 8, 44.0f);
            const RectF pill{x, tab.top + 3, x + width, tab.bottom - 2};
            w.fillRound(pill, 3, pct >= 0 ? th::hdr_pct_up : th::hdr_pct_dn, 1);
            drawText(w, text, pill, th::hdr_pct_text, f, alignCentre);
            x += width + 4;
        }
    }
    const std::wstring ticker = tickerText(p, m);
    const float room = end - x;
    const float size = tickerFontSize(ticker, room, [&](float s) { return measureText(ticker, boldFont(s)); });
    TextFormat* f = boldFont(size);
    // The first match wins: a recent rebuild hides the st colour, and both apply to inactive tabs
    // too. The offline colour is used only on the active tab.
    ThemeColor c = m.rebuilt ? th::hdr_rebuild
                   : m.info.st ? th::hdr_st
                   : active  ? (m.state >= 0 ? th::hdr_name : th::hdr_offline)
                             : th::hdr_name_off;
    drawText(w, ticker, {x, tab.top, end, tab.bottom}, c, f, alignLeading);
    // This is the full text width and may lie beyond end. The status tag starts from it, so a
    // ticker that is cut off leaves no room for the tag; the pieces after it start from the capped
    // value.
    const float textEnd = x + measureText(ticker, f);
    float after = std::min(textEnd, end);
    if (!m.info.status.empty()) {
        const std::wstring tag = toWide(m.info.status);
        const float tagW = measureText(tag, smallText) + 8;
        const float left = textEnd + 6;
        if (left + tagW <= end) {
            const RectF pill{left, tab.top + 6, left + tagW, tab.bottom - 6};
            w.fillRound(pill, 3, m.info.status == "CO" ? th::hdr_mode_co : th::hdr_mode_po, 1);
            drawText(w, tag, pill, th::hdr_mode_text, smallText, alignCentre);
            after = pill.right;
        }
    }
    if (m.pauseUntil > 0) {
        const std::wstring text = pauseText(m.pauseUntil, shellWallMs());
        const float width = measureText(text, smallText) + 10;
        const float left = after + 6;
        // The clock is read again for the text, so a pause that ran out since tabMarket looked
        // gives an empty string and no pill.
        if (!text.empty() && left + width <= end) {
            const RectF pill{left, tab.top + 4, left + width, tab.bottom - 4};
            w.fillRound(pill, 3, th::hdr_mode_co, 1);
            drawText(w, text, pill, th::hdr_mode_text, smallText, alignCentre);
            after = pill.right;
        }
    }
    // Records the drawn part of the ticker, without badge and change pill, as the area on which a
    // resting cursor opens the coin header.
    if (active) tickerRects[p.id] = {x, tab.top, std::min(textEnd, end), tab.bottom};
    if (m.working && end - after >= 7)
        w.ellipse({after + 7, (tab.top + tab.bottom) / 2, 3.5f, 3.5f}, th::hdr_limit_dot, 1, 0);
}

void drawListTab(Win& w, const Panel& p, const RectF& tab, bool active, float x, float end) {
    float nameEnd = end;
    if (p.kind == screenerPanel) {
        const RectF gear{tab.right - 66, tab.top + 2, tab.right - 44, tab.bottom - 2};
        const RectF run{tab.right - 42, tab.top + 2, tab.right - 20, tab.bottom - 2};
        w.fillRound(gear, 4, th::scr_tab_gear, 1);
        drawText(w, L"⚙", gear, th::scr_tab_gear_text, smallText, alignCentre);
        w.fillRound(run, 4, p.scrOn ? th::scr_stop : th::scr_run, 1);
        drawText(w, p.scrOn ? L"■" : L"▶", run, th::scr_run_text, smallText, alignCentre);
        // In a narrow tab the gear reaches left of the text start. With a tab 60 wide at 0 the
        // gear begins at -6, so the name's end is held at x = 4 and its width is zero, not
        // negative.
        nameEnd = std::max(x, gear.left - 4);
    }
    const std::wstring name = panelName(p);
    drawText(w, name, {x, tab.top, nameEnd, tab.bottom}, active ? th::hdr_name : th::hdr_name_off, uiBold,
             alignLeading);
    if (p.kind != screenerPanel) return;
    const float infoLeft = x + measureText(name, uiBold) + 12;
    // Tries the full label first and then the compact one; when neither fits beside the name, none
    // is drawn.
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
        // Registering the panel hands its ownership to the map; p stays valid because the panel
        // itself does not move, only the pointer that owns it.
        panelRegistry[id] = std::move(made);
    }
    const RectF tab = tabRect(leaf, static_cast<int>(i));
    const bool active = static_cast<std::int32_t>(i) == leaf.active;
    // The shape runs 4 below the tab, as much as its corner radius, so the lower round corners
    // fall outside and the tab meets the content with straight sides.
    w.fillRound({tab.left + 1, tab.top + 2, tab.right - 1, tab.bottom + 4}, 4, active ? th::hdr_tab_on : th::hdr_tab_off,
                1);
    if (active && p->id == hoverPanelId)
        w.fill({tab.left + 6, tab.top + 2, tab.right - 6, tab.top + 4}, th::hdr_hover, 1);
    const float x = tab.left + 4;
    const float end = tab.right - (exportMode.on ? exportMode.margin : closeGlyphRoom);
    if (isBookPanel(*p))
        drawBookTab(w, *p, tab, active, x, end);
    else
        drawListTab(w, *p, tab, active, x, end);
    // List tabs keep the close glyph even in export mode; only book tabs lose it.
    if (!isBookPanel(*p) || !exportMode.on)
        drawText(w, L"✕", {tab.right - 17, tab.top + 3, tab.right - 2, tab.bottom - 3}, th::hdr_close, smallText,
                 alignCentre);
}

// The age is taken with systemNowMs, so delayAtMs has to be stamped from the same clock.
std::wstring delayNoticeOf(const Market& m) {
    return delayNoticeText(m.bookDelayMs.load(std::memory_order_relaxed), m.tradeDelayMs.load(std::memory_order_relaxed),
                           systemNowMs() - m.delayAtMs.load(std::memory_order_relaxed));
}

// A notice pill at the leaf's top right, below the tab strip.
void noticePill(Win& w, const RectF& leaf, float top, const std::wstring& text, ThemeColor c, float opacity) {
    const float width = measureText(text, smallText) + 14;
    const float right = leaf.right - 4;
    // A pill wider than the leaf is cut at the left edge. In a leaf from 0 to 100 a pill of 164
    // ends at 96 and would start at -68; it starts at 2 instead.
    const RectF r{std::max(leaf.left + 2, right - width), top, right, top + 18};
    w.fillRound(r, 4, c, opacity);
    drawText(w, text, r, {0xFFFFFF, -1}, smallText, alignCentre);
}

// The length goes in first, so that neighbouring strings cannot run together: "ab" then "c" hashes
// differently from "a" then "bc".
void mixText(HashMix& mix, const std::wstring& s) {
    mix.num(static_cast<double>(s.size()));
    for (wchar_t c : s) mix.word(static_cast<std::uint64_t>(c));
}

// Gives the drawing and the hash the same filtered and sorted rows, and an empty list when no hook
// is installed.
std::vector<ScrSignal> signalsOf(const Panel& p) {
    const PanelDrawHooks& h = panelDrawHooks();
    return h.scrSignals ? screenerRows(h.scrSignals(p)) : std::vector<ScrSignal>{};
}

float listFontSize() { return std::clamp(settings::values.scrfs, 8.0f, 24.0f); }

// The screener list below the tab strip: headers, then one row per signal.
void drawScreenerList(Win& w, const LayoutNode& leaf, const Panel& p) {
    const RectF r = leaf.rect;
    w.fill({r.left, r.top + tabStripHeight, r.right, r.bottom}, th::panel, 1);
    const float S = listFontSize();
    // The columns share what is left after the button column. In a leaf from 0 to 452, c1 is 52
    // and W 400, so the others start at 212, 284 and 372.
    const float x0 = r.left + 4, c1 = x0 + 48, W = r.right - c1;
    const float c2 = c1 + 0.4f * W, c3 = c2 + 0.18f * W, c4 = c3 + 0.22f * W;
    TextFormat* small = uiFont(S - 2, false);
    TextFormat* body = uiFont(S, false);
    TextFormat* bold = uiFont(S, true);
    const float headTop = r.top + tabStripHeight;
    const std::pair<float, const wchar_t*> heads[] = {
        {c1, L"Монета"}, {c2, L"Изм. %"}, {c3, L"Объём $"}, {c4, L"Время"}};
    for (const auto& [x, text] : heads) drawText(w, text, {x + 4, headTop, r.right, headTop + 20}, th::dim, small, alignLeading);
    const float rowsTop = r.top + 42;
    const std::vector<ScrSignal> rows = signalsOf(p);
    if (rows.empty()) {
        drawText(w, p.scrOn ? L"Сигналов пока нет" : L"Остановлен — ▶ запустить", {r.left, rowsTop, r.right, rowsTop + 30},
                 th::dim, body, alignCentre);
        return;
    }
    const ScrTemplate* t = scrTemplate(p.scrName);
    const float rh = screenerRowHeight(S);
    const std::int64_t now = shellWallMs();
    // The phase flips every 400 ms. leafHash mixes in the same phase, which is what gets a
    // flickering list repainted at each flip.
    const bool blinkLow = (shellTickMs() / 400) % 2 == 1;
    // The last row may start above the leaf's bottom and end below it; the clip cuts it. There
    // must be no return before the matching popClip.
    if (w.cv) w.cv->pushClip({r.left, rowsTop, r.right, r.bottom});
    float y = rowsTop;
    for (std::size_t i = 0; i < rows.size() && y < r.bottom; ++i, y += rh) {
        const ScrSignal& s = rows[i];
        const RectF row{r.left, y, r.right, y + rh};
        if (i % 2 == 0) w.fill(row, th::list_row, 0.5f);
        // A null template means no strong rows. With flicker the fill alternates between 0.45 and
        // 0.12, otherwise it stays at 0.38.
        if (t && screenerStrong(t->soundFromPct, s.changePct))
            w.fill(row, s.changePct >= 0 ? th::scr_strong_up : th::scr_strong_dn,
                   t->flicker ? (blinkLow ? 0.12f : 0.45f) : 0.38f);
        openButton(w, {x0, y, x0 + 20, y + rh});
        newWinButton(w, {x0 + 22, y, x0 + 42, y + rh});
        exchBadge(w, s.info.market, c1, y, y + rh);
        const std::wstring base = toWide(s.info.base) + L"/";
        const float coinX = c1 + 42;
        drawText(w, base, {coinX, y, c2, y + rh}, s.info.st ? th::list_st : th::text, bold, alignLeading);
        // The quote follows the measured end of the base, in its own colour, and is dropped when
        // the base already fills the column.
        const float quoteX = coinX + measureText(base, bold);
        if (quoteX < c2)
            drawText(w, toWide(s.info.quote), {quoteX, y, c2, y + rh}, s.info.quote == "USD" ? th::text : th::list_nonusd,
                     bold, alignLeading);
        char change[48];
        std::snprintf(change, sizeof change, "%+.2f%%", s.changePct);
        drawText(w, toWide(change), {c2 + 4, y, c3, y + rh},
                 s.kind == 2 ? th::text : s.changePct >= 0 ? th::list_up : th::list_dn, bold, alignLeading);
        drawText(w, screenerVolumeText(s), {c3 + 4, y, c4, y + rh}, th::text, body, alignLeading);
        drawText(w, screenerTimeText(s, now), {c4 + 4, y, r.right - 4, y + rh}, th::dim, small, alignLeading);
    }
    if (w.cv) w.cv->popClip();
}

}  // namespace

std::wstring dayChangeText(double pct) {
    char b[48];
    std::snprintf(b, sizeof b, "%+.1f%%", pct);
    return toWide(b);
}

std::wstring pauseText(std::int64_t untilMs, std::int64_t nowMs) {
    if (untilMs <= nowMs) return {};
    return L"пауза до " + hmsText(untilMs, true);
}

// True from the rebuild up to but not including 3 seconds later: for 10000 that is 10000 to 12999.
// Zero means no rebuild, and a stamp ahead of the clock does not count.
bool rebuiltLately(std::int64_t rebuildMs, std::int64_t nowMs) {
    return rebuildMs > 0 && nowMs - rebuildMs < 3000 && nowMs >= rebuildMs;
}

// Works on its own copy of the list: hidden signals go, and the most recently first seen comes to
// the top.
std::vector<ScrSignal> screenerRows(std::vector<ScrSignal> signals) {
    std::erase_if(signals, [](const ScrSignal& s) { return s.hidden; });
    std::sort(signals.begin(), signals.end(), [](const ScrSignal& a, const ScrSignal& b) { return a.firstSeenMs > b.firstSeenMs; });
    return signals;
}

// Kind 2 shows quantity and price, kind 1 the dollar volume with a count, and other kinds the
// volume alone.
std::wstring screenerVolumeText(const ScrSignal& s) {
    if (s.kind == 2)
        return shortNum(s.qty) + L" @ " + toWide(priceText(s.info.tick, s.info.sigDigits, s.info.maxDecimals, s.price));
    if (s.kind == 1) return L"$" + shortNum(s.volumeUsd) + L", " + std::to_wstring(s.count) + L" пок.";
    return shortNum(s.volumeUsd);
}

// For kind 2 this is the fixed span from purchase to move; for the others it is an age that grows
// with the clock. A negative span is shown as 0, and seconds are cut, not rounded: 1999 ms gives
// 1.
std::wstring screenerTimeText(const ScrSignal& s, std::int64_t nowMs) {
    char b[96];
    if (s.kind == 2) {
        const long long sec = std::max<std::int64_t>(0, s.movedMs - s.boughtMs) / 1000;
        std::snprintf(b, sizeof b, "через %lld с после покупки", sec);
    } else {
        const long long sec = std::max<std::int64_t>(0, nowMs - s.firstSeenMs) / 1000;
        std::snprintf(b, sizeof b, "%lld с назад", sec);
    }
    return toWide(b);
}

// The size counts in either direction: a threshold of 5 takes -5.2 but not 4.9, and 0 takes every
// signal.
bool screenerStrong(double soundPct, double changePct) {
    return soundPct == 0 || soundPct <= std::fabs(changePct);
}

// A font of 12 gives rows of 21; for 8 the product is 14 and the floor of 16 applies.
float screenerRowHeight(float fontSize) { return std::max(1.75f * fontSize, 16.0f); }

// Steps down from 14 until the text leaves 10 spare. With room 100 and widths of 105, 97 and 89 at
// 14, 13 and 12, the answer is 12. At 9 it stops without measuring, so the text may still be too
// wide.
float tickerFontSize(const std::wstring& text, float room, const std::function<float(float size)>& widthAt) {
    float size = 14;
    while (size > 9 && widthAt(size) > room - 10) size -= 1;
    (void)text;
    return size;
}

std::wstring panelName(const Panel& p) {
    if (p.kind == watchPanel) return L"Вочлист";
    if (p.kind == screenerPanel) return L"Скринер · " + toWide(p.scrName);
    if (!p.market) return L"Ticker";
    // The mutex is not recursive, so a caller must not hold the market's lock when asking for the
    // name.
    std::lock_guard<std::mutex> lock(p.market->mu);
    return toWide(p.market->info.pair());
}

void drawStandIn(Win& w, const RectF& r, const std::wstring& name) {
    if (r.right - r.left < 1 || r.bottom - r.top < 1) return;
    w.fill(r, th::panel, 1);
    w.strokeRound({r.left + 0.5f, r.top + 0.5f, r.right - 0.5f, r.bottom - 0.5f}, 0, th::head, 1, nullptr);
    drawText(w, name, {r.left + 12, r.top, r.right - 12, r.bottom}, th::dim, uiText, alignCentre);
}

// Later steps paint over earlier ones: backgrounds, tabs, content, notices, and the coin header on
// top.
void drawPanel(Win& w, LayoutNode& leaf) {
    const RectF r = leaf.rect;
    w.fill(r, th::leaf_bg, 1);
    w.fill({r.left, r.top, r.right, r.top + tabStripHeight}, th::hdr_bg, 1);
    // The tabs come before the active panel is looked up, because drawTab creates and registers
    // panels that are missing.
    for (std::size_t i = 0; i < leaf.ids.size(); ++i) drawTab(w, leaf, i);
    Panel* p = activePanel(&leaf);
    const RectF content{r.left, r.top + tabStripHeight, r.right, r.bottom};
    if (!p) {
        drawText(w, emptyLeafText, {r.left + 12, r.top + tabStripHeight, r.right - 12, r.bottom}, th::empty_leaf_text,
                 uiText, alignCentre);
        return;
    }
    // Keeps the index inside the four drawers for a kind out of range, which then uses the first
    // or last one.
    const std::size_t kind = static_cast<std::size_t>(std::clamp(p->kind, 0, 3));
    if (panelDrawers[kind])
        panelDrawers[kind](w, leaf, *p);
    else if (p->kind == screenerPanel)
        drawScreenerList(w, leaf, *p);
    else
        drawStandIn(w, content, panelName(*p));
    if (p->kind == ladderPanel && p->market && !p->retro) {
        // A pill is 18 high, so moving on by 21 leaves a gap of 3. Without the route notice the
        // delay notice takes the upper place.
        float top = r.top + 25;
        const TabMarket m = tabMarket(*p);
        if (m.routed) {
            noticePill(w, r, top, L"через сервер: биржа ограничила", th::accent, 0.9f);
            top += 21;
        }
        const std::wstring late = delayNoticeOf(*p->market);
        if (!late.empty()) noticePill(w, r, top, late, th::red, 0.92f);
    }
    if (p->market && p->id == coinHeaderPanel) {
        const auto ticker = tickerRects.find(p->id);
        // NAN tells the header that no ticker position is known for this panel.
        drawCoinHeader(w, leaf, *p, ticker != tickerRects.end() ? ticker->second.left : NAN);
    }
}

// The book's delay decides: below 500 ms, or with a measurement 3 seconds old, there is no notice,
// however late the trades are. Delays of 1240 and 300 name the book alone with 1.2 s; trades are
// added from 500 ms on.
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

// The negative key is given out on the first call and kept in the leaf. When a leaf gains or loses
// its panel its key changes, so it is compared with a different stored hash than before.
std::int32_t leafKey(LayoutNode& leaf) {
    if (const Panel* p = activePanel(&leaf)) return p->id;
    if (leaf.emptyKey >= 0) leaf.emptyKey = nextEmptyKey--;
    return leaf.emptyKey;
}

// Mixes in what the drawing depends on, mostly as the finished text, so a change too small to be
// seen does not cause a repaint. A new thing shown on a tab or in a list needs a matching line
// here.
std::uint64_t leafHash(Win& w, const LayoutNode& leaf) {
    HashMix mix;
    mix.num(leaf.rect.left);
    mix.num(leaf.rect.top);
    mix.num(leaf.rect.right);
    mix.num(leaf.rect.bottom);
    mix.num(leaf.active);
    // The added 1 keeps export mode with a margin of 0 apart from export mode being off.
    mix.num(exportMode.on ? exportMode.margin + 1 : 0);
    const std::int64_t now = shellWallMs();
    for (std::size_t i = 0; i < leaf.ids.size(); ++i) {
        const std::int32_t id = leaf.ids[i];
        mix.num(id);
        const Panel* p = panelOf(id);
        // Only the id counts for a missing panel. Once drawTab has made one, its fields join the
        // hash and the value changes.
        if (!p) continue;
        const bool active = static_cast<std::int32_t>(i) == leaf.active;
        mix.num(p->kind);
        mix.num(p->scrOn ? 1 : 0);
        mix.num(active && p->id == hoverPanelId ? 1 : 0);
        mix.num(active && p->id == coinHeaderPanel ? 1 : 0);
        mixText(mix, panelName(*p));
        if (p->market) {
            const TabMarket m = tabMarket(*p);
            mix.num(m.state);
            if (p->kind == ladderPanel && !p->retro) mixText(mix, delayNoticeOf(*p->market));
            mix.num(m.info.st ? 1 : 0);
            mixText(mix, toWide(m.info.status));
            mix.num(m.info.market);
            mix.num(liveMarket(m.info.market) ? 1 : 0);
            // The three flags take separate bits, so each combination gives its own number from 0
            // to 7.
            mix.num((m.rebuilt ? 1 : 0) + (m.working ? 2 : 0) + (m.routed ? 4 : 0));
            mixText(mix, pauseText(m.pauseUntil, now));
            if (active) {
                const double pct = p->dayChange();
                // The rounded text is mixed, not the number: going from 2.31 to 2.33 leaves +2.3%
                // and the hash as they were.
                mixText(mix, std::isfinite(pct) ? dayChangeText(pct) : std::wstring());
            }
        }
        if (p->kind == screenerPanel) {
            mixText(mix, scrTemplateLabel(*p, false));
            if (active) {
                const std::vector<ScrSignal> rows = signalsOf(*p);
                const ScrTemplate* t = scrTemplate(p->scrName);
                // Mixed only for templates that flicker; otherwise each list would be repainted
                // every 400 ms for nothing.
                if (t && t->flicker) mix.num(static_cast<double>((shellTickMs() / 400) % 2));
                if (t) mix.num(t->soundFromPct);
                for (const ScrSignal& s : rows) {
                    mixText(mix, toWide(s.info.key()));
                    mix.num(s.info.st ? 1 : 0);
                    mix.num(s.kind);
                    mix.num(s.changePct);
                    mixText(mix, screenerVolumeText(s));
                    // The age is in whole seconds, so an active list with ageing signals is
                    // repainted about once a second.
                    mixText(mix, screenerTimeText(s, now));
                }
            }
        }
    }
    mix.num(settings::values.scrfs);
    mix.word(ladderStateHash(w, leaf));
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
    // Hashed after the drawing, so that panels just made by drawTab are included and the next walk
    // finds the leaf unchanged.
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
    // The new hash went into the walk's own map. That must not be w.panelHashes, or this lookup
    // would find the value just written and no leaf would be repainted.
    const auto old = w.panelHashes.find(key);
    if (old != w.panelHashes.end() && old->second == h) return;
    const RectF r = leaf.rect;
    // Neighbouring leaves may not be repainted in this walk, so nothing of this leaf may spill
    // over them.
    if (w.cv) w.cv->pushClip(r);
    w.fill(r, th::bg, 1);
    drawPanel(w, leaf);
    if (paintHooks.drawLeafFrame) paintHooks.drawLeafFrame(w, leaf);
    if (w.cv) w.cv->popClip();
    const float s = walk.scale;
    // Rounded outwards so that partly covered pixels are included: at scale 1.25 an edge at 101
    // gives 126.25 and becomes 126, one at 203 gives 253.75 and becomes 254.
    walk.dirty->push_back({static_cast<std::int32_t>(std::floor(r.left * s)),
                           static_cast<std::int32_t>(std::floor(r.top * s)),
                           static_cast<std::int32_t>(std::ceil(r.right * s)),
                           static_cast<std::int32_t>(std::ceil(r.bottom * s))});
}
