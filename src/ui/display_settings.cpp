#include "ui/display_settings.h"

#include <algorithm>
#include <cmath>

#include "core/globals.h"
#include "core/journal.h"
#include "settings/setting_actions.h"
#include "settings/settings_file.h"
#include "settings/settings_hooks.h"
#include "settings/settings_shell.h"
#include "settings/settings_values.h"
#include "settings/theme_files.h"
#include "ui/color_edit.h"
#include "ui/text_formats.h"
#include "ui/theme_palette.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

DisplayHooks displayHooks;
std::vector<int32_t> pickedSlots;

namespace {

void rowHeightFollows() {
    auto& v = settings::values;
    v.rowh = rowHeightFor(v.font);
    if (displayHooks.panelsRowHeight) displayHooks.panelsRowHeight(v.rowh);
    markLayoutChanged();
}

}  // namespace

float rowHeightFor(float fontSize) { return std::ceil(fontSize + 2); }

// The ladders draw with the new fonts in full: their own hashes do not hold
// the fonts.
void fontBoldSet(bool bold) {
    settings::values.fontBold = bold;
    fontsRebuild();
    settingsSave();
    requestFullRedraw();
}

void fontFaceSet(const std::wstring& face) {
    if (!knownFace(face)) return;
    uiFontFace = face;
    fontsRebuild();
    settingsSave();
    requestFullRedraw();
}

void fontSizeStep(bool plus) {
    float& f = settings::values.font;
    f = plus ? std::min(f + 0.5f, 18.f) : std::max(f - 0.5f, 8.f);
    fontsRebuild();
    rowHeightFollows();
    settingsSave();
    requestFullRedraw();
}

void displayReset() {
    if (!settingsShell().askYesNo(nullptr,
                                  L"Вернуть настройки отображения к стандартным? Темы и цвета не меняются."))
        return;
    auto& v = settings::values;
    v.fontBold = false;
    v.font = 11.5f;
    uiFontFace = L"Verdana";
    v.grid = 0xB4B4B4;
    if (th::grid.slot >= 0 && th::grid.slot < static_cast<int32_t>(themeSlots().size()))
        themeSlots()[th::grid.slot].hasOwn = false;
    applyTheme();
    v.gridLines = false;
    v.hruler = {true, true, true};
    v.bright = false;
    settings::tz = settings::tzWindows;
    v.split = 2;
    for (int i = 0; i < 4; ++i) v.hl[i] = true;
    v.hl[4] = v.hl[5] = false;
    auto& h = v.hl2;
    h.rgb1 = 0xF9AB00;
    h.rise2 = 0x34A853;
    h.fall2 = 0xEA4335;
    h.rgb3 = 0x34A853;
    h.width0 = 4;
    h.width1 = 2;
    h.width2 = 2;
    h.size3 = 2;
    h.grad0 = true;
    h.grad1 = false;
    h.grad2 = false;
    v.scrfs = 12;
    v.dfs = 13;
    fontsRebuild();
    rowHeightFollows();
    settingsSave();
    requestFullRedraw();
}

std::vector<int32_t> hitsAt(const Win& w, float x, float y) {
    std::vector<int32_t> ids;
    for (auto it = w.hits.rbegin(); it != w.hits.rend(); ++it) {
        const RectF& r = it->rect;
        if (!(r.left <= x && x < r.right && r.top <= y && y < r.bottom)) continue;
        if (std::find(ids.begin(), ids.end(), it->slot) == ids.end()) ids.push_back(it->slot);
    }
    return ids;
}

void pickSlotAt(Win& w, float x, float y) {
    std::vector<int32_t> ids = hitsAt(w, x, y);
    if (ids.empty()) {
        appJournal.add("Подбор цвета: здесь нет цвета темы", false, true);
        return;
    }
    pickedSlots = std::move(ids);
    if (displayHooks.showThemesPage) displayHooks.showThemesPage();
    const int32_t slot = pickedSlots.front();
    const auto& slots = themeSlots();
    if (slot >= 0 && slot < static_cast<int32_t>(slots.size()) && displayHooks.slotColourEdit) {
        const ThemeSlot& s = slots[slot];
        displayHooks.slotColourEdit(slot, s.variable ? s.variable->rgb : s.effectiveDefault,
                                    s.group + L" · " + s.label);
    }
    invalidateAllWindows();
}

void applyRowHeightToAll() {
    if (displayHooks.everyPanelRowHeight) displayHooks.everyPanelRowHeight(settings::values.rowh);
}

void gridColourEdit(Win* host) {
    colorEditOpen(L"Сетка", settings::values.grid, [](std::uint32_t c) { gridColourPick(static_cast<int32_t>(c)); },
                  host);
}

void screenerFallColourEdit(Win* host) {
    colorEditOpen(L"Сигнал скринера — падение", settings::values.hl2.fall2,
                  [](std::uint32_t c) { hlFallColour(static_cast<int32_t>(c)); }, host);
}
