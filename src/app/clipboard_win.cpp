#include <windows.h>

#include <cstring>
#include <string>

#include "app/clipboard.h"
#include "ui/text_field.h"

namespace {
bool putOnClipboard(void* hwnd, const std::wstring& text) {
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

void invalidateWindow(void* hwnd) {
    if (hwnd) InvalidateRect(static_cast<HWND>(hwnd), nullptr, FALSE);
}
}  // namespace

void copyToClipboard(void* hwnd, const std::string& utf8) {
    copyToClipboardWith(hwnd, utf8, putOnClipboard, invalidateWindow);
}

void installFieldClipboard() {
    fieldSystem.clipPut = [](void* hwnd, const std::wstring& text) {
        return putForField(hwnd, text, putOnClipboard, invalidateWindow);
    };
}
