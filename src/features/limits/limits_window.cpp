/*
 * Draws the limit-order table and ties clicks on it to actions. drawLimits empties tabClicks and
 * rowHits, fetches the merged rows, works out the column edges and the scroll, and hands each
 * visible row to drawRow, which paints it and registers its regions. limitsRowAt later looks a
 * point up in rowHits, so it answers for the last paint, not for the orders as they stand now.
 * Click handlers capture by value, because the collected rows are gone once the paint returns.
 */
#include "features/limits/limits_window.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/texts.h"
#include "features/limits/limits.h"
#include "ladder/order_route.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/text_table.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

namespace {

constexpr float rowHeight = 28;

struct RowHit {
    RectF r;
    SymbolInfo info;
};
std::vector<RowHit> rowHits;

// Below 1000 the value is rounded to whole dollars, so 950 gives "950"; from 1000 up shortNum
// formats it. 999.6 still takes the first way and rounds to "1000".
std::wstring valueText(double v) {
    if (v >= 1000) return shortNum(v);
    wchar_t b[64];
    std::swprintf(b, 64, L"%.0f", v);
    return b;
}

// C is the row's top edge and x holds the seven column edges. i counts from the first visible row,
// not from the start of the list, so the stripes stay in place while the list scrolls.
void drawRow(Win& w, const LimRow& r, int i, const std::string& previousKey, float C, const float* x, float L,
             float R) {
    TextFormat* coinFont = uiFont(13.5f, true);
    const RectF whole{L - 4, C, R + 4, C + rowHeight};
    const bool hot = hover.win == &w && inRect(whole, hover.x, hover.y);
    if (hot)
        w.fill(whole, th::btn_hot, 0.7f);
    else
        w.fill(whole, i % 2 == 0 ? th::row_a : th::row_b, 1);
    const std::string key = r.info.key();
    // The rows arrive sorted by instrument, so a changed key starts a new group; the first visible
    // row gets no divider.
    if (i > 0 && key != previousKey) w.line(L, C, R, C, th::dim, 1, nullptr, 0.35f);
    exchBadge(w, r.info.market, L + 2, C + 4, C + 24);

    const std::wstring pair = toWide(r.pair());
    drawText(w, pair, {L + 46, C, x[1], C + rowHeight}, r.info.st ? th::list_st : th::text, coinFont, alignLeading);
    if (r.demo) {
        const std::wstring demo = L"демо";
        const float left = L + 46 + measureText(tr(pair), coinFont) + 6;
        const float right = left + measureText(tr(demo), smallText) + 10;
        // A badge that would reach the side column is dropped whole rather than cut.
        if (right < x[1]) {
            const RectF badge{left, C + 6, right, C + 22};
            w.fillRound(badge, 3, th::lim_demo, 1);
            drawText(w, demo, badge, th::lim_demo_text, smallText, alignCentre);
        }
    }
    const RectF side{x[1] + 2, C + 3, x[2] - 6, C + 25};
    w.fillRound(side, 4, r.buy ? th::lim_buy : th::lim_sell, 1);
    drawText(w, r.buy ? L"Покупка" : L"Продажа", side, th::lim_side_text, uiText, alignCentre);
    drawText(w, toWide(priceText(r.info.tick, r.info.sigDigits, r.info.maxDecimals, r.price)),
             {x[2] + 4, C, x[3], C + rowHeight}, th::text, uiText, alignLeading);
    drawText(w, toWide(numStr(r.qty)), {x[3] + 4, C, x[4], C + rowHeight}, th::text, uiText, alignLeading);
    drawText(w, valueText(r.price * r.qty * quoteUsdRate(r.info)), {x[4] + 4, C, x[5], C + rowHeight}, th::text,
             uiText, alignLeading);
    const std::wstring where = limitsWinHooks().openWhere ? limitsWinHooks().openWhere(key) : std::wstring();
    const RectF whereBox{x[5] + 4, C, x[6] - 4, C + rowHeight};
    if (where.empty())
        drawText(w, L"не открыта", whereBox, th::dim, smallText, alignLeading);
    else
        drawText(w, where, whereBox, th::text, smallText, alignLeading);
    tabButton(w, {R - 76, C + 3, R, C + 25}, L"Снять", Selected::No, [r] { limitRowCancel(r); });
    // The hook is looked up at the click, not at the paint; an empty hook and one that returns
    // false both end in the journal line.
    tabClicks.push_back({whole, [key] {
                             const auto& show = limitsWinHooks().showPanel;
                             if (!show || !show(key)) appJournal.add("Стакан этой монеты не открыт", false, true, {});
                         }});
    rowHits.push_back({whole, r.info});
}

}  // namespace

LimitsWinHooks& limitsWinHooks() {
    static LimitsWinHooks h;
    return h;
}

bool limitsRowAt(float x, float y, SymbolInfo& out) {
    for (const RowHit& h : rowHits)
        if (inRect(h.r, x, y)) {
            out = h.info;
            return true;
        }
    return false;
}

void drawLimits(Win& w, int& scroll) {
    tabClicks.clear();
    rowHits.clear();
    const std::vector<LimRow> rows = limitsCollect();
    const RectF& c = w.clientRect;
    const float L = c.left + 14, R = c.right - 14, Y = c.top + 10, W = R - L;

    int demo = 0;
    for (const LimRow& r : rows) demo += r.demo ? 1 : 0;
    std::wstring title = tr(L"Лимиток: ") + std::to_wstring(rows.size());
    if (demo > 0) title += L" (" + tr(L"демо") + L" " + std::to_wstring(demo) + L")";
    drawText(w, title, {L, Y, R - 150, Y + 28}, th::text, uiBold, alignLeading);
    if (!rows.empty()) {
        // The handler keeps the window handle, not the reference w, since it runs after this call
        // has returned.
        void* owner = w.hwnd;
        tabButton(w, {R - 140, Y, R, Y + 28}, L"Снять все", Selected::No, [owner] { cancelAllLimits(owner); });
    }

    // The first five columns take 76% of W and the sixth the rest up to R - 80, which leaves room
    // for the 76-wide button. At a client width of 980, W is 952, x[1] is 299.6 and x[6] is 886.
    float x[7];
    x[0] = L;
    x[1] = x[0] + 0.30f * W;
    x[2] = x[1] + 0.11f * W;
    x[3] = x[2] + 0.13f * W;
    x[4] = x[3] + 0.12f * W;
    x[5] = x[4] + 0.10f * W;
    x[6] = R - 80;
    static const wchar_t* const heads[] = {L"Монета", L"Сторона", L"Цена", L"Объём", L"$", L"Где открыта"};
    for (int i = 0; i < 6; ++i) drawText(w, heads[i], {x[i] + 4, Y + 38, x[i + 1], Y + 60}, th::dim, smallText, alignLeading);
    w.line(L, Y + 60, R, Y + 60, th::dim, 1, nullptr, 0.4f);

    const float C0 = Y + 62;
    const int count = static_cast<int>(rows.size());
    // With a client height of 382, C0 is 72 and (382 - 72 - 30) / 28 gives 10 rows; 40 orders then
    // limit scroll to 30. A window too low for one row still counts as 1. The count <= visible
    // case must stay apart, because std::clamp needs an upper bound not below 0.
    const int visible = std::max(1, static_cast<int>((c.bottom - C0 - 30) / rowHeight));
    scroll = count <= visible ? 0 : std::clamp(scroll, 0, count - visible);
    if (rows.empty())
        drawText(w, L"Лимитных заявок нет.", {L, C0 + 6, R, C0 + 32}, th::dim, uiText, alignLeading);
    for (int i = 0; i < visible && scroll + i < count; ++i) {
        const int n = scroll + i;
        const std::string previous = i > 0 ? rows[static_cast<std::size_t>(n - 1)].info.key() : std::string();
        drawRow(w, rows[static_cast<std::size_t>(n)], i, previous, C0 + static_cast<float>(i) * rowHeight, x, L, R);
    }
    drawText(w,
             L"Клик по строке — курсор на стакан монеты · правый клик — копировать тикер · правый клик по «Лимитки» в "
             L"меню — снять все",
             {L, c.bottom - 26, R, c.bottom - 6}, th::dim, smallText, alignLeading);
}
