/*
 * Draws the cells of the algorithm history's tables and registers what a click on them does.
 * Painting and input are built together: a helper draws a cell and pushes its rectangle with a
 * closure to tabClicks, and the closure later changes the sort state or calls out through
 * algoWinHooks. The figures of a group go from ahStats through ahStatsText to ahStatsLine. For a
 * deal row, ahDealCols fixes the column edges first, then ahDrawDeals places the cells on them and
 * leaves the coin to ahCoin.
 */
#include "features/algos/algo_hist_cells.h"

#include <cmath>
#include <cstdio>

#include "core/dates.h"
#include "core/format.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "features/algos/algo_hist_window.h"
#include "features/deals/deal_stats.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/text_table.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

AlgoWinHooks algoWinHooks;

namespace {

// The format must take exactly one double; a result longer than 63 characters is cut.
std::wstring printed(const char* format, double v) {
    char b[64];
    std::snprintf(b, sizeof b, format, v);
    return toWide(b);
}

// A value on a small rounded plate: the positive colour from 0 up.
void plate(Win& w, const RectF& r, const std::wstring& text, double v) {
    w.fillRound({r.left + 2, r.top + 3, r.right - 2, r.bottom - 3}, 4, v >= 0 ? th::deal_pnl_up : th::deal_pnl_dn, 1);
    drawText(w, text, {r.left + 2, r.top, r.right - 6, r.bottom}, th::deal_pnl_text, uiFont(13.5f, false), alignTrailing);
}

// A key without a catalogue entry has an empty base, and the raw key is shown instead.
std::wstring coinName(const SymbolInfo& s, const std::string& key) {
    return s.base.empty() ? toWide(key) : toWide(s.base + "/" + s.quote);
}

}  // namespace

// A net result of exactly 0 counts as a deal but not as a winner. The average is the plain mean of
// the percentages, not weighted by size: +10 % and -4 % give +3 % whatever the dollar amounts.
AhStats ahStats(const std::vector<Deal>& deals) {
    AhStats s;
    for (const Deal& d : deals) {
        const double net = dealNet(d);
        ++s.count;
        if (net > 0) ++s.winners;
        s.sumUsd += net;
        s.totalPct += d.pnlPct();
    }
    // Guards the divisions; an empty group keeps its zeros.
    if (s.count > 0) {
        s.avgPct = s.totalPct / s.count;
        s.winnerShare = dealPercent(s.winners, s.count);
    }
    return s;
}

std::wstring ahStatsText(const AhStats& s) {
    // The size counts bytes, not letters, and Cyrillic letters take two bytes each in UTF-8; leave
    // room for that when the wording grows.
    char b[200];
    std::snprintf(b, sizeof b, "сделок %d · в плюс %d (%ld%%) · средн. %+.2f %% · сумма %+.2f %%", s.count, s.winners,
                  s.winnerShare, s.avgPct, s.totalPct);
    return toWide(b);
}

void ahStatsLine(Win& w, const std::vector<Deal>& deals, const std::wstring& title, float x, float& y, float right) {
    const AhStats s = ahStats(deals);
    drawText(w, title, {x, y, right, y + 30}, th::text, uiBold, alignLeading);
    // Measures the translated title, so that the sum follows its real width in the chosen
    // language.
    float at = x + measureText(tr(title), uiBold) + 12;
    const std::wstring sum = printed("%+.2f $", s.sumUsd);
    TextFormat* big = uiFont(20, true);
    drawText(w, sum, {at, y, right, y + 30}, s.sumUsd >= 0 ? th::deal_green : th::deal_red, big, alignLeading);
    at += measureText(sum, big) + 20;
    drawText(w, ahStatsText(s), {at, y, right, y + 30}, th::dim, uiText, alignLeading);
    y += 34;
}

void ahHeaderCell(Win& w, float left, float right, float y, const std::wstring& title, int column) {
    // The test for 0 and up keeps a cell that does not sort from being marked when ahSortCol is
    // itself -1.
    const bool sorted = column >= 0 && column == ahSortCol;
    std::wstring text = tr(title);
    // The arrow is added after tr, so the translation is looked up by the bare title.
    if (sorted) text += ahSortDesc ? L" ▼" : L" ▲";
    drawText(w, text, {left + 4, y, right, y + 22}, sorted ? th::accent : th::dim, smallText, alignLeading);
    if (column >= 0) ahSortClick({left, y, right, y + 22}, ahSortCol, ahSortDesc, column, true);
}

// The closure keeps references to sortCol and descending, so the caller must pass variables that
// still exist when the click comes, never locals of a drawing function. With column 2 sorted
// descending, a click on 2 turns it ascending, and a click on 3 sorts by 3 in its first direction.
void ahSortClick(const RectF& r, int& sortCol, bool& descending, int column, bool firstDescending) {
    tabClicks.push_back({r, [&sortCol, &descending, column, firstDescending] {
                             if (sortCol == column) {
                                 descending = !descending;
                             } else {
                                 sortCol = column;
                                 descending = firstDescending;
                             }
                             ahScroll = 0;
                         }});
}

void ahCoin(Win& w, const std::string& key, float x, float top, float nameLeft, float nameRight, float coinRight) {
    const SymbolInfo s = symbolByKey(key);
    if (!s.base.empty()) {
        const RectF open{x, top + 3, x + 20, top + 23}, other{x + 22, top + 3, x + 42, top + 23};
        openButton(w, open);
        newWinButton(w, other);
        // The closures run after this call has returned, so they hold copies of the coin, the
        // market and the key instead of references to them.
        const std::string coin = s.base;
        const int market = s.market;
        tabClicks.push_back({open, [coin, market, key] {
                                 if (algoWinHooks.marketPicker) algoWinHooks.marketPicker(coin, market, key);
                             }});
        tabClicks.push_back({other, [coin, key] {
                                 if (algoWinHooks.marketPicker) algoWinHooks.marketPicker(coin, -1, key);
                             }});
    }
    // The text before the colon names the market, as BNF in BNF:BTCUSDT; a key without a colon is
    // tried whole. marketTable is indexed only after the parse succeeds, since m is -1 until then.
    Exch m = -1;
    if (parseMarket(std::string_view(key).substr(0, key.find(':')), m)) {
        exchBadge(w, m, nameLeft + 4, top + 3, top + 23);
        // A name too long for the column takes the small font rather than
        // running into the coin.
        const RectF r{nameLeft + 48, top, nameRight - 6, top + 26};
        TextFormat* f = uiFont(13.5f, false);
        if (measureText(tr(marketTable[m].name), f) > r.right - r.left) f = smallText;
        drawText(w, marketTable[m].name, r, th::text, f, alignLeading);
    }
    drawText(w, coinName(s, key), {nameRight + 4, top, coinRight, top + 26}, s.st ? th::list_st : th::text,
             uiFont(13.5f, true), alignLeading);
}

// The first two columns have fixed widths of 120 and 50, the second just holding ahCoin's two
// buttons (42 px). The next six take 70 % of W and the last gets the rest, so it has a width only
// while 0.3 W exceeds 170. For left 0 and W 1000 the edges are 0, 120, 170, 300, 450, 610, 680,
// 780 and 870, which leaves 130.
AhDealCols ahDealCols(float left, float right) {
    AhDealCols c;
    const float W = right - left;
    float* x = c.x;
    x[0] = left;
    x[1] = left + 120;
    x[2] = left + 170;
    x[3] = x[2] + 0.13f * W;
    x[4] = x[3] + 0.15f * W;
    x[5] = x[4] + 0.16f * W;
    x[6] = x[5] + 0.07f * W;
    x[7] = x[6] + 0.1f * W;
    x[8] = x[7] + 0.09f * W;
    c.right = right;
    return c;
}

// Equal quantities count as an exit on the deal's own symbol: own 2 and cross 3 is a cross exit, 2
// and 2 is not.
bool ahCrossExit(const Deal& d) { return !d.crossKey.empty() && d.crossKey != d.key && d.crossExitQty > d.ownExitQty; }

void ahDrawDeals(Win& w, const AhDealRow& row, int index, const AhDealCols& c, float y) {
    const Deal& d = row.deal;
    const RectF whole{c.x[0] - 4, y, c.right + 4, y + 26};
    // The highlight under the mouse takes the place of the odd row's shading; the two are never
    // painted together.
    if (hover.win == &w && inRect(whole, hover.x, hover.y))
        w.fill(whole, th::btn_hot, 0.6f);
    else if (index % 2 == 1)
        w.fill(whole, th::panel, 1);
    drawText(w, clockText(d.closeTime, true), {c.x[0] + 4, y, c.x[1], y + 26}, th::dim, smallText, alignLeading);
    // A cross exit shows the symbol it ended on in the coin cell, so the symbol it was entered on
    // is added to the label below.
    const bool cross = ahCrossExit(d);
    ahCoin(w, cross ? d.crossKey : d.key, c.x[1], y, c.x[2], c.x[3], c.x[4]);
    // The mark shares the coin column, right-aligned in its last 46 px, so a long coin name can
    // reach it.
    if (d.demo) drawText(w, L"демо", {c.x[4] - 46, y, c.x[4] - 4, y + 26}, th::dim, smallText, alignTrailing);
    std::wstring label = toWide(row.algos);
    if (cross) {
        const SymbolInfo first = symbolByKey(d.key);
        label += L"  вход: " + coinName(first, d.key);
    }
    drawText(w, label, {c.x[4] + 4, y, c.x[5], y + 26}, th::text, uiFont(13.5f, false), alignLeading);
    drawText(w, d.isLong ? L"Лонг" : L"Шорт", {c.x[5] + 4, y, c.x[6], y + 26}, d.isLong ? th::deal_green : th::deal_red,
             uiFont(13.5f, true), alignLeading);
    drawText(w, fixedText(d.entryValue * d.rate, 2), {c.x[6] + 4, y, c.x[7] - 6, y + 26}, th::text,
             uiFont(13.5f, false), alignTrailing);
    const double pct = d.pnlPct(), net = dealNet(d);
    plate(w, {c.x[7] + 4, y, c.x[8], y + 26}, printed("%+.2f", pct), pct);
    plate(w, {c.x[8] + 4, y, c.right, y + 26}, printed("%+.2f", net), net);
    // Opens the same symbol the coin cell shows. The click area starts at x[2] to leave the opener
    // buttons their own clicks, and ends before the two result plates.
    const std::string key = cross ? d.crossKey : d.key;
    tabClicks.push_back({{c.x[2], y, c.x[7], y + 26}, [key] {
                             if (algoWinHooks.showPanel) algoWinHooks.showPanel(key);
                         }});
}
