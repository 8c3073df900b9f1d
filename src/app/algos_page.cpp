/*
 * Draws the algorithms page of the settings and attaches the click handlers to what it draws. Each
 * paint lays the page out afresh from shared state: algoPage says which coin and which settings
 * are shown, algoOnSet what is running, setField which entry is being typed. drawAlgos shows the
 * list of running algorithms while no coin is chosen, otherwise the coin's header and below it the
 * cards of its algorithm kind; algoPageOpen chooses the coin. Handlers run after the paint has
 * returned, so they capture ids, keys and numbers by value. A pending entry has to be committed
 * before algoPage changes.
 */
#include "app/algos_page.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "app/hot_keys.h"
#include "app/openers.h"
#include "app/strel_card.h"
#include "core/format.h"
#include "core/markets.h"
#include "core/mono_clock.h"
#include "features/algos/algo_exit.h"
#include "features/algos/algo_list_page.h"
#include "features/algos/algo_off.h"
#include "features/algos/algo_presets.h"
#include "features/algos/algo_runtime.h"
#include "features/algos/algo_state.h"
#include "ladder/panel.h"
#include "ladder/panel_lookups.h"
#include "settings/set_field.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/shared_geometry.h"
#include "ui/text_formats.h"
#include "ui/text_table.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

namespace {

// The settings page number that algoPageOpen hands to settingsOpen.
constexpr std::int32_t algosPage = 5;
constexpr std::int32_t flipKeyAction = 61;   // "Алгоритм «Перекидка» вкл./выкл. на стакане под мышью"
constexpr ThemeColor offRed{0x5C1E1E, -1};
constexpr ThemeColor warnRed{0xF28B82, -1};
constexpr ThemeColor plain{0, -1};

// Uses the clock set in algoExitSys when there is one and the process uptime otherwise; drawList
// counts running times with it.
std::uint64_t tick() {
    return algoExitSys.tickMs ? algoExitSys.tickMs() : static_cast<std::uint64_t>(uptimeMs());
}

// Sixteen characters are enough for the longest value, "-2147483648" with eleven. to_chars writes
// no terminator, so the string is built from the written range.
std::wstring wholeText(std::int32_t v) {
    char b[16];
    const auto [end, ec] = std::to_chars(b, b + sizeof b, v);
    return ec == std::errc() ? std::wstring(b, end) : std::wstring();
}

// The range check lets callers pass -1 or another unknown market; they get an empty name instead
// of a read outside marketTable.
std::wstring marketNameOf(Exch e) { return e >= 0 && e < marketCount ? marketTable[e].name : L""; }

// The market of the page's market key ("ex:" + index), -1 without one.
Exch pageMarket() {
    // The first three characters are skipped without being compared, and the whole rest must be a
    // number within marketTable: "ex:4" gives 4 if there are more than four markets, while "ex:"
    // and "ex:4x" give -1.
    const std::string& k = algoPage.marketKey;
    if (k.size() <= 3) return -1;
    int e = -1;
    const auto [end, ec] = std::from_chars(k.data() + 3, k.data() + k.size(), e);
    return ec == std::errc() && end == k.data() + k.size() && e >= 0 && e < marketCount ? e : -1;
}

// --- the list of running algorithms

void drawList(Win& w, const RectF& r) {
    float y = r.top;
    drawText(w, L"Работающие алгоритмы", {r.left, y, r.right - 230, y + 28}, th::text, headBold, alignLeading);
    w.option({r.right - 220, y, r.right, y + 28}, L"История алгоритмов", false, [] {
        if (algoHistOpen) algoHistOpen();
    });
    y += 40;
    // With nothing running, two hint lines replace the table and its column heads.
    if (algoOnSet.empty()) {
        drawText(w, L"Ничего не запущено.", {r.left, y, r.right, y + 24}, th::text, uiText, alignLeading);
        drawText(w, L"Настройки и включение — кнопка ALG на стакане монеты: левый клик — настройки, правый — вкл./выкл.",
                 {r.left, y + 26, r.right, y + 50}, th::dim, smallText, alignLeading);
        return;
    }
    // The 96 units taken off the width make room for the row's off button. With left 0 and right
    // 1096, W is 1000, the columns start at 8, 150, 300 and 440, the state ends at 800, the
    // running time at 1006, and the button begins at 1012.
    const float W = r.right - r.left - 96;
    const float c0 = r.left + 8, c1 = r.left + 0.15f * W, c2 = r.left + 0.3f * W, c3 = r.left + 0.44f * W,
                c3end = r.left + 0.8f * W, c4end = r.right - 90;
    drawText(w, L"Алгоритм", {c0, y, c1, y + 22}, th::dim, smallText, alignLeading);
    drawText(w, L"Биржа", {c1, y, c2, y + 22}, th::dim, smallText, alignLeading);
    drawText(w, L"Монета", {c2, y, c3, y + 22}, th::dim, smallText, alignLeading);
    drawText(w, L"Состояние", {c3, y, c3end, y + 22}, th::dim, smallText, alignLeading);
    drawText(w, L"Работает", {c3end, y, c4end, y + 22}, th::dim, smallText, alignTrailing);
    y += 26;
    // Read once, so that all rows measure their running time against the same moment.
    const std::uint64_t now = tick();
    // The page scrolls: every row is drawn, also below the window's edge.
    for (std::int32_t id : algoOnSet) {
        const Panel* p = panelOf(id);
        SymbolInfo s;
        // An id whose ladder is gone, empty or without a known symbol is skipped before y moves
        // on, so it leaves no gap in the table.
        if (!p || p->key.empty() || !panelSymbol(*p, s)) continue;
        // The row's button has no label and is drawn first, so that its fill does not cover the
        // texts that follow. The click looks the panel up again by id, because the ladder may have
        // closed since the paint and p would then dangle.
        w.option({r.left, y, r.right, y + 30}, L"", false, [id] {
            if (const Panel* shown = panelOf(id)) algoPageOpen(*shown);
        }, algoInPosition(id) ? offRed : plain);
        drawText(w, toWide(algoKindOf(s)), {c0, y, c1, y + 30}, th::text, uiText, alignLeading);
        drawText(w, marketNameOf(s.market), {c1, y, c2, y + 30}, th::text, uiText, alignLeading);
        drawText(w, toWide(s.base + "/" + s.quote), {c2, y, c3, y + 30}, th::text, uiBold, alignLeading);
        drawText(w, algoStateText(id), {c3, y, c3end, y + 30}, th::text, uiText, alignLeading);
        const auto started = algoStartedAt.find(id);
        // The times are unsigned, so a start later than now would wrap to a huge number; that case
        // and a missing start both show as zero.
        const std::uint64_t ran = started == algoStartedAt.end() || now < started->second ? 0 : now - started->second;
        drawText(w, algoRunningText(ran), {c3end, y, c4end, y + 30}, th::dim, uiText, alignTrailing);
        w.option({r.right - 84, y + 2, r.right, y + 28}, L"Выкл.", false, [id] { algoOffFromList(id); }, offRed);
        y += 34;
    }
    drawText(w, L"Клик по строке — настройки монеты. «Выкл.» — выключить и снять его заявки (как Esc над стаканом).",
             {r.left, y + 4, r.right, y + 26}, th::dim, smallText, alignLeading);
}

// --- the coin's header

// The first commit of a pending entry, then a change of the page's state.
template <class F>
std::function<void()> pageStep(F change) {
    // The commit has to come first: the typed number belongs to the settings that were on screen
    // while it was typed, and change may already select others.
    return [change] {
        fieldCommit();
        change();
    };
}

// Draws one of two rows: the name entry while presetNaming is set, otherwise the buttons for
// saving and choosing presets. Both return y + 38, so what lies below does not jump when the row
// switches.
float drawPresetRow(Win& w, const RectF& r, float y) {
    if (presetNaming) {
        // presetNaming and the open field are separate states: another entry may have taken
        // setField while the naming row is still shown. A click on the name cell then opens the
        // name field again, empty.
        const bool naming = setField.id == fieldId::presetName;
        w.button({r.left, y, r.left + 300, y + 28}, L"", naming, L"имя пресета", [] {
            if (setField.id != fieldId::presetName) fieldOpen(fieldId::presetName, -1, 0, L"");
        });
        // With the name field open this commits the entry and does not itself clear presetNaming.
        // With no name field open there is nothing to commit, and the click just leaves the naming
        // row.
        w.option({r.left + 308, y, r.left + 428, y + 28}, L"Сохранить", true, [] {
            if (setField.id == fieldId::presetName)
                fieldCommit();
            else
                presetNaming = false;
        });
        // Only a name entry is dropped; a number being typed in another field is left alone.
        w.option({r.left + 436, y, r.left + 536, y + 28}, L"Отмена", false, [] {
            if (setField.id == fieldId::presetName) fieldDrop();
            presetNaming = false;
        });
        return y + 38;
    }
    float x = r.left;
    // There is one setField for all entries, so a pending number is committed before the name
    // field takes it over.
    w.option({x, y, x + 250, y + 28}, L"Сохранить как пресет…", false, [] {
        fieldCommit();
        presetNaming = true;
        fieldOpen(fieldId::presetName, -1, 0, L"");
    });
    x += 258;
    // The preset menu appears once there is a preset to choose. x moves on only with a drawn
    // button, so the note starts right after the last one.
    if (!algoPresets.empty()) {
        const std::wstring presets =
            tr(L"Пресеты (") + wholeText(static_cast<std::int32_t>(algoPresets.size())) + L")  ▾";
        w.option({x, y, x + 230, y + 28}, presets, false, [] { algoPresetMenu(); });
        x += 242;
    }
    drawText(w, L"Telegram-бот меняет настройки монеты только на пресет.", {x, y, r.right, y + 28}, th::dim,
             smallText, alignLeading);
    return y + 38;
}

// Title, the way back, the coin and the demo switch, the tabs, the line on
// whose settings these are, the presets and the kind; returns where the
// cards start.
float drawCoinHeader(Win& w, const RectF& r, const std::string& key, const AlgoCfg& c) {
    float y = r.top;
    drawText(w, L"Алгоритм монеты", {r.left, y, r.right, y + 28}, th::text, headBold, alignLeading);
    y += 36;
    w.option({r.left, y, r.left + 120, y + 28}, L"< Список", false, pageStep([] { algoPageReset(); }));
    const std::wstring market = toWide(algoPage.marketName);
    const std::wstring coin = market + L"  ·  " + algoPage.pairText;
    // The coin's text gets its measured width plus 12, but at least 220, so short names leave the
    // demo switch in the same place and long ones push it to the right.
    const float coinRight = r.left + 132 + std::max(220.0f, measureText(coin, uiText) + 12);
    drawText(w, coin, {r.left + 132, y, coinRight, y + 28}, th::text, uiText, alignLeading);
    // Both edges of the switch are clamped to the page. With left 0, right 600 and a short name,
    // coinRight is 352 and the switch runs from 352 to 600 instead of to 772.
    const float demoLeft = std::min(coinRight, r.right);
    w.checkbox({demoLeft, y, std::min(demoLeft + 420, r.right), y + 28}, L"Демо: торговать демо-счётом", c.demo != 0,
               [key] { algoDemoToggle(key); });
    y += 38;
    const bool defaults = algoPage.showDefaults;
    w.option({r.left, y, r.left + 200, y + 28}, L"Эта монета", !defaults,
             pageStep([] { algoPage.showDefaults = false; }));
    w.option({r.left + 208, y, r.left + 508, y + 28}, tr(L"По умолчанию: ") + market, defaults,
             pageStep([] { algoPage.showDefaults = true; }));
    // An entry under the coin's key in algoCfgs is what makes its settings its own. It decides the
    // explaining line below, and on the coin's tab also whether the button for going back to the
    // defaults is offered.
    const bool own = algoCfgs.count(algoPage.coinKey) != 0;
    if (!defaults && own)
        w.option({r.left + 524, y, r.left + 774, y + 28}, L"Брать «По умолчанию»", false, [] { algoUseDefault(); });
    y += 36;
    std::wstring line;
    if (defaults)
        line = tr(L"Набор для всех монет «") + market +
               tr(L"» без своих настроек; изменение — сразу у всех таких монет.");
    else if (own)
        line = tr(L"Свои настройки этой монеты — «По умолчанию» её не меняет.");
    else
        line = tr(L"Монета берёт «По умолчанию» (") + market + tr(L"); любое изменение здесь — и у неё станут свои.");
    line += tr(L" Вкл./выкл. — правый клик по ALG на стакане; выкл. — Esc над ним.");
    drawText(w, line, {r.left, y, r.right, y + 22}, th::dim, smallText, alignLeading);
    y += 30;
    y = drawPresetRow(w, r, y);
    const std::wstring kind = tr(L"Алгоритм:  ") + tr(algoKindName(c.kind)) + L"  ▾";
    // Fits the text plus 50 but keeps at least 260; the page's width is applied last and wins over
    // both.
    const float width = std::min(std::max(measureText(kind, uiText) + 50, 260.0f), r.right - r.left);
    w.option({r.left, y, r.left + width, y + 28}, kind, false, [key] { algoKindMenu(key); });
    return y + 40;
}

// --- the "Перекидка" cards

std::wstring densityText(double usd) { return usd > 0 ? shortNum(usd) : tr(L"не задано"); }

std::wstring percentText(double v) { return algoNumUnit(v, L" %"); }


// The value an entry of the "Перекидка" rows starts with.
double flipValue(const AlgoCfg& c, std::int32_t entryId) {
    // The cases are the offsets from fieldId::algoValue that flipCards passes to algoNumRow, and
    // the two must stay in step: an offset without a case opens its field with 0. The stop value
    // at offset 5 is opened by its own button and does not come through here.
    switch (entryId - fieldId::algoValue) {
        case 0: return c.minDensityUsd;
        case 2: return c.zonePct;
        case 3: return c.offsetTicks;
        case 4: return c.delayMs;
        default: return 0;
    }
}

// The common part of algoNumRow and exitNumRow, which differ in how open finds the number the
// entry starts with. minus and plus are the edits of the two step buttons, bound through
// algoBound; open runs on a click on the value cell.
void numRow(Win& w, float x, float right, float y, const std::wstring& label, const std::wstring& value,
            std::int32_t entryId, std::function<void()> open, AlgoEdit minus, AlgoEdit plus) {
    w.pxField(x, right, y, label, L"", algoBound(std::move(minus)), algoBound(std::move(plus)));
    // The value centred in the whole cell, as a stepper shows it ("не задано"
    // fits only so); while typed, the field's own edit text.
    const RectF cell{right - 103, y + 1, right - 39, y + 27};
    // The entry id ties the cell to setField. While it is the open one, the value is not drawn, as
    // it would lie over the text being typed.
    const bool typing = setField.id == entryId;
    w.button(cell, L"", typing, L"", std::move(open));
    if (!typing) drawText(w, value, cell, th::text, uiText, alignCentre);
}

// Without a minimum density the warning comes first. It moves y down, so the columns have to be
// built after it.
void flipCards(Win& w, const RectF& page, float y, const AlgoCfg& c) {
    if (c.minDensityUsd <= 0)
        algoWarning(w, page, y,
                    L"Не настроена: задайте «Не меньше, $» — без него алгоритм на этой монете не включится.");
    AlgoColumns cols(w, page, y);
    SCol& a = cols.first;
    float top = 0;
    // The card's height of 68 is two rows of 34. A further row needs the height raised by 34 as
    // well, or it runs out of the card.
    if (sCardF(a, 68, L"Плотность", top, algoCardGap)) {
        algoNumRow(w, a.x, a.right, top, L"Плотность не меньше, $", densityText(c.minDensityUsd),
                   fieldId::algoValue + 0, algoEdit::flipDensityDown, algoEdit::densityUp);
        algoNumRow(w, a.x, a.right, top + 34, L"Зона поиска от клика, %", percentText(c.zonePct),
                   fieldId::algoValue + 2, algoEdit::zoneDown, algoEdit::zoneUp);
    }
    if (sCardF(a, 68, L"Постановка", top, algoCardGap)) {
        algoNumRow(w, a.x, a.right, top, L"Отступ от плотности, тиков", wholeText(c.offsetTicks),
                   fieldId::algoValue + 3, algoEdit::offsetDown, algoEdit::offsetUp);
        algoNumRow(w, a.x, a.right, top + 34, L"Задержка реакции, мс", wholeText(c.delayMs), fieldId::algoValue + 4,
                   algoEdit::delayDown, algoEdit::delayUp);
    }
    fastMovesCard(a, c);

    // Taken after the last card of the first column, since in the stacked layout the second one
    // continues from where the first has ended.
    SCol& b = cols.secondAfterFirst();
    if (sCardF(b, 136, L"Поведение", top, algoCardGap)) {
        const float x = b.x + 12, right = b.right - 12;
        b.win.checkbox({x, top, right, top + 28}, L"Нет плотности — ставить по клику", c.placeWithoutDensity != 0,
                       algoBound(algoEdit::placeWithoutDensityToggle));
        b.win.checkbox({x, top + 34, right, top + 62}, L"Сдвинулась — переставить за ней", c.followDensity != 0,
                       algoBound(algoEdit::followDensityToggle));
        b.win.checkbox({x, top + 68, right, top + 96}, L"Ушла / съедена ниже порога — снять", c.dropWhenGone != 0,
                       algoBound(algoEdit::dropWhenGoneToggle));
        // The fourth row depends on the market: on spot it offers counting the coins already held,
        // elsewhere reversing with the position. Both use the same place, so the height of 136
        // holds for either.
        if (algoPageSpot())
            b.win.checkbox({x, top + 102, right, top + 130},
                           L"Учитывать монеты на счёте (выкл. — только купленное алгоритмом)", c.countHeldCoins != 0,
                           algoBound(algoEdit::countHeldCoinsToggle));
        else
            b.win.checkbox({x, top + 102, right, top + 130}, L"Разворот: позиция + рабочий объём",
                           c.reverseWithPosition != 0, algoBound(algoEdit::reverseToggle));
    }
    if (sCardF(b, 102, L"Автосрабатывание", top, algoCardGap)) {
        const float x = b.x + 12, right = b.right - 12;
        b.win.checkbox({x, top, right, top + 28}, L"Сам, без клика: вход и выход перед плотностями, по кругу",
                       c.autoMode != 0, algoBound(algoEdit::autoModeToggle));
        static const wchar_t* const sides[3] = {L"Покупка", L"Продажа", L"Обе"};
        algoOptions(w, x, right, top + 34, sides, c.autoSide, algoEdit::autoSideSet);
        static const wchar_t* const stops[3] = {L"Без стопа", L"Стоп, тиков", L"Стоп, %"};
        // The 80 units for the stop value stay reserved when there is no stop, so the three
        // choices keep their places when the mode changes.
        const float valueLeft = right - 80;
        algoOptions(w, x, valueLeft - 8, top + 68, stops, c.stopMode, algoEdit::stopModeSet);
        // Mode 0 is "no stop" and has no number to enter; modes 1 and 2 share stopValue, read as
        // ticks or as percent.
        if (c.stopMode != 0) {
            constexpr std::int32_t stopEntry = fieldId::algoValue + 5;
            // Copied for the click handler, because c refers to a local copy in drawAlgos that is
            // gone when the click comes.
            const double stop = c.stopValue;
            b.win.button({valueLeft, top + 68, right, top + 96}, algoNum(stop), setField.id == stopEntry, L"",
                         [stop] { fieldOpen(stopEntry, -1, 0, algoNum(stop)); });
        }
    }
    if (sCardF(b, 74, L"Где работает", top, algoCardGap)) {
        const float x = b.x + 12, right = b.right - 12;
        // A zero key means that no hot key is assigned; the text then points to the hot keys page.
        const HotKey& hk = hotKeys[flipKeyAction];
        const std::wstring chord = hk.key ? keyText(hotKeyChord(hk)) : tr(L"нет (Горячие клавиши)");
        drawText(w, tr(L"Клавиша: ") + chord, {x, top, right, top + 22}, th::text, uiText, alignLeading);
        drawText(w, algoOnText(nullptr), {x, top + 24, right, top + 46}, th::text, uiText, alignLeading);
        drawText(w, L"Настройки — только у этой монеты.", {x, top + 48, right, top + 70}, th::dim, smallText,
                 alignLeading);
    }
}

// --- "Выход"

std::wstring rangeText(double pct) { return pct > 0 ? percentText(pct) : tr(L"везде"); }

}  // namespace

// Three equal buttons with gaps of 8 between them. The 8 added to the width stands for a gap after
// the last button, so that it ends exactly at right: from 0 to 292 a third is 100 and the buttons
// cover 0–92, 100–192 and 200–292. editOf is called while drawing, once per button, to make the
// edit that a click applies.
void algoOptions(Win& w, float x, float right, float y, const wchar_t* const (&labels)[3], std::int32_t selected,
                 AlgoEdit (*editOf)(std::int32_t)) {
    const float third = (right - x + 8) / 3;
    for (std::int32_t i = 0; i < 3; ++i)
        w.option({x + third * static_cast<float>(i), y, x + third * static_cast<float>(i + 1) - 8, y + 28}, labels[i],
                 selected == i, algoBound(editOf(i)));
}

// Also false when the page has no valid market key, so the cards then show the rows for markets
// other than spot.
bool algoPageSpot() {
    const Exch e = pageMarket();
    return e >= 0 && marketTable[e].spot;
}

// Both columns start at full width and the same y. From a page width of 700 on they are split
// around the middle with a gap of 12: on a page from 0 to 1000 the first ends at 494 and the
// second starts at 506. Narrower pages keep the full width and stack the columns.
AlgoColumns::AlgoColumns(Win& w, const RectF& page, float y)
    : first{w, page.left, page.right, y}, second{w, page.left, page.right, y} {
    stacked = page.right - page.left < 700;
    if (stacked) return;
    const float mid = (page.left + page.right) / 2;
    first.right = mid - 6;
    second.x = mid + 6;
}

// Call it once the first column's cards are placed. Stacked, it takes over the y reached there,
// and a card added to the first column later would overlap; side by side, the second column keeps
// its own y.
SCol& AlgoColumns::secondAfterFirst() {
    if (stacked) second.y = first.y;
    return second;
}

// Moves the caller's y past the line, so the warning takes up room only when it is shown.
void algoWarning(Win& w, const RectF& page, float& y, const std::wstring& text) {
    drawText(w, text, {page.left, y, page.right, y + 22}, warnRed, uiText, alignLeading);
    y += 28;
}

// A null onlyKey lists the ladders of all running algorithms, otherwise only those with that key.
// Ladders without an instrument are left out, and a key on two ladders is listed twice.
std::wstring algoOnText(const std::string* onlyKey) {
    std::wstring keys;
    for (std::int32_t id : algoOnSet) {
        const Panel* p = panelOf(id);
        if (!p || p->key.empty() || (onlyKey && p->key != *onlyKey)) continue;
        keys += (keys.empty() ? L"" : L", ") + toWide(p->key);
    }
    return tr(L"Включён на: ") + (keys.empty() ? tr(L"нигде") : keys);
}

// to_chars in its general form with six digits writes what printf's "%g"
// does, without the cost of printf on every paint of every number.
std::wstring algoNumUnit(double v, const wchar_t* unit) {
    // The range is tested before the cast, because converting a double outside the 32-bit range is
    // undefined; NaN fails that test too and takes the general form. One million is already
    // excluded, since "%g" writes it as 1e+06, and so is negative zero, which "%g" writes as -0.
    // Thus 250 goes out as an integer and 2.5 in the general form.
    char b[48];
    // Whole numbers of up to six digits, the usual values, as integers.
    const bool whole = v > -1e6 && v < 1e6 && v == static_cast<double>(static_cast<std::int32_t>(v)) &&
                       !(v == 0 && std::signbit(v));
    const auto [end, ec] = whole ? std::to_chars(b, b + sizeof b, static_cast<std::int32_t>(v))
                                 : std::to_chars(b, b + sizeof b, v, std::chars_format::general, 6);
    std::wstring o = ec == std::errc() ? std::wstring(b, end) : std::wstring();
    o += unit;
    return o;
}

std::wstring algoNum(double v) { return algoNumUnit(v, L""); }

// The starting number is read at the click and after the commit, so it includes a change that this
// commit or an earlier step has made since the paint. flipValue picks it by entryId.
void algoNumRow(Win& w, float x, float right, float y, const std::wstring& label, const std::wstring& value,
                std::int32_t entryId, AlgoEdit minus, AlgoEdit plus) {
    numRow(w, x, right, y, label, value, entryId, [entryId] {
        fieldCommit();
        fieldOpen(entryId, -1, 0, algoNum(flipValue(algoCfgCopy(algoPageKey()), entryId)));
    }, std::move(minus), std::move(plus));
}

// Here the caller supplies the starting number, and the handler keeps the value from the time of
// drawing. That suits entries such as the range at offset 7, for which flipValue has no case.
void exitNumRow(Win& w, float x, float right, float y, const std::wstring& label, const std::wstring& value,
                std::int32_t entryId, double initial, AlgoEdit minus, AlgoEdit plus) {
    numRow(w, x, right, y, label, value, entryId, [entryId, initial] { fieldOpen(entryId, -1, 0, algoNum(initial)); },
           std::move(minus), std::move(plus));
}

// Shared by the flip and the exit cards. When sCardF returns false, nothing of the card is drawn.
void fastMovesCard(SCol& col, const AlgoCfg& c) {
    float top = 0;
    if (!sCardF(col, 74, L"Скорость", top, algoCardGap)) return;
    Win& w = col.win;
    const float x = col.x + 12, right = col.right - 12;
    w.checkbox({x, top, right, top + 28}, L"Быстрые переезды и снятия", c.fastMoves != 0,
               algoBound(algoEdit::fastMovesToggle));
    drawText(w, L"Переезд — одним «изменить», не дожидаясь подтверждения; снятие — сразу по своему номеру.",
             {x, top + 30, right, top + 50}, th::dim, smallText, alignLeading);
    drawText(w, L"Hyperliquid, Lighter, Kraken; на других биржах — как без галочки.", {x, top + 50, right, top + 70},
             th::dim, smallText, alignLeading);
}

// Density, offset and delay use the same entry ids as in flipCards and the same settings fields;
// the range has its own id. The warning is drawn before the columns are built, because it shifts
// their start.
void drawExit(Win& w, const RectF& page, float y, const std::string& key) {
    const AlgoCfg c = algoCfgCopy(key);
    if (c.minDensityUsd <= 0)
        algoWarning(w, page, y, L"Не настроен: задайте «Плотность не меньше, $» — без него алгоритм не включится.");
    AlgoColumns cols(w, page, y);
    SCol& a = cols.first;
    float top = 0;
    // Four rows of 34 make up the height of 136.
    if (sCardF(a, 136, L"Плотность и заявка", top, algoCardGap)) {
        exitNumRow(w, a.x, a.right, top, L"Плотность не меньше, $", densityText(c.minDensityUsd),
                   fieldId::algoValue + 0, c.minDensityUsd, algoEdit::exitDensityDown, algoEdit::densityUp);
        exitNumRow(w, a.x, a.right, top + 34, L"Дальность, % (0 — везде)", rangeText(c.rangePct),
                   fieldId::algoValue + 7, c.rangePct, algoEdit::rangeDown, algoEdit::rangeUp);
        exitNumRow(w, a.x, a.right, top + 68, L"Отступ от плотности, тиков", wholeText(c.offsetTicks),
                   fieldId::algoValue + 3, c.offsetTicks, algoEdit::offsetDown, algoEdit::offsetUp);
        exitNumRow(w, a.x, a.right, top + 102, L"Задержка реакции, мс", wholeText(c.delayMs), fieldId::algoValue + 4,
                   c.delayMs, algoEdit::delayDown, algoEdit::delayUp);
    }
    fastMovesCard(a, c);
    SCol& b = cols.secondAfterFirst();
    // The seven lines at 20 each take 140 of the 148. Changing their number means changing the
    // array size, the loop bound and this height together.
    if (sCardF(b, 148, L"Как работает", top, algoCardGap)) {
        static const wchar_t* const lines[7] = {
            L"Закрывает имеющуюся позицию одной лимиткой",
            L"на тик перед ближайшей плотностью стороны закрытия",
            L"(лонг — продажи выше цены, шорт — покупки ниже)",
            L"и держится перед ней, пока плотность двигается.",
            L"Плотности нет — заявку не ставит, ждёт.",
            L"Позиция закрыта — алгоритм выключается.",
            L"Вкл. — правый клик по ALG, выкл. — Esc над стаканом.",
        };
        for (int i = 0; i < 7; ++i)
            drawText(w, lines[i], {b.x + 12, top + 20.0f * i, b.right - 12, top + 20.0f * i + 20}, th::text,
                     smallText, alignLeading);
    }
}

// An empty coinKey is what stands for the list; algoPageOpen fills it.
void drawAlgos(Win& w, const RectF& page) {
    if (algoPage.coinKey.empty()) {
        drawList(w, page);
        return;
    }
    const std::string key = algoPageKey();
    // One copy serves the whole paint of the header and the flip cards, so they agree with each
    // other; drawExit fetches its own by the same key.
    const AlgoCfg c = algoCfgCopy(key);
    const float y = drawCoinHeader(w, page, key, c);
    // Kinds 2 and 3 share the exit cards. A kind not tested here ends up with the flip cards, so a
    // new one needs its own branch.
    if (c.kind == algoStrel)
        drawStrel(w, page, y, key);
    else if (c.kind == 2 || c.kind == 3)
        drawExit(w, page, y, key);
    else
        flipCards(w, page, y, c);
}

// A ladder without a symbol or with a market outside marketTable is turned away before anything
// changes, so the page and a pending entry stay as they were.
void algoPageOpen(const Panel& p) {
    SymbolInfo s;
    if (!panelSymbol(p, s) || s.market < 0 || s.market >= marketCount) return;
    // Committed while algoPage still names the previous coin, to which the typed number belongs.
    fieldCommit();
    algoPage.coinKey = algoCoinKey(s);
    // This is the form pageMarket takes apart again: market 4 becomes "ex:4".
    algoPage.marketKey = "ex:" + std::to_string(s.market);
    algoPage.marketName = toUtf8(marketTable[s.market].name);
    algoPage.pairText = toWide(s.base + "/" + s.quote);
    // A newly opened coin starts on its own tab, even if the defaults were shown last. The
    // settings are opened after algoPage is complete.
    algoPage.showDefaults = false;
    openers::settingsOpen(algosPage, openers::AtCursor::No);
}
