/*
 * Paints the appearance page of the settings window and ties its controls to the actions behind
 * them. drawInterface picks a sub-page by number; the page makes one column or two and hands them
 * to card functions, which claim their height through sCardF and place rows by offsets from the
 * top it gives back. A column's y moves down as cards are added, so the left column must be filled
 * before the right one is asked for. Values are read from globals at paint time, while click
 * callbacks run later and so capture their arguments by value.
 */
#include "app/settings_iface.h"

#include <algorithm>
#include <cwchar>
#include <string>

#include "accounts/conns.h"
#include "app/settings_themes.h"
#include "core/format.h"
#include "core/globals.h"
#include "settings/set_field.h"
#include "settings/setting_actions.h"
#include "settings/settings_pages.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"
#include "settings/theme_files.h"
#include "ui/color_edit.h"
#include "ui/display_settings.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"
#include "ui/win.h"

namespace {

// Compared with the width of the content rectangle, not of the window: exactly 700 still gives two
// columns, 699 gives one.
constexpr float narrowWidth = 700;
constexpr float cardGap = 8;
constexpr float wideGap = 10;   // below the cards of the grid, the pointer and the mark price
constexpr float rowStep = 34;
// These numbers are the values of settingsPages.subPage, which drawInterface switches on, so
// reordering the names changes which page a given number opens.
enum SubPage { ladderSub, windowsSub, highlightSub, themesSub, fontsSub };

// Colours as 0xRRGGBB. gridCard compares them with the current grid colour to find the one to
// ring, so they must stay distinct for a single ring.
const int32_t gridSwatches[8] = {0xB4B4B4, 0x8A8A8E, 0x5F6368, 0x202124, 0x1A73E8, 0x34A853, 0xE8833A, 0xFFFFFF};
// Indexed by highlight row, the same index as settings::values.hl. The highlight page draws rows 0
// to 3; gradRow clamps to 0..5, so the array needs its six entries.
const wchar_t* const highlightLabels[6] = {
    L"Цвет подключения под шапкой стакана",      L"Одна монета в двух стаканах — жёлтая рамка",
    L"Сигнал скринера — рамка (рост / падение)", L"Точки лимиток и сделок на вкладках окон",
    L"Звук при сделке в другой вкладке",         L"Уведомление при сделке в другой вкладке",
};
// The text serves both as the chip's caption and as the face name handed to fontFaceSet, so it
// must stay the exact name of the font.
const wchar_t* const faces[5] = {L"Verdana", L"Tahoma", L"Segoe UI", L"Arial", L"Consolas"};
// Indexed by comboOptions.chartPos, which is clamped to 0..2 before the lookup.
const wchar_t* const chartPositions[3] = {L"Без графиков", L"Графики сверху", L"Графики снизу"};
// Indexed by settings::values.uimode; index 2 is the one that also opens the colour editor.
const wchar_t* const uiModes[3] = {L"Тёмные", L"Светлые", L"Свой цвет"};
const wchar_t* const builtInThemes[3] = {L"Тёмная", L"Светлая", L"Синяя"};

// The format must take exactly one floating-point argument and give fewer than 48 characters. For
// example, "%.1f" with 12 gives "12.0".
std::wstring number(const wchar_t* format, double v) {
    wchar_t b[48];
    std::swprintf(b, 48, format, v);
    return b;
}
// The integer twin of number: the format must take one int. A literal percent sign is written
// "%%", so "%d%%" with 40 gives "40%".
std::wstring whole(const wchar_t* format, int v) {
    wchar_t b[48];
    std::swprintf(b, 48, format, v);
    return b;
}

// The two columns of a page: side by side from 700 px on, else one below the
// other (the right one starts where the left one ended).
struct Columns {
    SCol left;
    float rightX, rightEnd, top;
    bool narrow;
    // Call this after the left column's cards are drawn. In a narrow page it starts at left.y,
    // which has by then moved below them; called earlier, it would put both sets of cards on top
    // of each other. It returns a fresh column, so the caller keeps the copy and passes that from
    // card to card.
    SCol right() const { return {left.win, rightX, rightEnd, narrow ? left.y : top}; }
};
// The columns end 6 px either side of the middle, which leaves 12 between them: a rectangle from 0
// to 1000 gives 0..494 and 506..1000. A narrow page gives both the full width.
Columns columnsOf(Win& w, const ContentRect& r) {
    const bool narrow = r.right - r.left < narrowWidth;
    const float mid = (r.left + r.right) / 2;
    return {{w, r.left, narrow ? r.right : mid - 6, r.top}, narrow ? r.left : mid + 6, r.right, r.top, narrow};
}

// The first callback belongs to minus and the second to plus; false and true tell settingAction
// the direction. The bounds are not checked here, so a step at a limit still reaches the action.
void stepper(SCol& col, float y, const wchar_t* label, const std::wstring& value, SetCtl control) {
    col.win.pxField(col.x, col.right, y, label, value, [control] { settingAction(control, false); },
                    [control] { settingAction(control, true); });
}

void toggle(SCol& col, float y, const wchar_t* label, bool on, SetCtl control) {
    col.win.checkbox({col.x + 12, y, col.right - 12, y + 28}, label, on, [control] { settingAction(control); });
}

// A colour plate that takes a click: framed in dim, so that colours like the
// card's own stay visible.
void swatch(Win& w, const RectF& r, int32_t rgb, float radius, std::function<void()> onClick) {
    // The mask drops anything above the 24 colour bits, so a stored value with higher bits set
    // still paints as a plain RGB colour.
    w.fillRound(r, radius, {rgb & 0xFFFFFF, -1}, 1);
    w.strokeRound(r, radius, th::dim, 1, nullptr);
    // Plain fills take no clicks, so the rectangle is registered by hand with the same bounds as
    // the plate.
    widgetClicks.push_back({r, std::move(onClick)});
}

// --- "Стакан"

void rowsCard(SCol& col) {
    float top = 0;
    // When sCardF returns false the card's contents are skipped, controls included. The height
    // given is that of the contents; the title's 30 px come on top of it.
    if (!sCardF(col, 110, L"Строки", top, cardGap)) return;
    const settings::Values& v = settings::values;
    stepper(col, top, L"Высота строк новых стаканов", number(L"%.0f", v.rowh), SetCtl::RowHeight);
    // A push button drawn as an option that is never selected: it applies the stored height to
    // ladders already open, which the stepper above it names as being for new ones.
    col.win.option({col.x + 12, top + 34, col.right - 12, top + 62}, L"Применить высоту ко всем стаканам", false,
                   [] { applyRowHeightToAll(); });
    stepper(col, top + 68, L"Часовой пояс часов стакана", tzLabel(settings::tz.load()), SetCtl::Zone);
}

void gridCard(SCol& col) {
    float top = 0;
    if (!sCardF(col, 146, L"Сетка и цвета строк", top, wideGap)) return;
    Win& w = col.win;
    const float x = col.x + 12;
    drawText(w, L"Цвет сетки", {x, top, col.right - 12, top + 24}, th::text, uiText, alignLeading);
    for (int i = 0; i < 8; ++i) {
        const int32_t rgb = gridSwatches[i];
        // Plates are 24 px wide at a pitch of 30, so the fifth (i = 4) covers x + 120 to x + 144
        // and the last one ends at x + 234, just before the button at x + 240.
        const RectF r{x + 30.0f * static_cast<float>(i), top + 30, x + 30.0f * static_cast<float>(i) + 24, top + 54};
        swatch(w, r, rgb, 4, [rgb] { gridColourPick(rgb); });
        // The comparison uses the grid colour in force in the theme, not settings::values.grid. A
        // colour from a theme or the editor that matches no swatch leaves the row without a ring.
        if (rgb == (th::grid.rgb & 0xFFFFFF))
            w.strokeRound({r.left - 2, r.top - 2, r.right + 2, r.bottom + 2}, 4, th::accent, 2, nullptr);
    }
    Win* host = &w;
    w.option({x + 240, top + 30, x + 296, top + 54}, L"Свой…", false, [host] { gridColourEdit(host); });
    const settings::Values& v = settings::values;
    toggle(col, top + 62, L"Линии между строками", v.gridLines, SetCtl::GridLines);
    toggle(col, top + 94, L"Яркие цвета (строки целиком)", v.bright, SetCtl::Bright);
}

void rulerCard(SCol& col) {
    float top = 0;
    if (!sCardF(col, 104, L"Под мышью", top, wideGap)) return;
    const auto& h = settings::values.hruler;
    toggle(col, top, L"% от спреда", h[0], SetCtl::Ruler0);
    toggle(col, top + 32, L"Объём до цены", h[1], SetCtl::Ruler1);
    toggle(col, top + 64, L"PnL позиции (если открыта)", h[2], SetCtl::Ruler2);
}

void markCard(SCol& col) {
    float top = 0;
    if (!sCardF(col, 78, L"Марк-прайс", top, wideGap)) return;
    const settings::Values& v = settings::values;
    stepper(col, top, L"Толщина линии, px", whole(L"%d", v.markw), SetCtl::MarkWidth);
    stepper(col, top + rowStep, L"Непрозрачность линии", whole(L"%d%%", v.markAlpha), SetCtl::MarkAlpha);
}

void buttonsCard(SCol& col) {
    float top = 0;
    if (!sCardF(col, 44, L"Кнопки стакана", top, cardGap)) return;
    stepper(col, top, L"Непрозрачность фона", whole(L"%d%%", settings::values.btna), SetCtl::ButtonAlpha);
}

// The order of calls is the order of the cards on the page. In a narrow page the right-hand cards
// continue below the rows card.
void ladderPage(Win& w, const ContentRect& r) {
    Columns c = columnsOf(w, r);
    rowsCard(c.left);
    SCol right = c.right();
    gridCard(right);
    rulerCard(right);
    markCard(right);
    buttonsCard(right);
}

// --- "Окна и язык"

void windowsCard(SCol& col) {
    float top = 0;
    if (!sCardF(col, 146, L"Окна", top, cardGap)) return;
    Win& w = col.win;
    const settings::Values& v = settings::values;
    stepper(col, top, L"Границы между стаканами, px", number(L"%.0f", v.split), SetCtl::Split);
    drawText(w, L"Масштаб окна: клавиша «Масштаб окна» (Ctrl) + колесо", {col.x + 12, top + 36, col.right - 12, top + 64},
             th::dim, smallText, alignLeading);
    drawText(w, L"Меню и окна", {col.x + 12, top + 68, col.x + 118, top + 96}, th::text, uiText, alignLeading);
    // The 140 is the 120 before the first chip, two gaps of 4 and the right margin of 12, so three
    // chips fill the row exactly: a column of 494 gives 118 each. Under 320 the chips stay at 60.
    const float width = std::max(60.0f, (col.right - col.x - 140) / 3);
    Win* host = &w;
    for (int i = 0; i < 3; ++i) {
        const float x = col.x + 120 + (width + 4) * static_cast<float>(i);
        const RectF o{x, top + 69, x + width, top + 95};
        // The index is copied into the callback because the loop variable is gone by the time of a
        // click. For the third chip this default is replaced below.
        std::function<void()> choose = [i] { uiModeSet(i); };
        if (i == 2)
            choose = [host] {
                // Choosing the stored colour first switches the mode to the own colour even if
                // nothing is then picked in the editor. Both calls read settings::values at click
                // time, so a colour changed since the last paint is the one used.
                uiColourChosen(settings::values.uicolor);
                colorEditOpen(L"Цвет меню и окон", settings::values.uicolor,
                              [](std::uint32_t c) { uiColourChosen(static_cast<int32_t>(c)); }, host);
            };
        w.option(o, uiModes[i], v.uimode == i, std::move(choose));
        // Drawn after the option so that the plate lies on top of it, as a 14 px square at the
        // chip's right end.
        if (i == 2) w.fillRound({o.right - 20, o.top + 6, o.right - 6, o.bottom - 6}, 2, {v.uicolor & 0xFFFFFF, -1}, 1);
    }
    stepper(col, top + 102, L"Магнит, притягивать с … точек", whole(L"%d", v.magnetpx), SetCtl::Magnet);
}

void themeCard(SCol& col) {
    float top = 0;
    if (!sCardF(col, 88, L"Тема и язык", top, cardGap)) return;
    Win& w = col.win;
    const settings::Values& v = settings::values;
    for (int i = 0; i < 3; ++i) {
        const float x = col.x + 12 + 96.0f * static_cast<float>(i);
        // A theme file's name takes precedence: while themename is set, none of the three is shown
        // as selected, even though v.theme still holds a number.
        w.option({x, top, x + 90, top + 28}, builtInThemes[i], v.themename.empty() && v.theme == i,
                 [i] { themeBuiltIn(i); });
    }
    w.option({col.x + 12, top + 38, col.x + 114, top + 66}, L"Русский", v.lang == 0, [] { languageSet(0); });
    w.option({col.x + 120, top + 38, col.x + 222, top + 66}, L"English", v.lang == 1, [] { languageSet(1); });
}

// The combo card goes into the left column before right() is taken, so in a narrow page the theme
// card starts below both.
void windowsPage(Win& w, const ContentRect& r) {
    Columns c = columnsOf(w, r);
    windowsCard(c.left);
    drawComboCard(&w, c.left, c.left.x, c.left.right);
    SCol right = c.right();
    themeCard(right);
}

// --- "Подсветка"

void highlightPage(Win& w, const ContentRect& r) {
    // A single column at any width, because gradRow places its controls at fixed offsets reaching
    // about 600 px from the left edge.
    SCol col{w, r.left, r.right, r.top};
    float top = 0;
    if (!sCardF(col, 200, L"Подсветка — у каждой цвет, толщина и градиент", top, cardGap)) return;
    const settings::Highlights& h = settings::values.hl2;
    // No colour is passed for row 0, since its frame takes the connection's own, and no gradient
    // for row 3. Row 2 passes its rising colour; gradRow adds the falling one itself.
    gradRow(col, top, 0, std::nullopt, h.width0, h.grad0);
    gradRow(col, top + rowStep, 1, h.rgb1, h.width1, h.grad1);
    gradRow(col, top + 2 * rowStep, 2, h.rise2, h.width2, h.grad2);
    gradRow(col, top + 3 * rowStep, 3, h.rgb3, h.size3, std::nullopt);
    drawText(w, L"Толщина и градиент рамки скринера — начальные для новых шаблонов; у шаблона свои (Скринер → ⚙).",
             {col.x + 12, top + 140, col.right - 12, top + 160}, th::dim, smallText, alignLeading);
    drawText(w, L"Звуки и уведомления — раздел «Сигналы и звуки».", {col.x + 12, top + 160, col.right - 12, top + 180},
             th::dim, smallText, alignLeading);
}

// --- "Шрифты"

void ladderFontsCard(SCol& col) {
    float top = 0;
    if (!sCardF(col, 270, L"Строки стакана", top, cardGap)) return;
    Win& w = col.win;
    const settings::Values& v = settings::values;
    const float left = col.x, c = col.right;
    // The ladder font has its own step function instead of settingAction, because a step can also
    // change the row height of the ladders.
    w.pxField(left, c, top, L"Размер шрифта", number(L"%.1f", v.font), [] { fontSizeStep(false); },
              [] { fontSizeStep(true); });
    drawText(w, L"Начертание", {left + 12, top + 34, c - 206, top + 62}, th::text, uiText, alignLeading);
    w.option({c - 200, top + 34, c - 108, top + 62}, L"Обычный", !v.fontBold, [] { fontBoldSet(false); });
    w.option({c - 102, top + 34, c - 12, top + 62}, L"Жирный", v.fontBold, [] { fontBoldSet(true); });
    drawText(w, L"Шрифт", {left + 12, top + 68, c - 12, top + 94}, th::text, uiText, alignLeading);
    float x = left + 12, y = top + 98;
    for (const wchar_t* face : faces) {
        // The width is estimated from the number of characters rather than measured: "Verdana" has
        // 7, so 7 * 7.5 + 18 = 70.5 px.
        const float width = 7.5f * static_cast<float>(std::wcslen(face)) + 18;
        // A chip that would pass the right margin moves to the next line, unless it is already
        // first on its line; without that second test a chip wider than the card would leave an
        // empty line above it.
        if (x + width > c - 12 && x > left + 12) {
            x = left + 12;
            y += 32;
        }
        const std::wstring name = face;
        w.option({x, y, x + width, y + 26}, name, uiFontFace == name, [name] { fontFaceSet(name); });
        x += width + 6;
    }
    // The preview starts below the last line of chips, however many there are, and grows with the
    // font: size 8 gives the minimum of 18 px, size 18 gives 26.
    const float previewTop = y + 34, height = std::max(18.0f, v.font + 8);
    const RectF preview{left + 12, previewTop, c - 12, previewTop + height};
    w.fill(preview, {0xDEDEDE, -1}, 1);
    drawText(w, L"  64 250.5   1.25K   (2)1270", preview, th::ink, mainFont, alignLeading);
}

void otherFontsCard(SCol& col) {
    float top = 0;
    if (!sCardF(col, 180, L"Другие шрифты", top, cardGap)) return;
    const settings::Values& v = settings::values;
    stepper(col, top, L"Шрифт скринера", number(L"%.1f", v.scrfs), SetCtl::ScreenerFont);
    stepper(col, top + rowStep, L"Шрифт «Сделок»", number(L"%.0f", v.dfs), SetCtl::DealsFont);
    stepper(col, top + 2 * rowStep, L"Шрифт позиции под стаканом", number(L"%.1f", v.plqfs[0]), SetCtl::PositionFont);
    stepper(col, top + 3 * rowStep, L"Шрифт плашек заявок", number(L"%.1f", v.plqfs[1]), SetCtl::OrderPlateFont);
    stepper(col, top + 4 * rowStep, L"Шрифт прочих плашек", number(L"%.1f", v.plqfs[2]), SetCtl::OtherPlateFont);
}

void fontsPage(Win& w, const ContentRect& r) {
    Columns c = columnsOf(w, r);
    ladderFontsCard(c.left);
    SCol right = c.right();
    otherFontsCard(right);
}

// --- the combo card's rows

void comboStepper(Win& w, float left, float right, float y, const wchar_t* label, const std::wstring& value,
                  ComboStep minus, ComboStep plus) {
    w.pxField(left, right, y, label, value, [minus] { comboStep(comboOptions, minus); },
              [plus] { comboStep(comboOptions, plus); });
}

void openPairRow(int row) {
    // Opening the field again would load the stored text over what has been typed so far.
    if (setField.id == fieldId::comboPair && setField.row == row) return;   // typing there already
    // A row equal to the number of pairs is the new row and opens empty. The range is checked at
    // click time since the list may have changed after the row was painted.
    const std::string text = row >= 0 && row < static_cast<int>(comboPairs.size()) ? comboPairs[row] : std::string();
    fieldOpen(fieldId::comboPair, row, 0, toWide(text));
}

}  // namespace

void drawComboCard(Win* win, SCol& col, float left, float right) {
    if (!win) return;
    Win& w = *win;
    // The card's height must be known before anything in it is drawn, so the counts are taken
    // first. They have to match the loops below.
    const int pairs = static_cast<int>(comboPairs.size()), n = static_cast<int>(conns.size());
    const int exceptions = static_cast<int>(comboExcluded.size());
    // Three chips to a line, rounded up: 4 connections take 2 lines, none take 0.
    const float chipRows = static_cast<float>((n + 2) / 3);
    // Keep this sum in step with the offsets below: 30 per pair and one more for the new row, 30
    // per line of chips, 26 per exception plus 30 for their heading. The fixed 268 + 50 covers the
    // 260 above the chips, the 40 of the hint and 18 to spare.
    const float h = 30.0f * static_cast<float>(pairs + 1) + 30 * chipRows + 268 +
                    (exceptions ? 26.0f * static_cast<float>(exceptions) + 30 : 0) + 50;
    float top = 0;
    if (!sCardF(col, h, L"Комбо-окно", top, cardGap)) return;
    const ComboOptions& o = comboOptions;
    comboStepper(w, left, right, top, L"Максимум стаканов", whole(L"%d", o.ladders), ComboStep::LaddersDown,
                 ComboStep::LaddersUp);
    comboStepper(w, left, right, top + 34, L"Позиция графиков", chartPositions[std::clamp(o.chartPos, 0, 2)],
                 ComboStep::ChartPrev, ComboStep::ChartNext);
    comboStepper(w, left, right, top + 68, L"Высота графиков, %", whole(L"%d", o.chartPct), ComboStep::ChartDown,
                 ComboStep::ChartUp);
    // Zero is not a height in pixels but stands for half the screen, so it is shown in words.
    comboStepper(w, left, right, top + 102, L"Высота окна, px", o.heightPx == 0 ? L"½ экрана" : whole(L"%d", o.heightPx),
                 ComboStep::HeightDown, ComboStep::HeightUp);
    comboStepper(w, left, right, top + 136, L"Ширина стакана, px", whole(L"%d", o.widthPx), ComboStep::WidthDown,
                 ComboStep::WidthUp);
    w.checkbox({left + 12, top + 170, right - 12, top + 198}, L"Открывать закреплённым (поверх всех окон)", o.pinned,
               [] { comboStep(comboOptions, ComboStep::Pinned); });
    drawText(w, L"Подключения в комбо:", {left + 12, top + 236, right - 12, top + 256}, th::dim, smallText,
             alignLeading);
    // The 36 is two margins of 12 and two gaps of 6, so three chips fill the line exactly.
    const float chip = (right - left - 36) / 3;
    for (int i = 0; i < n; ++i) {
        const Conn& c = conns[static_cast<std::size_t>(i)];
        const float x = left + 12 + (chip + 6) * static_cast<float>(i % 3);
        const float y = top + 260 + 30.0f * static_cast<float>(i / 3);
        // The toggle works on the market number, not on the position in conns. The set holds what
        // is left out, so a connection whose market is not in it is shown as selected.
        const int market = c.exch;
        w.option({x, y, x + chip, y + 26}, c.name, o.leftOut.count(market) == 0,
                 [market] { comboMarketToggle(market); });
    }
    float y = top + 260 + 30 * chipRows;
    if (exceptions) {
        drawText(w, L"Исключения (End в комбо; ✕ — вернуть):", {left + 12, y, right - 12, y + 26}, th::dim, smallText,
                 alignLeading);
        y += 30;
        for (const std::string& key : comboExcluded) {
            drawText(w, toWide(key), {left + 12, y, right - 44, y + 24}, th::text, uiText, alignLeading);
            // The key is copied into the callback, as removing it destroys the string in the set
            // that the loop variable refers to.
            w.option({right - 38, y, right - 12, y + 24}, L"✕", false, [key] { comboExRemove(key); });
            y += 26;
        }
    }
    // No format wraps: the hint takes its two lines.
    drawText(w, L"Пары (одна строка — одна монета, без проверки цены),", {left + 12, y, right - 12, y + 20}, th::dim,
             smallText, alignLeading);
    drawText(w, L"например: OPENAI = io:OAI = vntl:OPENAI", {left + 12, y + 20, right - 12, y + 40}, th::dim, smallText,
             alignLeading);
    y += 40;
    const std::wstring newRow = L"+ новая строка (Enter — сохранить)";
    // Runs one past the last pair: the final pass draws the empty row for a new pair, which has no
    // delete mark and so gets the wider field.
    for (int i = 0; i <= pairs; ++i) {
        const bool focused = setField.id == fieldId::comboPair && setField.row == i;
        const bool existing = i < pairs;
        const RectF field{left + 12, y, right - (existing ? 44 : 12), y + 26};
        w.button(field, existing ? toWide(comboPairs[static_cast<std::size_t>(i)]) : std::wstring(), focused, newRow,
                 [i] { openPairRow(i); });
        // The row being typed in has its hint painted here for as long as the text is empty, so it
        // does not vanish when the field is opened.
        if (focused && setField.text.empty())
            drawText(w, newRow, {field.left + 8, field.top, field.right - 4, field.bottom}, th::dim, uiText,
                     alignLeading);
        if (existing) w.option({right - 38, y, right - 12, y + 26}, L"✕", false, [i] { comboPairDelete(i); });
        y += 30;
    }
}

void gradRow(SCol& col, float y, int row, std::optional<int> colour, int thickness, std::optional<bool> gradient) {
    Win& w = col.win;
    const float left = col.x;
    const std::wstring label = highlightLabels[std::clamp(row, 0, 5)];
    // The row is clamped for the lookups alone; the callbacks receive it unchanged.
    w.checkbox({left + 12, y, left + 360, y + 28}, label, settings::values.hl[static_cast<std::size_t>(std::clamp(row, 0, 5))],
               [row] { hlToggle(row); });
    Win* host = &w;
    if (colour) {
        const int rgb = *colour;
        // The editor opens with the colour that was painted and is titled with the row's label.
        // Its callback can run several times while the editor is open, storing the new colour for
        // this row.
        swatch(w, {left + 366, y + 2, left + 406, y + 26}, rgb, 4, [row, rgb, label, host] {
            colorEditOpen(label, rgb, [row](std::uint32_t c) { hlColour(row, static_cast<int32_t>(c)); }, host);
        });
        // The screener's signal has two colours, so row 2 gets a second swatch 46 px further
        // right, with an editor call of its own for the falling one.
        if (row == 2)
            swatch(w, {left + 412, y + 2, left + 452, y + 26}, settings::values.hl2.fall2, 4,
                   [host] { screenerFallColourEdit(host); });
    } else {
        drawText(w, L"цвет — свой", {left + 366, y, left + 466, y + 28}, th::dim, smallText, alignLeading);
    }
    // The steps keep the row's own bounds (1 to 12, the tab dots 1 to 6).
    w.pxField(left + 350, left + 600, y, L"", whole(L"%d px", thickness), [row] { hlThickness(row, false); },
              [row] { hlThickness(row, true); });
    if (gradient)
        w.checkbox({left + 598, y, col.right - 12, y + 28}, L"Градиент", *gradient, [row] { hlGradient(row); });
}

void drawInterface(Win& w, const ContentRect& r) {
    switch (settingsPages.subPage) {
        case themesSub: drawThemes(&w, {r.left, r.top, r.right, r.bottom}); return;
        case windowsSub: windowsPage(w, r); return;
        case highlightSub: highlightPage(w, r); return;
        case fontsSub: fontsPage(w, r); return;
        case ladderSub:
        // A number outside the enum falls back to the ladder page, so the content area is not left
        // blank.
        default: ladderPage(w, r); return;
    }
}
