// The fields' system side on Windows: key states, the double-click time,
// mouse capture and the clipboard's Unicode text.
#include <windows.h>

#include <cstring>

#include "ui/text_field.h"

namespace {

bool keyHeld(int key) { return (GetKeyState(key) & 0x8000) != 0; }
bool keyToggled(int key) { return (GetKeyState(key) & 1) != 0; }
std::uint32_t doubleClickMs() { return GetDoubleClickTime(); }
void capture(void* hwnd) {
    if (hwnd) SetCapture(static_cast<HWND>(hwnd));
}

// Larger clipboard texts are read only this far; a paste keeps far less.
constexpr std::size_t clipReadMaxUnits = 1 << 20;

std::wstring clipGet(void* hwnd) {
    std::wstring out;
    if (!OpenClipboard(static_cast<HWND>(hwnd))) return out;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        const SIZE_T bytes = GlobalSize(h);
        if (const auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
            const std::size_t units = std::min<std::size_t>(bytes / sizeof(wchar_t), clipReadMaxUnits);
            std::size_t n = 0;
            while (n < units && p[n]) ++n;
            out.assign(p, n);
            GlobalUnlock(h);
        }
    }
    CloseClipboard();
    return out;
}

}  // namespace

bool systemClipPut(void* hwnd, const std::wstring& text) {
    if (!OpenClipboard(static_cast<HWND>(hwnd))) return false;
    EmptyClipboard();
    bool ok = false;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* p = GlobalLock(mem)) {
            std::memcpy(p, text.c_str(), bytes);
            GlobalUnlock(mem);
            ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
        }
        if (!ok) GlobalFree(mem);  // the clipboard owns it only after success
    }
    CloseClipboard();
    return ok;
}

FieldSystem fieldSystem = {keyHeld, keyToggled, doubleClickMs, capture, clipGet, systemClipPut};
