// The capital page of the PnL window: the total capital with today's PnL,
// the exchanges' shares, the capital chart and today's row per exchange.
#include <algorithm>
#include <cmath>

#include "accounts/conns.h"
#include "accounts/live_acc.h"
#include "core/format.h"
#include "core/texts.h"
#include "features/fin/fin_cards.h"
#include "features/fin/fin_read.h"
#include "features/fin/fin_view.h"
#include "ladder/order_route.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

namespace {

// Shows how much capital there is now and how it moved. capitalDay copies today's record from the
// PnL book under its lock, and the total and chart cards share that copy; the share and exchange
// cards work from the snapshot in p.snap. The chart card goes back to the book for the history
// points, and the exchange card for the PnL per account. Values that are not finite are left out
// of sums and shown as a dash where a row has nothing else. Clicks change finView: the chart's
// range, or the page and tab that an exchange row opens.
constexpr std::int64_t dayMs = 86400000;
// Two minutes; an older read without an error gets the stale-data warning.
constexpr std::int64_t staleReadMs = 120000;
// Counted in UTF-8 bytes, so a Cyrillic text keeps about 20 letters.
constexpr std::size_t warnErrorBytes = 40;   // of an exchange's error text after "⚠ нет ответа: "

// The share bar's own colours, in turn.
constexpr std::int32_t shareColours[9] = {0xF0B90B, 0x50D2C1, 0x2354E6, 0x1DA2B4, 0x2F7CF6,
                                          0x9AA0A6, 0x23AF91, 0x2A54FF, 0xE6A165};

// What the cards of the page read, prepared once per paint.
struct CapitalDay {
    CapitalMap open, last;     // today's opening and last capitals
    // Tells a missing record from one whose capitals add up to zero.
    bool hasToday = false;
    double capitalNow = 0;
    bool dayKnown = false;
    // Meaningful only when dayKnown is true.
    double dayValue = 0;
    int streak = 0;
};

// One NaN would turn the whole sum into NaN, so such entries are skipped. An empty map gives 0, so
// callers that must tell "nothing" from zero check for it themselves.
double finiteSum(const CapitalMap& m) {
    double sum = 0;
    for (const auto& [name, v] : m)
        if (std::isfinite(v)) sum += v;
    return sum;
}

CapitalDay capitalDay(FinPaint& p) {
    PnlDays& book = *p.book;
    CapitalDay d;
    // Held to the end, so the copied maps, the day's PnL and the streak all describe the same
    // state of the book.
    std::lock_guard lock(book.mu);
    const auto it = book.days.find(p.today);
    if (it != book.days.end()) {
        d.hasToday = true;
        d.open = it->second.open;
        d.last = it->second.last;
    }
    d.capitalNow = finiteSum(d.last);
    d.dayKnown = book.dayPnl(p.today, d.dayValue) && std::isfinite(d.dayValue);
    d.streak = book.plusStreak(p.today);
    return d;
}

void finTotalCard(FinPaint& p, const CapitalDay& d) {
    Win& w = p.w;
    drawText(w, L"ОБЩИЙ КАПИТАЛ", {p.x0, p.y, p.x1, p.y + 20}, th::dim, smallText, alignLeading);
    p.y += 20;
    drawText(w, d.hasToday ? moneyText(d.capitalNow, false) : L"—", {p.x0, p.y, p.x1, p.y + 40}, th::text, bigBold, alignLeading);
    p.y += 42;
    if (d.dayKnown) {
        const double v = d.dayValue;
        const wchar_t* arrow = v >= 0 ? L"▲" : L"▼";
        // The percentage is taken from the opening capital: +50 on an opening of 2000 shows
        // +2.50%. Without a positive opening sum the amount stands alone, which also avoids
        // dividing by zero.
        const double s = finiteSum(d.open);
        const std::wstring text = !d.open.empty() && s > 0 ? finFormat(L"%ls %+.2f $ · %+.2f%%", arrow, v, v / s * 100)
                                                           : finFormat(L"%ls %+.2f $", arrow, v);
        const RectF pill{p.x0, p.y, p.x0 + 230, p.y + 24};
        w.fillRound(pill, 4, v >= 0 ? th::fin_day_plus_bg : th::fin_day_minus_bg, 1);
        drawText(w, text, pill, v >= 0 ? th::fin_up : th::fin_dn, uiBold, alignCentre);
    }
    std::wstring note = L"сегодня";
    // A single plus day is not called a streak.
    if (d.streak >= 2) note += L" · плюсовых дней подряд: " + std::to_wstring(d.streak);
    // The note keeps its place to the right of the 230 px pill even when no pill is drawn, so the
    // card's height does not depend on the day's PnL.
    drawText(w, note, {p.x0 + 240, p.y, p.x1, p.y + 24}, th::dim, uiText, alignLeading);
    p.y += 32;
}

void finShareCard(FinPaint& p) {
    double spot = 0, futures = 0, all = 0, free = 0;
    std::vector<std::pair<double, Exch>> bars;
    for (const auto& [m, a] : p.snap) {
        // Entries flagged unifiedSpot are skipped whole and add to none of the sums. The range
        // test has to come before marketTable is indexed by m.
        if (!std::isfinite(a.equity) || a.unifiedSpot || m < 0 || m >= marketCount) continue;
        (marketTable[m].spot ? spot : futures) += a.equity;
        all += a.equity;
        // Tested on its own: a finite equity says nothing about the free amount.
        if (std::isfinite(a.available)) free += a.available;
        // Equities of half a cent or less get no segment, though they still count in the total the
        // shares are taken from.
        if (a.equity > 0.005) bars.emplace_back(a.equity, m);
    }
    // Largest first. Equal amounts are ordered by exchange, since std::sort promises no order for
    // ties and the segments could otherwise swap places and colours.
    std::sort(bars.begin(), bars.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    // Negative equities can bring the total to zero or below, where shares make no sense.
    if (!bars.empty() && all > 0 && std::isfinite(all)) {
        float left = p.x0;
        // Equities of 300 and 100 take 75% and 25% of the width. With 150 and -50 the total is
        // 100, the first share is 1.5, and the segment is cut at x1.
        for (std::size_t k = 0; k < bars.size() && left < p.x1; ++k) {
            // Negative capitals elsewhere make the shares add up past the width.
            const float right =
                std::min(p.x1, left + (p.x1 - p.x0) * static_cast<float>(bars[k].first / all));
            // The colour goes by rank in the sorted list, not by exchange, and repeats after nine
            // segments.
            p.w.fill({left, p.y, right, p.y + 6}, ThemeColor{shareColours[k % 9], -1}, 1);
            left = right;
        }
    }
    p.y += 14;
    finStatRow(p, {{L"Спот", moneyText(spot, false), th::text},
                   {L"Фьючерсы", moneyText(futures, false), th::text},
                   {L"Свободно", moneyText(free, false), th::text}});
}

void finChartCard(FinPaint& p, const CapitalDay& d) {
    Win& w = p.w;
    FinView& v = finView;
    struct Range {
        const wchar_t* label;
        int days;
    };
    static const Range ranges[5] = {{L"День", 1}, {L"Неделя", 7}, {L"Месяц", 31}, {L"Год", 366}, {L"Всё", 0}};
    for (int i = 0; i < 5; ++i) {
        const float left = p.x0 + 84.0f * static_cast<float>(i);
        const int days = ranges[i].days;
        // days is captured by value, because the click comes after the loop has ended.
        finButton(p, {left, p.y, left + 78, p.y + 26}, ranges[i].label,
                  v.chartDays == days ? Selected::Yes : Selected::No, [days] { finView.chartDays = days; });
    }
    p.y += 32;

    std::vector<CapPoint> points;
    {
        PnlDays& book = *p.book;
        // Points are copied inside this block, so the lock is released before any drawing.
        std::lock_guard lock(book.mu);
        // Today counts as one of the days: a range of 7 starts six days back. With 0 the key is
        // empty, which sorts before every date, so the whole history is taken.
        const std::string from = v.chartDays < 1 ? std::string() : dayKey(p.now - (v.chartDays - 1) * dayMs);
        for (auto it = book.history.lower_bound(from); it != book.history.end(); ++it)
            for (const CapPoint& pt : it->second)
                if (std::isfinite(pt.capital)) points.push_back(pt);
    }
    const float top = p.y;
    // Never upside down: a chart drawn below the window's bottom keeps a
    // small box of its own.
    const float bottom = std::max(std::min(top + 200, p.B - 16), top + 60);
    w.fillRound({p.x0, top, p.x1, bottom}, 6, th::panel, 1);
    // A line needs two points. The early return still moves p.y below the box, as the next card
    // depends on it.
    if (points.size() < 2) {
        drawText(w, L"История капитала копится, пока программа работает", {p.x0, top, p.x1, bottom}, th::dim, uiText,
                 alignCentre);
        p.y = bottom + 12;
        return;
    }
    double lo = points[0].capital, hi = lo;
    for (const CapPoint& pt : points) {
        lo = std::min(lo, pt.capital);
        hi = std::max(hi, pt.capital);
    }
    const bool dayRange = v.chartDays == 1 && d.hasToday;
    const double start = finiteSum(d.open);
    // Widening the range by the opening capital keeps the dashed start line inside the box even
    // when no point reached that level.
    if (dayRange) {
        lo = std::min(lo, start);
        hi = std::max(hi, start);
    }
    // A flat history would make Y divide by zero. A constant 500 becomes the range 499 to 501,
    // which puts the line in the middle.
    if (hi - lo < 1e-9) {
        lo -= 1;
        hi += 1;
    }
    const double t0 = static_cast<double>(points.front().time);
    double span = static_cast<double>(points.back().time) - t0;
    // Points that share one time would make X divide by zero.
    if (!(span > 0)) span = 1;
    const auto X = [&](std::int64_t t) {
        return p.x0 + 10 + static_cast<float>((static_cast<double>(t) - t0) / span) * (p.x1 - p.x0 - 20);
    };
    // Screen y grows downwards, so the value is subtracted from the bottom. lo lands at bottom -
    // 10 and hi at top + 20, just under the label of the highest value.
    const auto Y = [&](double c) { return bottom - 10 - static_cast<float>((c - lo) / (hi - lo)) * (bottom - top - 30); };
    // One colour for the whole line, decided by its last point against its first.
    const ThemeColor ink = points.back().capital >= points.front().capital ? th::fin_up : th::fin_dn;
    for (std::size_t i = 1; i < points.size(); ++i)
        w.line(X(points[i - 1].time), Y(points[i - 1].capital), X(points[i].time), Y(points[i].capital), ink, 2,
               nullptr, 1);
    if (dayRange && start > 0) {
        const float ys = Y(start);
        w.line(p.x0 + 6, ys, p.x1 - 6, ys, th::dim, 1, dashStroke, 1);
        drawText(w, L"старт дня", {p.x1 - 100, ys - 16, p.x1 - 8, ys}, th::dim, smallText, alignTrailing);
    }
    drawText(w, moneyText(hi, false), {p.x0 + 8, top + 4, p.x0 + 200, top + 20}, th::dim, smallText, alignLeading);
    drawText(w, moneyText(lo, false), {p.x0 + 8, bottom - 22, p.x0 + 200, bottom - 6}, th::dim, smallText, alignLeading);
    p.y = bottom + 12;
}

void finExchTodayCard(FinPaint& p) {
    Win& w = p.w;
    drawText(w, L"капитал · PnL дня (клик — балансы биржи)", {p.x0, p.y, p.x1, p.y + 20}, th::dim, smallText,
             alignLeading);
    p.y += 22;
    // Fetched once for all rows, keyed by account name.
    const std::map<std::string, double> perAccount = p.book->accountPnl(p.today);
    struct Row {
        const Conn* conn;
        double capital;   // NaN: none
    };
    std::vector<Row> rows;
    for (const Conn& c : conns) {
        if (!c.enabled || !liveMarket(c.exch)) continue;
        double capital = NAN;
        // The snapshot's equity is preferred; the live account is asked only when the snapshot has
        // no finite value for this exchange.
        const auto it = p.snap.find(c.exch);
        if (it != p.snap.end() && std::isfinite(it->second.equity))
            capital = it->second.equity;
        else if (LiveAcc* acc = liveAcc)
            capital = acc->equity(c.exch).equity;
        // Infinities become NaN here, so the later code needs to test only for NaN. The row points
        // into conns, so that list must not change while the card is drawn.
        rows.push_back({&c, std::isfinite(capital) ? capital : NAN});
    }
    // NaN cannot be ordered, so it sorts as -1, after a zero capital. The stable sort leaves equal
    // rows in the order of conns.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return (std::isnan(a.capital) ? -1 : a.capital) > (std::isnan(b.capital) ? -1 : b.capital);
    });
    const SpotPrices prices(p.snap);
    for (std::size_t i = 0; i < rows.size() && !p.pastEnd(); ++i) {
        const Conn& c = *rows[i].conn;
        const Exch m = c.exch;
        const float x0 = p.x0, x1 = p.x1, y = p.y;
        w.fill({x0, y, x1, y + 34}, i % 2 == 0 ? th::row_b : th::row_a, 1);
        exchBadge(w, m, x0 + 6, y + 6, y + 28);
        drawText(w, c.name, {x0 + 56, y, x0 + 300, y + 34}, th::text, uiBold, alignLeading);
        const auto entry = p.snap.find(m);
        if (entry != p.snap.end()) {
            const FinAcct& a = entry->second;
            std::wstring warn;
            // A read error outranks staleness, so a row carries one warning at most.
            if (!a.error.empty())
                warn = L"⚠ нет ответа: " + toWide(utf8Cut(a.error, warnErrorBytes));
            else if (a.readMs < p.now - staleReadMs)
                warn = L"⚠ данные устарели";
            drawText(w, warn, {x0 + 300, y, x1 - 260, y + 34}, th::fin_warn, smallText, alignLeading);
        }
        const double capital = rows[i].capital;
        drawText(w, std::isnan(capital) ? std::wstring(L"—") : moneyText(capital, false), {x1 - 260, y, x1 - 104, y + 34},
                 th::text, uiText, alignTrailing);
        if (marketTable[m].spot && entry != p.snap.end()) {
            double coins = 0;
            for (const FinBal& b : entry->second.balances) {
                // Only coins that are not stable and have a usable price count: 0.5 of a coin at
                // 3000 adds 1500. Sums under half a dollar are not drawn.
                if (isStable(b.coin)) continue;
                const double price = prices.of(m, b.coin);
                if (std::isfinite(price) && price > 0 && std::isfinite(b.total)) coins += price * b.total;
            }
            if (coins >= 0.5)
                drawText(w, L"в монетах: " + moneyText(coins, false), {x0 + 300, y, x1 - 270, y + 34}, th::dim, smallText,
                         alignTrailing);
        }
        // The book's names are UTF-8 and the connection's is wide, hence the conversion.
        const auto pnl = perAccount.find(toUtf8(c.name));
        // No value gives a dash, and less than half a cent either way gives a plain 0.00, so the
        // coloured cell never holds an amount that rounds to zero.
        if (pnl == perAccount.end() || !std::isfinite(pnl->second) || std::fabs(pnl->second) < 0.005) {
            const bool none = pnl == perAccount.end() || !std::isfinite(pnl->second);
            drawText(w, none ? L"—" : L"0.00", {x1 - 96, y, x1 - 6, y + 34}, th::dim, uiBold, alignTrailing);
        } else {
            w.fill({x1 - 96, y, x1, y + 34}, pnl->second > 0 ? th::fin_pnl_up : th::fin_pnl_dn, 1);
            drawText(w, moneyText(pnl->second, true), {x1 - 96, y, x1 - 6, y + 34}, th::fin_pnl_text, uiBold,
                     alignTrailing);
        }
        // The clickable area ends at x1 - 100, short of the PnL cell.
        finClicks.push_back({{x0, y, x1 - 100, y + 34}, [] {
                                 finPageSelect(1);
                                 finView.portfolioTab = 2;
                             }});
        p.y += 34;
    }
}

}  // namespace

void finCapitalPage(FinPaint& p) {
    // The lambdas refer to this local, so the cards must be drawn before the function returns.
    const CapitalDay day = capitalDay(p);
    finBlocksCard(p, 0,
                  {{"cap.total", L"Общий капитал", [&](FinPaint& q) { finTotalCard(q, day); }},
                   {"cap.share", L"Доли бирж · спот, фьючерсы, свободно", finShareCard},
                   {"cap.chart", L"График капитала", [&](FinPaint& q) { finChartCard(q, day); }},
                   {"cap.exch", L"Биржи сегодня", finExchTodayCard}});
}
