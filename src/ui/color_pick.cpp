#include "ui/color_pick.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "settings/settings_hooks.h"
#include "ui/display_settings.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/theme_color.h"

namespace {

constexpr std::int32_t settingsKind = 1, screenerSetKind = 4;
constexpr ThemeColor bannerColour{0x5B2B8A, -1}, boxColour{0x202124, -1}, white{0xFFFFFF, -1};

std::wstring hexText(std::int32_t rgb) {
    wchar_t buf[16];
    std::swprintf(buf, 16, L"#%06X", static_cast<unsigned>(rgb & 0xFFFFFF));
    return buf;
}

// Sets the mode back however the overlay ends: while it draws, its own
// colours record nothing.
class HitsSuspended {
public:
    HitsSuspended() { colorPickMode = false; }
    ~HitsSuspended() { colorPickMode = true; }
    HitsSuspended(const HitsSuspended&) = delete;
    HitsSuspended& operator=(const HitsSuspended&) = delete;
};

}  // namespace

void colorPickToggle() {
    colorPickMode = !colorPickMode;
    if (!colorPickMode) pickedSlots.clear();
    invalidateAllWindows();
}

void drawColorPick(Win& w, float width, float height, const Hover& mouse) {
    if (!colorPickMode || w.kind == settingsKind || w.kind == screenerSetKind) return;
    const std::vector<std::int32_t> under =
        mouse.win == &w ? hitsAt(w, mouse.x, mouse.y) : std::vector<std::int32_t>{};
    HitsSuspended suspended;
    const RectF banner{width / 2 - 260, height - 64, width / 2 + 260, height - 38};
    w.fillRound(banner, 6, bannerColour, 0.95f);
    drawText(w, L"Подбор цвета — клики и клавиши не торгуют · Esc — выключить", banner, white, uiText, alignCentre);
    if (under.empty()) return;
    const auto& slots = themeSlots();
    const std::int32_t top = under.front();
    if (top < 0 || static_cast<std::size_t>(top) >= slots.size()) return;
    const ThemeSlot& s = slots[static_cast<std::size_t>(top)];
    const std::int32_t rgb = s.variable ? s.variable->rgb : s.effectiveDefault;
    std::wstring text = s.group + L" · " + s.label + L" · " + hexText(rgb);
    if (under.size() > 1) text += L"  (+" + std::to_wstring(under.size() - 1) + L" под ним)";
    const float t = std::min(measureText(text, uiText) + 40, width - 8);
    const float left = std::min(width - t - 4, mouse.x + 16);
    const float boxTop = std::min(height - 26, mouse.y + 18);
    w.fillRound({left, boxTop, left + t, boxTop + 22}, 4, boxColour, 0.95f);
    w.fillRound({left + 5, boxTop + 4, left + 19, boxTop + 18}, 2, {rgb & 0xFFFFFF, -1}, 1);
    drawText(w, text, {left + 24, boxTop, left + t - 4, boxTop + 22}, white, uiText, alignLeading);
}
