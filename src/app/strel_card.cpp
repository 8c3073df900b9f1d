#include "app/strel_card.h"

#include <algorithm>

#include "app/algos_page.h"
#include "features/algos/algo_edit.h"
#include "settings/set_field.h"
#include "ui/primitives.h"
#include "ui/settings_kit.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

void numField(Win& w, const RectF& r, double value, std::int32_t n, const wchar_t* unit) {
    const std::int32_t id = n + fieldId::algoValue;
    w.button(r, algoNumUnit(value, unit), setField.id == id, L"",
             [id, value] { fieldOpen(id, -1, 0, algoNum(value)); });
}

void drawStrel(Win& w, const RectF& page, float y, const std::string& key) {
    const AlgoCfg c = algoCfgCopy(key);
    const bool spot = algoPageSpot();
    const int levels = std::clamp(c.levelCount, 0, 6);
    AlgoColumns cols(w, page, y);
    SCol& a = cols.first;
    float top = 0;
    const float spotRoom = spot ? 22.0f : 0.0f;
    if (sCardF(a, 30.0f * static_cast<float>(levels) + 94 + spotRoom, L"Лесенка", top, algoCardGap)) {
        const float x = a.x + 12, right = a.right - 12;
        static const wchar_t* const sides[3] = {L"Покупка", L"Продажа", L"Обе"};
        algoOptions(w, x, right, top, sides, c.ladderSide, algoEdit::ladderSideSet);
        float t = top + 34;
        if (spot) {
            drawText(w, L"Спот: продаж нет — только покупки (свои монеты не трогает)", {x, t, right, t + 22}, th::dim,
                     smallText, alignLeading);
            t += spotRoom;
        }
        const float distLeft = x + 60, volRight = right - 40;
        const float volLeft = distLeft + 0.45f * (right - distLeft);
        drawText(w, L"Уровень", {x, t, distLeft, t + 20}, th::dim, smallText, alignLeading);
        drawText(w, L"Расстояние, %", {distLeft, t, volLeft, t + 20}, th::dim, smallText, alignLeading);
        drawText(w, L"Объём, $", {volLeft, t, volRight, t + 20}, th::dim, smallText, alignLeading);
        float row = t + 24;
        for (int i = 0; i < levels; ++i, row += 30) {
            static const std::wstring numbers[6] = {L"1", L"2", L"3", L"4", L"5", L"6"};
            drawText(w, numbers[i], {x, row, distLeft, row + 26}, th::text, uiText, alignLeading);
            numField(w, {distLeft, row, volLeft - 8, row + 26}, c.levelPct[i], 10 + 2 * i, L" %");
            numField(w, {volLeft, row, volRight, row + 26}, c.levelUsd[i], 11 + 2 * i, L" $");
            if (levels > 1)
                w.option({right - 32, row, right, row + 26}, L"✕", false, algoBound(algoEdit::levelRemove(i)));
        }
        if (levels < 6) w.option({x, row, x + 130, row + 28}, L"+ уровень", false, algoBound(algoEdit::levelAdd));
    }
    if (sCardF(a, 34, L"Перестановка", top, algoCardGap)) {
        const float x = a.x + 12, right = a.right - 12;
        drawText(w, L"Переставлять, если цена сдвинулась больше, %", {x, top, right - 100, top + 28}, th::text, uiText,
                 alignLeading);
        numField(w, {right - 90, top, right, top + 28}, c.replacePct, 6, L" %");
    }
    fastMovesCard(a, c);

    SCol& b = cols.secondAfterFirst();
    if (sCardF(b, 60, L"После исполнения", top, algoCardGap)) {
        const float x = b.x + 12, right = b.right - 12;
        static const wchar_t* const options[3] = {L"Снять остальные", L"Оставить, не двигать", L"Двигать дальше"};
        algoOptions(w, x, right, top, options, c.afterFill, algoEdit::afterFillSet);
        static const wchar_t* const lines[3] = {
            L"Налило — остальные сняты, алгоритм выключается. Выход — вручную.",
            L"Налило — остальные стоят на месте. Выход — вручную; закрыли — лесенка снова от цены.",
            L"Налило — лесенка продолжает ехать за ценой (позиция может вырасти). Выход — вручную.",
        };
        const wchar_t* line = lines[c.afterFill == 0 ? 0 : c.afterFill == 1 ? 1 : 2];
        drawText(w, line, {x, top + 32, right, top + 54}, th::dim, smallText, alignLeading);
    }
    if (sCardF(b, 52, L"Где работает", top, algoCardGap)) {
        const float x = b.x + 12, right = b.right - 12;
        drawText(w, algoOnText(&key), {x, top, right, top + 22}, th::text, uiText, alignLeading);
        drawText(w, L"Включить — правый клик по ALG на стакане, выключить — Esc над ним.",
                 {x, top + 24, right, top + 46}, th::dim, smallText, alignLeading);
    }
}
