#include <windows.h>

#include <string>

#include "app/clipboard.h"
#include "ui/text_field.h"

namespace {
void invalidateWindow(void* hwnd) {
    if (hwnd) InvalidateRect(static_cast<HWND>(hwnd), nullptr, FALSE);
}
}  // namespace

void copyToClipboard(void* hwnd, const std::string& utf8) {
    copyToClipboardWith(hwnd, utf8, systemClipPut, invalidateWindow);
}

void installFieldClipboard() {
    fieldSystem.clipPut = [](void* hwnd, const std::wstring& text) {
        return putForField(hwnd, text, systemClipPut, invalidateWindow);
    };
}
