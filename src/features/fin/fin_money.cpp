// The money page of the PnL window: a new deposit, withdrawal or transfer,
// and the list of every operation with its delete button.
#include <algorithm>

#include "accounts/conns.h"
#include "core/format.h"
#include "features/fin/fin_cards.h"
#include "features/fin/fin_view.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

namespace {

// A day in milliseconds, held in 64 bits: the furthest day back, 800 of them, is 69,120,000,000 ms
// and would not fit in 32.
constexpr std::int64_t dayMs = 86400000;
constexpr int maxDaysBack = 800;

// One row of account buttons: every switched-on connection, its market
// chosen into `target`.
void accountButtons(FinPaint& p, Exch FinView::*target) {
    // The first 100 units of the row belong to the label, which the caller draws at the same p.y
    // before this call.
    float left = p.x0 + 100;
    for (const Conn& c : conns) {
        if (!c.enabled) continue;
        const Exch m = c.exch;
        // The click runs after the paint, so it captures the member pointer and the market by
        // value and writes to the global finView; a reference to p or c would be dead by then.
        finButton(p, {left, p.y, left + 48, p.y + 28}, L"", finView.*target == m ? Selected::Yes : Selected::No,
                  [target, m] { finView.*target = m; });
        // Drawn after the button, whose own text is empty, so the badge lies on top and serves as
        // its caption.
        exchBadge(p.w, m, left + 4, p.y + 3, p.y + 25);
        left += 52;
    }
    p.y += 34;
}

void label(FinPaint& p, const wchar_t* text, float top) {
    drawText(p.w, text, {p.x0, top, p.x0 + 100, top + 28}, th::dim, uiText, alignLeading);
}

// Any kind that is neither a deposit nor a withdrawal reads as a transfer.
std::wstring kindName(std::int32_t kind) {
    return kind == opDeposit ? L"Ввод" : kind == opWithdrawal ? L"Вывод" : L"Перевод";
}

}  // namespace

void finMoneyPage(FinPaint& p) {
    Win& w = p.w;
    FinView& v = finView;
    drawText(w, L"Новая операция", {p.x0, p.y, p.x1, p.y + 24}, th::text, uiBold, alignLeading);
    p.y += 28;
    static const wchar_t* const kinds[3] = {L"Ввод", L"Вывод", L"Перевод"};
    // The index j itself is stored as opKind, so the order of kinds has to follow the values of
    // opDeposit, opWithdrawal and opTransfer.
    for (int j = 0; j < 3; ++j) {
        const float left = p.x0 + 100.0f * static_cast<float>(j);
        finButton(p, {left, p.y, left + 94, p.y + 28}, kinds[j], v.opKind == j ? Selected::Yes : Selected::No,
                  [j] { finView.opKind = j; });
    }
    // A deposit's account is picked into opFrom as well, only its label differs; opTo gets a row
    // for a transfer alone.
    label(p, v.opKind == opDeposit ? L"На биржу" : L"С биржи", p.y + 36);
    p.y += 36;
    accountButtons(p, &FinView::opFrom);
    if (v.opKind == opTransfer) {
        label(p, L"На биржу", p.y);
        accountButtons(p, &FinView::opTo);
    }

    label(p, L"День", p.y);
    const std::string day = dayKey(p.now - static_cast<std::int64_t>(v.opDaysBack) * dayMs);
    // Back in time is a larger opDaysBack, held between 0 and maxDaysBack by the two arrows. Both
    // read finView at the click, not the value painted.
    finButton(p, {p.x0 + 100, p.y, p.x0 + 130, p.y + 28}, L"<", Selected::No,
              [] { finView.opDaysBack = std::min(finView.opDaysBack + 1, maxDaysBack); });
    const wchar_t* when = v.opDaysBack == 0 ? L"  (сегодня)" : v.opDaysBack == 1 ? L"  (вчера)" : L"";
    drawText(w, toWide(day) + when, {p.x0 + 136, p.y, p.x0 + 300, p.y + 28}, th::text, uiText, alignLeading);
    finButton(p, {p.x0 + 304, p.y, p.x0 + 334, p.y + 28}, L">", Selected::No,
              [] { finView.opDaysBack = std::max(finView.opDaysBack - 1, 0); });
    p.y += 34;

    label(p, L"Сумма, $", p.y);
    finFieldBox(p, {p.x0 + 100, p.y, p.x0 + 240, p.y + 28}, finAmountField, L"0.00");
    finButton(p, {p.x0 + 250, p.y, p.x0 + 360, p.y + 28}, L"Добавить", Selected::Yes, finOpAdd);
    p.y += 44;

    drawText(w, L"Операции", {p.x0, p.y, p.x1, p.y + 24}, th::text, uiBold, alignLeading);
    p.y += 28;
    // Needs p.book set. Rows stop once the page has run past its drawable end.
    for (const PnlOp& op : p.book->dayOps("")) {
        if (p.pastEnd()) break;
        const float x0 = p.x0, x1 = p.x1, y = p.y;
        drawText(w, toWide(op.day), {x0, y, x0 + 110, y + 24}, th::dim, uiText, alignLeading);
        drawText(w, kindName(op.kind), {x0 + 110, y, x0 + 200, y + 24},
                 op.kind == opDeposit ? th::green : op.kind == opWithdrawal ? th::red : th::text, uiBold, alignLeading);
        drawText(w, moneyText(op.usd, false), {x0 + 200, y, x0 + 330, y + 24}, th::text, uiText, alignLeading);
        // A deposit names just its target and a withdrawal just its source, whatever the other
        // field holds.
        const std::wstring direction = op.kind == opDeposit      ? L"→ " + toWide(op.to)
                                       : op.kind == opWithdrawal ? L"← " + toWide(op.from)
                                                                 : toWide(op.from) + L" → " + toWide(op.to);
        drawText(w, direction, {x0 + 330, y, x1 - 40, y + 24}, th::text, uiText, alignLeading);
        // Keeps the id by value, since op does not outlive the loop.
        finButton(p, {x1 - 30, y + 1, x1, y + 23}, L"✕", Selected::No, [book = p.book, id = op.id] {
            book->removeOperation(id);
        });
        p.y += 26;
    }
    // Placed from the bottom edge p.B, so it stays put however long the list is.
    finButton(p, {p.x1 - 180, p.B - 40, p.x1, p.B - 12}, L"Выгрузить CSV", Selected::No, finrezExport);
}
