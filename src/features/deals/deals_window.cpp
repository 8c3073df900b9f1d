/*
 * Paints the deals window from scratch each time: the stored layout is copied into dealsView, the
 * journal's deals are filtered, sorted and summed, and then either the statistics or the table is
 * drawn. Buttons and rows register click regions whose handlers change the view, the settings or
 * the journal; they draw nothing, and the change shows at the next paint. The scroll offset lives
 * in both dealsView and dealsScroll and has to change in both. Column widths are settled before
 * the edges, the header and the drop marker that depend on them.
 */
#include "features/deals/deals_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwctype>
#include <ctime>

#include "core/dates.h"
#include "core/format.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "features/deals/algo_marks.h"
#include "features/deals/deal_build.h"
#include "features/deals/deal_stats.h"
#include "features/deals/deals_journal.h"
#include "marketdata/catalogue_lookups.h"
#include "settings/deals_head.h"
#include "settings/setting_actions.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/text_table.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

// Each callback is tested before it is called here: without one the clock falls back to nowMs(),
// the refresh and reset clicks do nothing, and the ▶ button is not drawn.
DealsHooks dealsHooks;

namespace {

constexpr std::int64_t dayMs = 86400000;
// Indexed by DealsView::period. 0 means no lower time limit, and it also removes the arrows and
// the date label from the period row.
constexpr int periodDays[4] = {1, 7, 30, 0};
const wchar_t* const periodNames[4] = {L"День", L"Неделя", L"Месяц", L"Всё"};
const wchar_t* const headers[dealColumns] = {L"Открыта", L"Монета",  L"Сторона", L"Объём $",    L"Вход",
                                             L"Выход",   L"Изм. %", L"PnL $",   L"Комиссия $", L"Закрыта"};
// Shares of the table width by column id, adding up to 1. They apply only while no width is
// stored.
constexpr float defaultFractions[dealColumns] = {0.13f, 0.20f, 0.06f, 0.08f, 0.09f,
                                                 0.09f, 0.07f, 0.08f, 0.08f, 0.12f};

// Deal rows of the last paint and their keys, for the row's copy menu.
struct RowHit {
    RectF r;
    std::string key;
};
// Filled only by deal rows in view, so the statistics and an empty list leave it empty.
std::vector<RowHit> rowHits;

// A set hook replaces the clock for the day boundary, for the closing time assumed for open deals
// and for the journal's reset time alike.
std::int64_t now() { return dealsHooks.nowMs ? dealsHooks.nowMs() : nowMs(); }

// The format must take exactly one double, and the text has to fit in 63 characters plus the
// terminator.
std::wstring fmt(const wchar_t* f, double v) {
    wchar_t b[64];
    std::swprintf(b, 64, f, v);
    return b;
}

double net(const Deal& d) { return dealNet(d); }
std::wstring coinText(const SymbolInfo& s, const Deal& d) { return dealCoinText(s, d); }
long roundPct(int part, int whole) { return dealPercent(part, whole); }

// Applied to both the query and the searched text, which makes the search ignore case as far as
// towupper does in the current C locale.
std::wstring upper(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return s;
}

// Average exit price of the side with the larger quantity; the two are not mixed, since the cross
// side may have another quote currency. With 1 exited on its own instrument and 3 on the cross one
// for 300, the result is 100. A tie goes to the own side, and no exit at all gives 0.
double exitPrice(const Deal& d) {
    if (d.crossExitQty > d.ownExitQty) return d.crossExitValue / d.crossExitQty;
    return d.ownExitQty > 0 ? d.exitValue / d.ownExitQty : 0;
}

// Pulls the stored layout, the sort and the header gesture into the view.
void viewFromSettings(DealsView& v) {
    v.fontSize = settings::values.dfs;
    for (int i = 0; i < dealColumns; ++i) {
        v.colOrder[i] = settings::values.dcolsOrder[static_cast<std::size_t>(i)];
        v.colWidth[i] = settings::values.dcolsWidth[static_cast<std::size_t>(i)];
    }
    v.sortCol = dealsSort.column;
    v.sortDesc = dealsSort.descending;
    // Mode 0 is what allows drawDeals to rescale the columns, so the gesture has to be copied
    // before the geometry is worked out.
    v.drag = dealsHead.mode;
    v.dragCol = dealsHead.column;
    v.dragX = dealsHead.pressX;
    // Negative offsets become 0 and fractions are cut, so 7.9 starts at row 7. The upper limit
    // needs the row count and is applied later in drawDeals.
    v.scroll = static_cast<int>(std::max(dealsScroll, 0.0f));
}

// Resetting the view alone would not last, since the next paint reads dealsScroll back into it.
void scrollTop() {
    dealsView.scroll = 0;
    dealsScroll = 0;
}

// The sort key of column c; false when the deal has none (open deals on
// "Выход" and "Изм. %", no entry quantity on "Вход").
bool sortKey(const Deal& d, int c, std::int64_t t, double& k) {
    switch (c) {
    case 0: k = static_cast<double>(d.openTime); return true;
    case 2: k = d.isLong ? 0 : 1; return true;
    case 3: k = d.entryValue * d.rate; return true;
    case 4: k = d.entryQty > 0 ? d.entryValue / d.entryQty : 0; return d.entryQty > 0;
    // The filler lies below any real price, so against a deal with an exit this one comes last in
    // descending order and first in ascending order.
    case 5: k = d.exitQty > 0 ? exitPrice(d) : -1e300; return d.exitQty > 0;
    case 6: k = d.exitQty > 0 ? d.pnlPct() : -1e300; return d.exitQty > 0;
    case 7: k = net(d); return true;
    case 8: k = d.fees; return true;
    // An open deal counts as closing now. All open deals thus share one key and fall back to the
    // order of their opening times.
    case 9: k = static_cast<double>(d.closeTime ? d.closeTime : t); return true;
    default: k = 0; return true;
    }
}

// A column outside 0 to 9, such as the view's initial -1, leaves the order in which the deals
// arrived.
void sortDeals(std::vector<Deal>& list, int c, bool desc, std::int64_t t) {
    if (c < 0 || c >= dealColumns) return;
    std::vector<std::pair<std::string, Deal*>> coins;
    // Tie-break for every column: the latest opening comes first, whichever direction is chosen.
    auto later = [](const Deal& a, const Deal& b) { return a.openTime > b.openTime; };
    if (c == 1) {
        // The coin texts are built once per deal rather than at each comparison. Indexes are
        // sorted instead of deals, because text[i] must keep belonging to list[i] until the deals
        // are moved out in the final order.
        std::vector<std::size_t> idx(list.size());
        std::vector<std::string> text(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            idx[i] = i;
            const SymbolInfo s = symbolByKey(list[i].key);
            text[i] = s.symbol.empty() ? list[i].key : s.base + "/" + s.quote;
        }
        std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
            if (text[a] != text[b]) return desc ? text[a] > text[b] : text[a] < text[b];
            return later(list[a], list[b]);
        });
        std::vector<Deal> out;
        out.reserve(list.size());
        for (std::size_t i : idx) out.push_back(std::move(list[i]));
        list = std::move(out);
        return;
    }
    std::stable_sort(list.begin(), list.end(), [&](const Deal& a, const Deal& b) {
        double ka = 0, kb = 0;
        const bool ha = sortKey(a, c, t, ka), hb = sortKey(b, c, t, kb);
        // One valid key is enough to compare, with the filler standing in for the other. If both
        // are missing or equal, the opening time decides, and the stable sort keeps the incoming
        // order for equal times.
        if ((ha || hb) && ka != kb) return desc ? ka > kb : ka < kb;
        return later(a, b);
    });
}

struct Fonts {
    TextFormat *regular, *bold, *small, *large;
};

// Without a canvas the drawing callback still runs, only unclipped, so click regions registered
// inside it exist in that case too.
void clipped(Win& w, const RectF& r, auto&& draw) {
    if (w.cv) w.cv->pushClip(r);
    draw();
    if (w.cv) w.cv->popClip();
}

std::wstring priceCell(double price, int decimals) { return fixedText(price, decimals); }

// Decimals of another instrument's tick, the row's when it has none.
int otherDecimals(const SymbolInfo& s, int rowDecimals) { return s.tick > 0 ? dealTickDecimals(s.tick) : rowDecimals; }

// Paints column id c between x and x2, with decimals being the price precision of the row's
// instrument. The closing-time column may also register a click region, so this is not purely
// drawing.
void drawCell(Win& w, const Deal& d, int c, float x, float x2, float y, float rowH, const Fonts& f,
              int decimals) {
    const RectF r{x + 4, y, x2 - 8, y + rowH};
    const SymbolInfo s = symbolByKey(d.key);
    switch (c) {
    case 0: drawText(w, clockText(d.openTime, true), r, th::text, f.regular, alignLeading); break;
    case 1: {
        std::wstring coin = coinText(s, d);
        float tx = x + 4;
        if (!s.symbol.empty()) {
            // The badge is at most 20 high and centred: a row of 26 gives 20, from y + 3 to y +
            // 23. The coin text moves right by 46 only when a badge is drawn.
            const float bh = std::min(rowH - 4, 20.0f);
            exchBadge(w, s.market, x + 4, y + (rowH - bh) / 2, y + (rowH + bh) / 2);
            tx += 46;
        }
        if (d.demo) coin += L"  (демо)";
        drawText(w, coin, {tx, y, x2 - 8, y + rowH}, th::text, f.bold, alignLeading);
        const std::string algos = dealAlgoText(d);
        if (!algos.empty()) {
            // The algorithm text follows the measured coin name, including the demo mark added
            // above, so that mark has to be appended first.
            const float end = tx + measureText(tr(coin), f.bold) + 8;
            drawText(w, L"⚙ " + toWide(algos), {end, y, x2 - 8, y + rowH}, th::accent, f.regular, alignLeading);
        }
        break;
    }
    case 2:
        drawText(w, d.isLong ? L"Лонг" : L"Шорт", r, d.isLong ? th::deal_green : th::deal_red, f.bold,
                 alignLeading);
        break;
    case 3: drawText(w, fixedText(d.entryValue * d.rate, 2), r, th::text, f.regular, alignTrailing); break;
    case 4:
        drawText(w, priceCell(d.entryQty > 0 ? d.entryValue / d.entryQty : 0, decimals), r, th::text, f.regular,
                 alignTrailing);
        break;
    case 5: {
        std::wstring t = L"—";
        if (d.exitQty > 0) {
            // The same choice of side as in exitPrice, repeated because the cross side also needs
            // the other instrument's decimals and quote. Change both together, or the column will
            // sort by a price other than the one shown.
            if (d.crossExitQty > d.ownExitQty) {
                const SymbolInfo o = symbolByKey(d.crossKey);
                t = fixedText(d.crossExitValue / d.crossExitQty, o.tick > 0 ? stepDecimals(o.tick) : decimals) +
                    quoteSuffix(o.quote);
            } else {
                t = priceCell(d.ownExitQty > 0 ? d.exitValue / d.ownExitQty : 0, decimals);
            }
        }
        drawText(w, t, r, th::text, f.regular, alignTrailing);
        break;
    }
    case 6:
    case 7: {
        // PnL is shown for every deal, the percentage only once some quantity has been exited.
        // Zero takes the colour of a gain.
        const bool has = c == 7 || d.exitQty > 0;
        const double v = c == 7 ? net(d) : d.pnlPct();
        if (has) {
            w.fill({x + 1, y + 1, x2 - 3, y + rowH - 1}, v >= 0 ? th::deal_pnl_up : th::deal_pnl_dn, 1);
            drawText(w, fmt(L"%+.2f", v), r, th::deal_pnl_text, f.bold, alignTrailing);
        } else {
            drawText(w, L"—", r, th::dim, f.regular, alignTrailing);
        }
        break;
    }
    case 8: drawText(w, fixedText(d.fees, 2), r, th::dim, f.regular, alignTrailing); break;
    case 9:
        if (d.open()) {
            drawText(w, L"открыта", r, th::deal_open, f.bold, alignLeading);
        } else {
            std::wstring t = clockText(d.closeTime, true);
            if (d.reconciled) t += L"  сверка";
            drawText(w, t, r, th::dim, f.regular, alignLeading);
            // The button needs a live closed deal, a set hook and a column wider than 90, so that
            // it does not crowd out the time.
            if (!d.demo && x2 - x > 90 && dealsHooks.retroOpenDeal) {
                const RectF b{x2 - 34, y + 2, x2 - 6, y + rowH - 2};
                const bool over = hover.win == &w && inRect(b, hover.x, hover.y);
                w.fillRound(b, 4, over ? th::btn_hot : th::btn, 1);
                drawText(w, L"▶", b, th::text, f.regular, alignCentre);
                // Goes to the front because the row's own region covers the same spot and is
                // already in the list. The deal is captured by copy, as the painted list is gone
                // by the time of the click, and the hook is tested again then.
                tabClicks.insert(tabClicks.begin(), ClickRegion{b, [deal = d] {
                                                                   if (dealsHooks.retroOpenDeal)
                                                                       dealsHooks.retroOpenDeal(deal);
                                                               }});
            }
        }
        break;
    default: break;
    }
}

// Seven equal columns, independent of the deal columns' widths. drawLeg repeats the same
// arithmetic, so a change here must be made there too. With tl 100 and R 800 each is 100 wide, and
// the third heading runs from 312 to 396.
void drawLegsHeader(Win& w, float tl, float R, float y, float rowH, const Fonts& f) {
    w.fill({tl - 4, y, R + 4, y + rowH}, th::panel, 1);
    const float cw = (R - tl) / 7;
    const wchar_t* names[7] = {L"Тип", L"Сторона", L"Цена", L"Объём", L"Объём $", L"Комиссия $", L"Время"};
    for (int i = 0; i < 7; ++i)
        drawText(w, names[i], {tl + i * cw + 12, y, tl + (i + 1) * cw - 4, y + rowH}, th::dim, f.small,
                 alignLeading);
}

void drawLeg(Win& w, const DealLeg& g, float tl, float R, float y, float rowH, const Fonts& f, int decimals) {
    const float cw = (R - tl) / 7;
    auto cell = [&](int i, const std::wstring& t, ThemeColor c) {
        drawText(w, t, {tl + i * cw + 12, y, tl + (i + 1) * cw - 4, y + rowH}, c, f.regular, alignLeading);
    };
    // The first flag that is set names the leg: entry, then liquidation, then reconciliation. An
    // exit with neither of the last two is a plain close.
    const wchar_t* type = g.entry ? L"Open" : g.liquidation ? L"Ликвидация" : g.reconciliation ? L"Сверка" : L"Close";
    cell(0, type, g.liquidation ? th::deal_red : th::text);
    cell(1, g.buy ? L"Buy" : L"Sell", g.buy ? th::deal_green : th::deal_red);
    std::wstring price = fixedText(g.price, decimals);
    // A leg on another instrument is priced with that one's tick and quote; the row's decimals
    // serve only if it has no tick.
    if (!g.otherKey.empty()) {
        const SymbolInfo o = symbolByKey(g.otherKey);
        price = fixedText(g.price, otherDecimals(o, decimals)) + quoteSuffix(o.quote);
    }
    cell(2, price, th::text);
    // Up to eight significant digits without trailing zeros, so 0.0015 stays 0.0015.
    cell(3, fmt(L"%.8g", g.qty), th::text);
    cell(4, fixedText(g.valueUsd, 2), th::text);
    cell(5, fixedText(g.fee, 4), th::dim);
    cell(6, clockText(g.time, false), th::dim);
}

}  // namespace

// Identifies a deal across paints, although the Deal objects are fetched anew each time. The last
// letter keeps a live and a demo deal of the same instrument and opening time apart.
std::string dealExpandKey(const Deal& d) {
    return d.key + "|" + std::to_string(d.openTime) + "|" + (d.demo ? "d" : "l");
}

// Finds the fewest decimals at which the tick becomes a whole number. For 0.025 the products are
// 0.025, 0.25, 2.5 and 25, so the answer is 3. The tolerance is relative, since most decimal
// fractions are inexact in binary.
int dealTickDecimals(double tick) {
    // Written as a negation so that NaN also takes this path, together with zero and negative
    // ticks.
    if (!(tick > 0)) return 6;
    if (tick >= 1) return 0;
    for (int i = 0; i <= 11; ++i) {
        const double v = std::pow(10.0, i) * tick;
        if (v >= 0.5 && std::fabs(v - std::round(v)) <= 1e-6 * v) return i;
    }
    return 12;
}

// Returns the instrument key, not the expansion key, and an empty string over the header, the legs
// or blank space. The answer is valid for the last paint only.
std::string dealsRowKeyAt(float x, float y) {
    for (const auto& h : rowHits)
        if (inRect(h.r, x, y)) return h.key;
    return {};
}

// y is the running top edge: each block draws at it and moves it down, so the blocks cannot be
// reordered without shifting everything below.
void drawDeals(Win& w) {
    DealsView& v = dealsView;
    viewFromSettings(v);
    // Emptied before the first button adds its region; otherwise areas from the previous paint
    // would still answer at places that have since moved.
    tabClicks.clear();
    rowHits.clear();
    const RectF cr = w.clientRect;
    const float L = cr.left + 14, R = cr.right - 14, bottom = cr.bottom;
    const float h = v.fontSize;
    const float rowH = std::round(1.75f * h);
    const Fonts f{uiFont(h, false), uiFont(h, true), uiFont(std::max(h - 2, 10.0f), true), uiFont(h + 7, true)};
    const std::int64_t t = now();
    // Start of the current UTC day: a time of 172805000 gives 172800000.
    const std::int64_t today = t - t % dayMs;
    float y = cr.top + 10;

    // Top row.
    tabButton(w, {L, y, L + 96, y + 28}, L"Торговля", v.mode == 1 ? Selected::Yes : Selected::No, [] {
        dealsView.mode = 1;
        // The old offset counts rows of the list being left, so a switch of mode, day or period
        // goes with a return to the top.
        scrollTop();
    });
    tabButton(w, {L + 102, y, L + 198, y + 28}, L"Демо", v.mode == 2 ? Selected::Yes : Selected::No, [] {
        dealsView.mode = 2;
        scrollTop();
    });
    tabButton(w, {L + 228, y, L + 324, y + 28}, L"Сегодня", v.history ? Selected::No : Selected::Yes, [] {
        dealsView.history = false;
        scrollTop();
    });
    tabButton(w, {L + 330, y, L + 426, y + 28}, L"История", v.history ? Selected::Yes : Selected::No, [] {
        dealsView.history = true;
        scrollTop();
    });
    tabButton(w, {L + 432, y, L + 542, y + 28}, L"Статистика", v.stats ? Selected::Yes : Selected::No, [] {
        // A toggle independent of today and history, so it can be selected along with either and
        // covers the same filtered deals.
        dealsView.stats = !dealsView.stats;
        scrollTop();
    });
    tabButton(w, {R - 350, y, R - 240, y + 28}, tr(L"Шрифт: ") + std::to_wstring(std::lround(h)), Selected::No, [] {
        // The setting has to change, because the next paint copies it over the view's font size.
        settings::values.dfs = dealsFontNext(settings::values.dfs);
        dealsView.fontSize = settings::values.dfs;
        settingsSave();
    });
    tabButton(w, {R - 230, y, R - 120, y + 28}, L"Обновить", Selected::No, [] {
        if (dealsHooks.refresh) dealsHooks.refresh();
    });
    if (!v.history)
        tabButton(w, {R - 110, y, R, y + 28}, L"Сброс", Selected::No, [&w] {
            const std::wstring q = tr(L"Начать счёт дня заново? Сделки до этого момента уйдут из «Сегодня», в "
                                      L"«Истории» они останутся.");
            // Without a confirmation hook there is no reset at all. The question comes before the
            // lock, so the journal's mutex is not held while the user decides.
            if (!dealsHooks.confirmReset || !dealsHooks.confirmReset(w, q) || !dealsJournal) return;
            std::lock_guard<std::mutex> lock(dealsJournal->mu);
            dealsJournal->resetTime = now();
            ++dealsJournal->changes;
            dealsJournal->dirty = true;
        });

    // Search field.
    if (R - 360 - (L + 558) > 80) {
        // Reached only when the client area is wider than 1026: two margins of 14, 558 for the
        // buttons on the left, 360 for those on the right, and more than 80 for the field.
        const RectF s{L + 558, y, R - 360, y + 28};
        w.fillRound(s, 5, th::bg, 1);
        if (v.searchFocus) w.strokeRound(s, 5, th::accent, 1.5f, nullptr);
        else w.strokeRound(s, 5, th::dim, 1, nullptr);
        if (v.search.empty() && !v.searchFocus)
            drawText(w, L"Поиск монеты…", {s.left + 8, s.top, s.right - 26, s.bottom}, th::dim, f.regular,
                     alignLeading);
        else
            drawText(w, v.search, {s.left + 8, s.top, s.right - 26, s.bottom}, th::text, f.regular, alignLeading);
        if (!v.search.empty()) {
            const RectF x{s.right - 24, s.top, s.right - 2, s.bottom};
            drawText(w, L"✕", x, th::dim, f.regular, alignCentre);
            tabClicks.push_back({x, [] { dealsFilterClear(); }});
        }
        // Stops where the clear button begins, so the two regions do not overlap.
        tabClicks.push_back({{s.left, s.top, s.right - 24, s.bottom}, [] { dealsView.searchFocus = true; }});
    }
    y += 40;

    // History period.
    if (v.history) {
        // Must run before the list is filtered, since the period's limits are computed from this
        // day. An unset or future day becomes today.
        if (v.day == 0 || v.day > today) v.day = today;
        const int d = periodDays[std::clamp(v.period, 0, 3)];
        float px = L;
        if (d > 0) {
            tabButton(w, {L, y, L + 34, y + 28}, L"‹", Selected::No, [d] {
                // Moves by the whole period, so neighbouring periods meet without a gap or an
                // overlap.
                dealsView.day -= d * dayMs;
                scrollTop();
            });
            // First day of the period, both ends included: a week ending on the 10th starts on the
            // 4th.
            std::wstring label = dateText(v.day + dayMs - d * dayMs);
            if (d > 1) label += L" – " + dateText(v.day);
            const float lw = measureText(tr(label), f.bold) + 20;
            drawText(w, label, {L + 40, y, L + 40 + lw, y + 28}, th::text, f.bold, alignCentre);
            const float ax = L + 40 + lw + 6;
            tabButton(w, {ax, y, ax + 34, y + 28}, L"›", Selected::No, [d, today] {
                if (dealsView.day < today) {
                    // The step forward stops at today and may be shorter than the period: from a
                    // week that ended three days ago it moves three days.
                    dealsView.day = std::min(today, dealsView.day + d * dayMs);
                    scrollTop();
                }
            });
            px = ax + 46;
        }
        for (int i = 0; i < 4; ++i)
            tabButton(w, {px + i * 92, y, px + i * 92 + 86, y + 28}, periodNames[i],
                      v.period == i ? Selected::Yes : Selected::No, [i] {
                          dealsView.period = i;
                          scrollTop();
                      });
        if (v.day != today)
            tabButton(w, {px + 378, y, px + 474, y + 28}, L"Сегодня ›|", Selected::No, [today] {
                dealsView.day = today;
                scrollTop();
            });
        y += 40;
    }

    // The list.
    std::vector<Deal> list;
    if (dealsJournal) {
        const int d = periodDays[std::clamp(v.period, 0, 3)];
        // The range includes from and excludes to, so a deal closed exactly at midnight belongs to
        // the new day. The unlimited period starts at 0 but still ends with the chosen day.
        const std::int64_t from = d > 0 ? v.day + dayMs - d * dayMs : 0, to = v.day + dayMs;
        for (auto& deal : dealsFor(*dealsJournal, v.history)) {
            if (deal.demo != (v.mode == 2)) continue;
            // An open deal is treated as closing now, which places it in the history period that
            // contains the present moment.
            const std::int64_t close = deal.closeTime ? deal.closeTime : t;
            // Today's view keeps open deals whatever their age, plus those closed since UTC
            // midnight.
            const bool keep = v.history ? (close >= from && close < to) : (deal.open() || deal.closeTime >= today);
            if (keep) list.push_back(std::move(deal));
        }
    }
    if (!v.search.empty()) {
        // Trailing spaces are dropped next. A query of spaces alone becomes empty, is found in any
        // text and so filters out nothing.
        std::wstring q = upper(v.search);
        while (!q.empty() && q.back() == L' ') q.pop_back();
        std::vector<Deal> kept;
        for (auto& deal : list) {
            const SymbolInfo s = symbolByKey(deal.key);
            std::wstring text =
                toWide(deal.key + " " + s.base + "/" + s.quote + " " + s.symbol + " " + deal.crossKey);
            // The market index is checked before the table is read; an unknown instrument is
            // searched without a market name.
            if (!s.symbol.empty() && s.market >= 0 && s.market < marketCount)
                text += std::wstring(L" ") + marketTable[s.market].name;
            if (upper(text).find(q) != std::wstring::npos) kept.push_back(std::move(deal));
        }
        list = std::move(kept);
    }
    // Has to precede the row list, which stores pointers to the deals in their final places.
    sortDeals(list, v.sortCol, v.sortDesc, t);

    // Summary.
    int n = 0, wins = 0;
    double sum = 0;
    // Open deals count in the total but not in the sum, and a net of exactly 0 is no win. With 10
    // listed, 4 closed and 3 of those in profit, the share is 3 of 4, not 3 of 10.
    for (const auto& deal : list)
        if (!deal.open()) {
            ++n;
            if (net(deal) > 0) ++wins;
            sum += net(deal);
        }
    {
        const std::wstring s = fmt(v.history ? L"Итог за период: %+.2f $" : L"Сегодня: %+.2f $", sum);
        const float sw = measureText(tr(s), f.large) + 24;
        drawText(w, s, {L, y, L + sw, y + 2 * h}, sum >= 0 ? th::deal_green : th::deal_red, f.large, alignLeading);
        wchar_t b[160];
        std::swprintf(b, 160, L"Сделок %d · закрыто %d · в плюс %d (%ld%%)", static_cast<int>(list.size()), n, wins,
                      roundPct(wins, n));
        drawText(w, b, {L + sw, y, R, y + 2 * h}, th::dim, f.regular, alignLeading);
        y += 2 * h + 8;
    }

    if (v.stats) {
        // Marks that no header is on screen. Returning below leaves the stored widths, the edges
        // and the scroll offset untouched for the next table paint.
        v.headTop = -1;
        drawDealStats(w, list, L, R, y, bottom, h);
        return;
    }

    // Table geometry.
    v.tableLeft = L + 18;
    const float W = R - L - 18;
    // The first width stands for the whole layout: if it is not positive, all ten are set. At a
    // table width of 600 the side column would get 36 and is raised to 40.
    if (!(v.colWidth[0] > 0))
        for (int i = 0; i < dealColumns; ++i) v.colWidth[i] = std::max(defaultFractions[i] * W, 40.0f);
    // Stretches or shrinks the columns in proportion to fill the table: with a sum of 800 and 1000
    // available, 80 becomes 100. Skipped during a header gesture, as rescaling would move the
    // edges under the pointer.
    if (v.drag == 0) {
        float S = 0;
        for (float cw : v.colWidth) S += cw;
        if (S > 0)
            for (float& cw : v.colWidth) cw *= W / S;
    }
    // Needed because the next paint copies the widths back from the settings. Only the values in
    // memory change here; no save is triggered.
    for (int i = 0; i < dealColumns; ++i) settings::values.dcolsWidth[static_cast<std::size_t>(i)] = v.colWidth[i];
    float edges[dealColumns + 1];
    dealColsX(v.tableLeft, v.colOrder, v.colWidth, edges);
    // Eleven boundaries by display position, not by column id.
    for (int i = 0; i <= dealColumns; ++i) dealsHead.edges[static_cast<std::size_t>(i)] = edges[i];

    // Header.
    v.headTop = y;
    for (int k = 0; k < dealColumns; ++k) {
        const int c = v.colOrder[k];
        // An invalid id in the stored order leaves its slot blank instead of indexing outside the
        // tables; the row loop below makes the same check.
        if (c < 0 || c >= dealColumns) continue;
        const float x = edges[k], x2 = edges[k + 1];
        if (v.drag == 2 && v.dragCol == c) w.fill({x, y, x2, y + 20}, th::head, 1);
        std::wstring label = tr(headers[c]);
        if (c == v.sortCol) label += v.sortDesc ? L" ▼" : L" ▲";
        drawText(w, label, {x + 4, y, x2 - 8, y + 20}, c == v.sortCol ? th::text : th::dim, f.small,
                 c >= 3 && c <= 8 ? alignTrailing : alignLeading);
        w.line(x2 - 1, y + 3, x2 - 1, y + 17, th::head, 1, nullptr, 1);
    }
    if (v.drag == 2 && hover.win == &w) {
        // Reads tableLeft and the widths settled above, so the marker matches the columns just
        // drawn. Slot 10 puts it at the right edge of the last one.
        const int slot = dealsDropSlot(hover.x);
        const float sx = slot < dealColumns ? edges[slot] : edges[dealColumns];
        w.line(sx, y, sx, y + 20, th::accent, 2, nullptr, 1);
    }
    y += 22;
    w.line(v.tableLeft - 22, y, R, y, th::head, 1, nullptr, 1);

    // Row list.
    std::vector<std::pair<const Deal*, int>> rows;
    for (const auto& deal : list) {
        rows.emplace_back(&deal, -1);
        if (v.expanded.count(dealExpandKey(deal))) {
            rows.emplace_back(&deal, -2);
            for (std::size_t j = 0; j < deal.legs.size(); ++j) rows.emplace_back(&deal, static_cast<int>(j));
        }
    }
    // Whole rows that fit above a margin of 8, at least one: a height of 300 with rows of 26 gives
    // 11.
    const int visible = std::max(1, static_cast<int>(std::floor((bottom - y - 8) / rowH)));
    // Filtering or folding can leave the offset past the end. With 50 rows and 11 visible the
    // largest is 39; when everything fits it is 0.
    v.scroll = std::clamp(v.scroll, 0, std::max(0, static_cast<int>(rows.size()) - visible));
    // Written back so that the next scroll starts from the limited offset and not from an
    // overshoot.
    dealsScroll = static_cast<float>(v.scroll);
    if (list.empty()) {
        std::wstring e;
        // An active search is named as the reason before the day or the period is.
        if (!v.search.empty()) e = tr(L"По «") + v.search + tr(L"» сделок нет.");
        else if (!v.history)
            e = L"Сегодня сделок нет. Прошлые — в «Истории». Боевые появляются по рынкам, где вы торговали из "
                L"программы.";
        else e = L"За этот период сделок нет.";
        drawText(w, e, {v.tableLeft, y + 10, R, y + 34}, th::dim, f.regular, alignLeading);
        return;
    }
    const float tl = v.tableLeft;
    clipped(w, {tl - 22, y, R + 4, bottom}, [&] {
        // Counts only the deal rows drawn, so the topmost one is unshaded and unfolded legs do not
        // disturb the alternation.
        int dealRow = 0;
        for (int i = 0; i < static_cast<int>(rows.size()) && i < v.scroll + visible; ++i) {
            const Deal& d = *rows[static_cast<std::size_t>(i)].first;
            const int sub = rows[static_cast<std::size_t>(i)].second;
            if (i < v.scroll) continue;
            const SymbolInfo s = symbolByKey(d.key);
            const int decimals = dealTickDecimals(s.tick);
            if (sub == -1) {
                if (++dealRow % 2 == 0) w.fill({tl - 22, y, R + 4, y + rowH}, th::panel, 1);
                const std::string ek = dealExpandKey(d);
                drawText(w, v.expanded.count(ek) ? L"⌃" : L"⌄", {tl - 20, y, tl - 2, y + rowH}, th::dim, f.bold,
                         alignCentre);
                // The key is captured by value because the deal does not outlive the paint. erase
                // returns 0 for a folded deal, which is then inserted, so one handler both folds
                // and unfolds.
                tabClicks.push_back({{tl - 22, y, R, y + rowH}, [ek] {
                                         auto& e = dealsView.expanded;
                                         if (!e.erase(ek)) e.insert(ek);
                                     }});
                rowHits.push_back({{tl - 22, y, R, y + rowH}, d.key});
                for (int k = 0; k < dealColumns; ++k) {
                    const int c = v.colOrder[k];
                    if (c < 0 || c >= dealColumns) continue;
                    // Each cell is clipped 2 short of the next column, so a long coin name with
                    // its algorithms cannot run into its neighbour.
                    clipped(w, {edges[k], y, edges[k + 1] - 2, y + rowH},
                            [&] { drawCell(w, d, c, edges[k], edges[k + 1], y, rowH, f, decimals); });
                }
            } else if (sub == -2) {
                drawLegsHeader(w, tl, R, y, rowH, f);
            } else {
                drawLeg(w, d.legs[static_cast<std::size_t>(sub)], tl, R, y, rowH, f, decimals);
            }
            // Only drawn rows reach this step; those above the scroll offset were skipped earlier
            // and take no height.
            y += rowH;
        }
    });
}
