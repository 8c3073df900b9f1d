#include "ui/settings_kit.h"

#include <algorithm>
#include <utility>

#include "settings/set_field.h"
#include "settings/setting_actions.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "ui/primitives.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

namespace {

constexpr ThemeColor white{0xFFFFFF, -1};
constexpr wchar_t bullet = 0x2022;
constexpr float headerHeight = 30;

bool hovered(const Win& w, const RectF& r) { return hover.win == &w && inRect(r, hover.x, hover.y); }

bool allBullets(const std::wstring& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](wchar_t c) { return c == bullet; });
}

void cardTitle(Win& w, float x, float right, float y, const std::wstring& title, ThemeColor ink) {
    drawText(w, title, {x + 12, y + 4, right - 30, y + 28}, ink, uiBold, alignLeading);
}

}  // namespace

std::set<std::wstring>& foldedCards() { return settings::values.sfold; }

void Win::label(const RectF& r, const std::wstring& text, ThemeColor fill, ThemeColor ink) {
    fillRound(r, 5, fill, 1);
    drawText(*this, text, r, ink, uiText, alignCentre);
}

void Win::checkbox(const RectF& r, const std::wstring& text, bool checked, std::function<void()> onClick) {
    const float mid = (r.top + r.bottom) / 2;
    const RectF box{r.left, mid - 8, r.left + 16, mid + 8};
    if (checked) {
        fillRound(box, 3, th::accent, 1);
        strokeRound(box, 3, th::accent, 1, nullptr);
        drawText(*this, L"✓", box, white, smallText, alignCentre);
    } else {
        fillRound(box, 3, th::bg, 1);
        strokeRound(box, 3, th::dim, 1, nullptr);
    }
    drawText(*this, text, {r.left + 24, r.top, r.right, r.bottom}, th::text, uiText, alignLeading);
    widgetClicks.push_back({r, std::move(onClick)});
}

void Win::button(const RectF& r, const std::wstring& value, bool focused, const std::wstring& placeholder,
                 std::function<void()> onFocus) {
    fillRound(r, 4, th::bg, 1);
    const RectF area{r.left + 8, r.top, r.right - 4, r.bottom};
    if (focused) {
        strokeRound(r, 4, th::accent, 1.5f, nullptr);
        const Password secret = allBullets(value) ? Password::Yes : Password::No;
        editText(*this, area, setField.text, Focus::Yes, th::text, uiText, secret, SelectAll::No,
                 {static_cast<int>(maxFieldChars), nullptr});
    } else {
        strokeRound(r, 4, th::dim, 1, nullptr);
        if (value.empty()) {
            drawText(*this, placeholder, area, th::dim, uiText, alignLeading);
        } else {
            std::wstring shown = value;
            editText(*this, area, shown, Focus::No, th::text, uiText, Password::No, SelectAll::No);
        }
    }
    fieldClicks.push_back({r, onFocus});
    widgetClicks.push_back({r, std::move(onFocus)});
}

void Win::option(const RectF& r, const std::wstring& text, bool selected, std::function<void()> onClick,
                 ThemeColor custom) {
    const bool own = (custom.rgb & 0xFFFFFF) != 0;
    const ThemeColor fill = own ? custom : selected ? th::accent : hovered(*this, r) ? th::btn_hot : th::btn;
    fillRound(r, 5, fill, 1);
    const ThemeColor ink = own || selected ? white : ThemeColor{th::text.rgb, -1};
    drawText(*this, text, r, ink, uiText, alignCentre);
    widgetClicks.push_back({r, std::move(onClick)});
}

void Win::pxField(float x, float right, float y, const std::wstring& text, const std::wstring& value,
                  std::function<void()> onMinus, std::function<void()> onPlus) {
    drawText(*this, text, {x + 12, y, right - 140, y + 28}, th::text, uiText, alignLeading);
    option({right - 130, y + 1, right - 104, y + 27}, L"\u2212", false, std::move(onMinus));
    drawText(*this, value, {right - 104, y, right - 38, y + 28}, th::text, uiBold, alignCentre);
    option({right - 38, y + 1, right - 12, y + 27}, L"+", false, std::move(onPlus));
}

float sCard(Win& w, float x, float right, float y, float h, const std::wstring& title, Foldable foldable) {
    w.fillRound({x, y, right, y + headerHeight + h}, 8, th::panel, 1);
    cardTitle(w, x, right, y, title, th::text);
    if (foldable == Foldable::Yes) {
        w.drawArrow(right - 18, y + 16, true);
        widgetClicks.push_back({{x, y, right, y + headerHeight}, [title] {
                                    foldedCards().insert(title);
                                    settingsSave();
                                }});
    }
    return y + 32;
}

bool sCardF(SCol& col, float h, const std::wstring& title, float& contentTop, float gap) {
    Win& w = col.win;
    if (foldedCards().count(title) != 0) {
        w.fillRound({col.x, col.y, col.right, col.y + headerHeight}, 8, th::panel, 1);
        cardTitle(w, col.x, col.right, col.y, title, th::dim);
        w.drawArrow(col.right - 18, col.y + 16, false);
        widgetClicks.push_back({{col.x, col.y, col.right, col.y + headerHeight}, [title] { cardUnfold(title); }});
        col.y += headerHeight + gap;
        return false;
    }
    contentTop = sCard(w, col.x, col.right, col.y, h, title, Foldable::Yes);
    col.y += h + headerHeight + gap;
    return true;
}
