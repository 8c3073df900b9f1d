/*
 * Paints the algorithm history window and works out what its two views show. A paint starts in
 * drawAhist, which empties the click regions and the copy list, draws the buttons, then either
 * hands over to drawAlgoStats or draws the closed box and the history list itself. Filters, sort
 * columns and scroll are globals: click handlers change them, and the next paint reads them to
 * filter, sort and clamp again. Nothing is cached between paints, so ahRowKeyAt answers from the
 * rectangles the last paint left behind.
 */
#include "features/algos/algo_hist_window.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "core/dates.h"
#include "core/format.h"
#include "features/algos/algo_runtime.h"
#include "features/deals/algo_marks.h"
#include "features/deals/deal_build.h"
#include "features/deals/deal_stats.h"
#include "features/deals/deals_journal.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/shared_geometry.h"
#include "ui/text_formats.h"
#include "ui/text_table.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

int ahView = 0;
int ahAlgo = -1;
int ahPeriod = 2;
int ahScroll = 0;
int ahSortCol = 0;
bool ahSortDesc = true;
int ahDealSortCol = 0;
bool ahDealSortDesc = true;
std::vector<AhCopyRow> ahCopyList;

namespace {

constexpr std::int64_t hourMs = 3600000;
// 30 * 86400000 ms is more than a 32-bit int can hold, hence the 64-bit type and the LL suffix.
constexpr std::int64_t thirtyDaysMs = 2592000000LL;
constexpr std::int64_t boxSpanMs = 15000;

// The hook's clock wins when it is set, so the period bounds can be worked out against a fixed
// time.
std::int64_t now() { return algoWinHooks.nowMs ? algoWinHooks.nowMs() : nowMs(); }

// A close or an update is recognised only by its wording in the reason. Rewording those phrases
// where entries are written would silently empty the closed box.
bool closedByExit(const AlgoHistEntry& e) {
    return !e.on && (e.reason.find("программа закрывается") != std::string::npos ||
                     e.reason.find("обновление программы") != std::string::npos);
}

// Without the hook a click on a row does nothing.
void show(const std::string& key) {
    if (algoWinHooks.showPanel) algoWinHooks.showPanel(key);
}

// A "Включить" button, live or greyed.
void switchOnButton(Win& w, const RectF& r, const AlgoHistEntry& e, bool live) {
    if (live) {
        // The handler runs after the paint, when the history may have grown or been cleared, so it
        // owns a copy of the entry rather than a reference into the vector.
        const AlgoHistEntry copy = e;
        tabButton(w, r, tr(L"Включить"), Selected::No, [copy] { copy.isOn(); });
        return;
    }
    w.fillRound(r, 4, th::btn, 1);
    drawText(w, L"Включить", r, th::dim, uiText, alignCentre);
}

// "работал с …" of a box row: the latest switching on of the coin at or
// before the entry.
std::wstring ranSince(const AlgoHistEntry& e) {
    const AlgoHistEntry* on = nullptr;
    // One pass over the whole history, which need not be in time order. With switch-ons at 100 and
    // 300 and an entry at 200 it picks the one at 100; of two at the same time the later in the
    // vector wins.
    for (const AlgoHistEntry& x : algoHistory)
        if (x.on && x.coinKey == e.coinKey && x.timeMs <= e.timeMs && (!on || x.timeMs >= on->timeMs)) on = &x;
    std::wstring t = on ? L"работал с " + clockText(on->timeMs, true) : L"";
    if (e.cfgChanged()) t += (t.empty() ? L"" : L" · ") + std::wstring(L"⚙ настройки изменены (включится с текущими)");
    return t;
}

// Draws the box at y and returns where the next block starts. The box must not be empty, since its
// first entry gives the heading's time. With two rows the panel ends at y + 88 (36 + 2 * 26) and
// the result is y + 98 (30 + 2 * 26 + 16), which leaves a gap of 10. hoverReason is written only
// when the pointer is over a row.
float drawBox(Win& w, const std::vector<const AlgoHistEntry*>& box, float L, float R, float y, std::wstring& hoverReason) {
    const float W = R - L;
    const float a = L + 50 + 0.28f * W, b = a + 0.1f * W, c = b + 0.3f * W;
    const auto n = static_cast<float>(box.size());
    w.fillRound({L - 6, y - 4, R + 6, y + 36 + n * 26}, 6, th::panel, 1);
    drawText(w,
             tr(L"Работали до закрытия (") + std::to_wstring(box.size()) + L") — " +
                 clockText(box.front()->timeMs, true),
             {L, y, R - 200, y + 26}, th::text, uiBold, alignLeading);
    int open = 0;
    for (const AlgoHistEntry* e : box)
        if (e->findLadder()) ++open;
    // The click gets copies of the whole box, because the pointers may not outlive this paint. The
    // number on the button counts only the coins whose ladder is open.
    std::vector<AlgoHistEntry> copies;
    for (const AlgoHistEntry* e : box) copies.push_back(*e);
    tabButton(w, {R - 190, y, R, y + 26}, tr(L"Включить все (") + std::to_wstring(open) + L")", Selected::No,
              [copies] { algoRestoreSummary(copies); });
    y += 30;
    for (const AlgoHistEntry* e : box) {
        const RectF row{L - 4, y, R + 4, y + 26};
        if (hover.win == &w && inRect(row, hover.x, hover.y)) {
            w.fill(row, th::btn_hot, 1);
            hoverReason = toWide(e->reason);
        }
        ahCoin(w, e->coinKey, L, y, L + 46, L + 50 + 0.14f * W, a);
        drawText(w, algoKindName(e->kind), {a + 4, y, b, y + 26}, th::text, uiFont(13.5f, false), alignLeading);
        drawText(w, ranSince(*e), {b + 4, y, c, y + 26}, th::dim, smallText, alignLeading);
        const bool ladder = e->findLadder() != nullptr;
        if (!ladder) {
            drawText(w, L"стакан не открыт", {c + 4, y, R - 110, y + 26}, th::dim, smallText, alignLeading);
        } else {
            const std::wstring where = algoWinHooks.openWhere ? algoWinHooks.openWhere(e->coinKey) : L"";
            drawText(w, tr(L"открыт: ") + where, {c + 4, y, R - 110, y + 26}, th::text, smallText, alignLeading);
        }
        switchOnButton(w, {R - 104, y + 1, R, y + 25}, *e, ladder);
        const std::string key = e->coinKey;
        // The region stops at R - 110, short of the button that starts at R - 104, so a click on
        // the button does not also open the panel. The copy rectangle below spans the full row.
        tabClicks.push_back({{L + 50, y, R - 110, y + 26}, [key] { show(key); }});
        ahCopyList.push_back({row, key});
        y += 26;
    }
    return y + 16;
}

// Deals sorted by the deals view's column: equal values put the later close first.
void sortDeals(std::vector<AhDealRow>& rows) {
    // Columns that compare as numbers. The key, column 1, is compared as text in the comparator
    // and never gets here.
    auto value = [](const Deal& d) {
        switch (ahDealSortCol) {
            case 2: return dealNet(d);
            case 3: return d.pnlPct();
            case 4: return d.entryValue * d.rate;
            default: return static_cast<double>(d.closeTime);
        }
    };
    // The direction applies only to the chosen column. Two deals with an equal result are ordered
    // by the later close whether the column is ascending or descending.
    std::stable_sort(rows.begin(), rows.end(), [&](const AhDealRow& x, const AhDealRow& y) {
        const Deal &a = x.deal, &b = y.deal;
        if (ahDealSortCol == 1 && a.key != b.key) return ahDealSortDesc ? a.key > b.key : a.key < b.key;
        if (ahDealSortCol != 1) {
            const double va = value(a), vb = value(b);
            if (va != vb) return ahDealSortDesc ? va > vb : va < vb;
        }
        return a.closeTime > b.closeTime;
    });
}

}  // namespace

// Depends on the last paint, so it names the coin that is on screen even if the history has
// changed since.
std::string ahRowKeyAt(float x, float y) {
    for (const AhCopyRow& r : ahCopyList)
        if (inRect(r.rect, x, y)) return r.key;
    return {};
}

// Periods 0 and 2 are sliding spans back from t; other values mean today.
std::int64_t ahPeriodStart(int period, std::int64_t t) {
    if (period == 0) return t - hourMs;
    if (period == 2) return t - thirtyDaysMs;
    std::tm local{};
    // If the local time can't be had, the day starts at UTC midnight: 1700000000000 gives
    // 1699920000000, which is 80000 s earlier.
    if (!localFields(t / 1000, local)) return t - t % 86400000;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // Lets mktime decide whether summer time applies at midnight. The flag taken from t would put
    // the result an hour off on a day when the clocks change.
    local.tm_isdst = -1;
    const std::time_t midnight = std::mktime(&local);
    return midnight == static_cast<std::time_t>(-1) ? t - t % 86400000 : static_cast<std::int64_t>(midnight) * 1000;
}

// The result points into the given vector and is valid only until that vector changes. An entry
// exactly at the period's start is included.
std::vector<const AlgoHistEntry*> ahListed(const std::vector<AlgoHistEntry>& all, std::int64_t t) {
    const std::int64_t start = ahPeriodStart(ahPeriod, t);
    std::vector<const AlgoHistEntry*> v;
    for (const AlgoHistEntry& e : all)
        if (e.timeMs >= start && (ahAlgo < 0 || e.kind == ahAlgo)) v.push_back(&e);
    std::stable_sort(v.begin(), v.end(), [](const AlgoHistEntry* a, const AlgoHistEntry* b) {
        if (ahSortCol == 1 && a->coinKey != b->coinKey)
            return ahSortDesc ? a->coinKey > b->coinKey : a->coinKey < b->coinKey;
        if (ahSortCol == 2 && a->kind != b->kind) return ahSortDesc ? a->kind > b->kind : a->kind < b->kind;
        // Entries with equal times compare as equal here, so the stable sort keeps them in history
        // order.
        if (ahSortCol == 0) return ahSortDesc ? a->timeMs > b->timeMs : a->timeMs < b->timeMs;
        return a->timeMs > b->timeMs;   // one coin or one kind: the later first
    });
    return v;
}

// The first pass finds the latest closing entry, the second collects those at most 15 s before it.
// With the latest at 100000, an entry at 85000 belongs and one at 84999 counts as an earlier
// close. The pointers lead into the given vector.
std::vector<const AlgoHistEntry*> ahClosedBox(const std::vector<AlgoHistEntry>& all) {
    std::int64_t last = 0;
    bool any = false;
    for (const AlgoHistEntry& e : all)
        if (closedByExit(e) && (!any || e.timeMs > last)) {
            last = e.timeMs;
            any = true;
        }
    std::vector<const AlgoHistEntry*> box;
    if (!any) return box;
    std::set<std::string> seen;
    // The insert comes last in the condition, so a coin is marked as seen only by an entry that
    // passed the other tests. Of several entries for one coin the first in the vector is kept.
    for (const AlgoHistEntry& e : all)
        if (closedByExit(e) && e.timeMs >= last - boxSpanMs && e.timeMs <= last && !algoOnForCoin(e.coinKey) &&
            seen.insert(e.coinKey).second)
            box.push_back(&e);
    return box;
}

void drawAhist(Win& w) {
    // Regions left from the previous paint would still react at places where something else is now
    // drawn, so both lists are emptied before any drawing.
    tabClicks.clear();
    ahCopyList.clear();
    const RectF& cr = w.clientRect;
    const float L = cr.left + 14, R = cr.right - 14, W = R - L, bottom = cr.bottom;
    float y = cr.top + 10;
    float x = L;
    const wchar_t* const views[2] = {L"Включения", L"Закрытые сделки"};
    for (int v = 0; v < 2; ++v) {
        const float width = measureText(tr(views[v]), uiBold) + 32;
        tabButton(w, {x, y, x + width, y + 28}, tr(views[v]), ahView == v ? Selected::Yes : Selected::No, [v] {
            ahView = v;
            // Both views share one scroll position, and a row number from one means nothing in the
            // other. The filter buttons reset it for the same reason: the list under it changes.
            ahScroll = 0;
        });
        x += width + 6;
    }
    if (ahView == 0) tabButton(w, {R - 112, y, R, y + 28}, tr(L"Очистить"), Selected::No, [] { algoHistClear(); });
    y += 36;
    tabButton(w, {L, y, L + 60, y + 28}, tr(L"Все"), ahAlgo < 0 ? Selected::Yes : Selected::No, [] {
        ahAlgo = -1;
        ahScroll = 0;
    });
    const wchar_t* const periods[3] = {L"1 ч", L"Сегодня", L"30 дней"};
    for (int p = 0; p < 3; ++p) {
        // Buttons 90 wide at steps of 96 leave gaps of 6; the last one ends at R - 8.
        const float left = R - 290 + 96.0f * static_cast<float>(p);
        tabButton(w, {left, y, left + 90, y + 28}, tr(periods[p]), ahPeriod == p ? Selected::Yes : Selected::No, [p] {
            ahPeriod = p;
            ahScroll = 0;
        });
    }
    y += 40;
    if (ahView == 1) {
        drawAlgoStats(w, L, R, y, bottom);
        return;
    }

    std::wstring hoverReason;
    // Built from the whole history, so the period and kind filters do not affect the box.
    const std::vector<const AlgoHistEntry*> box = ahClosedBox(algoHistory);
    if (!box.empty()) y = drawBox(w, box, L, R, y, hoverReason);

    const std::int64_t t = now();
    const std::vector<const AlgoHistEntry*> listed = ahListed(algoHistory, t);
    drawText(w,
             tr(L"Включений и выключений: ") + std::to_wstring(listed.size()) +
                 tr(L" · клик — к стакану, правый — тикер скопирован · клик по заголовку — сортировка"),
             {L, y, R, y + 20}, th::dim, smallText, alignLeading);
    y += 24;
    // The time and icon columns are fixed and the rest take shares of the width. In a window 1100
    // wide W is 1072, so e is 184, m about 323, g 463, v 559 and r 634, and the reason gets what
    // is left.
    const float tcol = L + 120, e = L + 170, m = e + 0.13f * W, g = m + 0.13f * W, v = g + 0.09f * W, r = v + 0.07f * W;
    ahHeaderCell(w, L, tcol, y, L"Время", 0);
    ahHeaderCell(w, e, m, y, L"Биржа", -1);
    ahHeaderCell(w, m, g, y, L"Монета", 1);
    ahHeaderCell(w, g, v, y, L"Алгоритм", 2);
    ahHeaderCell(w, v, r, y, L"Событие", -1);
    ahHeaderCell(w, r, R - 104, y, L"Причина", -1);
    y += 24;
    w.fill({L, y - 2, R, y - 1}, th::dim, 0.4f);

    // The 30 px held back keep the hovered reason's line free. With a height of 680 and no box, y
    // is 134 here and 19 rows fit. At least one row is drawn however low the window is.
    const int visible = std::max(1, static_cast<int>((bottom - y - 30) / 26));
    const int count = static_cast<int>(listed.size());
    // Must come before the rows are indexed: the list may have shrunk since the last scroll. With
    // 40 entries and 19 visible, a scroll of 1000 becomes 21.
    ahScroll = std::clamp(ahScroll, 0, std::max(0, count - visible));
    if (listed.empty()) {
        drawText(w,
                 algoHistory.empty() ? L"Пока пусто — здесь появится каждое включение и выключение алгоритма."
                                     : L"За выбранный период ничего нет.",
                 {L, y + 4, R, y + 30}, th::dim, uiText, alignLeading);
    }
    for (int i = 0; i < visible && ahScroll + i < count; ++i) {
        const AlgoHistEntry& h = *listed[static_cast<std::size_t>(ahScroll + i)];
        const RectF row{L - 4, y, R + 4, y + 26};
        if (hover.win == &w && inRect(row, hover.x, hover.y)) {
            w.fill(row, th::btn_hot, 1);
            hoverReason = toWide(h.reason);
        } else if (i % 2 == 1) {
            // Stripes follow the place on screen, not the entry, so they stand still while the
            // list scrolls.
            w.fill(row, th::panel, 1);
        }
        // Only the 30-day period asks for the longer form, as a bare clock time would not tell the
        // days apart.
        drawText(w, clockText(h.timeMs, ahPeriod == 2), {L + 4, y, tcol, y + 26}, th::dim, smallText, alignLeading);
        ahCoin(w, h.coinKey, tcol, y, e, m, g);
        drawText(w, algoKindName(h.kind), {g + 4, y, v, y + 26}, th::text, uiFont(13.5f, false), alignLeading);
        drawText(w, h.on ? L"вкл." : L"выкл.", {v + 4, y, r, y + 26}, h.on ? th::green : th::red, uiFont(13.5f, true),
                 alignLeading);
        const bool changed = !h.on && h.cfgChanged();
        drawText(w, (changed ? L"⚙ " : L"") + toWide(h.reason), {r + 4, y, R - 110, y + 26}, th::dim, smallText,
                 alignLeading);
        // Offered only where a switch-on can work now: the coin has no running algorithm and its
        // ladder is open. The button is therefore never greyed here, unlike in the box.
        if (!h.on && !algoOnForCoin(h.coinKey) && h.findLadder()) switchOnButton(w, {R - 104, y + 1, R, y + 25}, h, true);
        const std::string key = h.coinKey;
        tabClicks.push_back({{e, y, R - 110, y + 26}, [key] { show(key); }});
        ahCopyList.push_back({row, key});
        y += 26;
    }
    // Drawn last and across the full width, since the reason column may be too narrow for the
    // text.
    if (!hoverReason.empty())
        drawText(w, hoverReason, {L, bottom - 26, R, bottom - 4}, th::text, smallText, alignLeading);
}

// Keeps closed deals from start on that carry at least one algorithm kind, and the chosen kind if
// one is set. Each row holds its own copy of the deal.
AhGroups ahDealGroups(const std::vector<Deal>& deals, std::int64_t start) {
    AhGroups g;
    for (const Deal& d : deals) {
        if (d.open() || d.closeTime < start) continue;
        const std::set<int> kinds = dealsAlgoSet(d);
        if (kinds.empty() || (ahAlgo >= 0 && !kinds.count(ahAlgo))) continue;
        AhDealRow row;
        row.deal = d;
        // This call also sets row.entered, which picks the group on the next line, so the two
        // can't be swapped.
        row.algos = dealAlgoText(d, &row.entered);
        (row.entered ? g.entered : g.exited).push_back(std::move(row));
    }
    sortDeals(g.entered);
    sortDeals(g.exited);
    return g;
}

// A negative sortId makes a plain label: no arrow, no bright colour and no click region.
void ahDealHeadCell(Win& w, float left, float right, float y, const std::wstring& label, int sortId, bool rightAligned) {
    const bool sorted = sortId >= 0 && sortId == ahDealSortCol;
    std::wstring text = tr(label);
    if (sorted) text += ahDealSortDesc ? L" ▼" : L" ▲";
    drawText(w, text, {left + 4, y, right - 6, y + 22}, sorted ? th::text : th::dim, smallText,
             rightAligned ? alignTrailing : alignLeading);
    // The coin starts ascending, every other column descending.
    if (sortId >= 0) ahSortClick({left, y, right, y + 22}, ahDealSortCol, ahDealSortDesc, sortId, sortId != 1);
}

void dealsTableHead(Win& w, const AhDealCols& c, float& y) {
    ahDealHeadCell(w, c.x[0], c.x[1], y, L"Закрыта", 0, false);
    ahDealHeadCell(w, c.x[2], c.x[3], y, L"Биржа", -1, false);
    ahDealHeadCell(w, c.x[3], c.x[4], y, L"Монета", 1, false);
    ahDealHeadCell(w, c.x[4], c.x[5], y, L"Алгоритм", -1, false);
    ahDealHeadCell(w, c.x[5], c.x[6], y, L"Сторона", -1, false);
    ahDealHeadCell(w, c.x[6], c.x[7], y, L"Объём $", 4, true);
    ahDealHeadCell(w, c.x[7], c.x[8], y, L"Изм. %", 3, true);
    ahDealHeadCell(w, c.x[8], c.right, y, L"PnL $", 2, true);
    y += 24;
    w.fill({c.x[0], y - 2, c.right, y - 1}, th::dim, 0.4f);
}

// Draws both groups as one scrolled list of rows, with a summary and a head above each group.
// Without a journal it behaves as if there were no deals.
void drawAlgoStats(Win& w, float left, float right, float top, float bottom) {
    const std::vector<Deal> deals = dealsJournal ? dealsFor(*dealsJournal, true) : std::vector<Deal>{};
    const AhGroups g = ahDealGroups(deals, ahPeriodStart(ahPeriod, now()));
    // 156 px are set aside for what is not a row. From top 86 to bottom 680 this leaves 438, so 16
    // rows.
    const int visible = std::max(1, static_cast<int>((bottom - top - 156) / 26));
    const int rows = static_cast<int>(g.entered.size() + g.exited.size());
    ahScroll = std::clamp(ahScroll, 0, std::max(0, rows - visible));
    if (rows == 0) {
        drawText(w,
                 L"За выбранный период закрытых сделок с участием алгоритмов нет. Сделки берутся из «Сделок» "
                 L"(метка ⚙ — заявка алгоритма).",
                 {left, top + 4, right, top + 30}, th::dim, uiText, alignLeading);
        return;
    }
    const AhDealCols cols = ahDealCols(left, right);
    auto dealsOf = [](const std::vector<AhDealRow>& rows) {
        std::vector<Deal> v;
        for (const AhDealRow& r : rows) v.push_back(r.deal);
        return v;
    };
    float y = top;
    // Both counters run on across the two groups. With 10 deals in each, 16 visible and a scroll
    // of 4, the first group skips 4 and draws 6, and the second draws all 10.
    int skip = ahScroll, drawn = 0;
    auto drawRows = [&](const std::vector<AhDealRow>& group) {
        for (std::size_t i = 0; i < group.size() && drawn < visible; ++i) {
            if (skip > 0) {
                --skip;
                continue;
            }
            ahDrawDeals(w, group[i], static_cast<int>(i), cols, y);
            y += 26;
            ++drawn;
        }
    };
    // The summary covers the whole group, including rows scrolled out of view.
    ahStatsLine(w, dealsOf(g.entered), tr(L"Алгоритмы:"), left, y, right);
    dealsTableHead(w, cols, y);
    drawRows(g.entered);
    // Having no rows at all returned earlier, so an empty first group here means the second one
    // has deals.
    if (g.entered.empty()) {
        drawText(w, L"Нет — все сделки периода открыты вручную.", {left, y, right, y + 26}, th::dim, smallText,
                 alignLeading);
        y += 26;
    }
    // Once the row budget is used up, the second group's summary and head are left out too,
    // instead of standing there without rows.
    if (!g.exited.empty() && drawn < visible) {
        y += 12;
        ahStatsLine(w, dealsOf(g.exited), tr(L"Вход вручную, выход алгоритмом:"), left, y, right);
        dealsTableHead(w, cols, y);
        drawRows(g.exited);
    }
}
