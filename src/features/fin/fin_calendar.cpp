// The calendar page of the PnL window: the month header, then the month's
// statistics, its PnL calendar, the daily bars against the month goal and
// the card of one chosen day with its manual PnL.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/dates.h"
#include "core/format.h"
#include "features/fin/fin_cards.h"
#include "features/fin/fin_view.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/shared_geometry.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

namespace {

// Draws one month of the PnL book. The page function settles which month finView holds, fetches
// that month's statistics and day list once, and passes both to the cards through lambdas that
// finBlocksCard runs. A card draws at p.y and leaves p.y below what it drew. The shown month, the
// chosen day and the open edit field live in finView, so a click pushed into finClicks changes
// what a later paint shows. Day keys are text of the form 2024-03-07, and the helpers rely on the
// fixed places of the year, month and day digits.
constexpr std::int64_t dayMs = 86400000;
// The sum falls at noon of the next date, twelve hours away from either midnight; a plain 24 hours
// would land right on the date boundary.
constexpr std::int64_t nextDayMs = 36 * 3600000LL;   // from 00:00 UTC: surely the next date

const wchar_t* const monthNames[12] = {L"Январь", L"Февраль", L"Март",     L"Апрель",  L"Май",    L"Июнь",
                                       L"Июль",   L"Август",  L"Сентябрь", L"Октябрь", L"Ноябрь", L"Декабрь"};

// Year 2024 and month 3 give "2024-03-01". The zero padding matters: keys are compared by their
// leading characters and their digits are read at fixed offsets.
std::string monthStartKey(int year, int month) {
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02d-01", year, month);
    return b;
}

// The calendar arithmetic is left to dateMs and dayKey, so no table of month lengths is needed:
// 2024-02-28 is followed by 2024-02-29.
std::string nextDay(const std::string& key) { return dayKey(dateMs(key) + nextDayMs); }

// Eight characters cover the year, the month and both dashes, as in "2024-03-". A shorter key just
// compares unequal.
bool inMonth(const std::string& key, const std::string& monthStart) { return key.compare(0, 8, monthStart, 0, 8) == 0; }

// The days of the shown month in order, each with its PnL when it has one.
struct CalDay {
    std::string key;
    // Read pnl only when this is true; otherwise it may be a plain zero or a value that is not
    // finite.
    bool known = false;
    double pnl = 0;
};
std::vector<CalDay> monthDaysOf(PnlDays& book, const std::string& monthStart) {
    std::vector<CalDay> out;
    // The walk ends when the key leaves the month, which gives 28 to 31 entries without knowing
    // the length beforehand. The limit of 31 ends the loop even if a key failed to advance.
    for (std::string key = monthStart; inMonth(key, monthStart) && out.size() < 31; key = nextDay(key)) {
        CalDay d{key};
        // The order counts: dayPnl fills d.pnl first, and only then is the value tested.
        d.known = book.dayPnl(key, d.pnl) && std::isfinite(d.pnl);
        out.push_back(std::move(d));
    }
    return out;
}

void finMonthCard(FinPaint& p, const MonthStats& s) {
    const std::wstring days = std::to_wstring(s.days);
    // A total or average of exactly zero is green. With no best or worst day the key is empty and
    // a dash stands in for the amount.
    finStatRow(p, {{L"PnL месяца", moneyText(s.total, true), s.total >= 0 ? th::green : th::red},
                   {L"Средний день · " + days + L" дн.", moneyText(s.average, true), s.average >= 0 ? th::green : th::red},
                   {L"Плюсовых", std::to_wstring(s.plusDays) + L" из " + days, th::green},
                   {L"Лучший" + isoToDayMonth(s.best), s.best.empty() ? L"—" : moneyText(s.bestPnl, true), th::green},
                   {L"Худший" + isoToDayMonth(s.worst), s.worst.empty() ? L"—" : moneyText(s.worstPnl, true), th::red}});
}

void finCalendarCard(FinPaint& p, const std::string& monthStart, const std::vector<CalDay>& days) {
    Win& w = p.w;
    const float c = (p.x1 - p.x0) / 7;
    static const wchar_t* const weekdays[7] = {L"Пн", L"Вт", L"Ср", L"Чт", L"Пт", L"Сб", L"Вс"};
    for (int i = 0; i < 7; ++i) {
        const float left = p.x0 + c * static_cast<float>(i);
        drawText(w, weekdays[i], {left, p.y, left + c, p.y + 20}, th::dim, smallText, alignCentre);
    }
    p.y += 22;
    // Whole days since 1970-01-01, exact because the key stands for 00:00 UTC.
    const std::int64_t d = dateMs(monthStart) / dayMs;
    // Column 0 is Monday. 1970-01-01 was a Thursday, column 3, hence the + 3. For 2024-03-01 the
    // day number is 19783, and 19786 % 7 = 4, a Friday. The second + 7 and % 7 keep the column in
    // range for dates before 1970, where % gives a negative result.
    int column = static_cast<int>(((d + 3) % 7 + 7) % 7);
    int row = 0;
    for (const CalDay& day : days) {
        const float x0 = p.x0 + static_cast<float>(column) * c, top = p.y + static_cast<float>(row) * 52;
        const RectF cell{x0 + 2, top + 2, x0 + c - 2, top + 52 - 2};
        w.fillRound(cell, 4, !day.known ? th::panel : day.pnl >= 0 ? th::fin_cal_plus : th::fin_cal_minus, 1);
        if (day.key == finView.selectedDay) w.strokeRound(cell, 4, th::accent, 2, nullptr);
        // Offset 8 is where the day digits begin; atoi drops the leading zero, so "2024-03-07"
        // shows 7.
        drawText(w, std::to_wstring(std::atoi(day.key.c_str() + 8)), {cell.left + 6, cell.top + 2, cell.right, cell.top + 18},
                 day.key == p.today ? th::accent : th::dim, smallText, alignLeading);
        if (day.known)
            drawText(w, finFormat(L"%+.2f", day.pnl), {cell.left, cell.top + 18, cell.right - 4, cell.bottom},
                     day.pnl >= 0 ? th::green : th::red, uiBold, alignCentre);
        // The handler owns a copy of the key, because the day list is local to finCalendarPage and
        // is gone once the page function returns.
        finClicks.push_back({cell, [key = day.key] { finDaySelect(key); }});
        // March 2024 starts in column 4 and has 31 days, so the loop ends with column 0 and row 5.
        // The height below then counts six rows: 6 x 52 + 12 = 324.
        if (++column == 7) {
            column = 0;
            ++row;
        }
    }
    // The row the next month's first day would take counts too: a month
    // that ends on a Sunday keeps one empty row.
    p.y += static_cast<float>(row + 1) * 52 + 12;
}

void finDayBarsCard(FinPaint& p, const MonthStats& s, const std::vector<CalDay>& days) {
    Win& w = p.w;
    FinView& v = finView;
    const float x0 = p.x0, x1 = p.x1;
    float y = p.y;
    w.fillRound({x0, y, x1, y + 70}, 6, th::panel, 1);
    drawText(w, L"PnL ПО ДНЯМ", {x0 + 8, y + 2, x1, y + 18}, th::dim, smallText, alignLeading);
    // The largest absolute PnL scales gains and losses alike. It stays 0 when no day is known or
    // all are zero, and the loop below then draws no bars instead of dividing by zero.
    double most = 0;
    for (const CalDay& d : days)
        if (d.known) most = std::max(most, std::fabs(d.pnl));
    // Bars reach at most 22 px from this line, so they span y + 20 to y + 64, clear of the caption
    // above and inside the 70 px panel.
    const float z = y + 42;
    w.line(x0 + 8, z, x1 - 8, z, th::dim, 1, nullptr, 1);
    const float bar = days.empty() ? 0 : (x1 - x0 - 16) / static_cast<float>(days.size());
    for (std::size_t i = 0; i < days.size() && most > 0; ++i) {
        // An unknown day keeps its slot empty, so a bar's position still tells its date.
        if (!days[i].known) continue;
        // With a largest value of 200, a day of -50 gets 50 / 200 * 22 = 5.5 px, drawn below the
        // line.
        const float h = static_cast<float>(std::fabs(days[i].pnl) / most * 22);
        const float left = x0 + 8 + static_cast<float>(i) * bar + 1, right = x0 + 8 + static_cast<float>(i + 1) * bar - 1;
        if (days[i].pnl >= 0)
            w.fill({left, z - h, right, z}, th::fin_bar_up, 1);
        else
            w.fill({left, z, right, z + h}, th::fin_bar_dn, 1);
    }
    y += 78;
    const RectF box{x0, y, x1, y + 44};
    w.fillRound(box, 6, th::panel, 1);
    // An open edit comes before the stored goal, so the field also shows when a goal is already
    // set.
    if (v.editField == finGoalField) {
        const std::wstring caption = L"Цель месяца, $: ";
        drawText(w, caption, {x0 + 10, y, x1, y + 44}, th::text, uiText, alignLeading);
        // The field starts where the measured caption ends, so the two cannot overlap.
        const float left = x0 + 10 + measureText(caption, uiText);
        const RectF field{left, y + 10, left + 120, y + 34};
        w.fillRound(field, 4, th::bg, 1);
        w.strokeRound(field, 4, th::accent, 1, nullptr);
        editText(w, {field.left + 6, field.top, field.right - 2, field.bottom}, v.editText, Focus::Yes, th::text, uiText,
                 Password::No, SelectAll::No, finFieldRule());
        drawText(w, L"(Enter — сохранить, 0 — без цели)", {field.right + 10, y, x1, y + 44}, th::dim, uiText,
                 alignLeading);
    } else if (finGoal > 0) {
        double pct = s.total / finGoal * 100;
        // A losing month shows 0% and an exceeded goal 100%: a total of 750 against a goal of 500
        // gives 150, cut to 100. The bar's width below relies on this range.
        pct = std::isfinite(pct) ? std::clamp(pct, 0.0, 100.0) : 0;
        drawText(w, finFormat(L"Цель месяца %.0f $", finGoal), {x0 + 10, y + 2, x1, y + 22}, th::dim, smallText,
                 alignLeading);
        drawText(w, finFormat(L"%.0f%%", pct), {x0 + 10, y + 2, x1 - 10, y + 22}, th::green, uiBold, alignTrailing);
        w.fillRound({x0 + 10, y + 28, x1 - 10, y + 36}, 4, th::head, 1);
        w.fillRound({x0 + 10, y + 28, x0 + 10 + (x1 - x0 - 20) * static_cast<float>(pct / 100), y + 36}, 4,
                    th::fin_progress, 1);
    } else {
        drawText(w, L"Цель месяца не задана — нажмите, чтобы задать", {x0 + 10, y, x1, y + 44}, th::dim, uiText,
                 alignLeading);
    }
    finClicks.push_back({box, [] { finEditStart(finGoalField); }});
    p.y = y + 50;
}

void finDayCard(FinPaint& p) {
    Win& w = p.w;
    PnlDays& book = *p.book;
    // A copy, since the button at the end of the card keeps the day for a later click.
    const std::string day = finView.selectedDay;
    const float x0 = p.x0, x1 = p.x1;
    if (day.empty()) {
        drawText(w, L"Выберите день в календаре", {x0, p.y, x1, p.y + 24}, th::dim, uiText, alignLeading);
        p.y += 24;
        return;
    }
    double pnl = 0;
    const bool known = book.dayPnl(day, pnl) && std::isfinite(pnl);
    drawText(w, toWide(day) + L":  " + (known ? moneyText(pnl, true) : std::wstring(L"нет данных")),
             {x0, p.y, x1, p.y + 24}, th::text, uiBold, alignLeading);
    finButton(p, {x1 - 30, p.y, x1, p.y + 24}, L"✕", Selected::No, finDayClose);
    p.y += 26;
    const auto line = [&](const std::wstring& text, ThemeColor ink) {
        drawText(w, text, {x0, p.y, x1, p.y + 22}, ink, uiText, alignLeading);
        p.y += 22;
    };

    bool has = false;
    PnlDay record;
    {
        // The record is copied so that the lock covers just the lookup, and neither the iterator
        // nor the lock is needed while drawing.
        std::lock_guard lock(book.mu);
        const auto it = book.days.find(day);
        if (it != book.days.end()) {
            has = true;
            record = it->second;
        }
    }
    const std::vector<PnlOp> ops = book.dayOps(day);   // newest first
    if (has && !record.last.empty()) {
        double open = 0, last = 0, net = 0;
        for (const auto& [name, c] : record.open)
            if (std::isfinite(c)) open += c;
        for (const auto& [name, c] : record.last)
            if (std::isfinite(c)) last += c;
        // Deposits count plus and withdrawals minus; other kinds add nothing. A deposit of 100 and
        // a withdrawal of 30 give +70.
        for (const PnlOp& op : ops)
            if (std::isfinite(op.usd)) net += op.kind == opDeposit ? op.usd : op.kind == opWithdrawal ? -op.usd : 0;
        line(finFormat(L"   Капитал в начале дня %.2f $ · %ls %.2f $ · вводы − выводы (не PnL) %+.2f $", open,
                       day == p.today ? L"сейчас" : L"в конце дня", last, net),
             th::dim);
        if (record.manual) line(finFormat(L"   Поправка вручную %+.2f $", record.manualValue), th::dim);
    }
    for (const auto& [name, v] : book.accountPnl(day))
        line(L"   " + toWide(name) + L"  " + moneyText(v, true), v >= 0 ? th::green : th::red);
    // Walked backwards, so the day's operations read from oldest to newest.
    for (auto op = ops.rbegin(); op != ops.rend(); ++op) {
        const wchar_t* kind = op->kind == opDeposit ? L"Ввод" : op->kind == opWithdrawal ? L"Вывод" : L"Перевод";
        // A deposit is listed under the account that received it, other operations under the one
        // the money left.
        const std::string& account = op->kind == opDeposit ? op->to : op->from;
        line(L"   " + std::wstring(kind) + L" " + toWide(account) + L"  " + moneyText(op->usd, false), th::dim);
    }
    p.y += 6;
    drawText(w, L"PnL дня вручную:", {x0, p.y, x0 + 160, p.y + 28}, th::dim, uiText, alignLeading);
    finFieldBox(p, {x0 + 160, p.y, x0 + 280, p.y + 28}, finManualField, L"введите, Enter");
    // Captures the book's pointer and the day by value; the book has to outlive the click.
    finButton(p, {x0 + 290, p.y, x0 + 430, p.y + 28}, L"Автоматически", Selected::No, [book = p.book, day] {
        book->clearManual(day);
    });
    p.y += 28;
}

}  // namespace

void finCalendarPage(FinPaint& p) {
    FinView& v = finView;
    // Year 0 means no month has been chosen yet, so the page opens on today's. From "2024-03-07"
    // atoi stops at the dash and yields 2024, and from offset 5 it yields 3.
    if (v.calYear == 0) {
        v.calYear = std::atoi(p.today.c_str());
        v.calMonth = std::atoi(p.today.c_str() + 5);
    }
    // Keeps the index into monthNames within 0 to 11.
    v.calMonth = std::clamp(v.calMonth, 1, 12);
    finButton(p, {p.x0, p.y, p.x0 + 34, p.y + 28}, L"‹", Selected::No, [] {
        FinView& f = finView;
        // Runs on the click: January 2024 steps back to December 2023.
        if (--f.calMonth < 1) {
            f.calMonth = 12;
            --f.calYear;
        }
    });
    drawText(p.w, std::wstring(monthNames[v.calMonth - 1]) + L" " + std::to_wstring(v.calYear),
             {p.x0 + 40, p.y, p.x0 + 240, p.y + 28}, th::text, uiBold, alignCentre);
    finButton(p, {p.x0 + 246, p.y, p.x0 + 280, p.y + 28}, L"›", Selected::No, [] {
        FinView& f = finView;
        if (++f.calMonth > 12) {
            f.calMonth = 1;
            ++f.calYear;
        }
    });
    PnlDays& book = *p.book;
    // Counted from today, whichever month is shown.
    drawText(p.w, L"серия плюсовых дней: " + std::to_wstring(book.plusStreak(p.today)), {p.x0 + 300, p.y, p.x1, p.y + 28},
             th::dim, uiText, alignLeading);
    p.y += 36;

    const std::string monthStart = monthStartKey(v.calYear, v.calMonth);
    const MonthStats month = book.monthStats(v.calYear, v.calMonth);
    const std::vector<CalDay> days = monthDaysOf(book, monthStart);
    // The lambdas hold month, days and monthStart by reference, so the bodies must run before this
    // function returns. The ids are what the saved order refers to: a renamed card loses its saved
    // place.
    finBlocksCard(p, 2,
                  {{"cal.month", L"Итоги месяца", [&](FinPaint& q) { finMonthCard(q, month); }},
                   {"cal.grid", L"Календарь PnL (клик по дню — подробности)",
                    [&](FinPaint& q) { finCalendarCard(q, monthStart, days); }},
                   {"cal.bars", L"PnL по дням и цель месяца", [&](FinPaint& q) { finDayBarsCard(q, month, days); }},
                   {"cal.day", L"День", finDayCard}});
}
