#include "ui/edit_state.h"

#include <algorithm>
#include <cmath>

EditState editState;
TextMeasureFn textMeasureHook = nullptr;
RowFontSettings rowFontSettings;

int caretAtX(const TextFormat* format, const std::wstring& text, float x) {
    if (!textMeasureHook) return 0;
    int best = 0;
    float bestDist = std::fabs(x);
    for (std::size_t i = 1; i <= text.size(); ++i) {
        float d = std::fabs(textMeasureHook(format, text.substr(0, i)) - x);
        if (d < bestDist) {
            bestDist = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

float rowFontSize(float rowHeight) {
    const auto& s = rowFontSettings;
    float size = std::min(rowHeight - 1.5f, s.rowHeight > 0 ? rowHeight * s.fontSize / s.rowHeight : rowHeight);
    return std::max(size, 5.0f);
}
