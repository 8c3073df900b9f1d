// Key chords: a virtual key with Ctrl/Shift/Alt bits, built from key-down
// messages, named for the user, and the action rows of the hot-keys page.
// UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

using KeyChord = std::uint64_t;
constexpr KeyChord chordCtrl = KeyChord{1} << 32;
constexpr KeyChord chordShift = KeyChord{1} << 33;
constexpr KeyChord chordAlt = KeyChord{1} << 34;
constexpr KeyChord chordKeyMask = 0xFFFFFFFFull;

// KeyChord of a key-down message (virtual key, its 32-bit parameter: scan code
// in bits 16-23, extended flag in bit 24), with the current modifier state.
KeyChord keyChord(unsigned vk, std::uint32_t param);

// The system calls keyChord needs, passed in so the rule can be tested.
struct KeyProbe {
    unsigned (*scanToVk)(unsigned scanCode);  // MAPVK_VSC_TO_VK_EX
    bool (*isDown)(unsigned vk);              // current physical state
};
KeyChord keyChordWith(unsigned vk, std::uint32_t param, const KeyProbe& probe);

std::wstring keyText(KeyChord chord);

// The fixed layout of the hot-keys page: -n opens section n, else an action.
constexpr int hotKeyLayoutSize = 60;
extern const int hotKeyLayout[hotKeyLayoutSize];

// Rows of the hot-keys page for its current search text and open section.
std::vector<std::int32_t> hotKeyFilter();
// The same for given values: search (any case), the open section, and the
// name and bound chord of each action.
std::vector<std::int32_t> hotKeyFilterFor(const std::wstring& search, int expandedSection,
                                          const wchar_t* (*actionName)(int),
                                          KeyChord (*boundChord)(int));
