// The replay window's text field and filter chip.
#include "ui/primitives.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"
#include "ui/win.h"

// Draws the field and stores onClick with the whole frame r in tabClicks; the handler is not
// called here.
void Win::inputField(const RectF& r, std::wstring& text, bool focused, const std::wstring& placeholder,
                     std::function<void()> onClick) {
    fillRound(r, 5, th::bg, 1);
    if (focused) strokeRound(r, 5, th::accent, 1.5f, nullptr);
    else strokeRound(r, 5, th::dim, 1, nullptr);
    const RectF area{r.left + 8, r.top, r.right - 6, r.bottom};
    // The placeholder shows only without focus; a focused empty field goes to editText, which gets
    // the text itself to work on.
    if (text.empty() && !focused)
        drawText(*this, placeholder, area, th::dim, uiText, alignLeading);
    else
        editText(*this, area, text, focused ? Focus::Yes : Focus::No, th::text, uiText, Password::No, SelectAll::No);
    tabClicks.push_back({r, std::move(onClick)});
}

// Like inputField, leaves its handler in tabClicks; chosen affects only the colours.
void Win::chip(const RectF& r, const std::wstring& label, bool chosen, std::function<void()> onClick) {
    fillRound(r, 4, chosen ? th::accent : th::btn, 1);
    drawText(*this, label, r, chosen ? th::accent_text : th::text, smallText, alignCentre);
    tabClicks.push_back({r, std::move(onClick)});
}
