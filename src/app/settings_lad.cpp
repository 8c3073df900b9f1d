/*
 * Draws the ladder-settings page anew on each call and registers the click actions of what it
 * drew. drawLadSettings first settles the edited scope, then draws the head, then stacks foldable
 * cards in one or two columns whose running y gives the next card its place. Rows read their value
 * through ladDlgEffective or ladDlgValue, and their actions write to the working copy, so a change
 * shows at the next paint. The page itself keeps no state: the scope, the dirty flag and the open
 * field live in the globals ladDlg and setField. Actions run after the paint has ended, so they
 * capture copies.
 */
#include "app/settings_lad.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "accounts/fast_model.h"
#include "core/format.h"
#include "core/markets.h"
#include "ladder/panel.h"
#include "settings/lad_dlg.h"
#include "settings/set_field.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/settings_kit.h"
#include "ui/text_formats.h"
#include "ui/text_table.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"
#include "ui/win.h"

namespace {

// Card heights are counted in rowStep units, so a row added to a card must also raise the row
// count given to card().
constexpr float rowStep = 32;
constexpr float cardGap = 8;
// Below this page width the columns are stacked and the head's buttons move to a line of their
// own. drawHead and drawLadSettings both test it, so the head and the cards change together.
constexpr float narrowWidth = 700;
constexpr float noteLine = 16;
constexpr ThemeColor ownColour{0x5C4A1E, -1}, applyColour{0x1E8E3E, -1}, dirtyColour{0xF9AB00, -1};
// Passed for "Применить" while nothing is changed, where applyColour would otherwise stand.
constexpr ThemeColor none{0, -1};
// In minutes. The chosen number itself is stored under clMin, not its place in this array, so the
// order here is only the order of the buttons.
constexpr int periods[7] = {1, 5, 15, 30, 60, 240, 1440};

// Index of a number key in the text fields 60..74 (ladFieldKeys).
int fieldIndex(const char* key) {
    // Compared as text, not as pointers, so the key may come from any string. A key without a text
    // field gives -1.
    for (int n = 0; n < 15; ++n)
        if (std::string_view(ladFieldKeys[n]) == key) return n;
    return -1;
}

// %g keeps six significant digits and drops trailing zeros: 1.95 stays "1.95", 2.0 becomes "2",
// 1234567 becomes "1.23457e+06". Even 1e308 fits the buffer, as "1e+308".
std::wstring number(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%g", v);
    return toWide(b);
}

// One column of cards as the rows see it: the card's edges, where the blue
// mark of a row goes, and the scope being edited.
struct Rows {
    // Held by reference and used while painting only. Actions must not capture a Rows, which is a
    // local of the card function; they copy scope out of it.
    Win& w;
    float x = 0, right = 0, markX = 0;
    std::string scope;
};

// Draws the two marks of a row: the blue bar for a value that differs from the applied one, and
// "↺" for a value the scope holds itself. All connections (level 2) get no "↺", since there is no
// wider scope to inherit from. "↺" takes the last 30 px of the row, which is why the row controls
// on the same line end at least 36 px before the edge.
void ladScopeMark(const Rows& r, float y, const std::string& key) {
    if (settingDiffers(r.scope, key)) r.w.fill({r.markX, y + 4, r.markX + 4, y + 24}, th::accent, 1);
    if (ladDlg.level != 2 && ladKeySet(r.scope, key)) {
        const std::string scope = r.scope;
        r.w.option({r.right - 30, y + 1, r.right - 2, y + 27}, L"↺", false, [scope, key] { ladDlgRemove(scope, key); },
                   ownColour);
    }
}

// A number row is a button showing the value and its unit; a click opens the text field for
// editing. The default goes along to openLadKey so that a field with no stored value opens with
// the number the row shows.
void ladNumRow(const Rows& r, float y, const wchar_t* label, const char* key, double def, const wchar_t* unit) {
    const int n = fieldIndex(key);
    drawText(r.w, label, {r.x + 12, y, r.right - 150, y + 28}, th::text, uiText, alignLeading);
    const double v = ladDlgEffective(r.scope, key, def);
    // Without the test of n, a key that has no field would be compared with the id just before the
    // first ladder field.
    const bool focused = n >= 0 && setField.id == fieldId::ladKey + n;
    r.w.button({r.right - 140, y + 1, r.right - 36, y + 27}, number(v) + unit, focused, L"",
               [n, def] { openLadKey(n, def); });
    ladScopeMark(r, y, key);
}

// Anything above 0 counts as on. The action carries the state that was drawn, so the toggle starts
// from what the user saw. The key is captured as a bare pointer and must outlive the paint; the
// callers pass literals.
void ladCheckRow(const Rows& r, float y, const wchar_t* label, const char* key, double def) {
    const bool on = ladDlgEffective(r.scope, key, def) > 0;
    const std::string scope = r.scope;
    r.w.checkbox({r.x + 12, y, r.right - 36, y + 28}, label, on,
                 [scope, key, on] { ladDlgToggle(scope, key, on); });
    ladScopeMark(r, y, key);
}

int chosen(double v) { return std::isfinite(v) ? static_cast<int>(std::lround(std::clamp(v, -1e6, 1e6))) : -1; }

// The stored value is the option's position in the list, so reordering or inserting options
// changes what saved settings mean. A default of -1 leaves all options unselected until one is
// chosen. As in ladCheckRow, the key pointer is kept by the actions.
void ladChoiceRow(const Rows& r, float y, const wchar_t* label, const char* key, double def,
               std::initializer_list<const wchar_t*> options) {
    if (label && *label) drawText(r.w, label, {r.x + 12, y, r.right - 230, y + 28}, th::text, uiText, alignLeading);
    const int selected = chosen(ladDlgEffective(r.scope, key, def));
    // The options share 184 px that start 220 px before the edge: two get 92 px each, four get 46,
    // less a gap of 2. The last one ends at right - 38, clear of "↺".
    const float share = 184.0f / static_cast<float>(options.size());
    int i = 0;
    for (const wchar_t* text : options) {
        const float left = r.right - 220 + share * static_cast<float>(i);
        const std::string scope = r.scope;
        // i is captured by value, so each button keeps its own index while the loop counts on.
        r.w.option({left, y + 1, left + share - 2, y + 27}, text, selected == i,
                   [scope, key, i] { ladDlgSet(scope, key, i); });
        ++i;
    }
    ladScopeMark(r, y, key);
}

// "Период": the label, and on the line below seven buttons of the periods.
void periodRow(const Rows& r, float y, double def) {
    drawText(r.w, L"Период", {r.x + 12, y, r.right - 36, y + 28}, th::text, uiText, alignLeading);
    const int selected = chosen(ladDlgEffective(r.scope, "clMin", def));
    for (int i = 0; i < 7; ++i) {
        // Seven steps of 34 px from right - 240 bring the last button to right - 4. That is wider
        // than other rows may go, but "↺" stands on the line above.
        const float left = r.right - 240 + 34.0f * static_cast<float>(i);
        const int minutes = periods[i];
        const std::string scope = r.scope;
        r.w.option({left, y + 33, left + 32, y + 59}, periodLabel(minutes), selected == minutes,
                   [scope, minutes] { ladDlgSet(scope, "clMin", minutes); });
    }
    ladScopeMark(r, y, "clMin");
}

// Wraps the text just as note() does, so the height reserved is the height drawn. Two lines take 2
// * 16 + 6 = 38 px.
float noteHeight(const std::wstring& text, float width) {
    return noteLine * static_cast<float>(ladNoteLines(text, width).size()) + 6;
}

// Draws the wrapped lines downwards from y. The 24 px taken off are the 12 px margins on both
// sides; card() takes off the same, and the two must agree or the note outgrows its card.
void note(const Rows& r, float y, const std::wstring& text, float right) {
    for (const std::wstring& line : ladNoteLines(text, right - r.x - 24)) {
        drawText(r.w, line, {r.x + 12, y, right - 12, y + noteLine}, th::dim, smallText, alignLeading);
        y += noteLine;
    }
}

// A card of `rows` rows and a note under them: at least the height given,
// more when the rows and the note's lines need it. False when folded.
bool card(SCol& col, const std::wstring& title, float given, float rows, const std::wstring& noteText, float& top) {
    // For the stop card, seven rows take 224 px. A one-line note makes that 246, so the given 250
    // holds; a two-line note makes it 262, and the card grows.
    const float needed = rows * rowStep + (noteText.empty() ? 0 : noteHeight(noteText, col.right - col.x - 24));
    return sCardF(col, std::max(given, needed), title, top, cardGap);
}

// The scope key is read at paint time, so after a switch of scope the next paint builds its rows
// for the new one.
Rows rowsOf(SCol& col, float markX) { return Rows{col.win, col.x, col.right, markX, ladScopeKey()}; }

// The panel the window was opened from, which supplies defaults. It can be null, and callers test
// for that before reading from it.
const Panel* openingPanel() { return ladDlg.panelId != 0 ? panelOf(ladDlg.panelId) : nullptr; }

// ---- the cards ------------------------------------------------------------

const std::wstring stopNote =
    L"SL и TP ставятся сами при открытии позиции. Не выбран режим срабатывания — как у «Все подключения».";
const std::wstring trailNote =
    L"SL идёт за ценой и не отходит назад. Двигает программа: если она закрыта, SL остаётся там, где был последний раз.";
const std::wstring dustNote =
    L"Остаток монеты дешевле порога не показывается и не входит в новую сделку (безубыток, Dyn).";
// The line break inside the text is kept by ladNoteLines, so "F / L" starts on its own line at any
// width.
const std::wstring dynNote =
    L"Fix — по остатку. Dyn — безубыток всей сделки, позиция = деньги в сделке (вложено − выведено).\n"
    L"F / L — частичные закрытия снимают первые / последние входы.";
const std::wstring bookNote =
    L"Авто 1 — от среднего на экране. «~» + колесо: Авто 1 — множитель, Авто 2 — коэффициент, Ручной — все три "
    L"порога. Уведомления и звуки — ещё в «Сигналы и звуки».";
const std::wstring volsNote = L"Рабочие объёмы, $ — кнопки под стаканом";
const std::wstring fastNote = L"Включено — исполнения и позиция приходят сразу; выключено — как было, опросом.";

// Five volume fields side by side, with keys _v0 to _v4, then a caption line and the check that
// makes the lowest volume automatic.
void volumesCard(SCol& col, float markX) {
    float top = 0;
    if (!sCardF(col, 90, L"Объёмы", top, cardGap)) return;
    const Rows r = rowsOf(col, markX);
    Win& w = col.win;
    const Panel* panel = openingPanel();
    // Five fields with four gaps of 6 px between them, hence the 24 taken off before dividing.
    const float inner = r.right - r.x - 24, width = (inner - 24) / 5;
    // Read with the same key and default as the check row below, so the fifth field and the check
    // cannot disagree.
    const bool minAuto = ladDlgEffective(r.scope, "minAuto", 1) > 0;
    for (int k = 0; k < 5; ++k) {
        const float left = r.x + 12 + (width + 6) * static_cast<float>(k);
        const RectF field{left, top + 1, left + width, top + 27};
        // While automatic, the fifth place is only painted: it registers no button, so there is
        // nothing to type into.
        if (k == 4 && minAuto) {
            w.fillRound(field, 4, th::bg, 1);
            drawText(w, L"авто", field, th::dim, uiText, alignCentre);
            continue;
        }
        const std::string key = "_v" + std::to_string(k);
        // Without a stored volume the opening panel's own is shown, or 0 when there is no panel.
        const double v = ladDlgValue(r.scope, key, panel ? panel->volumes[k] : 0);
        w.button(field, number(v), setField.id == fieldId::workVol + k, L"", [k] { openWorkVol(k); });
        // The bar at the column's edge marks a whole row; this strip under the field tells which
        // of the five was changed.
        if (settingDiffers(r.scope, key)) w.fill({left, top + 28, left + width, top + 30}, th::accent, 1);
    }
    // Only a coin can hold volumes that differ from its connection's. When it does, the caption is
    // cut short at right - 176 to make room for the button that gives them up.
    const bool ownVols = ladDlg.level == 0 && ladKeySet(ladDlg.coinScope, "ownVols");
    drawText(w, volsNote, {r.x + 12, top + 30, ownVols ? r.right - 176 : r.right - 12, top + 54}, th::dim, smallText,
             alignLeading);
    if (ownVols) w.option({r.right - 170, top + 30, r.right - 18, top + 54}, L"↺ как у подключения", false,
                          [] { ladDlgCoinVolsOff(); }, ownColour);
    ladCheckRow(r, top + 58, L"Нижний объём — авто (минимум биржи)", "minAuto", 1);
}

void fastCard(SCol& col, float markX) {
    float top = 0;
    if (!card(col, L"Быстрая модель", 58, 1, fastNote, top)) return;
    Rows r = rowsOf(col, markX);
    // The key belongs to the connection, so the row reads and writes the connection's scope
    // whatever ladScopeKey returns.
    r.scope = ladDlg.connScope;
    const Exch m = ladDlg.market;
    // The range is tested before the index is used, so a market outside the table counts as
    // unsupported and the row becomes a plain text.
    const bool supported = m >= 0 && m < marketCount && fastModel().ordersOk[m].load();
    if (supported)
        ladCheckRow(r, top, L"Заявки и позиция по сокету биржи", "_fast", 1);
    else
        drawText(col.win, L"Нет у этой биржи — заявки и позиция опросом", {r.x + 12, top, r.right - 12, top + 28},
                 th::dim, uiText, alignLeading);
    note(r, top + rowStep, fastNote, r.right);
}

void tradeCard(SCol& col, float markX) {
    float top = 0;
    if (!sCardF(col, 68, L"Торговля", top, cardGap)) return;
    Rows r = rowsOf(col, markX);
    // These values exist once for all connections, so both rows and the step field below name the
    // scope "*" directly.
    r.scope = "*";
    const double pct = ladDlgValue("*", "_stopPct", 0);
    wchar_t value[32];
    std::swprintf(value, 32, L"%.1f %%", pct);
    // Runs from 0 to 10 in steps of 0.1. The two actions below each keep a copy of it.
    const NumberField f{"_stopPct", "*", 0, 10, 0.1, 1};
    // Zero is not a distance but a choice of its own, so it is shown as the word for a market
    // order instead of "0.0 %".
    col.win.pxField(r.x, r.right, top, L"Стопы на бирже: дальность", pct > 0 ? std::wstring(value) : L"рынком",
                    [f] { ladDlgStep(f, false); }, [f] { ladDlgStep(f, true); });
    ladScopeMark(r, top, "_stopPct");
    ladCheckRow(r, top + rowStep, L"Остаток стопа не снимать (лимитка остаётся)", "_stopKeep", 0);
}

void stopCard(SCol& col, float markX) {
    float top = 0;
    if (!card(col, L"Стоп и тейк", 250, 7, stopNote, top)) return;
    const Rows r = rowsOf(col, markX);
    ladNumRow(r, top, L"Стоп-лосс, % от входа (0 — нет)", "slPct", 0, L" %");
    ladNumRow(r, top + rowStep, L"Автостоп, $ убытка (0 — нет)", "autoSl", 0, L" $");
    ladNumRow(r, top + 2 * rowStep, L"Тейк-профит, % от входа (0 — нет)", "tpPct", 0, L" %");
    ladChoiceRow(r, top + 3 * rowStep, L"Где держать SL/TP", "slWhere", 1, {L"Программа", L"Биржа"});
    // The default -1 matches neither option, so an unset mode shows as no choice at all; the note
    // under the card tells what then applies.
    ladChoiceRow(r, top + 4 * rowStep, L"При срабатывании", "slMode", -1, {L"Лимит", L"Рынок"});
    ladNumRow(r, top + 5 * rowStep, L"Заброс стопа, %", "slSlip", 1.95, L" %");
    ladChoiceRow(r, top + 6 * rowStep, L"Стоп-заявки держать", "stWhere", 1, {L"Программа", L"Биржа"});
    note(r, top + 7 * rowStep, stopNote, r.right);
}

void trailCard(SCol& col, float markX) {
    float top = 0;
    if (!card(col, L"Трейлинг-стоп", 108, 2, trailNote, top)) return;
    const Rows r = rowsOf(col, markX);
    // Drawn without a unit, because the next row decides whether the number means ticks or
    // percent.
    ladNumRow(r, top, L"Отступ от лучшей цены (0 — выкл.)", "trailOff", 0, L"");
    ladChoiceRow(r, top + rowStep, L"Отступ в", "trailUnit", 0, {L"Тиках", L"%"});
    note(r, top + 2 * rowStep, trailNote, r.right);
}

void positionCard(SCol& col, float markX) {
    float top = 0;
    if (!card(col, L"Позиция", 58, 1, dustNote, top)) return;
    const Rows r = rowsOf(col, markX);
    ladNumRow(r, top, L"Пыль: спот дешевле этого — не позиция, $", "dustUsd", 0.75, L" $");
    note(r, top + rowStep, dustNote, r.right);
}

void pendingCard(SCol& col, float markX) {
    float top = 0;
    if (!card(col, L"Отложенные (N)", 64, 2, L"", top)) return;
    const Rows r = rowsOf(col, markX);
    // Pending orders have their own mode and slip keys. They share the defaults of the stop's
    // rows, not their values.
    ladChoiceRow(r, top, L"При срабатывании", "pendMode", -1, {L"Лимит", L"Рынок"});
    ladNumRow(r, top + rowStep, L"Заброс, %", "pendSlip", 1.95, L" %");
}

void averageCard(SCol& col, float markX) {
    float top = 0;
    if (!card(col, L"Средняя цена (кнопка внизу стакана)", 128, 1, dynNote, top)) return;
    const Rows r = rowsOf(col, markX);
    const Panel* panel = openingPanel();
    // With nothing stored, a coin shows the mode its panel is using; a wider scope, or a coin
    // without a panel, starts at the first option.
    const double def = ladDlg.level == 0 && panel ? panel->avgMode : 0;
    ladChoiceRow(r, top, L"", "dyn", def, {L"Fix", L"Dyn", L"F", L"L"});
    note(r, top + rowStep, dynNote, r.right);
}

void bookCard(SCol& col, float markX) {
    // Read before the card is opened, because the number of rows, and so the height, depends on
    // it. The key and default must match those of the row below.
    const int fill = chosen(ladDlgEffective(ladScopeKey(), "fillMode", 0));
    // Mode 1 adds two rows and mode 2 three; the given heights follow, 310 + 64 = 374 and 310 + 96
    // = 406. Any other value adds none.
    const float extra = fill == 1 ? 2 : fill == 2 ? 3 : 0;
    float top = 0;
    if (!card(col, L"Стакан", fill == 1 ? 374 : fill == 2 ? 406 : 310, 10 + extra, bookNote, top)) return;
    const Rows r = rowsOf(col, markX);
    float y = top;
    // Moves down first and returns the new place, so the first row uses y itself and each later
    // one calls next() exactly once.
    auto next = [&y] { return y += rowStep; };
    ladChoiceRow(r, y, L"Заполненность", "fillMode", 0, {L"Авто 1", L"Авто 2", L"Ручной"});
    if (fill == 1) {
        ladNumRow(r, next(), L"Крупных заявок", "bigN", 10, L"");
        ladNumRow(r, next(), L"Коэффициент", "bigK", 1, L"");
    } else if (fill == 2) {
        ladNumRow(r, next(), L"Полная строка, $", "fullUsd", 1000, L" $");
        ladNumRow(r, next(), L"Крупный объём, $", "bigUsd", 1000, L" $");
        ladNumRow(r, next(), L"Крупный объём 2, $", "big2Usd", 2000, L" $");
    }
    ladCheckRow(r, next(), L"Уведомлять о крупном объёме", "notify1", 0);
    ladCheckRow(r, next(), L"Уведомлять о крупном объёме 2", "notify2", 0);
    ladNumRow(r, next(), L"Искать от цены, % (от)", "rngMin", 0, L" %");
    ladNumRow(r, next(), L"Искать от цены, % (до)", "rngMax", 2, L" %");
    ladChoiceRow(r, next(), L"Линейка (Y)", "ruler", 0, {L"% и $", L"%", L"$"});
    ladCheckRow(r, next(), L"Звук сигнального уровня 🔔", "lvlSound", 1);
    ladCheckRow(r, next(), L"Звук при исполнении", "fillSound", 0);
    ladCheckRow(r, next(), L"Автопрокрутка (цена у края — в центр)", "autoScroll", 0);
    ladCheckRow(r, next(), L"Позиция закрыта — снять все заявки монеты", "cancelOnClose", 0);
    note(r, next(), bookNote, r.right);
}

void clusterCard(SCol& col, float markX) {
    // As in the book card, the mode is needed before the card's height is known.
    const bool manual = chosen(ladDlgEffective(ladScopeKey(), "clFill", 0)) == 1;
    float top = 0;
    if (!card(col, L"Кластеры", manual ? 128 : 96, manual ? 4 : 3, L"", top)) return;
    const Rows r = rowsOf(col, markX);
    float y = top;
    ladChoiceRow(r, y, L"Заполненность", "clFill", 0, {L"Авто", L"Ручной"});
    if (manual) ladNumRow(r, y += rowStep, L"Полный кластер, $", "clFull", 1000, L" $");
    ladCheckRow(r, y += rowStep, L"Загружать историю кластеров", "clHist", 1);
    const Panel* panel = openingPanel();
    // A coin falls back to the period its panel shows, the wider scopes to 15 minutes. A period
    // outside the table selects no button.
    periodRow(r, y += rowStep, ladDlg.level == 0 && panel ? panel->clusterMinutes : 15);
}

// ---- the head of the page -------------------------------------------------

// A window opened with no coin and no connection edits all connections.
void openingState() {
    // Runs at each paint but takes effect once: level 2 makes the condition false from then on.
    // Repeating ladDlgBegin would throw away the edits made since.
    if (ladDlg.coinScope.empty() && ladDlg.connScope.empty() && ladDlg.level != 2) {
        ladDlg.level = 2;
        ladDlg.marketName.clear();
        ladDlg.pairText.clear();
        ladDlg.panelId = 0;
        ladDlgBegin();
    }
    // A scope without its key cannot be edited: the next wider one is.
    if (ladDlg.level == 0 && ladDlg.coinScope.empty()) ladDlg.level = 1;
    // Comes after the step from coin to connection, so a level lowered there is tested here too.
    // These steps leave the working copy as it is.
    if (ladDlg.level == 1 && ladDlg.connScope.empty()) ladDlg.level = 2;
}

std::wstring titleText() {
    if (ladDlg.level == 2) return L"Все подключения";
    if (ladDlg.level == 1) return L"Подключение: " + ladDlg.marketName;
    return ladDlg.marketName + L"  ·  " + ladDlg.pairText;
}

// The open field is committed first, while the level is still the one it was opened in. The
// working copy is not begun anew, so unapplied changes of the other scopes stay.
void chooseScope(int level) {
    fieldCommit();
    ladDlg.level = level;
}

// Committing first closes the open field; its text goes into the working copy, which ladDlgBegin
// then replaces. A field left open could still be committed into the fresh copy.
void cancelEdits() {
    fieldCommit();
    ladDlgBegin();
}

// The title row's buttons and the scope row; the top of the cards.
float drawHead(Win& w, float x, float y, float right) {
    // In a narrow page the title takes the whole width and everything below it moves down 36 px;
    // otherwise it stops where the buttons begin.
    const bool narrow = right - x < narrowWidth;
    drawText(w, titleText(), {x, y, narrow ? right : right - 360, y + 30}, th::text, headBold, alignLeading);
    const float by = narrow ? y + 36 : y;
    w.option({right - 360, by, right - 260, by + 30}, L"Сбросить", false, [] { ladDlgReset(); });
    w.option({right - 250, by, right - 120, by + 30}, L"Применить", ladDlg.dirty, [] { ladDlgApply(); },
             ladDlg.dirty ? applyColour : none);
    w.option({right - 112, by, right, by + 30}, L"Отмена", false, [] { cancelEdits(); });
    const std::wstring dirtyText = L"есть не применённые изменения (отмечены синим)";
    if (ladDlg.dirty)
        drawText(w, dirtyText, {std::max(x, right - 520), by + 32, right, by + 50}, dirtyColour, smallText,
                 alignTrailing);
    // The scope row starts 4 px below the top of the unapplied-changes line, so the two overlap in
    // height and have to share the width.
    const float sy = by + 36;
    float sx = x;
    if (!ladDlg.coinScope.empty()) {
        w.option({sx, sy, sx + 150, sy + 28}, L"Эта монета", ladDlg.level == 0, [] { chooseScope(0); });
        sx += 156;
    }
    if (!ladDlg.connScope.empty()) {
        const std::wstring text = L"Подключение: " + ladDlg.marketName;
        // Grows with the name of the connection but is never below 200 px; the buttons after it
        // move along through sx.
        const float width = std::max(200.0f, measureText(text, uiText) + 24);
        w.option({sx, sy, sx + width, sy + 28}, text, ladDlg.level == 1, [] { chooseScope(1); });
        sx += width + 6;
    }
    w.option({sx, sy, sx + 170, sy + 28}, L"Все подключения", ladDlg.level == 2, [] { chooseScope(2); });
    sx += 182;
    static const wchar_t* const hints[3] = {
        L"Что меняете — только у этой монеты. ● — своё (↺ — как у подключения).",
        L"Для монет подключения без своих значений (свои — ⚙ на стакане).",
        L"Для всех монет всех подключений без своих значений."};
    // The hint gives way to the unapplied-changes line, which its right end
    // would run into: it keeps what lies left of that line, if enough.
    const float hintRight = ladDlg.dirty ? right - measureText(dirtyText, smallText) - 12 : right;
    // With 40 px or less left over the hint is left out instead of being cut to a few letters.
    if (hintRight > sx + 40)
        drawText(w, hints[std::clamp<int>(ladDlg.level, 0, 2)], {sx, sy, hintRight, sy + 28}, th::dim, smallText,
                 alignLeading);
    // The row's 28 px and a gap of 10. The cards thus begin 74 px below y in a wide page and 110
    // px in a narrow one.
    return sy + 38;
}

}  // namespace

// Takes the text one paragraph at a time and fills each line word by word until the next word
// would exceed the width. An empty text or paragraph still gives one empty line, as does a line
// break at the very end.
std::vector<std::wstring> ladNoteLines(const std::wstring& text, float width) {
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        // find gives npos when no break is left; the smaller of the two makes that the end of the
        // text.
        const std::size_t end = std::min(text.find(L'\n', start), text.size());
        const std::wstring para = text.substr(start, end - start);
        std::wstring line;
        std::size_t i = 0;
        while (i < para.size()) {
            const std::size_t blank = std::min(para.find(L' ', i), para.size());
            const std::wstring word = para.substr(i, blank - i);
            const std::wstring longer = line.empty() ? word : line + L' ' + word;
            // The test for an empty line lets a word wider than the width start a line, so no
            // empty line is put out before it.
            if (!line.empty() && measureText(longer, smallText) > width) {
                lines.push_back(line);
                line = word;
            } else {
                line = longer;
            }
            // Steps over one blank only. A second blank yields an empty word, which keeps double
            // spaces within a line.
            i = blank + 1;
        }
        lines.push_back(line);
        if (end >= text.size()) break;
        start = end + 1;
    }
    return lines;
}

void drawLadSettings(Win& w, const ContentRect& r) {
    // Must come before the head and the cards, which all read the level it may change.
    openingState();
    const float cardsTop = drawHead(w, r.left, r.top, r.right);
    const bool narrow = r.right - r.left < narrowWidth;
    const float mid = (r.left + r.right) / 2;
    // The columns leave 12 px between them around the middle. Each card takes its place from the
    // column's y and moves it on.
    SCol left{w, r.left, narrow ? r.right : mid - 6, cardsTop};
    const float leftMark = r.left + 2;
    // The first cards depend on the scope: volumes for a coin or a connection, the fast model for
    // a connection, trading for all connections. The rest are the same at every level.
    if (ladDlg.level != 2) volumesCard(left, leftMark);
    if (ladDlg.level == 1) fastCard(left, leftMark);
    if (ladDlg.level == 2) tradeCard(left, leftMark);
    stopCard(left, leftMark);
    trailCard(left, leftMark);
    positionCard(left, leftMark);
    pendingCard(left, leftMark);
    averageCard(left, leftMark);
    // Built only after the left cards are drawn, because in a narrow page it continues from the y
    // they ended at.
    SCol right{w, narrow ? r.left : mid + 6, r.right, narrow ? left.y : cardsTop};
    // In two columns the right marks stand in the gap, from mid + 2 to the card's edge at mid + 6.
    const float rightMark = narrow ? leftMark : mid + 2;
    bookCard(right, rightMark);
    clusterCard(right, rightMark);
    // The frame scrolls to the lowest region: a region no point can hit holds
    // the bottom of the last card, whose note registers nothing.
    const float bottom = std::max(left.y, right.y);
    widgetClicks.push_back({{r.left, bottom - 1, r.left, bottom}, [] {}});
}
