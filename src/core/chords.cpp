#include "core/chords.h"

KeyChord keyChord(unsigned vk, std::uint32_t param) {
    const KeyReads& r = keyReads();
    return keyChordWith(vk, param, {r.scanToVk, r.inView});
}

bool keyDownNow(unsigned vk) { return keyReads().now(vk); }
bool keyDownInView(unsigned vk) { return keyReads().inView(vk); }

KeyChord keyChordWith(unsigned vk, std::uint32_t param, const KeyProbe& probe) {
    if (vk == 16) vk = probe.scanToVk((param >> 16) & 0xFF);  // left or right Shift
    if (vk == 17 || vk == 18) {
        const bool extended = (param >> 24) & 1;
        return vk == 17 ? (extended ? 163 : 162) : (extended ? 165 : 164);
    }
    if (vk >= 160 && vk <= 165) return vk;  // a modifier on its own carries no bits
    KeyChord c = vk;
    if (probe.isDown(17)) c |= chordCtrl;
    if (probe.isDown(16)) c |= chordShift;
    if (probe.isDown(18)) c |= chordAlt;
    return c;
}

namespace {
const wchar_t* namedKey(unsigned vk) {
    switch (vk) {
        case 5: return L"Мышь «назад» (X1)";
        case 6: return L"Мышь «вперёд» (X2)";
        case 8: return L"Back";
        case 9: return L"Tab";
        case 13: return L"Return";
        case 27: return L"Escape";
        case 32: return L"Space";
        case 33: return L"PageUp";
        case 34: return L"PageDown";
        case 35: return L"End";
        case 36: return L"Home";
        case 37: return L"Left";
        case 38: return L"Up";
        case 39: return L"Right";
        case 40: return L"Down";
        case 45: return L"Insert";
        case 46: return L"Delete";
        case 106: return L"Multiply";
        case 107: return L"Add";
        case 109: return L"Subtract";
        case 110: return L"Decimal";
        case 111: return L"Divide";
        case 160: return L"LeftShift";
        case 161: return L"RightShift";
        case 162: return L"LeftCtrl";
        case 163: return L"RightCtrl";
        case 164: return L"LeftAlt";
        case 165: return L"RightAlt";
        case 187: return L"OemPlus";
        case 188: return L"OemComma";
        case 189: return L"OemMinus";
        case 190: return L"OemPeriod";
        case 192: return L"Oem3";
        default: return nullptr;
    }
}

}  // namespace

std::wstring keyText(KeyChord chord) {
    const unsigned vk = static_cast<unsigned>(chord & chordKeyMask);
    if (vk == 0) return L"не задано";
    std::wstring s;
    if (chord & chordCtrl) s += L"Ctrl + ";
    if (chord & chordShift) s += L"Shift + ";
    if (chord & chordAlt) s += L"Alt + ";
    if (const wchar_t* name = namedKey(vk)) return s + name;
    if (vk >= 48 && vk <= 57) return s + L"D" + wchar_t(L'0' + (vk - 48));
    if (vk >= 65 && vk <= 90) return s + wchar_t(vk);
    if (vk >= 96 && vk <= 105) return s + L"NumPad" + wchar_t(L'0' + (vk - 96));
    if (vk >= 112 && vk <= 135) return s + L"F" + std::to_wstring(vk - 111);
    return s + L"Key" + std::to_wstring(vk);
}
