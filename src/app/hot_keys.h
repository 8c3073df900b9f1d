// Hot-key actions: the constant table of the 64 actions, the user's binding
// of each (keys.txt, keymodes.txt), key capture for the settings window, the
// lookup of a pressed key and the click-on-price modes five actions set, and
// the rows of the hot-keys page. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/chords.h"

struct Acc;
struct Panel;
struct SymbolInfo;
struct Win;

struct ActionDef {
    const wchar_t* name;
    std::uint32_t defaultKey;   // virtual-key code
    std::uint32_t defaultMods;  // 1 Ctrl, 2 Shift, 4 Alt
    std::uint8_t enabled;
};
constexpr int actionCount = 64;
extern const ActionDef actionDefs[actionCount];

struct HotKey {
    std::uint32_t key = 0;   // 0: not bound
    std::uint32_t mods = 0;  // as ActionDef::defaultMods
};
extern HotKey hotKeys[actionCount];

// The chord value of a binding: the key in the low half, the modifiers above.
inline std::uint64_t hotKeyChord(const HotKey& k) {
    return k.key | (static_cast<std::uint64_t>(k.mods) << 32);
}

// Rows of the hot-keys page for its current search text and open section
// (hotKeyFilterFor with the action names and bindings above).
std::vector<std::int32_t> hotKeyFilter();

// A click-on-price mode set by a hot key: held while its key is down, or
// latched on one panel.
struct ClickMode {
    std::int32_t action = -1;    // -1 none
    std::uint8_t latched = 0;
    std::int32_t panel = 0;      // latched modes: the panel, 0 none
    std::uint8_t seen = 0;       // second flag
};
inline ClickMode heldMode;
inline std::map<std::int32_t, ClickMode> latchedModes;   // panel id -> its latched mode

// 1 = the click-mode action is latched (a press toggles it on the panel under
// the mouse) instead of held; meaningful for the click-mode actions only.
extern std::uint8_t hotKeyLatch[actionCount];
// Key capture of the hot-keys page: the action whose key is being captured
// (-1 none), and a bare modifier key pressed meanwhile (0 none), bound when it
// is released with nothing else pressed.
inline std::int32_t hotKeyCapture = -1;
inline KeyChord hotKeyPending = 0;
// The wheel turned while "Изменить сжатие" was held (or the focus changed):
// its release then does not cycle the compression.
extern bool compressWheelUsed;   // defined with the window procedure's state

// Defaults, then keys.txt and keymodes.txt of the data folder.
void hotKeysLoad();
// "По умолчанию" of the hot-keys page: every binding back to its default
// (the modes stay), any capture ended, both files saved. Asks nothing.
void hotKeysDefault();
// Queues both files whole for the file writer (temporary file, then rename;
// a failed write is retried there). True once queued.
bool hotKeysSave();

// The two files' texts and their readers. A reader takes the lines it can
// and leaves the actions of the others as they were; each line it leaves out
// goes to the day log. keyModesParse with no file (null) latches action 32.
std::string keysText();
std::string keyModesText();
void keysParse(std::string_view text);
void keyModesParse(const std::string* text);
// What hotKeysLoad does after the files: the retired actions lose their keys,
// and an older default of the close-order keys moves to the current one.
void hotKeysTidy();

// Binds the chord to the action under capture, removing it from the others
// (actions 0 and 59 may share one), ends the capture and saves.
void hotKeyUnbind(KeyChord chord);
// A key message reaching a tool window: true when a capture took it. The
// release needs the message's parameter too: without its scan code and
// extended flag a right Shift, Ctrl or Alt reads as another key.
bool hotKeyCaptureDown(unsigned vk, std::uint32_t param);
bool hotKeyCaptureUp(unsigned vk, std::uint32_t param);

// Whether the bound key of an action is down now (modifiers not tested).
bool hotKeyDown(int action);
// 30, 31, 32, 34, 38: these set a click mode instead of acting.
bool isClickMode(int action);
// The action of a chord: the lowest bound one, -1 when none.
int hotKeyAction(KeyChord chord);

// The mode acting on a panel: the held one over the panel under the mouse,
// else the panel's latched one, else none.
ClickMode clickModeOf(std::int32_t panelId);
// Close mode 31 or 32 acts on the panel and this side closes the position.
bool closeModeOk(std::int32_t panelId, Acc& acc, const SymbolInfo& s, bool buy);

// The panel id under the mouse (0 none); installed by the window procedure.
extern std::function<std::int32_t()> hotKeyHoverPanel;
// The key states hot keys read; tests put their own in.
struct KeyStates {
    bool (*now)(unsigned vk) = keyDownNow;        // physical
    bool (*inView)(unsigned vk) = keyDownInView;  // as the window sees it
};
extern KeyStates hotKeyStates;
// The clock of the unbound-key log line's pacing (ms); tests set their own.
extern std::function<std::int64_t()> hotKeyClock;
// When the last unbound-key line was logged.
constexpr std::int64_t noUnboundLog = INT64_MIN;
inline std::int64_t hotKeyUnboundLogMs = noUnboundLog;

// The window procedure's key handling, after text fields and edits declined
// the key: a key press (the window that got it, the panel under the mouse or
// null), its release, and a focus change of any window.
void hotKeyPress(Win* w, Panel* hovered, unsigned vk, std::uint32_t param);
// The same for a chord already read from the key (no repeat test).
void hotKeyPressChord(Win* w, Panel* hovered, KeyChord chord);
void hotKeyRelease(Win* w, Panel* hovered, unsigned vk, std::uint32_t param);
void hotKeysFocusChange();
