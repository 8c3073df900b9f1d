#include "app/watch_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "accounts/conns.h"
#include "app/clipboard.h"
#include "app/hot_key_actions.h"
#include "app/layout_file.h"
#include "app/layout_tree.h"
#include "app/main_loop.h"
#include "app/panel_draw.h"
#include "app/redraw.h"
#include "app/win_proc.h"
#include "core/format.h"
#include "core/market.h"
#include "core/markets.h"
#include "ladder/ladder_hash.h"
#include "ladder/panel.h"
#include "marketdata/day_opens.h"
#include "marketdata/feed_starter.h"
#include "settings/settings_values.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

namespace {

const wchar_t* const columnNames[3] = {L"Биржа", L"Монета", L"День"};

bool editorHere(const Panel& p) {
    const WatchEdit& e = watchEdit();
    return e.panel != 0 && e.panel == p.id && e.column >= 0 && e.column <= 2;
}

bool columnFiltered(const WatchFilter& f, int column) {
    if (column == 0) return !f.hidden.empty();
    if (column == 1) return !f.coin.empty();
    return !std::isnan(f.dayFrom) || !std::isnan(f.dayTo);
}

std::vector<int> enabledMarkets() {
    std::vector<int> v;
    for (const Conn& c : conns)
        if (c.enabled) v.push_back(c.exch);
    return v;
}

// The change of a row from its open market, when a panel keeps one.
WatchChange changeFromLive(const SymbolInfo& s) {
    const auto it = marketSlots.find(s.key());
    Market* m = it != marketSlots.end() ? it->second.market.get() : nullptr;
    return watchRowChange(s, m);
}

bool usdQuote(const std::string& quote) { return quote == "USD" || isStable(quote); }

// The three buttons of the editor strip, each 92 px wide.
RectF applyRect(const RectF& r) { return {r.right - 292, r.top + 50, r.right - 200, r.top + 76}; }
RectF resetRect(const RectF& r) { return {r.right - 196, r.top + 50, r.right - 104, r.top + 76}; }
RectF resetAllRect(const RectF& r) { return {r.right - 100, r.top + 50, r.right - 8, r.top + 76}; }
RectF fieldRect(const RectF& r, int k) {
    return {r.left + 110 + 100 * static_cast<float>(k), r.top + 50, r.left + 200 + 100 * static_cast<float>(k),
            r.top + 76};
}
bool inside(const RectF& r, float x, float y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

void copyRowText(Win& w, const SymbolInfo& s) {
    const std::string text = hotKeyHooks.symbolCopyText ? hotKeyHooks.symbolCopyText(s) : defaultCopyText(s);
    if (text.empty()) return;
    if (hotKeyHooks.copyText) hotKeyHooks.copyText(w.hwnd, text);
    else copyToClipboard(w.hwnd, text);
}

// The combo window of a coin: on one market (its pairs there) or on all.
void openCombo(const std::string& base, int market, const std::string& originKey) {
    if (hotKeyHooks.marketPicker) hotKeyHooks.marketPicker(base, market, originKey);
}

void drawButtonText(Win& w, const RectF& r, const wchar_t* text, TextFormat* f) {
    w.fillRound(r, 4, th::btn, 1);
    drawText(w, text, r, th::text, f, alignCentre);
}

void drawEditor(Win& w, const LayoutNode& leaf, const WatchGeom& g, TextFormat* body) {
    const RectF r = leaf.rect;
    const WatchEdit& e = watchEdit();
    const WatchFilter& f = watchFilter();
    w.fill({r.left, g.headBottom, r.right, g.editorBottom}, th::bg, 1);
    drawText(w, std::wstring(L"Фильтр: ") + columnNames[e.column], {r.left + 8, r.top + 50, r.left + 108, r.top + 76},
             th::text, body, alignLeading);
    if (e.column == 0) {
        for (const ConnChip& c : connChips(r.left, r.top, r.right)) {
            exchBadge(w, c.market, c.rect.left + 6, c.rect.top, c.rect.bottom);
            w.strokeRound(c.rect, 4, f.hidden.count(c.market) ? th::btn : th::accent, 1, nullptr);
        }
    } else {
        const int fields = e.column == 1 ? 1 : 2;
        const wchar_t* const empty[2] = {e.column == 1 ? L"текст" : L"от, %", L"до, %"};
        for (int k = 0; k < fields; ++k) {
            const RectF fr = fieldRect(r, k);
            const std::wstring& text = k == 0 ? e.text0 : e.text1;
            const bool focused = e.field == k;
            w.fillRound(fr, 3, th::panel, 1);
            w.strokeRound(fr, 3, focused ? th::accent : th::btn, 1, nullptr);
            const RectF in{fr.left + 6, fr.top, fr.right - 4, fr.bottom};
            if (text.empty() && !focused) drawText(w, empty[k], in, th::dim, body, alignLeading);
            else drawText(w, text, in, th::text, body, alignLeading);
        }
        drawButtonText(w, applyRect(r), L"Применить", body);
    }
    drawButtonText(w, resetRect(r), L"Сбросить", body);
    drawButtonText(w, resetAllRect(r), L"Сбросить все", body);
}

void clickEditor(const LayoutNode& leaf, float x, float y) {
    const RectF r = leaf.rect;
    WatchEdit& e = watchEdit();
    if (inside(resetRect(r), x, y)) {
        watchResetColumn(e.column);
        e.close();
        return;
    }
    if (inside(resetAllRect(r), x, y)) {
        watchResetAll();
        return;
    }
    if (e.column == 0) {
        for (const ConnChip& c : connChips(r.left, r.top, r.right))
            if (inside(c.rect, x, y)) {
                watchToggleMarket(c.market);
                return;
            }
        return;
    }
    if (inside(applyRect(r), x, y)) {
        watchEditCommit();
        return;
    }
    const int fields = e.column == 1 ? 1 : 2;
    for (int k = 0; k < fields; ++k)
        if (inside(fieldRect(r, k), x, y)) e.field = k;
}

}  // namespace

WatchGeom watchGeom(const LayoutNode& leaf, const Panel& p) {
    const RectF r = leaf.rect;
    WatchGeom g;
    const float width = r.right - r.left - 8;
    g.x[0] = r.left + 4;
    g.x[1] = g.x[0] + 0.22f * width;
    g.x[2] = g.x[0] + 0.62f * width;
    g.x[3] = g.x[0] + width;
    g.headTop = r.top + tabStripHeight;
    g.headBottom = r.top + 46;
    g.editorBottom = g.headBottom;
    if (editorHere(p)) g.editorBottom += watchEdit().column == 0 ? listFilterHeight(leaf) : 34;
    g.rowsTop = g.editorBottom;
    return g;
}

std::vector<WatchRow> listSortedOf(const std::vector<SymbolInfo>& symbols, const WatchFilter& f, const Panel& p,
                                   const std::function<WatchChange(const SymbolInfo&)>& changeOf) {
    std::vector<WatchRow> rows;
    WatchFilter textOnly = f;   // the change bounds wait for the change
    textOnly.dayFrom = textOnly.dayTo = NAN;
    for (const SymbolInfo& s : symbols) {
        if (!watchKeeps(textOnly, s, {})) continue;
        const WatchChange c = changeOf(s);
        if (!watchKeeps(f, s, c)) continue;
        rows.push_back({s, c.pct, !std::isnan(c.pct) && !c.day});
    }
    const bool asc = p.watchAsc;
    const auto less = [&](const WatchRow& a, const WatchRow& b) {
        if (p.watchSort == 0) return a.info.market < b.info.market;
        if (p.watchSort == 1) return a.info.base + a.info.quote < b.info.base + b.info.quote;
        const double ca = std::isnan(a.change) ? -1e300 : a.change;
        const double cb = std::isnan(b.change) ? -1e300 : b.change;
        return ca < cb;
    };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const WatchRow& a, const WatchRow& b) { return asc ? less(a, b) : less(b, a); });
    return rows;
}

std::vector<WatchRow> listSorted(const Panel& p) {
    const std::vector<int> on = enabledMarkets();
    std::vector<SymbolInfo> symbols;
    {
        SymbolCatalogue& c = symbolCatalogue();
        std::lock_guard lock(c.mu);
        for (const SymbolInfo& s : c.rows)
            if (std::find(on.begin(), on.end(), s.market) != on.end()) symbols.push_back(s);
    }
    // The markets' and the cache's locks are taken outside the catalogue's.
    return listSortedOf(symbols, watchFilter(), p, changeFromLive);
}

void watchListFold(const Panel& p, LadderHashFold& f) {
    const WatchFilter& filter = watchFilter();
    f.num(static_cast<double>(filter.hidden.size()));
    for (int m : filter.hidden) f.num(m);
    f.bytes(filter.coin);
    f.num(filter.dayFrom);
    f.num(filter.dayTo);
    const WatchEdit& e = watchEdit();
    if (e.panel != p.id) return f.num(-1);
    f.num(e.column);
    f.num(e.field);
    f.text(e.text0);
    f.text(e.text1);
}

void drawWatchList(Win& w, LayoutNode& leaf, Panel& p) {
    const RectF r = leaf.rect;
    const WatchGeom g = watchGeom(leaf, p);
    const WatchFilter& f = watchFilter();
    TextFormat* small = uiFont(10, false);
    TextFormat* body = uiFont(12, false);
    TextFormat* bold = uiFont(12, true);
    w.fill({r.left, g.headTop, r.right, r.bottom}, th::panel, 1);
    w.fill({r.left, g.headTop, r.right, g.headBottom}, th::head, 1);
    const int sortColumn = std::clamp(p.watchSort, 0, 2);
    for (int i = 0; i < 3; ++i) {
        std::wstring label = columnNames[i];
        if (i == sortColumn) label += p.watchAsc ? L" ▲" : L" ▼";
        drawText(w, label, {g.x[i] + 4, g.headTop, g.x[i + 1] - 18, g.headBottom}, i == sortColumn ? th::text : th::dim,
                 body, alignLeading);
        drawText(w, L"⏷", {g.x[i + 1] - 18, g.headTop, g.x[i + 1] - 2, g.headBottom},
                 columnFiltered(f, i) ? th::accent : th::dim, body, alignCentre);
    }
    if (editorHere(p)) drawEditor(w, leaf, g, body);

    const std::vector<WatchRow> rows = listSorted(p);
    if (rows.empty()) {
        drawText(w, L"Нет монет: включите подключения в Настройках или снимите фильтры",
                 {r.left, g.rowsTop, r.right, g.rowsTop + 30}, th::dim, body, alignCentre);
        p.listScroll = 0;
        return;
    }
    const int visible = std::max(1, static_cast<int>(std::floor((r.bottom - g.rowsTop) / watchRowHeight)));
    const int count = static_cast<int>(rows.size());
    p.listScroll = std::clamp(p.listScroll, 0, std::max(0, count - visible));
    if (w.cv) w.cv->pushClip({r.left, g.rowsTop, r.right, r.bottom});
    float y = g.rowsTop;
    for (int i = p.listScroll; i < count && y < r.bottom; ++i, y += watchRowHeight) {
        const WatchRow& row = rows[static_cast<std::size_t>(i)];
        const float bottom = y + watchRowHeight;
        if (i % 2 == 0) w.fill({r.left, y, r.right, bottom}, th::list_row, 0.5f);
        openButton(w, {g.x[0] + 2, y, g.x[0] + 22, bottom});
        newWinButton(w, {g.x[0] + 24, y, g.x[0] + 44, bottom});
        exchBadge(w, row.info.market, g.x[0] + 48, y, bottom);
        std::wstring name = toWide(row.info.base) + L"/" + toWide(row.info.quote);
        ThemeColor nameColour = usdQuote(row.info.quote) ? th::text : th::list_nonusd;
        if (row.info.st) {
            name += L" ST";
            nameColour = th::list_st;
        }
        drawText(w, name, {g.x[1] + 4, y, g.x[2] - 4, bottom}, nameColour, bold, alignLeading);
        const RectF changeCell{g.x[2] + 4, y, g.x[3] - 4, bottom};
        if (std::isnan(row.change)) {
            drawText(w, L"—", changeCell, th::dim, body, alignLeading);
        } else {
            char text[48];
            std::snprintf(text, sizeof text, row.fromTicker ? "%+.2f%%  24ч" : "%+.2f%%", row.change);
            drawText(w, toWide(text), changeCell, row.change >= 0 ? th::list_up : th::list_dn,
                     row.fromTicker ? small : body, alignLeading);
        }
        if (std::isnan(row.change) || row.fromTicker) askDayOpen(row.info);
    }
    if (w.cv) w.cv->popClip();
}

void clickList(Win& w, LayoutNode& leaf, Panel& p, float x, float y, int button) {
    const WatchGeom g = watchGeom(leaf, p);
    if (y < g.headBottom) {
        if (y < g.headTop) return;
        int column = -1;
        for (int i = 0; i < 3; ++i)
            if (x >= g.x[i] && x < g.x[i + 1]) column = i;
        if (column < 0) return;
        WatchEdit& e = watchEdit();
        if (x >= g.x[column + 1] - 18) {
            if (e.panel == p.id && e.column == column) e.close();
            else watchEditOpen(p.id, column);
        } else {
            if (p.watchSort == column || (column == 2 && p.watchSort >= 2)) {
                p.watchSort = column;
                p.watchAsc = !p.watchAsc;
            } else {
                p.watchSort = column;
                p.watchAsc = column != 2;
            }
            layoutDirty = true;
        }
        w.invalidate();
        return;
    }
    if (editorHere(p) && y < g.editorBottom) {
        clickEditor(leaf, x, y);
        w.invalidate();
        return;
    }
    if (button == 2) return;
    const std::vector<WatchRow> rows = listSorted(p);
    const long index = p.listScroll + static_cast<long>(std::floor((y - g.rowsTop) / watchRowHeight));
    if (y < g.rowsTop || index < 0 || index >= static_cast<long>(rows.size())) return;
    const SymbolInfo& s = rows[static_cast<std::size_t>(index)].info;
    if (button == 0 && x >= g.x[0] + 2 && x < g.x[0] + 22) return openCombo(s.base, s.market, "");
    if (button == 0 && x >= g.x[0] + 24 && x < g.x[0] + 44) return openCombo(s.base, -1, s.key());
    copyRowText(w, s);
}

void clickScreenerList(Win& w, LayoutNode& leaf, Panel& p, float x, float y, int button) {
    const RectF r = leaf.rect;
    const float rowsTop = r.top + 42;
    if (y < rowsTop) return;
    const PanelDrawHooks& h = panelDrawHooks();
    // The rows the painter drew, in its order.
    const std::vector<ScrSignal> rows = h.scrSignals ? screenerRows(h.scrSignals(p)) : std::vector<ScrSignal>{};
    const float rh = screenerRowHeight(std::clamp(settings::values.scrfs, 8.0f, 24.0f));
    const auto index = static_cast<long>(std::floor((y - rowsTop) / rh));
    if (index < 0 || index >= static_cast<long>(rows.size())) return;
    const SymbolInfo& s = rows[static_cast<std::size_t>(index)].info;
    if (button == 0) {
        if (x >= r.left + 4 && x < r.left + 24) return openCombo(s.base, s.market, "");
        if (x >= r.left + 26 && x < r.left + 46) return openCombo(s.base, -1, s.key());
        const ProcRoutes& routes = procRoutes();
        if (routes.showPanel) routes.showPanel(s.key(), 0);
        return;
    }
    if (button == 1) return copyRowText(w, s);
    p.scrHidden[s.key()] = static_cast<std::int64_t>(shellTickMs()) + 60000;
    p.signals.erase(s.key());
    w.invalidate();
}
