/*
 * Lays the page out as one or two columns of cards whose rows read the stored value while painting
 * and change it from their click callbacks. drawSounds makes one SCol per column and passes it to
 * the card functions; each asks sCardF for a card of a given height, gets the top of its rows back
 * through an out parameter and draws nothing when the answer is false. The column's y carries the
 * layout on, which is how a narrow page puts the second column under the first.
 */
#include "app/settings_sounds.h"

#include <algorithm>
#include <cwchar>
#include <string>

#include "core/format.h"
#include "features/screener/scr_template.h"
#include "settings/lad_cfg.h"
#include "settings/setting_actions.h"
#include "settings/settings_values.h"
#include "ui/primitives.h"
#include "ui/settings_kit.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

namespace {

// Rows are 28 high, so this step leaves 6 between them. The card heights passed to sCardF are
// built from it and must grow when a row is added.
constexpr float rowStep = 34;
constexpr float cardGap = 8;
constexpr float narrowWidth = 700;
const std::wstring ladderCard = L"Стакан (все монеты без своих значений)";
const std::wstring tabsCard = L"Вкладки окон";
const std::wstring algosCard = L"Алгоритмы";
const std::wstring screenerCard = L"Скринер — по шаблонам";

// A switch of the ladder settings of all connections ("*"): on above 0,
// stored as 1 or 0.
void soundRow(SCol& col, float y, const wchar_t* label, const char* key, double def) {
    const bool on = ladAllValue(key, def) > 0;
    // The callback keeps the key pointer, not its text, so the key must outlive the paint; the
    // callers pass string literals.
    col.win.checkbox({col.x + 12, y, col.right - 18, y + 28}, label, on, [key, def] {
        // The value is read again at the click, so the flip starts from what is stored then and
        // not from what was painted. With nothing stored and def 1, the first click writes 0.
        ladAllSet(key, ladAllValue(key, def) > 0 ? 0 : 1);
    });
}

// def serves the shown text only, as ladRangeStep gets just the key. %g drops trailing zeros: 2
// shows as "2 %" and 2.5 as "2.5 %".
void rangeRow(SCol& col, float y, const wchar_t* label, const char* key, double def) {
    wchar_t value[32];
    std::swprintf(value, 32, L"%g %%", ladAllValue(key, def));
    col.win.pxField(col.x, col.right, y, label, value, [key] { ladAllSet(key, ladRangeStep(key, false)); },
                    [key] { ladAllSet(key, ladRangeStep(key, true)); });
}

// The click sends only the control to settingAction, so the caller must pair the flag it shows
// with the control that changes that same flag.
void settingRow(SCol& col, float y, const wchar_t* label, bool on, SetCtl control) {
    col.win.checkbox({col.x + 12, y, col.right - 18, y + 28}, label, on, [control] { settingAction(control); });
}

void ladderSwitches(SCol& col) {
    float top = 0;
    // 234 is six rows of 34, 204 in all, plus 30 for the hint line under them.
    if (!sCardF(col, 234, ladderCard, top, cardGap)) return;
    soundRow(col, top, L"Звук при исполнении заявки", "fillSound", 0);
    soundRow(col, top + rowStep, L"Звук сигнального уровня 🔔", "lvlSound", 1);
    soundRow(col, top + 2 * rowStep, L"Уведомлять о крупном объёме", "notify1", 0);
    soundRow(col, top + 3 * rowStep, L"Уведомлять о крупном объёме 2", "notify2", 0);
    rangeRow(col, top + 4 * rowStep, L"Крупный объём: от цены, % (от)", "rngMin", 0);
    rangeRow(col, top + 5 * rowStep, L"Крупный объём: от цены, % (до)", "rngMax", 2);
    drawText(col.win, L"Свои у монеты или подключения — ⚙ на стакане / у подключения (Стакан).",
             {col.x + 12, top + 6 * rowStep, col.right - 12, top + 6 * rowStep + 24}, th::dim, smallText,
             alignLeading);
}

void tabSwitches(SCol& col) {
    float top = 0;
    if (!sCardF(col, 68, tabsCard, top, cardGap)) return;
    const settings::Values& v = settings::values;
    settingRow(col, top, L"Звук при сделке в другой вкладке", v.hl[4], SetCtl::TabDealSound);
    settingRow(col, top + rowStep, L"Уведомление при сделке в другой вкладке", v.hl[5], SetCtl::TabDealNotice);
}

void algoSwitch(SCol& col) {
    float top = 0;
    if (!sCardF(col, 34, algosCard, top, cardGap)) return;
    settingRow(col, top, L"Звук при исполнении уровня («Перекидка», «Прострелы»)", settings::values.hl2.levelSound,
               SetCtl::LevelSound);
}

void templateSwitches(SCol& col) {
    const int n = static_cast<int>(scrTemplates.size());
    float top = 0;
    // An empty list still gets one row for its note: 34 * 1 + 26 = 60. Three templates take 34 * 3
    // + 26 = 128, the 26 being the column headings.
    if (!sCardF(col, rowStep * static_cast<float>(std::max(n, 1)) + 26, screenerCard, top, cardGap)) return;
    Win& w = col.win;
    const float x = col.x, right = col.right;
    drawText(w, L"Шаблон", {x + 12, top, right - 220, top + 22}, th::dim, smallText, alignLeading);
    drawText(w, L"Звук", {right - 210, top, right - 130, top + 22}, th::dim, smallText, alignLeading);
    drawText(w, L"Уведомление", {right - 120, top, right - 18, top + 22}, th::dim, smallText, alignLeading);
    if (n == 0) {
        drawText(w, L"Шаблонов нет (Скринер → ⚙).", {x + 12, top + 26, right - 18, top + 26 + 28}, th::dim, uiText,
                 alignLeading);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const ScrTemplate& t = scrTemplates[static_cast<std::size_t>(i)];
        const float y = top + 26 + rowStep * static_cast<float>(i);
        drawText(w, toWide(t.name), {x + 12, y, right - 220, y + 28}, th::text, uiText, alignLeading);
        // The label is empty because the heading above names the column; both use the same offsets
        // from the right edge and have to move together.
        w.checkbox({right - 210, y, right - 130, y + 28}, L"", t.sound, [i] { templateSoundFlip(i); });
        w.checkbox({right - 120, y, right - 18, y + 28}, L"", t.notify, [i] { templateNoticeFlip(i); });
    }
}

// Until the screener's own switches (scrSoundToggle, scrNotifyToggle) take
// the two flips over: the flag of the template, then screeners.txt.
void flipTemplate(int n, bool ScrTemplate::*flag) {
    // Checked at the click, since the list may have shrunk after the paint that captured the
    // index. A negative index must stop here, before the cast would turn it into a huge one.
    if (n < 0 || n >= static_cast<int>(scrTemplates.size())) return;
    bool& b = scrTemplates[static_cast<std::size_t>(n)].*flag;
    b = !b;
    screenersSave();
}

}  // namespace

void templateSoundFlip(int n) { flipTemplate(n, &ScrTemplate::sound); }
void templateNoticeFlip(int n) { flipTemplate(n, &ScrTemplate::notify); }

void drawSounds(Win& w, const ContentRect& r) {
    drawText(w, L"Сигналы и звуки", {r.left, r.top, r.right, r.top + 28}, th::text, headBold, alignLeading);
    const float top = r.top + 36;
    // Strictly less: a page exactly 700 wide keeps two columns, one of 699 stacks them.
    const bool narrow = r.right - r.left < narrowWidth;
    const float mid = (r.left + r.right) / 2;
    SCol first{w, r.left, narrow ? r.right : mid - 6, top};
    ladderSwitches(first);
    tabSwitches(first);
    algoSwitch(first);
    // On a narrow page first.y is the starting height, so the second column can be made only after
    // the first one's cards are drawn. On a wide page the columns stop 6 short of the middle on
    // either side, 12 apart.
    SCol second{w, narrow ? r.left : mid + 6, r.right, narrow ? first.y : top};
    templateSwitches(second);
}
