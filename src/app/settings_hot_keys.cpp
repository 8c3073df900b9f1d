#include "app/settings_hot_keys.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/hot_keys.h"
#include "app/tool_input.h"
#include "core/chords.h"
#include "settings/hot_keys_page.h"
#include "settings/set_field.h"
#include "settings/set_nav.h"
#include "ui/primitives.h"
#include "ui/shared_geometry.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

namespace {

const std::wstring titleText = L"Горячие клавиши";
const std::wstring placeholder = L"🔍 поиск действия или клавиши";
const std::wstring defaultsText = L"По умолчанию";
const std::wstring hintText =
    L"Клик по группе — раскрыть. Клик по строке — нажмите клавишу. Backspace — стереть, Esc — отмена. Серые — позже.";
const std::wstring latchedText = L"фиксация";
const std::wstring heldText = L"удержание";
const std::wstring waitingText = L"нажмите клавишу…";
const wchar_t* const groupNames[3] = {L"Общие", L"Стакан", L"Торговля  (и режимы: клик по цене)"};

constexpr float listTop = 70;     // below the column's top
constexpr int minShownRows = 5;   // the wheel stops with this many rows left

bool searchFocused() { return setField.id == fieldId::hotKeySearch; }

const std::wstring& liveQuery() { return searchFocused() ? setField.text : hotKeysPage().search; }

HotKeysRects pageRects(const Win& w) {
    const ContentRect c = setContentRect(w.clientRect.right, w.clientRect.bottom, w.page >= 0);
    return hotKeysRects(c.left, c.top, c.right, c.bottom);
}

// The first row shown, kept within what the wheel allows for these rows: a
// search that leaves fewer rows never shows an empty list.
int firstRow(int count) {
    int& first = toolState.hotKeyFirst;
    first = std::clamp(first, 0, std::max(0, count - minShownRows));
    return first;
}

bool actionShownOn(int action) { return actionDefs[action].enabled != 0; }

void drawSearch(Win& w, const RectF& r) {
    w.fillRound(r, 4, th::bg, 1);
    if (searchFocused())
        w.strokeRound(r, 4, th::accent, 1.5f, nullptr);
    else
        w.strokeRound(r, 4, th::dim, 1, nullptr);
    const RectF area{r.left + 8, r.top, r.right - 4, r.bottom};
    if (searchFocused()) {
        editText(w, area, setField.text, Focus::Yes, th::text, uiText, Password::No, SelectAll::No,
                 {static_cast<int>(maxFieldChars), nullptr});
    } else if (hotKeysPage().search.empty()) {
        drawText(w, placeholder, area, th::dim, uiText, alignLeading);
    } else {
        std::wstring shown = hotKeysPage().search;
        editText(w, area, shown, Focus::No, th::text, uiText, Password::No, SelectAll::No);
    }
}

void drawHeader(Win& w, const RectF& box, int group, bool open) {
    w.fillRound(box, 4, th::head, 1);
    std::wstring text = open ? L"▾  " : L"▸  ";
    text += groupNames[std::clamp(group, 1, 3) - 1];
    drawText(w, text, {box.left + 8, box.top, box.right, box.bottom}, th::accent, uiBold, alignLeading);
}

void drawAction(Win& w, const RectF& box, float right, int a) {
    const float y = box.top;
    const bool captured = hotKeyCapture == a;
    if (captured) w.fillRound(box, 4, th::accent, 0.35f);
    const ThemeColor ink = actionShownOn(a) ? th::text : th::dim;
    const bool mode = isClickMode(a);
    drawText(w, actionDefs[a].name, {box.left + 22, y, right - 10 - (mode ? 306.0f : 200.0f), box.bottom}, ink, uiText,
             alignLeading);
    if (mode) {
        const RectF chip{right - 310, y + 1, right - 206, y + 21};
        const bool latched = hotKeyLatch[a] != 0;
        w.fillRound(chip, 4, latched ? th::accent : th::btn, 1);
        drawText(w, latched ? latchedText : heldText, chip, th::text, smallText, alignCentre);
    }
    const RectF chip{right - 200, y + 1, right - 14, y + 21};
    w.fillRound(chip, 4, th::btn, 1);
    const KeyChord chord = hotKeyChord(hotKeys[a]);
    const bool unbound = (chord & chordKeyMask) == 0;
    drawText(w, captured ? waitingText : keyText(chord), chip, !captured && unbound ? th::dim : ink, uiText,
             alignCentre);
}

}  // namespace

HotKeysRects hotKeysRects(float left, float top, float right, float bottom) {
    const RectF c = centerColumn(left, top, right, bottom);
    HotKeysRects r;
    r.column = c;
    r.search = {c.right - 440, c.top + 8, c.right - 180, c.top + 34};
    r.defaults = {c.right - 170, c.top + 8, c.right - 12, c.top + 34};
    r.list = {c.left, c.top + listTop, c.right, c.bottom - 6};
    return r;
}

void drawHotKeys(Win& w) {
    const HotKeysRects r = pageRects(w);
    const float L = r.column.left, T = r.column.top, R = r.column.right, B = r.column.bottom;
    w.fillRound(r.column, 10, th::panel, 0.98f);
    drawText(w, titleText, {L + 14, T + 6, R - 450, T + 36}, th::text, headBold, alignLeading);
    drawSearch(w, r.search);
    w.fillRound(r.defaults, 6, th::btn, 1);
    drawText(w, defaultsText, r.defaults, th::text, uiText, alignCentre);
    drawText(w, hintText, {L + 14, T + 38, R - 14, T + 62}, th::dim, smallText, alignLeading);

    const std::vector<std::int32_t> rows = hotKeyFilter();
    const bool searching = !liveQuery().empty();
    const int first = firstRow(static_cast<int>(rows.size()));
    if (w.cv) w.cv->pushClip(r.list);
    const float y0 = T + listTop - static_cast<float>(first) * hotKeyRowStep;
    int group = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int e = rows[i];
        if (e < 0) group = -e;
        const float y = y0 + static_cast<float>(i) * hotKeyRowStep;
        if (y + hotKeyRowStep < T + listTop || y > B) continue;
        const RectF box{L + 10, y, R - 10, y + 22};
        if (e < 0)
            drawHeader(w, box, group, searching || hotKeysPage().expandedSection == group);
        else
            drawAction(w, box, R, e);
    }
    if (w.cv) w.cv->popClip();
}

void hotKeysClick(Win& w, float x, float y) {
    const HotKeysRects r = pageRects(w);
    const float L = r.column.left, T = r.column.top, R = r.column.right, B = r.column.bottom;
    if (inRect(r.defaults, x, y)) {
        hotKeysDefault();
        return;
    }
    if (inRect(r.search, x, y)) {
        if (!searchFocused()) fieldOpen(fieldId::hotKeySearch, -1, 0, hotKeysPage().search);
        hotKeyCapture = -1;
        hotKeyPending = 0;
        return;
    }
    if (!(x >= L && x < R && y >= T && y < B)) return;
    if (searchFocused()) fieldCommit();
    if (y < T + listTop) return;
    const std::vector<std::int32_t> rows = hotKeyFilter();
    const float y0 = T + listTop - static_cast<float>(firstRow(static_cast<int>(rows.size()))) * hotKeyRowStep;
    const float at = (y - y0) / hotKeyRowStep;
    if (!(at >= 0) || at >= static_cast<float>(rows.size())) return;
    const int e = rows[static_cast<std::size_t>(at)];
    HotKeysPage& page = hotKeysPage();
    if (e < 0) {
        page.expandedSection = page.expandedSection == -e ? 0 : -e;
        toolState.hotKeyFirst = 0;
    } else if (isClickMode(e) && x >= R - 310 && x < R - 206) {
        hotKeyLatch[e] = hotKeyLatch[e] ? 0 : 1;
        hotKeysSave();
    } else {
        hotKeyCapture = hotKeyCapture == e ? -1 : e;
        hotKeyPending = 0;
    }
}
