/*
 * Draws the open input box into its owner window: the frame first, then the content its kind
 * selects. The texts and state come from the global inputBox, while the rectangle, the mouse
 * position and the panel's current settings come from the scene passed in. Drawing is not purely
 * passive: the entry kinds hand their text to editText, and the grid resizes the global gridPicker
 * to follow the mouse. The caller must therefore supply a scene that matches the box currently
 * open.
 */
#include "ui/input_box_draw.h"

#include <algorithm>

#include "ui/primitives.h"
#include "ui/shared_geometry.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"
#include "ui/text_table.h"
#include "ui/theme_slots.h"

namespace {

void frame(Win& w, const RectF& b) {
    w.fillRound(b, 6, th::pop_bg, 0.98f);
    w.strokeRound(b, 6, th::pop_edge, 1, nullptr);
}

void menuRow(Win& w, const RectF& r, const std::wstring& text, bool current) {
    w.fillRound(r, 4, current ? th::accent : th::btn, 1);
    drawText(w, text, {r.left + 10, r.top, r.right, r.bottom}, current ? th::accent_text : th::text, uiText,
             alignLeading);
}

void button(Win& w, const RectF& r, const std::wstring& text, ThemeColor fill, ThemeColor ink, TextFormat* f) {
    w.fillRound(r, 4, fill, 1);
    drawText(w, text, r, ink, f, alignCentre);
}

const wchar_t* placeholder(int kind) {
    switch (kind) {
        case 1: return L"шаг, x";
        case 2: return L"плечо";
        case 3: return L"объём, $";
        case 11: return L"ДД.ММ ЧЧ:ММ:СС";
        default: return L"";
    }
}

void drawEntry(Win& w, InputBox& b, const InputBoxScene& s) {
    const RectF& r = s.box;
    // The frame stops 70 short of the right edge; the OK button starts at 64, which leaves a gap
    // of 6.
    const RectF fieldFrame{r.left + 8, r.top + 8, r.right - 70, r.top + 34};
    w.fillRound(fieldFrame, 4, th::bg, 1);
    w.strokeRound(fieldFrame, 4, th::accent, 1, nullptr);
    const RectF textRect{r.left + 16, r.top + 8, r.right - 74, r.top + 34};
    // The hint shows only while the text is empty and not being edited, so it never lies under a
    // caret.
    if (b.text.empty() && !fieldActive(b.text)) drawText(w, placeholder(b.kind), textRect, th::dim, uiText, alignLeading);
    // Passing the same rule as inputBoxChar uses holds the field to the same characters and limit.
    // Only the replay time asks for its text to be selected.
    editText(w, textRect, b.text, Focus::Yes, th::text, uiText, Password::No,
             b.kind == 11 ? SelectAll::Yes : SelectAll::No, inputBoxRule(b.kind));
    button(w, {r.right - 64, r.top + 8, r.right - 8, r.top + 34}, L"OK", th::accent, th::accent_text, uiBold);
    if (b.kind == 1) {
        const int steps[4] = {10, 100, 500, 1000};
        for (int k = 0; k < 4; ++k)
            button(w, menuButtonRect(r.left, r.top, r.right, k, 4), L"x" + std::to_wstring(steps[k]), th::btn,
                   th::text, uiText);
    } else if (b.kind == 2) {
        for (int k = 0; k < 5; ++k) {
            // Only the fifth button can be marked, and only when its leverage differs from 50.
            const bool marked = k == 4 && s.leverage[4] != 50;
            button(w, menuButtonRect(r.left, r.top, r.right, k, 5), std::to_wstring(s.leverage[k]) + L"x",
                   marked ? th::accent : th::btn, th::text, uiText);
        }
    } else if (b.kind == 3 && b.sub == 4) {
        // The minimum button is lit only for a panel that has a market and is not in replay,
        // whatever minAuto says.
        const bool on = s.panelHasMarket && !s.panelReplay && s.minAuto;
        button(w, menuButtonRect(r.left, r.top, r.right, 0, 1), L"Авто — минимум биржи", on ? th::accent : th::btn,
               th::text, uiText);
    }
}

void drawGrid(Win& w, const InputBox& b, const InputBoxScene& s) {
    // A copy, because the box may change size below while the scene keeps the rectangle it was
    // given.
    RectF r = s.box;
    int row = -1, col = -1;
    // Without a hovered cell the picker keeps its size and no square is lit.
    const bool cell = s.hovered && gridPickAt(r.left, r.top, s.hoverX, s.hoverY, row, col);
    if (cell) {
        // Columns that fit between the box and the window's right edge, held to 6 to 50: width
        // 1000 and left 200 give 776 / 16 = 48.
        int cols = std::clamp(static_cast<int>((s.winWidth - r.left - 24) / 16), 6, 50);
        // One spare column stays beyond the hovered one, with at least 6 in all: zero-based column
        // 7 asks for 9, column 2 asks for 4 and gets 6. Rows follow the same scheme with a minimum
        // of 4.
        cols = std::max(std::min(cols, col + 2), 6);
        int rows = std::clamp(static_cast<int>((s.winHeight - r.top - 50) / 16), 4, 50);
        rows = std::max(std::min(rows, row + 2), 4);
        if (cols != gridPicker.cols || rows != gridPicker.rows) {
            // The box grows by the cells added; its frame is drawn again.
            r.right += 16.0f * static_cast<float>(cols - gridPicker.cols);
            // The difference is negative when the mouse moves back, so the box shrinks too: from 6
            // rows to 4 the bottom rises by 32.
            r.bottom += 16.0f * static_cast<float>(rows - gridPicker.rows);
            gridPicker = {cols, rows};
            w.fillRound(r, 6, th::pop_bg, 0.98f);
        }
    }
    for (int j = 0; j < gridPicker.rows; ++j)
        for (int k = 0; k < gridPicker.cols; ++k) {
            // Squares of 13 on a pitch of 16 leave gaps of 3; the pitch must match the 16 used for
            // the size above.
            const float x = r.left + 8 + 16.0f * static_cast<float>(k), y = r.top + 8 + 16.0f * static_cast<float>(j);
            // Lights the whole block from the top left square to the hovered one, which is the
            // grid being chosen.
            w.fillRound({x, y, x + 13, y + 13}, 3, cell && j <= row && k <= col ? th::accent : th::btn, 1);
        }
    std::wstring caption;
    // Row and column count from 0, so row 2 and column 3 read 3 × 4.
    if (cell)
        caption = std::to_wstring(row + 1) + L" × " + std::to_wstring(col + 1) + L" стаканов";
    else
        caption = b.sub == 1 ? L"Новая вкладка: строки × столбцы" : L"Новое окно: строки × столбцы";
    // Placed from the bottom and right of the resized copy, so the caption and the check box move
    // along with the grid.
    drawText(w, caption, {r.left + 8, r.bottom - 30, r.right - 96, r.bottom - 6}, th::text, uiText, alignLeading);
    const RectF check{r.right - 92, r.bottom - 25, r.right - 78, r.bottom - 11};
    w.fillRound(check, 3, s.chartsWithLadders ? th::accent : th::btn, 1);
    if (s.chartsWithLadders) drawText(w, L"✓", check, th::accent_text, smallText, alignCentre);
    drawText(w, L"Графики", {r.right - 73, r.bottom - 30, r.right - 6, r.bottom - 6}, th::text, uiText, alignLeading);
}

}  // namespace

void drawInputBox(Win& w, const InputBoxScene& s) {
    InputBox& b = inputBox;
    // The box is shared by all windows; those that do not own it draw nothing.
    if (b.kind == 0 || b.owner != &w) return;
    const RectF& r = s.box;
    frame(w, r);
    switch (b.kind) {
        case 1: case 2: case 3: case 11:
            drawEntry(w, b, s);
            break;
        case 4:
            menuRow(w, menuRowRect(r.left, r.top, r.right, 0), L"Стакан  (справа)", false);
            menuRow(w, menuRowRect(r.left, r.top, r.right, 1), L"Вкладка", false);
            break;
        case 5: {
            // If the panel is gone or has no market, only the empty frame remains.
            if (!s.panelExists || !s.panelHasMarket) break;
            if (s.coinRows.empty()) {
                drawText(w, L"Монеты нет на других подключениях", {r.left + 6, r.top + 6, r.right - 6, r.top + 32},
                         th::dim, uiText, alignLeading);
                break;
            }
            for (std::size_t i = 0; i < s.coinRows.size(); ++i) {
                const CoinRow& c = s.coinRows[i];
                const RectF row = menuRowRect(r.left, r.top, r.right, static_cast<int>(i));
                // Marks the row whose key equals the panel's own.
                w.fillRound(row, 4, c.key == s.panelKey ? th::accent : th::btn, 1);
                if (s.exchBadge) s.exchBadge(w, c.market, row.left + 4, row.top + 4, row.bottom - 4);
                // The text starts at 48 whether or not a badge callback is set, so the rows stay
                // aligned.
                drawText(w, c.text, {row.left + 48, row.top, row.right - 4, row.bottom}, th::text, uiText,
                         alignLeading);
            }
            break;
        }
        case 6:
            drawGrid(w, b, s);
            break;
        case 7: {
            const wchar_t* rows[3] = {L"Выровнять стаканы", L"Выровнять столбцы", L"Выровнять всё"};
            for (int i = 0; i < 3; ++i) menuRow(w, menuRowRect(r.left, r.top, r.right, i), rows[i], false);
            break;
        }
        case 9:
            for (std::size_t i = 0; i < s.clusterPeriods.size(); ++i) {
                const std::int32_t m = s.clusterPeriods[i];
                // The current period is marked only while the panel exists; otherwise the rows are
                // drawn with none marked.
                menuRow(w, menuRowRect(r.left, r.top, r.right, static_cast<int>(i)), periodLabel(m),
                        s.panelExists && m == s.clusterPeriod);
            }
            break;
        case 10: {
            // Minutes and labels are parallel arrays: the same index must mean the same period in
            // both, as 240 and 4 часа do at index 4.
            const std::int32_t minutes[6] = {1, 5, 15, 60, 240, 1440};
            const wchar_t* labels[6] = {L"1 мин", L"5 мин", L"15 мин", L"1 час", L"4 часа", L"1 день"};
            for (int i = 0; i < 6; ++i)
                menuRow(w, menuRowRect(r.left, r.top, r.right, i), labels[i],
                        s.panelExists && minutes[i] == s.chartPeriod);
            // The two switches sit at fixed offsets from the box top, 26 high and 2 apart, so they
            // do not move if the period list changes length.
            const RectF deals{r.left + 6, r.top + 174, r.right - 6, r.top + 200};
            const RectF profile{r.left + 6, r.top + 202, r.right - 6, r.top + 228};
            w.fillRound(deals, 4, th::btn, 1);
            w.fillRound(profile, 4, th::btn, 1);
            // The glyph alone shows whether a switch is on; the row's fill stays the same, unlike
            // the period rows.
            drawText(w, std::wstring(s.dealsOnChart ? L"☑" : L"☐") + L"  Сделки на графике",
                     {r.left + 16, deals.top, deals.right, deals.bottom}, th::text, uiText, alignLeading);
            drawText(w, std::wstring(s.volumeProfile ? L"☑" : L"☐") + L"  Профиль объёма",
                     {r.left + 16, profile.top, profile.right, profile.bottom}, th::text, uiText, alignLeading);
            break;
        }
        default:
            break;
    }
}
