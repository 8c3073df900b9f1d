// Host stand-in: the set-1 scan codes of the two Shift keys; no modifier is
// ever held.
#include "core/chords.h"

KeyChord keyChord(unsigned vk, std::uint32_t param) {
    static const KeyProbe probe{[](unsigned scan) { return scan == 0x36 ? 161u : 160u; },
                                [](unsigned) { return false; }};
    return keyChordWith(vk, param, probe);
}

bool keyDownNow(unsigned) { return false; }
bool keyDownInView(unsigned) { return false; }
