// Host stand-in: the set-1 scan codes of the two Shift keys; no key is ever
// held.
#include "core/chords.h"

KeyReads& keyReads() {
    static KeyReads reads{[](unsigned scan) { return scan == 0x36 ? 161u : 160u; },
                          [](unsigned) { return false; }, [](unsigned) { return false; }};
    return reads;
}
