/*
 * Draws the statistics of closed deals from top to bottom. drawDealStats picks the closed deals,
 * sorts them by closing time and gathers the totals in one pass; from these it draws the cards,
 * the best and worst deal and the bars by hour, moving y down after each block. It then groups the
 * same deals by coin and by exchange and hands each map to dealStatsBox. Wins, sums and rankings
 * all rest on the result after fees, so the blocks agree with each other.
 */
#include "features/deals/deal_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/dates.h"
#include "core/format.h"
#include "core/markets.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/text_table.h"
#include "ui/theme_slots.h"

namespace {

// f must contain exactly one conversion, and one that takes a double, since v is the sole argument
// passed.
std::wstring fmt(const wchar_t* f, double v) {
    wchar_t b[64];
    std::swprintf(b, 64, f, v);
    return b;
}
// The sign is printed for gains too, so 12.3 reads +12.30 $.
std::wstring signedUsd(double v) { return fmt(L"%+.2f $", v); }
double net(const Deal& d) { return dealNet(d); }
long roundPct(int part, int whole) { return dealPercent(part, whole); }
std::wstring coinText(const SymbolInfo& s, const Deal& d) { return dealCoinText(s, d); }

}  // namespace

long dealPercent(int part, int whole) {
    // Going through double avoids both integer division and an overflow of part x 100. 2 of 3
    // gives 67, 1 of 8 gives 12.5 and so 13.
    return whole > 0 ? std::lround(static_cast<double>(part) * 100.0 / whole) : 0;
}

std::wstring dealCoinText(const SymbolInfo& s, const Deal& d) {
    return s.symbol.empty() ? toWide(d.key) : toWide(s.base + "/" + s.quote);
}

// The width is shared as 45 % name, 17 % count, 18 % wins and 20 % sum; headings and rows repeat
// these fractions and have to change together.
void dealStatsBox(Win& w, float a, float b, float& y, float bottom, float h, const std::wstring& title,
                  const std::map<std::wstring, DealGroup>& groups) {
    TextFormat* regular = uiFont(h, false);
    TextFormat* bold = uiFont(h, true);
    TextFormat* small = uiFont(std::max(h - 2, 10.0f), true);
    const float wd = b - a;
    // A map is ordered by its key, so the groups are copied out to be ranked by the size of their
    // sum, gain or loss: -50 stands above +30. Equal sizes keep the order of their names.
    std::vector<std::pair<std::wstring, DealGroup>> rows(groups.begin(), groups.end());
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& x, const auto& z) { return std::fabs(x.second.sum) > std::fabs(z.second.sum); });
    drawText(w, title, {a, y, b, y + 1.5f * h}, th::text, bold, alignLeading);
    y += 1.6f * h;
    drawText(w, L"сделок", {a + 0.45f * wd, y, a + 0.62f * wd, y + 1.4f * h}, th::dim, small, alignTrailing);
    drawText(w, L"в плюс", {a + 0.62f * wd, y, a + 0.8f * wd, y + 1.4f * h}, th::dim, small, alignTrailing);
    drawText(w, L"итог", {a + 0.8f * wd, y, b, y + 1.4f * h}, th::dim, small, alignTrailing);
    float ry = y + 1.5f * h;
    for (const auto& [name, g] : rows) {
        // A row is drawn whole or not at all, 4 units clear of the bottom. As the largest sums
        // come first, the rows dropped are those that matter least.
        if (ry + 1.6f * h > bottom - 4) break;
        const float rb = ry + 1.6f * h;
        drawText(w, name, {a, ry, a + 0.45f * wd, rb}, th::text, regular, alignLeading);
        drawText(w, std::to_wstring(g.count), {a + 0.45f * wd, ry, a + 0.62f * wd, rb}, th::text, regular,
                 alignTrailing);
        wchar_t p[32];
        std::swprintf(p, 32, L"%ld %%", roundPct(g.wins, g.count));
        drawText(w, p, {a + 0.62f * wd, ry, a + 0.8f * wd, rb}, th::dim, regular, alignTrailing);
        drawText(w, signedUsd(g.sum), {a + 0.8f * wd, ry, b, rb}, g.sum >= 0 ? th::deal_green : th::deal_red, regular,
                 alignTrailing);
        ry = rb;
    }
    y = ry;
}

void drawDealStats(Win& w, const std::vector<Deal>& deals, float left, float right, float top, float bottom,
                   float h) {
    TextFormat* regular = uiFont(h, false);
    TextFormat* bold = uiFont(h, true);
    TextFormat* small = uiFont(std::max(h - 2, 10.0f), true);
    TextFormat* value = uiFont(h + 5, true);
    const float W = right - left;
    // These point into deals, which must stay unchanged while the view is drawn.
    std::vector<const Deal*> closed;
    for (const auto& d : deals)
        if (!d.open()) closed.push_back(&d);
    // Returning here is what allows closed.front() and the use of count as a divisor further down.
    if (closed.empty()) {
        drawText(w, L"Нет закрытых сделок в выбранном периоде", {left, top + 10, right, top + 40}, th::dim, regular,
                 alignLeading);
        return;
    }
    // The losing streak needs the order of closing, whatever order the caller's list has. Deals
    // closed at the same moment keep that list's order.
    std::stable_sort(closed.begin(), closed.end(),
                     [](const Deal* a, const Deal* b) { return a->closeTime < b->closeTime; });
    double total = 0, feeTotal = 0, winSum = 0, lossSum = 0;
    int winCount = 0, lossCount = 0, streak = 0, longest = 0;
    const Deal *best = closed.front(), *worst = closed.front();
    for (const Deal* d : closed) {
        const double r = net(*d);
        total += r;
        feeTotal += d->fees;
        if (r > 0) {
            ++winCount;
            winSum += r;
            // A result of exactly 0 goes to the losing side and extends the streak: +5, 0, -2, +1
            // gives a longest streak of 2.
            streak = 0;
        } else {
            ++lossCount;
            lossSum += r;
            longest = std::max(longest, ++streak);
        }
        // The strict comparisons leave a tie with the deal that closed first.
        if (r > net(*best)) best = d;
        if (r < net(*worst)) worst = d;
    }
    const int count = static_cast<int>(closed.size());
    struct Card {
        const wchar_t* label;
        std::wstring value;
        ThemeColor colour;
    };
    wchar_t b[64];
    std::swprintf(b, 64, L"%llu", static_cast<unsigned long long>(count));
    std::wstring winPct;
    {
        wchar_t p[32];
        std::swprintf(p, 32, L"%ld %%", roundPct(winCount, count));
        winPct = p;
    }
    // Gains divided by losses: 300 won and 200 lost give 1.50. Without a negative sum there is
    // nothing to divide by, and the card shows a dash.
    const double factor = lossSum < 0 ? winSum / -lossSum : 0;
    // The colour of the win share follows the exact counts, not the rounded text: 99 of 199 reads
    // 50 % but is red. The number of cards, 8, is repeated in the column limit, the drawing loop
    // and cardRows.
    const Card cards[8] = {
        {L"Закрыто сделок", b, th::text},
        {L"В плюс", winPct, winCount * 2 < count ? th::deal_red : th::deal_green},
        {L"Средняя прибыль", winCount ? signedUsd(winSum / winCount) : L"—", th::deal_green},
        {L"Средний убыток", lossCount ? signedUsd(lossSum / lossCount) : L"—", th::deal_red},
        {L"Профит-фактор", lossSum < 0 ? fmt(L"%.2f", factor) : L"—",
         lossSum < 0 && factor >= 1 ? th::deal_green : th::deal_red},
        {L"Итог", signedUsd(total), total < 0 ? th::deal_red : th::deal_green},
        {L"Комиссии", signedUsd(feeTotal), th::dim},
        {L"Серия убытков подряд", std::to_wstring(longest), longest < 5 ? th::text : th::deal_red},
    };
    // One column per 150 units of width, at most 8: a width of 700 gives 4 columns of (700 - 3 x
    // 8) / 4 = 169. Below 3 it is set to 2, so a very narrow view never divides by 0.
    int cols = std::min(8, static_cast<int>(std::floor(W / 150)));
    if (cols < 3) cols = 2;
    const float cw = (W - (cols - 1) * 8) / cols, ch = 3.4f * h;
    for (int i = 0; i < 8; ++i) {
        const float x = left + (i % cols) * (cw + 8), y = top + (i / cols) * (ch + 8);
        w.fillRound({x, y, x + cw, y + ch}, 5, th::head, 1);
        drawText(w, cards[i].label, {x + 10, y + 4, x + cw - 6, y + 1.5f * h}, th::dim, small, alignLeading);
        drawText(w, cards[i].value, {x + 10, y + 1.4f * h, x + cw - 6, y + ch - 2}, cards[i].colour, value,
                 alignLeading);
    }
    // Rounds up, so that a partly filled row counts: 3 columns need 10 / 3 = 3 rows.
    const int cardRows = (8 + cols - 1) / cols;
    float y = top + cardRows * (ch + 8) + 6;
    drawText(w,
             tr(L"Лучшая: ") + symbolTitle(best->key) + L"  " + signedUsd(net(*best)) + tr(L"     Худшая: ") +
                 symbolTitle(worst->key) + L"  " + signedUsd(net(*worst)),
             {left, y, right, y + 1.6f * h}, th::dim, regular, alignLeading);
    y += 1.6f * h + 10;

    // Result by hour of closing.
    int bucketCount[24] = {};
    double bucketSum[24] = {};
    for (const Deal* d : closed) {
        std::tm tm{};
        // closeTime is in milliseconds, localFields takes seconds. A time that cannot be converted
        // leaves the deal out of the bars, though it still counts in the cards and tables.
        if (!localFields(d->closeTime / 1000, tm)) continue;
        const int hr = std::clamp(tm.tm_hour, 0, 23);
        ++bucketCount[hr];
        bucketSum[hr] += net(*d);
    }
    double m = 0;
    for (double s : bucketSum) m = std::max(m, std::fabs(s));
    // The bars take 30 % of the height left, within limits: 300 left gives 90, 1000 left gives
    // 140.
    const float c = std::clamp(0.3f * (bottom - y), 70.0f, 140.0f);
    drawText(w, L"Итог по часам закрытия", {left, y, right, y + 1.5f * h}, th::text, bold, alignLeading);
    y += 1.5f * h + 4;
    const float mid = y + c / 2, bw = W / 24;
    w.line(left, mid, right, mid, th::head, 1, nullptr, 1);
    for (int i = 0; i < 24; ++i) {
        const float bl = left + i * bw;
        if (m > 0 && bucketCount[i] > 0) {
            // The hour with the largest sum fills its half less 2 units. With c = 90 and m = 200,
            // an hour of -50 gets 0.25 x 43 = 10.75, drawn below the middle line. The test for m >
            // 0 keeps this from dividing by 0 when all sums are 0.
            const float len = static_cast<float>(std::fabs(bucketSum[i]) / m) * (c / 2 - 2);
            if (bucketSum[i] >= 0) w.fill({bl + 2, mid - len, bl + bw - 2, mid}, th::deal_green, 1);
            else w.fill({bl + 2, mid, bl + bw - 2, mid + len}, th::deal_red, 1);
        }
        // Each third hour is labelled, in a box two bars wide so that the number has room.
        if (i % 3 == 0)
            drawText(w, std::to_wstring(i), {bl, y + c, bl + 2 * bw, y + c + 1.4f * h}, th::dim, small,
                     alignLeading);
    }
    y += 1.6f * h + c + 8;

    // Groups.
    std::map<std::wstring, DealGroup> coins, exchanges;
    for (const Deal* d : closed) {
        const SymbolInfo s = symbolByKey(d->key);
        const std::wstring coin = coinText(s, *d);
        // The market index is checked before it is used on marketTable; deals that fail the test
        // share the row named with a dash.
        const std::wstring ex = !s.symbol.empty() && s.market >= 0 && s.market < marketCount
                                    ? std::wstring(marketTable[s.market].name)
                                    : std::wstring(L"—");
        // Counts the deal once in each map. A name seen for the first time gets a zeroed group
        // from the lookup.
        for (auto* g : {&coins[coin], &exchanges[ex]}) {
            ++g->count;
            if (net(*d) > 0) ++g->wins;
            g->sum += net(*d);
        }
    }
    // Both tables start at the same height, but each call moves the y it is given, so each has its
    // own.
    float ya = y, yb = y;
    dealStatsBox(w, left, left + (W - 24) / 2, ya, bottom, h, L"По монетам", coins);
    dealStatsBox(w, left + (W - 24) / 2 + 24, right, yb, bottom, h, L"По биржам", exchanges);
}
