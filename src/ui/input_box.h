// The in-window input box of the trading windows (one number or time entry,
// the six-field stop and volumes form, or a small menu), what may be typed
// into it and its keys; the typing into a watch-list cell edited in place;
// and the Latin letter of a key whatever the keyboard layout. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <istream>
#include <string>

#include "marketdata/watch_list.h"
#include "ui/canvas.h"
#include "ui/edit_state.h"

struct Win;

// Kinds: 1 compression, 2 leverage, 3 working volume `sub`, 4 new ladder
// placement menu, 5 the coin on other connections, 6 rows-by-columns grid
// (sub 1 new tab, 0 new window), 7 alignment menu, 8 the six-field form
// (field 0 the stop percentage, 1 to 5 the working volumes), 9 cluster
// period, 10 chart period and switches, 11 replay time (sub 1 while the
// prefilled time waits to be replaced by the first typed character).
struct InputBox {
    int kind = 0;                 // 0: closed
    Win* owner = nullptr;
    std::int32_t panelId = 0;
    int sub = 0;
    RectF anchorRect;             // the control the box hangs from
    std::wstring text;
    static constexpr int formFields = 6;
    int field = 0;                // kind 8: the focused field
    std::wstring fields[formFields];
};
extern InputBox inputBox;

constexpr int inputNumberLimit = 12;
constexpr int inputTimeLimit = 22;

// Opens the box; for kind 8, sub names the focused field and the six texts
// start empty (the opener fills them). Kind 6 resets the grid picker to 6 x 4.
void inputBoxOpen(int kind, Win* owner, std::int32_t panelId, const RectF& anchor, const std::wstring& text,
                  int sub);
// What the entry of a kind takes, typed or pasted; limit 0 for the menus.
FieldRule inputBoxRule(int kind);
// A typed character; true when the box took it (also when its filter refused it).
bool inputBoxChar(wchar_t c);
// Esc closes; Enter closes and hands the box to inputBoxCommit; Backspace,
// and for the form Tab, Shift+Tab, Up, Down and Delete, edit. False for a
// closed box and for the menus' other keys.
bool inputBoxKey(int virtualKey);
// Closes the box (kind 0) and ends the editing of its texts.
void inputBoxClose();
// Acts on a committed box (installed by the panels); empty: nothing.
extern std::function<void(const InputBox&)> inputBoxCommit;

constexpr int watchEditLimit = 20;
// A character typed over the panel under the mouse into the watch list's cell
// being edited in place; true when taken.
bool panelTypeChar(WatchEdit& edit, std::int32_t hoverPanelId, wchar_t c, std::uint32_t keyData);

// The Latin letter of the key that typed c (scan code in bits 16 to 23 of the
// key data), its case by Caps Lock and Shift or by a Cyrillic capital.
wchar_t latinKey(wchar_t c, std::uint32_t keyData);
// The character of the same key on the Latin layout for a Cyrillic letter;
// anything else unchanged.
wchar_t ruToLatinKey(wchar_t c);

// One blank-separated word as a number (atof); "nan" gives a quiet NaN.
double readNum(std::istream& in);
