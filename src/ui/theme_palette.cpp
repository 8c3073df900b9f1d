#include "ui/theme_palette.h"

#include <cmath>

#include "settings/settings_values.h"
#include "settings/theme_files.h"
#include "ui/theme_slots.h"

namespace {

constexpr int32_t themeGreen = 0x34A853;

struct Chrome {
    int32_t bg, panel, head, btn, btnHot, text, dim, lad, title, tabOff;
};
constexpr Chrome builtInChrome[3] = {
    {0x202124, 0x2B2C30, 0x35363A, 0x3C4043, 0x4A4E52, 0xE8EAED, 0x9AA0A6, 0xC8C8C8, 0x141517, 0x26272A},
    {0xF1F3F4, 0xFFFFFF, 0xE3E5E8, 0xD5D8DC, 0xC4C8CD, 0x202124, 0x5F6368, 0xE6E6E6, 0xDADCE0, 0xE8EAED},
    {0x0F1B2D, 0x152238, 0x1C2D4A, 0x24395C, 0x2E4870, 0xE3ECF7, 0x8FA3BF, 0xC3D1E4, 0x0A1322, 0x13203A},
};

void writeChrome(const Chrome& c) {
    th::bg.rgb = c.bg;
    th::panel.rgb = c.panel;
    th::head.rgb = c.head;
    th::btn.rgb = c.btn;
    th::btn_hot.rgb = c.btnHot;
    th::text.rgb = c.text;
    th::dim.rgb = c.dim;
    th::lad.rgb = c.lad;
    th::title.rgb = c.title;
    th::tab_off.rgb = c.tabOff;
}

void writeListRows(int32_t a, int32_t b, int32_t on, int32_t off) {
    th::row_a.rgb = a;
    th::row_b.rgb = b;
    th::row_on.rgb = on;
    th::row_off.rgb = off;
}

int channel(int32_t rgb, int shift) { return (rgb >> shift) & 0xFF; }

// Each channel of c moved the fraction m of the way towards t.
int32_t mixTowards(int32_t c, int32_t t, float m) {
    int32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const float a = static_cast<float>(channel(c, shift));
        const float b = static_cast<float>(channel(t, shift));
        out |= static_cast<int32_t>(a + (b - a) * m + 0.5f) << shift;
    }
    return out;
}

void applyDerivedMode(int32_t uicolor) {
    const int32_t base = uicolor & 0xFFFFFF;
    const float l = (0.587f * static_cast<float>(channel(base, 8)) + 0.299f * static_cast<float>(channel(base, 16)) +
                     0.114f * static_cast<float>(channel(base, 0))) /
                    255.0f;
    const bool darkBase = l <= 0.55f;
    const float s = darkBase ? 1.0f : -1.0f;   // a light base darkens by the same amounts
    th::bg.rgb = base;
    th::panel.rgb = shadeColor(base, s * 0.06f);
    th::head.rgb = shadeColor(base, s * 0.12f);
    th::btn.rgb = shadeColor(base, s * 0.18f);
    th::btn_hot.rgb = shadeColor(base, s * 0.26f);
    th::title.rgb = shadeColor(base, s * -0.10f);
    th::tab_off.rgb = shadeColor(base, s * -0.04f);
    th::row_a.rgb = shadeColor(base, s * 0.03f);
    th::row_b.rgb = shadeColor(base, s * 0.08f);
    th::row_off.rgb = th::row_b.rgb;
    th::text.rgb = darkBase ? 0xE8EAED : 0x202124;
    th::dim.rgb = darkBase ? 0x9AA0A6 : 0x5F6368;
    th::row_on.rgb = mixTowards(th::row_b.rgb, themeGreen, darkBase ? 0.25f : 0.18f);
}

class PaletteHost final : public ThemeHost {
public:
    std::function<void()> invalidate;

    std::size_t rowCount() const override { return themeSlots().size(); }
    ThemeRow row(std::size_t i) const override {
        const ThemeSlot& s = themeSlots().at(i);
        ThemeRow r;
        r.key = s.key;
        r.rgb = s.variable->rgb;
        r.linked = s.linked != nullptr;
        r.hasOwn = s.hasOwn;
        r.ownRgb = s.ownRgb;
        return r;
    }
    void setOwn(std::size_t i, bool own, int32_t rgb) override {
        auto& slots = themeSlots();
        if (i >= slots.size()) return;
        slots[i].hasOwn = own;
        slots[i].ownRgb = rgb & 0xFFFFFF;
    }
    void applyTheme() override { ::applyTheme(); }
    void invalidateAll() override {
        if (invalidate) invalidate();
    }
};

}  // namespace

int32_t shadeColor(int32_t rgb, float factor) {
    float f = factor;
    if (std::isnan(f)) f = 0;
    f = std::fmax(-1.0f, std::fmin(1.0f, f));
    int32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const float c = static_cast<float>(channel(rgb, shift));
        const float v = f > 0 ? c + (255.0f - c) * f + 0.5f : c * (1.0f + f) + 0.5f;
        const int32_t x = v >= 255.0f ? 255 : v <= 0.0f ? 0 : static_cast<int32_t>(v);
        out |= x << shift;
    }
    return out;
}

void applyUiMode() {
    switch (settings::values.uimode) {
    case 1:
        th::bg.rgb = 0xF1F3F4;
        th::panel.rgb = 0xFFFFFF;
        th::head.rgb = 0xE3E5E8;
        th::btn.rgb = 0xD5D8DC;
        th::btn_hot.rgb = 0xC4C8CD;
        th::text.rgb = 0x202124;
        th::dim.rgb = 0x5F6368;
        th::title.rgb = 0xDADCE0;
        th::tab_off.rgb = 0xE8EAED;
        writeListRows(0xFFFFFF, 0xF1F3F4, 0xDDF2E3, 0xE8EAED);
        break;
    case 2:
        applyDerivedMode(settings::values.uicolor);
        break;
    default:
        writeListRows(0x2F3034, 0x333438, 0x1F3B2A, 0x2E3033);
        break;
    }
}

void applyTheme() {
    registerThemeSlots();
    auto& slots = themeSlots();
    for (ThemeSlot& s : slots) s.variable->rgb = s.defaultRgb;
    th::grid.rgb = settings::values.grid & 0xFFFFFF;
    if (settings::values.themename.empty()) {
        const int32_t theme = settings::values.theme;
        const int which = theme < 1 ? 0 : theme > 2 ? 2 : theme;
        writeChrome(builtInChrome[which]);
        if (theme == 1) {
            th::ch_bg.rgb = 0xFFFFFF;
            th::ch_grid.rgb = 0xE3E5E8;
        } else if (theme == 2) {
            th::ch_bg.rgb = 0x0F1B2D;
            th::ch_grid.rgb = 0x1C2D4A;
        }
    }
    applyUiMode();
    // Registry order: a linked slot comes after its target, which is final here.
    for (ThemeSlot& s : slots) {
        s.effectiveDefault = s.linked ? s.linked->rgb : s.variable->rgb;
        s.variable->rgb = s.hasOwn ? s.ownRgb : s.effectiveDefault;
    }
}

void installThemeHost(std::function<void()> invalidateAll) {
    static PaletteHost host;
    host.invalidate = std::move(invalidateAll);
    setThemeHost(&host);
}
