#include "ui/edit_state.h"

#include <algorithm>
#include <cmath>

#include "core/step_timer.h"
#include "settings/settings_values.h"
#include "ui/text_formats.h"

EditState editState;
TextMeasureFn textMeasureHook = nullptr;

float fieldTextWidth(const TextFormat* format, const std::wstring& text) {
    if (textMeasureHook) return textMeasureHook(format, text);
    return textMetrics(text, const_cast<TextFormat*>(format));
}

int caretAtX(const TextFormat* format, const std::wstring& text, float x) {
    if (text.empty() || !(x > 0)) return 0;
    // The first boundary at or past x, or the one before it when that is
    // strictly nearer: a press halfway goes to the right.
    float before = 0;
    for (std::size_t i = 1; i <= text.size(); ++i) {
        const float w = fieldTextWidth(format, text.substr(0, i));
        if (x <= w) return static_cast<int>(w - x > x - before ? i - 1 : i);
        before = w;
    }
    return static_cast<int>(text.size());
}

float rowFontSize(float rowHeight) {
    // The font size is meant for a row of the row-height setting; a setting of
    // 1 or less leaves the size as it is.
    const float f = settings::values.font, r = settings::values.rowh;
    float c = rowHeight * f;
    if (r > 1) c /= r;
    return std::max(std::min(rowHeight - 1.5f, c), 5.0f);
}

bool fieldCaretAt(const void* owner, float x) {
    EditState& e = editState;
    // Only a selection drag moves the caret: a plain move over the window
    // leaves the caret alone and goes on to the window's hover.
    if (!e.focused || !e.text || !e.dragSelect) return false;
    if (diagTickMs() - e.drawnMs >= 1500) return false;
    if (owner && owner != e.owner) return false;
    const float inText = e.scroll + (x - e.left);
    const std::wstring measured = e.password ? std::wstring(e.text->size(), wchar_t(0x2022)) : *e.text;
    e.caret = caretAtX(e.format, measured, inText);
    return true;
}

void fieldSetText(std::wstring& field, const std::wstring& text) {
    field = text;
    EditState& e = editState;
    if (e.focused && e.text == &field && diagTickMs() - e.lastKeyMs < 1500) {
        e.caret = static_cast<int>(field.size());
        e.anchor = e.caret;
    }
}
