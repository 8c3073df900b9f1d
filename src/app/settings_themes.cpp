/*
 * Draws the themes page from top to bottom, each part placed from the height where the one before
 * it ended, with the colour list taking the space left over. The list is built in two passes:
 * listLines gives every line a height, then colourList draws those in view and records their press
 * regions. Buttons register in the shared widgetClicks, list rows in listClicks, which
 * themeListPress searches later. The regions and the scroll limit therefore belong to the last
 * paint, and callbacks keep slot numbers or copied names, never references into a list.
 */
#include "app/settings_themes.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/paint.h"
#include "app/tool_input.h"
#include "core/data_folder.h"
#include "core/format.h"
#include "core/step_timer.h"
#include "settings/setting_actions.h"
#include "settings/settings_values.h"
#include "settings/theme_files.h"
#include "settings/themes_card.h"
#include "ui/color_edit.h"
#include "ui/color_pick.h"
#include "ui/display_settings.h"
#include "ui/primitives.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"
#include "ui/text_table.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"
#include "ui/win.h"

namespace {

constexpr float rowStep = 26;
constexpr float rowHeight = 24;
// Lines below a gap no longer sit on multiples of the row step, so a scrolled list can start with
// a partly hidden row.
constexpr float groupGap = 6;
// The -1 stands where a theme colour has its slot: this one belongs to no slot and stays the same
// in every theme.
constexpr ThemeColor warnColour{0xF9AB00, -1};
const wchar_t* const builtInNames[3] = {L"Тёмная", L"Светлая", L"Синяя"};
const std::wstring rareTail = L" — то, что трудно поймать кликом (появляется на миг)";

// The colour list's regions, in window coordinates, as last drawn.
std::vector<ClickRegion> listClicks;
int listScrollMax = 0;

// A slot's colour in the active theme: while the settings window is painted
// in the default palette, the copy the painter set aside.
std::int32_t liveColour(std::size_t slot) {
    // The pointer is null when no copy is set aside, and a slot past the end of the copy falls
    // back to its own variable too.
    if (livePalette && slot < livePalette->size()) return (*livePalette)[slot];
    return themeSlots()[slot].variable->rgb;
}

// Only the 24 colour bits count. An own value equal to the default is not a change: with a default
// of 2B2C30, an own 2B2C30 keeps the slot out of the changed group though hasOwn stays true.
bool changedInTheme(const ThemeSlot& s) {
    return s.hasOwn && (s.ownRgb & 0xFFFFFF) != (s.effectiveDefault & 0xFFFFFF);
}

// Left untranslated, unlike shownTitle; the colour editor gets its title from here.
std::wstring slotTitle(const ThemeSlot& s) { return s.group + L" · " + s.label; }

// The rows' titles as shown (group · label, translated when English is on),
// made once per language: the list may hold every slot.
const std::wstring& shownTitle(std::size_t slot) {
    static std::vector<std::wstring> titles;
    static std::int32_t madeFor = -1;
    const auto& slots = themeSlots();
    // The count is checked as well as the language, so the index below stays within the titles.
    // The returned reference holds until the next rebuild.
    if (madeFor != settings::values.lang || titles.size() != slots.size()) {
        titles.clear();
        for (const ThemeSlot& s : slots) titles.push_back(tr(s.group) + L" · " + tr(s.label));
        madeFor = settings::values.lang;
    }
    return titles[slot];
}

// A row's "#RRGGBB", kept per slot until its colour changes: the list may
// hold every slot.
const std::wstring& hexCode(std::size_t slot, std::int32_t rgb) {
    struct Code {
        // No masked colour equals -1, so the first request for a slot always makes its text.
        std::int32_t rgb = -1;
        std::wstring text;
    };
    static std::vector<Code> codes;
    // Grown to all slots at once, because a later resize would move the texts that returned
    // references point to.
    if (codes.size() <= slot) codes.resize(themeSlots().size() > slot ? themeSlots().size() : slot + 1);
    Code& c = codes[slot];
    if (c.rgb != rgb) {
        static const wchar_t digits[] = L"0123456789ABCDEF";
        // Seven marks first, then six are overwritten from the highest digit down: 0x0A0B0C gives
        // 0 at shift 20, A at shift 16 and ends as "#0A0B0C".
        c.text.assign(7, L'#');
        for (int i = 0; i < 6; ++i) c.text[1 + static_cast<std::size_t>(i)] = digits[(rgb >> (20 - 4 * i)) & 0xF];
        c.rgb = rgb;
    }
    return c.text;
}

void cardButton(Win& w, const RectF& r, const std::wstring& text, bool selected, std::function<void()> onClick) {
    w.fillRound(r, 4, selected ? th::accent : th::btn, 1);
    drawText(w, text, r, selected ? th::accent_text : th::text, uiText, alignCentre);
    // The callback runs after the paint is over, so what it captures must be held by value or
    // outlive the page.
    widgetClicks.push_back({r, std::move(onClick)});
}

// The built-in buttons, then one per theme file, wrapping at the right edge;
// the top of the last row.
float themeButtons(Win& w, float left, float right, float y) {
    const settings::Values& v = settings::values;
    float x = left;
    for (int i = 0; i < 3; ++i) {
        // A named theme file takes precedence: while themename is set, no built-in button is
        // marked, whatever number theme holds.
        cardButton(w, {x, y, x + 90, y + 28}, builtInNames[i], v.themename.empty() && v.theme == i,
                   [i] { themeBuiltIn(i); });
        x += 94;
    }
    // The files follow on the same row, 4 apart as the built-in ones.
    for (const std::string& name : themeNames()) {
        // The width counts UTF-8 bytes, not letters: "Моя" is six bytes and gets 7.5 * 6 + 24 =
        // 69, while a one-letter Latin name gets 31.5.
        const float width = 7.5f * static_cast<float>(name.size()) + 24;
        // A button already at the left edge is never wrapped, so a name wider than the page is
        // drawn there without leaving an empty row above it.
        if (x + width > right && x > left) {
            x = left;
            y += 32;
        }
        cardButton(w, {x, y, x + width, y + 28}, toWide(name), v.themename == name, [name] { themeNamed(name); });
        x += width + 4;
    }
    return y;
}

void saveAsRow(Win& w, float left, float t) {
    // The row has two forms in the same place: three buttons, or the name box with save and
    // cancel. The flag alone picks the form, so the next paint after a click shows the other.
    if (!themesCard.naming) {
        cardButton(w, {left, t, left + 230, t + 28}, L"Сохранить как новую тему", false, [] {
            themesCard.naming = true;
            // Cleared on opening, so a name typed earlier does not come back.
            themesCard.newName.clear();
        });
        void* owner = w.hwnd;
        cardButton(w, {left + 236, t, left + 376, t + 28}, L"Импорт темы…", false, [owner] { themeImport(owner); });
        cardButton(w, {left + 382, t, left + 562, t + 28}, L"Открыть папку тем", false, [] { openThemesFolder(); });
        return;
    }
    const RectF box{left, t, left + 260, t + 28};
    w.fillRound(box, 4, th::bg, 1);
    w.strokeRound(box, 4, th::accent, 1, nullptr);
    const RectF in{box.left + 8, box.top, box.right - 4, box.bottom};
    if (themesCard.newName.empty()) drawText(w, L"имя темы…", in, th::dim, uiText, alignLeading);
    // The format is shared and the buttons drawn before leave it centred; drawTextCaret takes no
    // alignment, so it has to be set here or the typed name would not start at the left.
    if (uiText) setTextAlign(*uiText, alignLeading);
    drawTextCaret(w, in, themesCard.newName, themesCard.newName.size(), true, th::text, uiText, diagTickMs());
    cardButton(w, {left + 266, t, left + 366, t + 28}, L"Сохранить", true, [] { themeSaveAs(); });
    cardButton(w, {left + 372, t, left + 452, t + 28}, L"Отмена", false, [] { themeNameCancel(); });
}

void pickRow(Win& w, float left, float right, float y) {
    const bool on = colorPickMode;
    cardButton(w, {left, y, left + 210, y + 28}, on ? L"Подбор цвета: включён" : L"Подбор цвета", on,
               [] { colorPickToggle(); });
    drawText(w,
             on ? L"Клик в окне Вартена — цвет того, что под мышью (не торгует; Esc — выкл.)"
                : L"Включите и кликните по элементу в окне Вартена — откроется его цвет.",
             {left + 220, y, right, y + 28}, th::dim, smallText, alignLeading);
}

// One line of the colour list: a group header, a slot row or a note.
struct ListLine {
    // The kind decides which fields count: a Row has a slot and no text, as its title is looked up
    // when drawn; a Header or Note has text and slot -1.
    enum Kind { Header, Row, Note } kind = Row;
    float y = 0;                  // from the list's top, unscrolled
    int slot = -1;
    std::wstring text;
    bool rareHeader = false;
};

// Lines are made for the whole list, hidden ones included, with y rising from line to line;
// colourList relies on that order to stop early. A slot may stand in several groups, for example
// picked and changed at once.
std::vector<ListLine> listLines() {
    const auto& slots = themeSlots();
    std::vector<ListLine> out;
    out.reserve(slots.size() + pickedSlots.size() + 4);
    float y = 0;
    auto header = [&](std::wstring text, bool rare = false) {
        out.push_back({ListLine::Header, y, -1, std::move(text), rare});
        y += rowStep;
    };
    auto row = [&](int slot) {
        out.push_back({ListLine::Row, y, slot, {}, false});
        y += rowStep;
    };
    if (!pickedSlots.empty()) {
        header(L"Под мышью (сверху вниз)");
        // Numbers outside the slot table are left out here, because listRow indexes the table
        // without checking.
        for (int s : pickedSlots)
            if (s >= 0 && static_cast<std::size_t>(s) < slots.size()) row(s);
        y += groupGap;
    }
    header(L"Изменённые в этой теме");
    // Remembered to see whether the group got any row; if the size has not moved, a note takes the
    // place of the rows.
    const std::size_t before = out.size();
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (changedInTheme(slots[i])) row(static_cast<int>(i));
    if (out.size() == before) {
        out.push_back({ListLine::Note, y, -1,
                       L"Ничего не изменено — включите «Подбор цвета» и кликните по элементу.", false});
        y += rowStep;
    }
    y += groupGap;
    header((themesCard.rareOpen ? L"▾ Редкие" : L"› Редкие") + rareTail, true);
    if (themesCard.rareOpen)
        for (std::size_t i = 0; i < slots.size(); ++i)
            if (slots[i].hardToClick) row(static_cast<int>(i));
    return out;
}

void listRow(Win& w, const ListLine& line, float left, float right, float top, const RectF& area) {
    static const std::wstring resetText = L"Сбросить";
    const auto index = static_cast<std::size_t>(line.slot);
    const ThemeSlot& s = themeSlots()[index];
    // The mask also matters to hexCode, which compares its kept colour with this one.
    const std::int32_t rgb = liveColour(index) & 0xFFFFFF;
    drawText(w, shownTitle(index), {left + 12, top, left + 420, top + rowHeight}, th::text, uiText, alignLeading);
    const RectF swatch{left + 430, top + 3, left + 480, top + 21};
    w.fill(swatch, {rgb, -1}, 1);
    w.strokeRound(swatch, 0, th::dim, 1, nullptr);
    drawText(w, hexCode(index, rgb), {left + 490, top, left + 570, top + rowHeight}, th::dim, smallText, alignLeading);
    // Only the part inside the list takes a press: rows scrolled under its
    // top edge are hidden there.
    const RectF hit{left, std::max(top, area.top), right, std::min(top + rowHeight, area.bottom)};
    const int slot = line.slot;
    Win* host = &w;
    // The slot is looked up again at the press. The default palette is in place only during a
    // paint, so by then the variable holds the active theme's colour and liveColour is not needed.
    listClicks.push_back({hit, [slot, host] {
                              const ThemeSlot& t = themeSlots()[static_cast<std::size_t>(slot)];
                              slotColorEdit(slot, t.variable->rgb, slotTitle(t), host);
                          }});
    // Resetting is offered for any own value, even one equal to the default, so a picked row can
    // have the button while the changed group leaves the slot out.
    if (!s.hasOwn) return;
    const RectF reset{left + 580, top, left + 680, top + rowHeight};
    w.fillRound(reset, 4, th::btn, 1);
    drawText(w, resetText, reset, th::text, uiText, alignCentre);
    // Added after the row's region, which spans this button too: the later region has to win, or a
    // press on the button would open the editor.
    listClicks.push_back({{reset.left, hit.top, reset.right, hit.bottom}, [slot] { themeSlotReset(slot); }});
}

void colourList(Win& w, const RectF& area) {
    const std::vector<ListLine> lines = listLines();
    // A row adds at most two regions, its own and the reset button's.
    listClicks.reserve(2 * lines.size());
    const float total = lines.empty() ? 0 : lines.back().y + rowStep;
    const float shown = std::max(0.0f, area.bottom - area.top);
    // Rounded up so that the last line can come fully into view: 500 of lines in a 300 high area
    // leave 200, or 7.7 steps, so the limit is 8. A list that fits gives a negative number, held
    // at 0.
    listScrollMax = std::max(0, static_cast<int>(std::ceil((total - shown) / rowStep)));
    int& first = toolState.themeSlotFirst;
    // Written back through the reference, so a position left too far down, after the rare group
    // closes for instance, is corrected in the shared state as well.
    first = std::clamp(first, 0, listScrollMax);
    const float shift = rowStep * static_cast<float>(first);
    // Cuts the rows that cross an edge. It must be matched by the popClip after the loop, so the
    // loop may be left by break but not by return.
    if (w.cv) w.cv->pushClip(area);
    for (const ListLine& line : lines) {
        const float top = area.top + line.y - shift;
        if (top + rowHeight <= area.top) continue;
        // All later lines lie lower still, so none of them can be in view.
        if (top >= area.bottom) break;
        if (line.kind == ListLine::Row) {
            listRow(w, line, area.left, area.right, top, area);
        } else if (line.kind == ListLine::Note) {
            drawText(w, line.text, {area.left + 12, top, area.right, top + rowHeight}, th::dim, smallText,
                     alignLeading);
        } else {
            drawText(w, line.text, {area.left, top, area.right, top + rowHeight}, th::accent, uiBold, alignLeading);
            // The other headers take no press. This one only turns the flag; the rows appear when
            // the next paint builds the lines again.
            if (line.rareHeader)
                listClicks.push_back({{area.left, std::max(top, area.top), area.right,
                                       std::min(top + rowHeight, area.bottom)},
                                      [] { themesCard.rareOpen = !themesCard.rareOpen; }});
        }
    }
    if (w.cv) w.cv->popClip();
}

}  // namespace

bool themeListPress(float x, float y) { return clickTopmost(listClicks, x, y); }

int themeListScrollMax() { return listScrollMax; }

void drawThemes(Win* win, const RectF& r) {
    // Cleared before the window check, so a call without a window leaves no old regions to press.
    listClicks.clear();
    if (!win) return;
    Win& w = *win;
    const float left = r.left, right = r.right, y0 = r.top;
    drawText(w, L"Темы", {left, y0, right, y0 + 26}, th::text, uiBold, alignLeading);
    // themeButtons returns the top of its last row; 38 is that row's 28 plus a gap of 10, so
    // wrapped buttons push everything below them down.
    const float t = themeButtons(w, left, right, y0 + 30) + 38;
    saveAsRow(w, left, t);
    drawText(w, L"Файл темы (.theme) можно отправить: у другого пользователя — «Импорт темы».",
             {left, t + 36, right, t + 56}, th::dim, smallText, alignLeading);
    pickRow(w, left, right, t + 62);
    float s = t + 100;
    const auto& slots = themeSlots();
    const bool anyChanged = std::any_of(slots.begin(), slots.end(), changedInTheme);
    // Shown only for a built-in theme with a real change; setting the colour back to the default
    // removes it again.
    if (settings::values.themename.empty() && anyChanged) {
        drawText(w, L"⚠ Это встроенная тема: изменения пропадут после перезапуска — «Сохранить как новую тему».",
                 {left, s, right, s + 22}, warnColour, smallText, alignLeading);
        // The list starts lower by the warning's height, so its area and scroll limit change with
        // it.
        s += 26;
    }
    // On a page too short for the list the bottom is held at s, giving an empty area instead of a
    // negative height.
    colourList(w, {left, s, right, std::max(s, r.bottom)});
}
