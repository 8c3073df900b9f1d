// Key chords: a virtual key with Ctrl/Shift/Alt bits, built from key-down
// messages and named for the user. UI thread only.
#pragma once
#include <cstdint>
#include <string>

using KeyChord = std::uint64_t;
constexpr KeyChord chordCtrl = KeyChord{1} << 32;
constexpr KeyChord chordShift = KeyChord{1} << 33;
constexpr KeyChord chordAlt = KeyChord{1} << 34;
constexpr KeyChord chordKeyMask = 0xFFFFFFFFull;

// KeyChord of a key-down message (virtual key, its 32-bit parameter: scan code
// in bits 16-23, extended flag in bit 24), with the modifiers as they were
// when the message was posted (GetKeyState). A busy UI thread handles a quick
// Shift+key after Shift is up again: the physical state would read the bare
// key, another action.
KeyChord keyChord(unsigned vk, std::uint32_t param);

// The system calls keyChord needs, passed in so the rule can be tested.
struct KeyProbe {
    unsigned (*scanToVk)(unsigned scanCode);  // MAPVK_VSC_TO_VK_EX
    bool (*isDown)(unsigned vk);              // current physical state
};
KeyChord keyChordWith(unsigned vk, std::uint32_t param, const KeyProbe& probe);

std::wstring keyText(KeyChord chord);

// The system's key reads: Windows in chords_win.cpp; the host build has no
// keyboard (never down). Tests replace members.
struct KeyReads {
    unsigned (*scanToVk)(unsigned scanCode);  // MAPVK_VSC_TO_VK_EX
    bool (*now)(unsigned vk);                 // physically now (GetAsyncKeyState)
    bool (*inView)(unsigned vk);              // as the thread's messages so far have seen it (GetKeyState)
};
KeyReads& keyReads();

// Whether a key is down, through keyReads: physically now (held modes ask
// this), or as the thread's messages so far have seen it.
bool keyDownNow(unsigned vk);
bool keyDownInView(unsigned vk);
