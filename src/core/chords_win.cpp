#include <windows.h>

#include "core/chords.h"

KeyReads& keyReads() {
    static KeyReads reads{
        [](unsigned scan) { return static_cast<unsigned>(MapVirtualKeyW(scan, MAPVK_VSC_TO_VK_EX)); },
        [](unsigned key) { return (GetAsyncKeyState(static_cast<int>(key)) & 0x8000) != 0; },
        [](unsigned key) { return (GetKeyState(static_cast<int>(key)) & 0x8000) != 0; }};
    return reads;
}
