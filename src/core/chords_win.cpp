#include <windows.h>

#include "core/chords.h"

KeyChord keyChord(unsigned vk, std::uint32_t param) {
    static const KeyProbe probe{
        [](unsigned scan) { return static_cast<unsigned>(MapVirtualKeyW(scan, MAPVK_VSC_TO_VK_EX)); },
        [](unsigned key) { return (GetAsyncKeyState(static_cast<int>(key)) & 0x8000) != 0; }};
    return keyChordWith(vk, param, probe);
}

bool keyDownNow(unsigned vk) { return (GetAsyncKeyState(static_cast<int>(vk)) & 0x8000) != 0; }
bool keyDownInView(unsigned vk) { return (GetKeyState(static_cast<int>(vk)) & 0x8000) != 0; }
