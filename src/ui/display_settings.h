// The display settings' own actions: the font buttons of the "Строки стакана"
// card, the reset of the display settings to their standard values, and the
// colour pick (a click in colour-pick mode finds the theme colours drawn
// under the mouse and opens the editor of the topmost one). UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Win;

// What these actions ask of the windows and panels above this layer; empty
// hooks do nothing.
struct DisplayHooks {
    // Every ladder panel takes this row height.
    std::function<void(float rowHeight)> panelsRowHeight;
    // Every panel of the panel registry takes this row height.
    std::function<void(float rowHeight)> everyPanelRowHeight;
    // The settings window goes to the themes page at the top of its list,
    // shown and in front when it exists.
    std::function<void()> showThemesPage;
    // Opens the colour editor of a theme slot with its colour and title.
    std::function<void(int32_t slot, int32_t rgb, const std::wstring& title)> slotColourEdit;
};
extern DisplayHooks displayHooks;

// "Обычный" / "Жирный", a family button, and "Размер шрифта" plus / minus.
void fontBoldSet(bool bold);
void fontFaceSet(const std::wstring& face);
void fontSizeStep(bool plus);
// Row height that fits a font size: the size + 2, rounded up.
float rowHeightFor(float fontSize);

// "Сбросить к стандартным": asks first; anything but Yes changes nothing.
void displayReset();

// Slot ids of the hit regions under the point, topmost first, each once.
std::vector<int32_t> hitsAt(const Win& w, float x, float y);
// The slots the last colour pick found; the themes card lists them.
extern std::vector<int32_t> pickedSlots;
void pickSlotAt(Win& w, float x, float y);

// "Применить высоту ко всем стаканам": the new-ladder row height into every
// panel of the panel registry; the layout is saved later.
void applyRowHeightToAll();
// "Свой…" of the grid colour and the screener's falling-signal colour: the
// colour editor on the setting's colour, hosted by the settings window.
void gridColourEdit(Win* host);
void screenerFallColourEdit(Win* host);
