// Hot-key actions: the constant table of the 64 actions, the user's binding
// of each, and the rows of the hot-keys page built from both. UI thread only.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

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

// FIXME: reads keys.txt once it exists; fills the defaults for now.
void hotKeysLoad();
