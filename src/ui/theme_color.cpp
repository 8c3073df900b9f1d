#include "ui/theme_color.h"

std::vector<ThemeSlot>& themeSlots() {
    static std::vector<ThemeSlot> slots;
    return slots;
}

void themeSlot(ThemeColor& variable, std::int32_t defaultRgb, const char* key, const wchar_t* group,
               const wchar_t* label, ThemeColor* linked, bool hardToClick) {
    auto& reg = themeSlots();
    variable.rgb = linked ? linked->rgb : defaultRgb;
    variable.slot = static_cast<std::int32_t>(reg.size());
    ThemeSlot s;
    s.variable = &variable;
    s.key = key;
    s.group = group;
    s.label = label;
    s.defaultRgb = variable.rgb;
    s.linked = linked;
    s.hardToClick = hardToClick;
    s.effectiveDefault = variable.rgb;
    reg.push_back(std::move(s));
}
